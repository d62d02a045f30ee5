// The block checksum: worked examples, and a plain implementation straight from its
// definition, on every length around the word boundary.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "codec/codec.h"

namespace quillmar {
namespace {

// Straight from the definition: words at 0, 4, 8, ... and, for a ragged tail,
// one more word at length - 4.
uint32_t PlainChecksum(const std::vector<uint8_t>& bytes) {
  if (bytes.size() < 4) return 0;
  std::vector<size_t> offsets;
  for (size_t at = 0; at + 4 <= bytes.size(); at += 4) offsets.push_back(at);
  if (bytes.size() % 4 != 0) offsets.push_back(bytes.size() - 4);
  uint32_t acc = 0;
  for (size_t at : offsets) {
    uint32_t w = 0;
    for (int i = 3; i >= 0; --i) w = (w << 8) | bytes[at + i];
    acc = acc + w;
    uint64_t rotated = ((uint64_t{w} << 1) | (w >> 31)) & 0xFFFFFFFFu;
    acc ^= static_cast<uint32_t>((rotated + 1) & 0xFFFFFFFFu);
  }
  return acc;
}

TEST(BlockChecksum, WorkedExamples) {
  struct Case {
    const char* text;
    uint32_t expected;
  } cases[] = {
      {"", 0},
      {"abc", 0},
      {"abcd", 0xACA5A6A2u},
      {"abcdef", 0xDFC1C3C2u},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BlockChecksum(c.text, static_cast<uint32_t>(std::string(c.text).size())), c.expected)
        << c.text;
  }
}

TEST(BlockChecksum, NullDataIsZero) {
  EXPECT_EQ(BlockChecksum(nullptr, 16), 0u);
}

// Every tail length (0..3 extra bytes) over bytes that exercise the carry of
// the addition and the rotation's top bit.
TEST(BlockChecksum, AgreesWithPlainDefinitionForEveryTail) {
  std::vector<uint8_t> bytes;
  uint32_t seed = 0x9E3779B9u;
  for (int i = 0; i < 64; ++i) {
    seed = seed * 1664525u + 1013904223u;
    bytes.push_back(static_cast<uint8_t>(seed >> 24) | (i % 5 == 0 ? 0x80 : 0));
  }
  for (size_t n = 0; n <= bytes.size(); ++n) {
    std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + n);
    EXPECT_EQ(BlockChecksum(prefix.data(), static_cast<uint32_t>(n)), PlainChecksum(prefix)) << n;
  }
}

// In pieces of whole words (and one partial piece last) the sum is that of
// the whole, for every tail: also when the last piece is shorter than the
// word that ends the data.
TEST(BlockChecksum, InPiecesAgreesWithTheWhole) {
  std::vector<uint8_t> bytes(1031);
  uint32_t seed = 5;
  for (uint8_t& b : bytes) b = static_cast<uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
  for (size_t n = 0; n < 40; ++n) {
    for (const size_t piece : {size_t{4}, size_t{8}, size_t{400}}) {
      const size_t length = n < 20 ? n : bytes.size() - (n - 20);
      BlockChecksumInPieces pieces;
      for (size_t at = 0; at < length; at += piece) {
        pieces.Add(bytes.data() + at, static_cast<uint32_t>(std::min(piece, length - at)));
      }
      EXPECT_EQ(pieces.Finish(), BlockChecksum(bytes.data(), static_cast<uint32_t>(length)))
          << length << " in pieces of " << piece;
    }
  }
}

// Bytes beyond |length| must not take part.
TEST(BlockChecksum, ReadsOnlyItsLength) {
  const uint8_t bytes[] = {'a', 'b', 'c', 'd', 'e', 'f', 0xFF, 0xFF};
  EXPECT_EQ(BlockChecksum(bytes, 6), 0xDFC1C3C2u);
}

}  // namespace
}  // namespace quillmar
