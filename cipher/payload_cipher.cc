// The cipher's data pass and its two interfaces.
//
// Why the data pass is fast: the additive keystream and the XOR index depend
// only on the key and the word position, never on the data. So the pass
// produces the keystream a chunk at a time (whole spans are runs of
// consecutive key words), folds the data-dependent running word into a
// precomputed XOR pattern, and then combines data and keystream in a plain
// loop over words that the compiler can vectorise. A partial last word is
// handled on its own, zero-padded: byte j of every word operation depends only
// on bytes 0..j, so the dropped high bytes never matter.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "cipher/byte_order.h"
#include "cipher/cipher.h"
#include "cipher/key_schedule.h"

namespace quillmar {
namespace {

using cipher_internal::KeySchedule;
using cipher_internal::LoadLittleEndian32;
using cipher_internal::StoreLittleEndian32;

// Words combined per round of the data pass; small enough for the keystream
// and XOR pattern to stay in the first-level cache.
constexpr size_t CHUNK_WORDS = 2048;

// Produces the additive keystream (key word k plus keySum) word by word. The
// key words keep mixing each time a span runs out, so the stream consumes the
// schedule it was given.
class AdditiveKeystream {
 public:
  explicit AdditiveKeystream(KeySchedule& schedule)
      : schedule_(schedule),
        words_(schedule.keyWords),
        keyWordCount_(schedule.keyWordCount),
        spanIndex_(schedule.paddedKeyLength / 2),
        partnerIndex_(schedule.keyWordCount / 2),
        keyIndex_(schedule.keyWordCount) {}

  // Writes the next |count| keystream words to |out|.
  void Fill(uint32_t* out, size_t count) {
    const uint32_t keySum = schedule_.keySum;
    while (count > 0) {
      const uint32_t spanEnd = schedule_.spanTable[spanIndex_];
      // Only the very first word starts beyond its span (on the extra word).
      const size_t run = keyIndex_ < spanEnd ? std::min<size_t>(spanEnd - keyIndex_, count) : 1;
      const uint32_t* key = words_ + keyIndex_;
      for (size_t j = 0; j < run; ++j) out[j] = key[j] + keySum;
      out += run;
      count -= run;
      keyIndex_ += static_cast<uint32_t>(run);
      if (keyIndex_ >= spanEnd) NextSpan();
    }
  }

 private:
  void NextSpan() {
    keyIndex_ = 0;
    if (--spanIndex_ == 0) {
      spanIndex_ = schedule_.paddedKeyLength - 1;  // wraps without mixing
      return;
    }
    const uint32_t last = schedule_.spanTable[spanIndex_];  // inclusive
    for (uint32_t m = 0; m <= last; ++m) {
      const uint32_t n = (partnerIndex_ == m) ? m + 1 : partnerIndex_;
      words_[m] += words_[n];
      if (++partnerIndex_ == keyWordCount_) partnerIndex_ = 1;
    }
  }

  KeySchedule& schedule_;
  uint32_t* words_;
  uint32_t keyWordCount_;
  uint32_t spanIndex_;     // index into spanTable
  uint32_t partnerIndex_;  // the mixing partner, 1..keyWordCount - 1
  uint32_t keyIndex_;      // the key word for the next data word
};

// Sum modulo 2^32 of the payload's words, a partial last word zero-padded.
uint32_t SumOfWords(const uint8_t* bytes, size_t length) {
  uint32_t sum = 0;
  const size_t words = length / 4;
  for (size_t i = 0; i < words; ++i) sum += LoadLittleEndian32(bytes + 4 * i);
  if (const size_t tail = length % 4; tail != 0) {
    uint8_t last[4] = {};
    std::memcpy(last, bytes + 4 * words, tail);
    sum += LoadLittleEndian32(last);
  }
  return sum;
}

// malloc-backed scratch words, released on every path.
class ScratchWords {
 public:
  explicit ScratchWords(size_t count)
      : words_(count <= SIZE_MAX / 4 ? static_cast<uint32_t*>(std::malloc(count * 4)) : nullptr) {}
  ScratchWords(const ScratchWords&) = delete;
  ScratchWords& operator=(const ScratchWords&) = delete;
  ~ScratchWords() { std::free(words_); }
  uint32_t* get() const { return words_; }

 private:
  uint32_t* words_;
};

// Combines |words| whole words at |in| with the keystream into |out|.
// |xorPattern| already holds xorWords[z] XOR runningWord.
template <bool kEncipher>
void CombineWords(const uint8_t* __restrict in, uint8_t* __restrict out, size_t words,
                  const uint32_t* __restrict keystream, const uint32_t* __restrict xorPattern) {
  for (size_t j = 0; j < words; ++j) {
    const uint32_t word = LoadLittleEndian32(in + 4 * j);
    const uint32_t result =
        kEncipher ? (word - keystream[j]) ^ xorPattern[j] : (word ^ xorPattern[j]) + keystream[j];
    StoreLittleEndian32(out + 4 * j, result);
  }
}

// The data pass over |length| payload bytes from |in| to |out| (which may not
// overlap). Enciphering stores the lead word in *leadWord; deciphering reads
// it from there.
template <bool kEncipher>
CipherStatus Transform(const uint8_t* in, size_t length, std::string_view key, uint8_t* out,
                       uint32_t* leadWord) {
  KeySchedule schedule;
  if (!schedule.Build(reinterpret_cast<const uint8_t*>(key.data()),
                      static_cast<uint32_t>(key.size()))) {
    return CipherStatus::kOutOfMemory;
  }
  const uint32_t keyWordCount = schedule.keyWordCount;
  uint32_t xorOfAll = 0;
  for (uint32_t k = 0; k < keyWordCount; ++k) xorOfAll ^= schedule.xorWords[k];
  const uint32_t runningWord = kEncipher ? SumOfWords(in, length) : *leadWord ^ xorOfAll;

  // The XOR index cycles through all but the last xorWord. The pattern holds
  // that cycle, repeated far enough that any chunk can read it from its
  // starting phase on without wrapping.
  const size_t totalWords = (length + 3) / 4;
  const size_t chunkWords = std::min(CHUNK_WORDS, totalWords);
  const uint32_t cycle = keyWordCount - 1;
  ScratchWords keystream(chunkWords);
  ScratchWords xorPattern(chunkWords + cycle);
  if (keystream.get() == nullptr || xorPattern.get() == nullptr) return CipherStatus::kOutOfMemory;
  for (size_t j = 0; j < chunkWords + cycle; ++j) {
    xorPattern.get()[j] = schedule.xorWords[j % cycle] ^ runningWord;
  }

  AdditiveKeystream stream(schedule);
  const size_t wholeWords = length / 4;
  size_t phase = 0;
  for (size_t done = 0; done < wholeWords;) {
    const size_t count = std::min(chunkWords, wholeWords - done);
    stream.Fill(keystream.get(), count);
    CombineWords<kEncipher>(in + 4 * done, out + 4 * done, count, keystream.get(),
                            xorPattern.get() + phase);
    done += count;
    phase = (phase + count) % cycle;
  }
  if (const size_t tail = length % 4; tail != 0) {
    uint8_t last[4] = {}, result[4];
    std::memcpy(last, in + 4 * wholeWords, tail);
    stream.Fill(keystream.get(), 1);
    CombineWords<kEncipher>(last, result, 1, keystream.get(), xorPattern.get() + phase);
    std::memcpy(out + 4 * wholeWords, result, tail);
  }
  if (kEncipher) *leadWord = runningWord ^ xorOfAll;
  return CipherStatus::kOk;
}

// The format's sizes are signed 32-bit: an enciphered payload must fit.
constexpr size_t MAX_PAYLOAD = INT32_MAX - CIPHER_LEAD_WORD_SIZE;

CipherStatus CheckKey(std::string_view key) {
  if (key.size() < static_cast<size_t>(MIN_KEY_LENGTH)) return CipherStatus::kKeyTooShort;
  if (key.size() > static_cast<size_t>(INT32_MAX)) return CipherStatus::kTooLarge;
  return CipherStatus::kOk;
}

}  // namespace

CipherBlock::CipherBlock(CipherBlock&& other) noexcept : data_(other.data_), size_(other.size_) {
  other.data_ = nullptr;
  other.size_ = 0;
}

CipherBlock& CipherBlock::operator=(CipherBlock&& other) noexcept {
  if (this != &other) {
    std::free(data_);
    data_ = other.data_;
    size_ = other.size_;
    other.data_ = nullptr;
    other.size_ = 0;
  }
  return *this;
}

CipherBlock::~CipherBlock() {
  std::free(data_);
}

uint8_t* CipherBlock::release() {
  uint8_t* data = data_;
  data_ = nullptr;
  size_ = 0;
  return data;
}

bool CipherBlock::Allocate(size_t size, CipherBlock* block) {
  *block = CipherBlock();
  if (size == 0) return true;
  auto* data = static_cast<uint8_t*>(std::malloc(size));
  if (data == nullptr) return false;
  block->data_ = data;
  block->size_ = size;
  return true;
}

CipherResult Encipher(std::span<const uint8_t> data, std::string_view key) {
  CipherResult result;
  if ((result.status = CheckKey(key)) != CipherStatus::kOk) return result;
  if (data.size() > MAX_PAYLOAD) return {CipherStatus::kTooLarge, {}};
  CipherBlock block;
  if (!CipherBlock::Allocate(data.size() + CIPHER_LEAD_WORD_SIZE, &block)) {
    return {CipherStatus::kOutOfMemory, {}};
  }
  uint32_t leadWord = 0;
  result.status = Transform<true>(data.data(), data.size(), key,
                                  block.data() + CIPHER_LEAD_WORD_SIZE, &leadWord);
  if (!result.ok()) return result;
  StoreLittleEndian32(block.data(), leadWord);
  result.block = std::move(block);
  return result;
}

CipherResult Decipher(std::span<const uint8_t> data, std::string_view key) {
  CipherResult result;
  if ((result.status = CheckKey(key)) != CipherStatus::kOk) return result;
  if (data.size() < CIPHER_LEAD_WORD_SIZE) return {CipherStatus::kInputTooShort, {}};
  if (data.size() > static_cast<size_t>(INT32_MAX)) return {CipherStatus::kTooLarge, {}};
  const size_t length = data.size() - CIPHER_LEAD_WORD_SIZE;
  CipherBlock block;
  if (!CipherBlock::Allocate(length, &block)) return {CipherStatus::kOutOfMemory, {}};
  uint32_t leadWord = LoadLittleEndian32(data.data());
  result.status =
      Transform<false>(data.data() + CIPHER_LEAD_WORD_SIZE, length, key, block.data(), &leadWord);
  if (result.ok()) result.block = std::move(block);
  return result;
}

const char* CipherStatusText(CipherStatus status) {
  switch (status) {
    case CipherStatus::kOk:
      return "ok";
    case CipherStatus::kKeyTooShort:
      return "key too short (a key needs at least 24 bytes)";
    case CipherStatus::kInputTooShort:
      return "enciphered data too short (no lead word)";
    case CipherStatus::kTooLarge:
      return "data or key too large";
    case CipherStatus::kOutOfMemory:
      return "out of memory";
  }
  return "unknown cipher status";
}

intptr_t PayloadCipher(const void* buffer, int32_t length, const char* key, int32_t keyLength,
                       int32_t mode) {
  if (keyLength < MIN_KEY_LENGTH) return -1;
  if (length < 0 || key == nullptr || (buffer == nullptr && length > 0)) return 0;
  const std::span<const uint8_t> input(static_cast<const uint8_t*>(buffer),
                                       static_cast<size_t>(length));
  const std::string_view keyText(key, static_cast<size_t>(keyLength));
  CipherResult result =
      mode == CIPHER_MODE_DECIPHER ? Decipher(input, keyText) : Encipher(input, keyText);
  if (!result.ok()) return 0;
  return reinterpret_cast<intptr_t>(result.block.release());  // 0 for an empty payload
}

void ReleaseCipherBlock(intptr_t block) {
  if (block != 0 && block != -1) std::free(reinterpret_cast<void*>(block));
}

}  // namespace quillmar
