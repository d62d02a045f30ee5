// Builds token streams bit by bit for tests: literals, gamma codes and matches
// written exactly as the block format lays them out.
#include "codec/testing/bit_writer.h"

#include <cstddef>

namespace quillmar::testing {

BitWriter& BitWriter::Bits(uint32_t value, uint32_t count) {
  // Testing before decrementing makes a count of 0 append nothing and keeps the shift between
  // count - 1 and 0.
  for (uint32_t i = count; i-- > 0;) bits_.push_back(((value >> i) & 1) != 0);
  bitCount_ += count;
  return *this;
}

BitWriter& BitWriter::Gamma(uint32_t value) {
  int top = 31;
  while (top > 0 && ((value >> top) & 1) == 0) --top;
  // The leading 1 is implied and not written; each lower bit is followed by a flag, 1 while more
  // bits follow. 5 (binary 101) becomes 0 1 1 0.
  for (int i = top - 1; i >= 0; --i) {
    Bits((value >> i) & 1, 1);
    Bits(i > 0 ? 1 : 0, 1);
  }
  return *this;
}

BitWriter& BitWriter::Literal(uint32_t codedValue, uint32_t literalWidth) {
  return Bits(1, 1).Bits(codedValue, literalWidth);
}

BitWriter& BitWriter::RepeatMatch(uint32_t length) {
  return Bits(0b01, 2).Gamma(2).Gamma(length);
}

BitWriter& BitWriter::FarMatch(uint32_t distance, uint32_t gammaLength, uint32_t offsetBits) {
  // The high part is raised by 3 because gamma value 2 marks a repeat match. Distance 1000 with 8
  // offset bits gives 3 + 3 = 6 here and 232 as the low field.
  Bits(0b01, 2).Gamma((distance >> offsetBits) + 3);
  return Bits(distance & ((offsetBits >= 32 ? 0u : (1u << offsetBits)) - 1), offsetBits)
      .Gamma(gammaLength);
}

BitWriter& BitWriter::ZeroByte() {
  return Bits(0b001, 3).Bits(1, 4);
}

BitWriter& BitWriter::ShortCopy(uint32_t distance) {
  // Field values 0 and 1 are taken by the escape and the zero byte, so distances 1 to 14 fit; 15
  // would wrap to the escape.
  return Bits(0b001, 3).Bits(distance + 1, 4);
}

BitWriter& BitWriter::RawRun(const std::vector<uint8_t>& bytes) {
  Bits(0b001, 3).Bits(0, 4).Bits(1, 1);
  for (size_t i = 0; i < bytes.size(); ++i) {
    Bits(bytes[i], 8);
    // The flag after each group of 256 tells whether another follows: 512 bytes get a 1, then a 0.
    if ((i + 1) % 256 == 0) Bits(i + 1 < bytes.size() ? 1 : 0, 1);
  }
  return *this;
}

BitWriter& BitWriter::LiteralMode(uint32_t literalWidth, uint32_t literalBase) {
  Bits(0b001, 3).Bits(0, 4).Bits(0, 1).Bits(literalWidth == 8 ? 1 : 0, 1);
  if (literalWidth != 8) Bits(literalBase, 8);
  return *this;
}

BitWriter& BitWriter::NearMatch(uint32_t distance, uint32_t length) {
  // Two bits hold lengths 2 to 5. Distance 0 would read back as an end or offset-width token.
  return Bits(0b000, 3).Bits(distance, 7).Bits(length - 2, 2);
}

BitWriter& BitWriter::OffsetWidth(uint32_t lengthField, uint32_t offsetBits) {
  return Bits(0b000, 3).Bits(0, 7).Bits(lengthField, 2).Bits(offsetBits, lengthField + 3);
}

BitWriter& BitWriter::End() {
  // A near match prefix with distance and length fields both zero: 3 + 7 + 2 bits.
  return Bits(0, 12);
}

std::vector<uint32_t> BitWriter::Words() const {
  std::vector<uint32_t> words((bits_.size() + 31) / 32, 0);
  for (size_t i = 0; i < bits_.size(); ++i) {
    // Stream bit 0 lands in the top bit of word 0, the order the decoder consumes.
    if (bits_[i]) words[i / 32] |= 1u << (31 - i % 32);
  }
  return words;
}

std::vector<uint8_t> BitWriter::Block(uint32_t unpackedSize, uint32_t checksum) const {
  return MakeBlock(unpackedSize, checksum, Words());
}

std::vector<uint8_t> MakeBlock(uint32_t unpackedSize, uint32_t checksum,
                               const std::vector<uint32_t>& words) {
  std::vector<uint8_t> block = {0x4A, 0x43};
  auto put = [&block](uint32_t value) {
    for (int i = 0; i < 4; ++i) block.push_back(static_cast<uint8_t>(value >> (8 * i)));
  };
  put(unpackedSize);
  put(checksum);
  for (uint32_t word : words) put(word);
  return block;
}

}  // namespace quillmar::testing
