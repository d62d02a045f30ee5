// BlockChecksum: a cheap add-and-xor over 32-bit little-endian words. A tail
// that is not a whole word is covered by one more word that ends at the last
// byte, overlapping the word before it.
#include "codec/bit_reader.h"
#include "codec/codec.h"

namespace quillmar {
namespace {

inline uint32_t MixWord(uint32_t acc, uint32_t word) {
  acc += word;
  return acc ^ (((word << 1) | (word >> 31)) + 1u);
}

}  // namespace

uint32_t BlockChecksum(const void* data, uint32_t length) {
  if (data == nullptr || length < 4) return 0;
  const auto* bytes = static_cast<const uint8_t*>(data);
  uint32_t acc = 0;
  const uint32_t wholeWords = length / 4;
  for (uint32_t i = 0; i < wholeWords; ++i) acc = MixWord(acc, LoadLittleEndian32(bytes + 4 * i));
  if (length % 4 != 0) acc = MixWord(acc, LoadLittleEndian32(bytes + length - 4));
  return acc;
}

}  // namespace quillmar
