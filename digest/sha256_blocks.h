// The SHA-256 compression function over whole 64-byte blocks, the module's
// own: the plain form and, on x86 processors that have them, the SHA
// instructions. Both give the same state.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace quillmar::digest {

// |value| as the message's bytes hold it, big-endian: swapped on a
// little-endian processor, one instruction on x86.
template <typename Word>
Word BigEndian(Word value) {
  if constexpr (std::endian::native == std::endian::big) return value;
  if constexpr (sizeof(Word) == 4) return __builtin_bswap32(value);
  return __builtin_bswap64(value);
}

// Compresses |blocks| 64-byte blocks at |data| into |state|, with the
// fastest form this processor runs.
void CompressBlocks(uint32_t state[8], const uint8_t* data, size_t blocks);

// The plain form alone, which the tests hold the fast one against.
void CompressBlocksPlain(uint32_t state[8], const uint8_t* data, size_t blocks);

// True when CompressBlocks uses the processor's SHA instructions.
bool UsesShaInstructions();

}  // namespace quillmar::digest
