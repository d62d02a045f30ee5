// The cipher's key schedule: everything that is derived from the key text
// alone, before any data word is touched. Internal to the cipher module; the
// steps are separate functions so that the tests can reach each of them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quillmar::cipher_internal {

// Key length rounded up to a whole number of 32-bit words.
constexpr uint32_t PaddedKeyLength(uint32_t keyLength) {
  return (keyLength + 3) & ~uint32_t{3};
}

// Copies the key into |padded| (PaddedKeyLength(keyLength) bytes) and fills the
// padding from the key's own bytes. With r = keyLength % 4, exactly r bytes
// are written at the end of the padded key, whatever the number of padding
// bytes: r = 1 sets only the last padding byte, r = 2 both padding bytes,
// r = 3 also overwrites the last two key bytes. Needs keyLength >= 16.
void PadKey(const uint8_t* key, uint32_t keyLength, uint8_t* padded);

// The span length that the scaled key byte |value| (0..maxKeyByte) gives:
// f = value * paddedKeyLength / maxKeyByte rounded to single precision (ties to
// even), then f / 4 rounded to an integer (ties to even, so 2.5 gives 2).
// Computed in exact integer arithmetic so that every processor agrees, whatever
// its floating-point unit does. maxKeyByte must be 1..255.
uint32_t ScaledSpan(uint32_t value, uint32_t paddedKeyLength, uint32_t maxKeyByte);

// Rewrites |spanTable| (paddedKeyLength raw key bytes) into span lengths
// 1..paddedKeyLength / 4. A value equal to the one before it is replaced from
// a counter that bounces between 1 and keyWordCount - 1, so that neighbouring
// spans differ.
void ScaleSpans(uint32_t* spanTable, uint32_t paddedKeyLength, uint32_t maxKeyByte);

// The derived key material of one call. Owns its storage (one malloc block);
// the data pass goes on mixing keyWords, so a schedule serves one call only.
class KeySchedule {
 public:
  KeySchedule() = default;
  KeySchedule(const KeySchedule&) = delete;
  KeySchedule& operator=(const KeySchedule&) = delete;
  ~KeySchedule();

  // Derives the schedule from |keyLength| (>= 24) bytes at |key|. Returns false
  // when the storage cannot be allocated.
  [[nodiscard]] bool Build(const uint8_t* key, uint32_t keyLength);

  uint32_t keyWordCount = 0;      // padded key length / 4, at least 6
  uint32_t paddedKeyLength = 0;   // key length rounded up to a multiple of 4
  uint32_t keySum = 0;            // sum of the mixed key words (not the extra word)
  uint32_t* keyWords = nullptr;   // keyWordCount + 1 words; the last is the extra word
  uint32_t* xorWords = nullptr;   // keyWordCount words for the XOR layer and the lead word
  uint32_t* spanTable = nullptr;  // paddedKeyLength span lengths, 1..keyWordCount

 private:
  void* storage_ = nullptr;
};

}  // namespace quillmar::cipher_internal
