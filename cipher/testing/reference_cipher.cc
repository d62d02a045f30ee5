// The cipher written plainly, for the tests only, as the yardstick the fast
// cipher must match byte for byte. Every loop runs in the cipher's own order
// over arrays laid out like its work storage, without the fast one's
// shortcuts, so that an in-place read sees exactly what the same pass
// already wrote there.
#include "cipher/testing/reference_cipher.h"

#include <cmath>

namespace quillmar::reference {
namespace {

// Word i of a byte array: the little-endian value of bytes 4i..4i+3.
uint32_t GetWord(const std::vector<uint8_t>& bytes, size_t i) {
  return uint32_t{bytes[4 * i]} | uint32_t{bytes[4 * i + 1]} << 8 |
         uint32_t{bytes[4 * i + 2]} << 16 | uint32_t{bytes[4 * i + 3]} << 24;
}

void SetWord(std::vector<uint8_t>& bytes, size_t i, uint32_t word) {
  for (int j = 0; j < 4; ++j) bytes[4 * i + j] = static_cast<uint8_t>(word >> (8 * j));
}

// Pairs the results the tests compare with the work storage the data pass goes on changing. The
// keyWords in visible are a copy taken before any data word, so later mixing in keyBlock does not
// reach them.
struct FullSchedule {
  Schedule visible;
  std::vector<uint8_t> keyBlock;  // paddedKeyLength + 4 bytes
  int32_t paddedKeyLength = 0;
  int32_t keyWordCount = 0;
};

// The order of steps matters: the extra word and raw spans come from the padded key before the
// mirror pass, the key sum from the bytes after both byte passes, and the word mixing needs that
// finished sum.
FullSchedule Derive(std::string_view key) {
  FullSchedule out;
  const int32_t keyLength = static_cast<int32_t>(key.size());
  const int32_t keyRemainder = keyLength % 4;
  const int32_t paddedKeyLength = keyRemainder == 0 ? keyLength : (keyLength / 4) * 4 + 4;
  const int32_t keyWordCount = paddedKeyLength / 4;
  out.paddedKeyLength = paddedKeyLength;
  out.keyWordCount = keyWordCount;

  std::vector<uint8_t> keyBlock(paddedKeyLength + 4, 0);
  std::vector<uint32_t> xorWords(keyWordCount, 0);
  std::vector<int32_t> spanTable(paddedKeyLength, 0);

  // Copy the key.
  for (int32_t i = 0; i < keyLength; ++i) keyBlock[i] = static_cast<uint8_t>(key[i]);
  // Pad by the remainder.
  if (keyRemainder != 0) {
    // The source bytes end at index 15, and a key of at least 24 bytes puts the written ones at
    // index 25 or later, so no sum reads a byte written here.
    for (int32_t t = 0; t <= keyRemainder - 1; ++t) {
      keyBlock[paddedKeyLength - keyRemainder + t] =
          static_cast<uint8_t>(keyBlock[5 * t] + keyBlock[5 * t + 5]);
    }
  }
  out.visible.paddedKey.assign(keyBlock.begin(), keyBlock.begin() + paddedKeyLength);
  // Extra word.
  uint32_t extra = 0;
  for (int32_t w = 0; w <= keyWordCount - 1; ++w) extra += GetWord(keyBlock, w);
  SetWord(keyBlock, keyWordCount, extra);
  // Raw spans and the largest byte.
  int32_t maxKeyByte = 0;
  for (int32_t i = 0; i <= paddedKeyLength - 1; ++i) {
    spanTable[i] = keyBlock[i];
    if (spanTable[i] > maxKeyByte) maxKeyByte = spanTable[i];
  }
  out.visible.rawSpans.assign(spanTable.begin(), spanTable.end());
  out.visible.maxKeyByte = static_cast<uint32_t>(maxKeyByte);
  // Mirror pass.
  for (int32_t i = 0; i <= paddedKeyLength - 1; ++i) {
    // Works in place, so the second half adds first-half bytes that are already changed: the last
    // byte ends as twice itself plus the old first byte.
    keyBlock[i] = static_cast<uint8_t>(keyBlock[i] + keyBlock[paddedKeyLength - 1 - i]);
  }
  // Offset pass.
  for (int32_t i = 0; i <= paddedKeyLength - 1; ++i) {
    const int32_t v = static_cast<int8_t>(keyBlock[i]);
    // The byte counts as signed and % keeps the sign, so t may need lifting: byte 0xF0 is -16, and
    // at i = 3 with 28 padded bytes -13 becomes 15.
    int32_t t = (v + i) % paddedKeyLength;
    if (t < 0) t += paddedKeyLength;
    keyBlock[i] = static_cast<uint8_t>(v + keyBlock[t]);
  }
  // Key sum.
  uint32_t keySum = 0;
  for (int32_t w = 0; w <= keyWordCount - 1; ++w) keySum += GetWord(keyBlock, w);
  // Span scaling.
  int32_t u = 1, du = +1;
  bool hasPrevious = false;
  int32_t previous = 0;
  auto advance = [&] {
    u = u + du;
    if (u == keyWordCount - 1 || u == 1) du = -du;
  };
  for (int32_t i = 0; i <= paddedKeyLength - 1; ++i) {
    int32_t s = static_cast<int32_t>(
        FloatScaledSpan(static_cast<uint32_t>(spanTable[i]), static_cast<uint32_t>(paddedKeyLength),
                        static_cast<uint32_t>(maxKeyByte == 0 ? 1 : maxKeyByte)));
    // The comparison uses the stored previous span, after any replacement, but s before its zero
    // becomes 1. Scaled values 1, 0 therefore store 1, 1 without touching the counter. If the
    // counter equals the previous span, it moves on first, so the replacement differs.
    if (hasPrevious && s == previous) {
      if (u == previous) advance();
      s = u;
      advance();
    }
    if (s == 0) s = 1;
    spanTable[i] = s;
    previous = s;
    hasPrevious = true;
  }
  // Word mixing.
  int32_t b = keyWordCount / 2;
  for (int32_t k = 0; k <= keyWordCount - 1; ++k) {
    for (int32_t m = 0; m <= keyWordCount - 1; ++m) {
      // The partner b steps down and carries over from one k to the next. With six key words, the
      // first round uses 3, 2, 1, 5, then 4 meets m = 4 and gives 5. A meeting at the last m reads
      // the extra word.
      const int32_t n = (b == m) ? m + 1 : b;
      SetWord(keyBlock, k, GetWord(keyBlock, k) + GetWord(keyBlock, n) + keySum);
      b = b - 1;
      if (b == 0) b = keyWordCount - 1;
    }
    // Kept apart because the data pass goes on mixing keyBlock while the XOR layer needs these
    // values unchanged.
    xorWords[k] = GetWord(keyBlock, k);
  }

  out.visible.spanTable.assign(spanTable.begin(), spanTable.end());
  for (int32_t w = 0; w <= keyWordCount; ++w) out.visible.keyWords.push_back(GetWord(keyBlock, w));
  out.visible.xorWords = xorWords;
  out.visible.keySum = keySum;
  out.keyBlock = keyBlock;
  return out;
}

}  // namespace

// The product is exact in double, and dividing a float by 4 only shifts its exponent, so the
// conversion to float and nearbyint decide the result. Ties go to even under the default rounding
// mode.
uint32_t FloatScaledSpan(uint32_t value, uint32_t paddedKeyLength, uint32_t maxKeyByte) {
  // volatile keeps the float rounding from being folded away.
  volatile float f = static_cast<float>(static_cast<double>(value) * paddedKeyLength / maxKeyByte);
  volatile float quarter = f / 4.0f;
  return static_cast<uint32_t>(std::nearbyint(quarter));
}

Schedule BuildSchedule(std::string_view key) {
  return Derive(key).visible;
}

// Returns an empty vector for a key or input that is too short, but also when deciphering a lone
// lead word, so an empty result alone does not show a refusal.
std::vector<uint8_t> Cipher(std::span<const uint8_t> input, std::string_view key, bool encipher) {
  if (key.size() < 24) return {};
  if (!encipher && input.size() < 4) return {};
  const int32_t length = static_cast<int32_t>(input.size());
  const int32_t payloadLength = encipher ? length : length - 4;
  const int32_t paddedLength = payloadLength % 4 == 0 ? payloadLength : (payloadLength / 4) * 4 + 4;
  const int32_t direction = encipher ? +1 : -1;

  FullSchedule schedule = Derive(key);
  std::vector<uint8_t>& keyBlock = schedule.keyBlock;
  const std::vector<uint32_t>& xorWords = schedule.visible.xorWords;
  const std::vector<uint32_t>& spanTable = schedule.visible.spanTable;
  const uint32_t keySum = schedule.visible.keySum;
  const int32_t paddedKeyLength = schedule.paddedKeyLength;
  const int32_t keyWordCount = schedule.keyWordCount;

  std::vector<uint8_t> dataBytes(paddedLength, 0);
  uint32_t runningWord = 0;
  if (encipher) {
    for (int32_t i = 0; i < payloadLength; ++i) dataBytes[i] = input[i];
  } else {
    runningWord = uint32_t{input[0]} | uint32_t{input[1]} << 8 | uint32_t{input[2]} << 16 |
                  uint32_t{input[3]} << 24;
    for (int32_t i = 0; i < payloadLength; ++i) dataBytes[i] = input[4 + i];
  }
  std::vector<uint32_t> dataWords(paddedLength / 4);
  for (size_t i = 0; i < dataWords.size(); ++i) dataWords[i] = GetWord(dataBytes, i);
  const int32_t count = paddedLength / 4;

  int32_t z = 0;
  auto advanceZ = [&] {
    // The index wraps before the last XOR word, which therefore enters only xorOfAll.
    z = z + 1;
    if (z == keyWordCount - 1) z = 0;
  };
  uint32_t xorOfAll = 0;
  for (int32_t k = 0; k <= keyWordCount - 1; ++k) xorOfAll ^= xorWords[k];

  if (!encipher) {
    // Enciphering applies the XOR layer last, so deciphering must remove it from every word before
    // the keystream is added back.
    runningWord = runningWord ^ xorOfAll;
    for (int32_t i = 0; i <= count - 1; ++i) {
      dataWords[i] = dataWords[i] ^ xorWords[z] ^ runningWord;
      advanceZ();
    }
  }
  // Starting k at keyWordCount gives the first data word the extra word. No span exceeds
  // keyWordCount, so the next step ends this opening span at once.
  int32_t a = paddedKeyLength / 2, b = keyWordCount / 2, k = keyWordCount;
  for (int32_t i = 0; i <= count - 1; ++i) {
    // The sum must take the word before the keystream changes it. It is complete only after the
    // loop, which is why the XOR layer needs a second one.
    if (encipher) runningWord = runningWord + dataWords[i];
    // Multiplying by -1 as an unsigned value negates modulo 2^32, so deciphering adds the same
    // keystream word.
    dataWords[i] =
        dataWords[i] - static_cast<uint32_t>(direction) * (GetWord(keyBlock, k) + keySum);
    k = k + 1;
    if (k >= static_cast<int32_t>(spanTable[a])) {
      k = 0;
      a = a - 1;
      if (a == 0) {
        a = paddedKeyLength - 1;
      } else {
        // The bound is inclusive, so one word beyond the span is mixed too, and a span of
        // keyWordCount also changes the extra word. Here b steps upward: with six key words, b = 3
        // and a span of 2, the partners are 3, 4, 5 and b wraps to 1.
        for (int32_t m = 0; m <= static_cast<int32_t>(spanTable[a]); ++m) {
          const int32_t n = (b == m) ? m + 1 : b;
          SetWord(keyBlock, m, GetWord(keyBlock, m) + GetWord(keyBlock, n));
          b = b + 1;
          if (b == keyWordCount) b = 1;
        }
      }
    }
  }
  uint32_t leadWord = 0;
  if (encipher) {
    for (int32_t i = 0; i <= count - 1; ++i) {
      dataWords[i] = dataWords[i] ^ runningWord ^ xorWords[z];
      advanceZ();
    }
    leadWord = runningWord ^ xorOfAll;
  }

  for (size_t i = 0; i < dataWords.size(); ++i) SetWord(dataBytes, i, dataWords[i]);
  std::vector<uint8_t> output;
  if (encipher) {
    for (int j = 0; j < 4; ++j) output.push_back(static_cast<uint8_t>(leadWord >> (8 * j)));
  }
  // Drops the padding bytes: a 5-byte payload is worked on as 8 bytes, of which 5 are kept.
  output.insert(output.end(), dataBytes.begin(), dataBytes.begin() + payloadLength);
  return output;
}

}  // namespace quillmar::reference
