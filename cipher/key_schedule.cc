// Derives the cipher's key material from the key text. Every pass works in
// place and in order, so a step may read what the same pass has just written;
// the loops below keep that order exactly.
#include "cipher/key_schedule.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "cipher/byte_order.h"

namespace quillmar::cipher_internal {

void PadKey(const uint8_t* key, uint32_t keyLength, uint8_t* padded) {
  const uint32_t paddedKeyLength = PaddedKeyLength(keyLength);
  std::memcpy(padded, key, keyLength);
  std::memset(padded + keyLength, 0, paddedKeyLength - keyLength);
  const uint32_t keyRemainder = keyLength % 4;
  // The bytes read (0, 5, 10) always lie below the ones written.
  for (uint32_t t = 0; t < keyRemainder; ++t) {
    padded[paddedKeyLength - keyRemainder + t] =
        static_cast<uint8_t>(padded[5 * t] + padded[5 * t + 5]);
  }
}

namespace {

// Quotient and remainder of two 64-bit numbers. Operands of 32 bits (every key
// shorter than 16 MiB) take the processor's division; larger ones a bit-by-bit
// long division, so that 32-bit builds need no 64-bit division helper.
void DivideWithRemainder(uint64_t numerator, uint64_t divisor, uint64_t* quotient,
                         uint64_t* remainder) {
  if (numerator <= UINT32_MAX && divisor <= UINT32_MAX) {
    const auto n = static_cast<uint32_t>(numerator), d = static_cast<uint32_t>(divisor);
    *quotient = n / d;
    *remainder = n % d;
    return;
  }
  uint64_t q = 0, r = 0;
  for (int bit = static_cast<int>(std::bit_width(numerator)) - 1; bit >= 0; --bit) {
    r = (r << 1) | ((numerator >> bit) & 1);
    if (r >= divisor) {
      r -= divisor;
      q |= uint64_t{1} << bit;
    }
  }
  *quotient = q;
  *remainder = r;
}

}  // namespace

uint32_t ScaledSpan(uint32_t value, uint32_t paddedKeyLength, uint32_t maxKeyByte) {
  const uint64_t numerator = uint64_t{value} * paddedKeyLength;
  if (numerator == 0) return 0;
  const uint64_t denominator = maxKeyByte;

  // Write the quotient as significand * 2^exponent with a 24-bit significand,
  // the precision of a single-precision float.
  int exponent = static_cast<int>(std::bit_width(numerator)) -
                 static_cast<int>(std::bit_width(denominator)) - 24;
  uint64_t significand = 0, remainder = 0, divisor = 0;
  for (;;) {
    uint64_t shiftedNumerator = numerator;
    divisor = denominator;
    if (exponent >= 0) {
      divisor <<= exponent;
    } else {
      shiftedNumerator <<= -exponent;  // stays below 2^32
    }
    DivideWithRemainder(shiftedNumerator, divisor, &significand, &remainder);
    if (significand < (uint64_t{1} << 24)) break;
    ++exponent;  // the first estimate can be one bit short
  }
  // Round to nearest, ties to even: this is the single-precision value.
  if (2 * remainder > divisor || (2 * remainder == divisor && (significand & 1))) ++significand;

  // Divide by 4 and round to an integer, again ties to even.
  const int shift = exponent - 2;
  if (shift >= 0) return static_cast<uint32_t>(significand << shift);
  if (shift < -40) return 0;
  const uint64_t quotient = significand >> -shift;
  const uint64_t fraction = significand & ((uint64_t{1} << -shift) - 1);
  const uint64_t half = uint64_t{1} << (-shift - 1);
  const bool roundUp = fraction > half || (fraction == half && (quotient & 1));
  return static_cast<uint32_t>(quotient + (roundUp ? 1 : 0));
}

void ScaleSpans(uint32_t* spanTable, uint32_t paddedKeyLength, uint32_t maxKeyByte) {
  const int64_t keyWordCount = paddedKeyLength / 4;
  // The bouncing counter: carries on from one replacement to the next.
  int64_t counter = 1, step = 1;
  auto advance = [&] {
    counter += step;
    if (counter == keyWordCount - 1 || counter == 1) step = -step;
  };
  bool havePrevious = false;
  int64_t previous = 0;
  for (uint32_t i = 0; i < paddedKeyLength; ++i) {
    // Only keys of more than 16 MiB could round past keyWordCount; the clamp
    // keeps every span inside the key words regardless.
    int64_t span =
        std::min<int64_t>(ScaledSpan(spanTable[i], paddedKeyLength, maxKeyByte), keyWordCount);
    if (havePrevious && span == previous) {
      if (counter == previous) advance();
      span = counter;
      advance();
    }
    if (span == 0) span = 1;
    spanTable[i] = static_cast<uint32_t>(span);
    previous = span;
    havePrevious = true;
  }
}

KeySchedule::~KeySchedule() {
  std::free(storage_);
}

bool KeySchedule::Build(const uint8_t* key, uint32_t keyLength) {
  paddedKeyLength = PaddedKeyLength(keyLength);
  keyWordCount = paddedKeyLength / 4;
  const uint32_t count = keyWordCount;
  const uint32_t length = paddedKeyLength;

  // Words first (keyWords, xorWords, spanTable), then the key bytes.
  const uint64_t wordCount = uint64_t{count} + 1 + count + length;
  const uint64_t bytes = wordCount * 4 + length;
  if (bytes > SIZE_MAX) return false;
  std::free(storage_);
  storage_ = std::malloc(static_cast<size_t>(bytes));
  if (storage_ == nullptr) return false;
  keyWords = static_cast<uint32_t*>(storage_);
  xorWords = keyWords + count + 1;
  spanTable = xorWords + count;
  uint8_t* keyBytes = reinterpret_cast<uint8_t*>(spanTable + length);

  PadKey(key, keyLength, keyBytes);

  // The extra word behind the padded key: the sum of the padded key's words.
  uint32_t extraWord = 0;
  for (uint32_t w = 0; w < count; ++w) extraWord += LoadLittleEndian32(keyBytes + 4 * w);

  uint32_t maxKeyByte = 0;
  for (uint32_t i = 0; i < length; ++i) {
    spanTable[i] = keyBytes[i];
    maxKeyByte = std::max<uint32_t>(maxKeyByte, keyBytes[i]);
  }

  // Mirror pass: from the middle on, the partner already holds its new value.
  for (uint32_t i = 0; i < length; ++i) {
    keyBytes[i] = static_cast<uint8_t>(keyBytes[i] + keyBytes[length - 1 - i]);
  }

  // Offset pass: each byte, read as signed, picks the partner it adds.
  for (uint32_t i = 0; i < length; ++i) {
    // (value + i) modulo length, taken non-negative; value may exceed length
    // in size when the key is short, so it is reduced on its own first.
    const int32_t value = static_cast<int8_t>(keyBytes[i]);
    const int32_t reduced = value % static_cast<int32_t>(length);
    uint32_t partner = i + static_cast<uint32_t>(reduced < 0 ? reduced + length : reduced);
    if (partner >= length) partner -= length;
    keyBytes[i] = static_cast<uint8_t>(value + keyBytes[partner]);
  }

  keySum = 0;
  for (uint32_t w = 0; w < count; ++w) {
    keyWords[w] = LoadLittleEndian32(keyBytes + 4 * w);
    keySum += keyWords[w];
  }
  keyWords[count] = extraWord;

  // Key text never holds a zero byte; an all-zero key (possible only through
  // the raw interfaces) scales as if its largest byte were 1, instead of
  // dividing by zero.
  ScaleSpans(spanTable, length, std::max<uint32_t>(maxKeyByte, 1));

  // Word mixing. The partner index runs down across all rows without reset;
  // it names the extra word only in the last column of its cycle.
  uint32_t partnerIndex = count / 2;
  for (uint32_t k = 0; k < count; ++k) {
    for (uint32_t m = 0; m < count; ++m) {
      const uint32_t n = (partnerIndex == m) ? m + 1 : partnerIndex;
      keyWords[k] += keyWords[n] + keySum;
      if (--partnerIndex == 0) partnerIndex = count - 1;
    }
    xorWords[k] = keyWords[k];
  }
  return true;
}

}  // namespace quillmar::cipher_internal
