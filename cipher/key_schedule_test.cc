// Tests of the key schedule's steps: padding by remainder, the exact span
// rounding, the span scaling with its bouncing counter, and the whole
// schedule against the plain transcription.
#include "cipher/key_schedule.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cipher/testing/reference_cipher.h"

namespace quillmar::cipher_internal {
namespace {

std::vector<uint8_t> Padded(const std::string& key) {
  std::vector<uint8_t> out(PaddedKeyLength(static_cast<uint32_t>(key.size())), 0xEE);
  PadKey(reinterpret_cast<const uint8_t*>(key.data()), static_cast<uint32_t>(key.size()),
         out.data());
  return out;
}

TEST(PadKey, WritesAsManyBytesAsTheRemainder) {
  // Bytes 0, 5, 10 are 'A'+0, 'A'+5, 'A'+10 in this key; sums are modulo 256.
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";
  const uint8_t b0 = 'A', b5 = 'F', b10 = 'K', b15 = 'P';
  const uint8_t pad0 = static_cast<uint8_t>(b0 + b5), pad1 = static_cast<uint8_t>(b5 + b10);
  const uint8_t pad2 = static_cast<uint8_t>(b10 + b15);
  struct Case {
    size_t keyLength;
    std::vector<uint8_t> tail;  // the last four padded bytes
  } cases[] = {
      {24, {'U', 'V', 'W', 'X'}},     // no padding: the key as it is
      {25, {'Y', 0, 0, pad0}},        // one written: only the last padding byte
      {26, {'Y', 'Z', pad0, pad1}},   // two written: both padding bytes
      {27, {'Y', pad0, pad1, pad2}},  // three written: the last two key bytes too
      {28, {'Y', 'Z', '0', '1'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keyLength);
    const std::string key = alphabet.substr(0, c.keyLength);
    const std::vector<uint8_t> padded = Padded(key);
    ASSERT_EQ(padded.size() % 4, 0u);
    EXPECT_EQ(std::vector<uint8_t>(padded.end() - 4, padded.end()), c.tail);
    EXPECT_EQ(0, std::memcmp(padded.data(), key.data(), padded.size() - 4));
  }
}

TEST(PadKey, SumsWrapModulo256) {
  std::string key(25, '\x01');
  key[0] = '\xF0';
  key[5] = '\x20';
  EXPECT_EQ(Padded(key).back(), 0x10);
}

TEST(ScaledSpan, RoundsTiesToEvenAndZeroStaysZero) {
  struct Case {
    uint32_t value, paddedKeyLength, maxKeyByte, expected;
  } cases[] = {
      {5, 28, 14, 2},     // f = 10: 2.5 rounds down to 2
      {7, 28, 14, 4},     // f = 14: 3.5 rounds up to 4
      {3, 28, 14, 2},     // f = 6: 1.5 rounds up to 2
      {1, 28, 14, 0},     // f = 2: 0.5 rounds down to 0
      {0, 28, 14, 0},     // a zero byte scales to 0
      {14, 28, 14, 7},    // the largest byte gives keyWordCount
      {100, 24, 255, 2},  // f = 9.41..: 2.35
      {77, 24, 97, 5},    // f = 19.05..: 4.76
      // Values where rounding to single precision lands exactly on a tie
      // that the exact quotient (74606.502 and 87236.502) lies above.
      {248, 302036, 251, 74606},
      {211, 421712, 255, 87236},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.value << " * " << c.paddedKeyLength << " / " << c.maxKeyByte);
    EXPECT_EQ(ScaledSpan(c.value, c.paddedKeyLength, c.maxKeyByte), c.expected);
    EXPECT_EQ(reference::FloatScaledSpan(c.value, c.paddedKeyLength, c.maxKeyByte), c.expected);
  }
}

// The integer rounding must equal the float formula on every input a key of
// up to 4 KiB can produce, and on samples of huge keys where single-precision
// rounding matters; this also runs on 32-bit Windows, where it proves that the
// floating-point unit there agrees.
TEST(ScaledSpan, EqualsTheFloatFormulaOnEveryInput) {
  size_t mismatches = 0;
  for (uint32_t maxKeyByte = 1; maxKeyByte <= 255; ++maxKeyByte) {
    for (uint32_t value = 0; value <= maxKeyByte; ++value) {
      for (uint32_t length = 24; length <= 4096; length += 4) {
        if (ScaledSpan(value, length, maxKeyByte) !=
            reference::FloatScaledSpan(value, length, maxKeyByte)) {
          if (++mismatches < 10) ADD_FAILURE() << value << " * " << length << " / " << maxKeyByte;
        }
      }
    }
  }
  std::mt19937 random(7);
  for (int sample = 0; sample < 2000000; ++sample) {
    const uint32_t maxKeyByte = 1 + random() % 255;
    const uint32_t value = random() % (maxKeyByte + 1);
    const uint32_t length = 4 * (6 + random() % (1u << 28));
    if (ScaledSpan(value, length, maxKeyByte) !=
        reference::FloatScaledSpan(value, length, maxKeyByte)) {
      if (++mismatches < 10) ADD_FAILURE() << value << " * " << length << " / " << maxKeyByte;
    }
  }
  EXPECT_EQ(mismatches, 0u);
}

TEST(ScaleSpans, ReplacesRepeatsFromABouncingCounter) {
  // 24 bytes (six key words), largest byte 24: f = value, s = value / 4.
  std::vector<uint32_t> table = {
      8,  8,   // 2, then a repeat: the counter gives 1 (and moves on to 2)
      8,       // 2 after 1: no repeat
      12, 12,  // 3, repeat: counter 2 -> replaced by 2, counter moves to 3
      12,      // 3 after 2: no repeat
      12,      // 3 after 3: counter equals 3, skips to 4, replaces with 4, moves to 5 and turns
      0,       // 0 becomes 1
      0,       // 0 again: not equal to the stored 1, becomes 1
      4,       // 1 after 1: repeat; counter 5 -> replaced by 5, moves down to 4
      10,      // 2.5 rounds to 2
      24, 24,  // 6, repeat: counter 4, moves to 3
      24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24,
  };
  ScaleSpans(table.data(), 24, 24);
  const std::vector<uint32_t> expected = {2, 1, 2, 3, 2, 3, 4, 1, 1, 5, 2, 6,
                                          4, 6, 3, 6, 2, 6, 1, 6, 2, 6, 3, 6};
  EXPECT_EQ(table, expected);
}

TEST(KeySchedule, AgreesWithThePlainTranscription) {
  std::mt19937 random(11);
  std::vector<std::string> keys = {"8642097531864209753186420", std::string(24, '\xFF'),
                                   std::string(27, '\x80'), std::string(40, 'a')};
  for (size_t length : {24u, 25u, 26u, 27u, 28u, 29u, 31u, 100u, 301u, 1000u}) {
    std::string key(length, ' ');
    for (char& c : key) c = static_cast<char>(1 + random() % 255);
    keys.push_back(key);
  }
  for (const std::string& key : keys) {
    SCOPED_TRACE(key.size());
    KeySchedule schedule;
    ASSERT_TRUE(schedule.Build(reinterpret_cast<const uint8_t*>(key.data()),
                               static_cast<uint32_t>(key.size())));
    const reference::Schedule expected = reference::BuildSchedule(key);
    const uint32_t count = schedule.keyWordCount;
    ASSERT_EQ(expected.xorWords.size(), count);
    EXPECT_EQ(schedule.keySum, expected.keySum);
    EXPECT_EQ(std::vector<uint32_t>(schedule.keyWords, schedule.keyWords + count + 1),
              expected.keyWords);
    EXPECT_EQ(std::vector<uint32_t>(schedule.xorWords, schedule.xorWords + count),
              expected.xorWords);
    EXPECT_EQ(
        std::vector<uint32_t>(schedule.spanTable, schedule.spanTable + schedule.paddedKeyLength),
        expected.spanTable);
    for (uint32_t i = 0; i < schedule.paddedKeyLength; ++i) {
      ASSERT_GE(schedule.spanTable[i], 1u);
      ASSERT_LE(schedule.spanTable[i], count);
    }
  }
}

}  // namespace
}  // namespace quillmar::cipher_internal
