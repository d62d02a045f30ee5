// Test-only: assembles token streams by hand, field by field, so that tests
// can build every token (and every kind of damage) without an encoder.
#pragma once

#include <cstdint>
#include <vector>

namespace quillmar::testing {

class BitWriter {
 public:
  // Appends the low |count| bits (0 to 32) of |value|, most significant first.
  BitWriter& Bits(uint32_t value, uint32_t count);
  // Appends an interleaved gamma code of |value| (2 or more).
  BitWriter& Gamma(uint32_t value);

  // Whole tokens, with their raw field values (no validation, so damaged
  // tokens can be written too).
  BitWriter& Literal(uint32_t codedValue, uint32_t literalWidth);
  BitWriter& RepeatMatch(uint32_t length);
  BitWriter& FarMatch(uint32_t distance, uint32_t gammaLength, uint32_t offsetBits);
  BitWriter& ZeroByte();
  BitWriter& ShortCopy(uint32_t distance);
  BitWriter& RawRun(const std::vector<uint8_t>& bytes);  // a multiple of 256 bytes
  BitWriter& LiteralMode(uint32_t literalWidth, uint32_t literalBase = 0);
  BitWriter& NearMatch(uint32_t distance, uint32_t length);
  BitWriter& OffsetWidth(uint32_t lengthField, uint32_t offsetBits);
  BitWriter& End();

  uint64_t bitCount() const { return bitCount_; }

  // The stream's words, the last one completed with 0 bits.
  std::vector<uint32_t> Words() const;
  // A whole block: "JC", |unpackedSize|, |checksum|, then the words.
  std::vector<uint8_t> Block(uint32_t unpackedSize, uint32_t checksum) const;

 private:
  std::vector<bool> bits_;
  uint64_t bitCount_ = 0;
};

// A block header followed by |words|, all little-endian.
std::vector<uint8_t> MakeBlock(uint32_t unpackedSize, uint32_t checksum,
                               const std::vector<uint32_t>& words);

}  // namespace quillmar::testing
