// A second, plain transcription of the cipher for the tests: one step after
// the other, byte arrays read as words the slow way, the span rounding done in
// floating point. Written for being easy to check, not for speed; the module's
// fast implementation must agree with it byte for byte.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace quillmar::reference {

// What the key schedule leaves behind, for comparing the steps one by one.
struct Schedule {
  std::vector<uint8_t> paddedKey;   // the key bytes after padding
  std::vector<uint32_t> rawSpans;   // the unsigned padded key bytes
  std::vector<uint32_t> spanTable;  // after scaling
  std::vector<uint32_t> keyWords;   // after the word mixing, extra word last
  std::vector<uint32_t> xorWords;
  uint32_t keySum = 0;
  uint32_t maxKeyByte = 0;
};

// The schedule of |key| (at least 24 bytes).
Schedule BuildSchedule(std::string_view key);

// The span rounding in floating point: the quotient in double precision,
// converted to float, divided by 4 and rounded to nearest even.
uint32_t FloatScaledSpan(uint32_t value, uint32_t paddedKeyLength, uint32_t maxKeyByte);

// Enciphers (length + 4 bytes out) or deciphers (length - 4 bytes out).
// Empty for a key shorter than 24 bytes or a deciphering input under 4 bytes.
std::vector<uint8_t> Cipher(std::span<const uint8_t> input, std::string_view key, bool encipher);

}  // namespace quillmar::reference
