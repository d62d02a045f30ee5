// The block checksum of reference_checksum.h, one word at a time.
#include "codec/testing/reference_checksum.h"

namespace quillmar::testing {

// Folds the bytes into one wrapping 32-bit sum, in which each word is mixed into what the earlier
// ones left.
uint32_t ReferenceBlockChecksum(std::span<const uint8_t> bytes) {
  const size_t n = bytes.size();
  if (n < 4) return 0;
  const auto word = [&](size_t at) {
    return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
           static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
  };
  uint32_t sum = 0;
  const auto mix = [&](uint32_t w) {
    sum += w;
    sum ^= ((w << 1) | (w >> 31)) + 1;
  };
  for (size_t at = 0; at + 4 <= n; at += 4) mix(word(at));
  // For 6 bytes this adds the word at 2, so bytes 2 and 3 count twice.
  if (n % 4 != 0) mix(word(n - 4));
  return sum;
}

}  // namespace quillmar::testing
