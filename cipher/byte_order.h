// Little-endian 32-bit loads and stores on unaligned bytes. The cipher works on
// little-endian words whatever the host's byte order; on the usual hosts these
// compile to plain loads and stores.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace quillmar::cipher_internal {

inline uint32_t LoadLittleEndian32(const uint8_t* bytes) {
  uint32_t word;
  std::memcpy(&word, bytes, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap32(word);
  return word;
}

inline void StoreLittleEndian32(uint8_t* bytes, uint32_t word) {
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap32(word);
  std::memcpy(bytes, &word, sizeof word);
}

}  // namespace quillmar::cipher_internal
