// The cipher's data pass and its interfaces.
//
// Why the data pass is fast:
// - The additive keystream and the XOR index depend only on the key and the
//   word position, never on the data. The pass makes the keystream a chunk at
//   a time and then combines it with the data in a plain loop over groups of
//   words that the compiler turns into vector instructions.
// - The key words that a span uses are exactly the ones the mixing sweep
//   before it has just finished, so the sweep writes the keystream as it goes
//   instead of copying it afterwards (a wide reload of words just written one
//   at a time would stall on store forwarding).
// - For long payloads the partner of each word in a sweep comes from a small
//   table made once per call, rather than being stepped (and wrapped) word by
//   word, which shortens the sweep's loop to a load, an add and two stores.
// - The data-dependent running word is folded into a precomputed XOR pattern
//   that holds the XOR index's cycle, so the combining loop has no index
//   arithmetic.
// A partial last word is combined on its own, zero-padded: byte j of every word
// operation depends only on bytes 0..j, so the dropped high bytes never matter.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "cipher/byte_order.h"
#include "cipher/cipher.h"
#include "cipher/key_schedule.h"

namespace quillmar {
namespace {

using cipher_internal::KeySchedule;
using cipher_internal::LoadLittleEndian32;
using cipher_internal::StoreLittleEndian32;

// Words combined per round of the data pass: small enough for the keystream
// and the XOR pattern to stay in the first-level cache.
constexpr size_t CHUNK_WORDS = 2048;

// Produces the additive keystream: for each data word, key word k plus
// keySum. The key words mix each time a span runs out, and the words the
// next span uses (0 .. span - 1) are exactly the ones that mixing has just
// finished, so the mixing sweep writes the keystream as it goes.
class AdditiveKeystream {
 public:
  // Starts the keystream of |schedule|, which it goes on mixing.
  void Attach(KeySchedule& schedule) {
    words_ = schedule.keyWords;
    spanTable_ = schedule.spanTable;
    keySum_ = schedule.keySum;
    keyWordCount_ = schedule.keyWordCount;
    paddedKeyLength_ = schedule.paddedKeyLength;
    spanIndex_ = schedule.paddedKeyLength / 2;
    partnerIndex_ = schedule.keyWordCount / 2;
  }

  // Writes whole spans of keystream to |out| until at least |wanted| words
  // are there and returns their number, at most wanted + keyWordCount - 1.
  // |out| needs room for wanted + keyWordCount words. Successive calls go on
  // where the last one stopped.
  size_t FillSpans(uint32_t* __restrict out, size_t wanted) {
    // The state lives in locals for the loop: stores through |words| and
    // |out| then force no reloads of the members.
    uint32_t* __restrict words = words_;
    const uint32_t* spanTable = spanTable_;
    const uint8_t* partnerRows = partnerRows_;
    const uint32_t keySum = keySum_;
    const uint32_t count = keyWordCount_;
    uint32_t spanIndex = spanIndex_;
    uint32_t partner = partnerIndex_;
    size_t produced = 0;
    if (opening_) {
      // The first data word takes the extra word and ends its span at once.
      out[produced++] = words[count] + keySum;
      opening_ = false;
    }
    while (produced < wanted) {
      uint32_t* __restrict span = out + produced;
      if (--spanIndex == 0) {
        // The span index wraps without mixing.
        spanIndex = paddedKeyLength_ - 1;
        const uint32_t length = spanTable[spanIndex];
        for (uint32_t m = 0; m < length; ++m) span[m] = words[m] + keySum;
        produced += length;
        continue;
      }
      // Mix words 0 .. length (inclusive); the span uses 0 .. length - 1 (the
      // one word more lands in the slack and is overwritten).
      const uint32_t length = spanTable[spanIndex];
      if (partnerRows != nullptr) {
        const uint8_t* partners = partnerRows + size_t{partner - 1} * (count + 1);
        for (uint32_t m = 0; m <= length; ++m) {
          words[m] += words[partners[m]];
          span[m] = words[m] + keySum;
        }
        // The partner moved on by length + 1 places in its cycle 1 .. count - 1.
        partner += length + 1;
        partner = partner >= count ? partner - (count - 1) : partner;
        partner = partner >= count ? partner - (count - 1) : partner;
      } else {
        for (uint32_t m = 0; m <= length; ++m) {
          const uint32_t n = (partner == m) ? m + 1 : partner;
          words[m] += words[n];
          span[m] = words[m] + keySum;
          partner = (partner + 1 == count) ? 1 : partner + 1;
        }
      }
      produced += length;
    }
    spanIndex_ = spanIndex;
    partnerIndex_ = partner;
    return produced;
  }

  // Speeds up long payloads: |rows| holds, for each partner the sweep can
  // start with (1 .. keyWordCount - 1), the partners of words 0 ..
  // keyWordCount, so the sweep looks them up instead of stepping the partner
  // word by word (PartnerRowsSize bytes, made by FillPartnerRows).
  void UsePartnerRows(const uint8_t* rows) { partnerRows_ = rows; }

  // Partner rows exist for keys of up to 255 words, where a partner fits a byte.
  static constexpr uint32_t MAX_ROW_KEY_WORDS = 255;
  static size_t PartnerRowsSize(uint32_t keyWordCount) {
    return size_t{keyWordCount - 1} * (keyWordCount + 1);
  }
  static void FillPartnerRows(uint32_t keyWordCount, uint8_t* rows) {
    for (uint32_t start = 1; start < keyWordCount; ++start) {
      uint32_t partner = start;
      for (uint32_t m = 0; m <= keyWordCount; ++m) {
        *rows++ = static_cast<uint8_t>(partner == m ? m + 1 : partner);
        partner = (partner + 1 == keyWordCount) ? 1 : partner + 1;
      }
    }
  }

 private:
  const uint8_t* partnerRows_ = nullptr;
  uint32_t* words_ = nullptr;
  const uint32_t* spanTable_ = nullptr;
  uint32_t keySum_ = 0;
  uint32_t keyWordCount_ = 0;
  uint32_t paddedKeyLength_ = 0;
  uint32_t spanIndex_ = 0;     // index into spanTable of the span being used
  uint32_t partnerIndex_ = 0;  // the mixing partner, 1..keyWordCount - 1
  bool opening_ = true;
};

// Words per group in the loops below: a fixed inner count lets the compiler
// turn each group into a few vector instructions.
constexpr size_t GROUP = 8;

// Sum modulo 2^32 of the payload's words, a partial last word zero-padded.
uint32_t SumOfWords(const uint8_t* bytes, size_t length) {
  const size_t words = length / 4;
  uint32_t lanes[GROUP] = {};
  size_t i = 0;
  for (; i + GROUP <= words; i += GROUP) {
    for (size_t g = 0; g < GROUP; ++g) lanes[g] += LoadLittleEndian32(bytes + 4 * (i + g));
  }
  uint32_t sum = 0;
  for (uint32_t lane : lanes) sum += lane;
  for (; i < words; ++i) sum += LoadLittleEndian32(bytes + 4 * i);
  if (const size_t tail = length % 4; tail != 0) {
    uint8_t last[4] = {};
    std::memcpy(last, bytes + 4 * words, tail);
    sum += LoadLittleEndian32(last);
  }
  return sum;
}

// malloc-backed scratch storage, released on every path. Holds nothing (and
// get() is null) when |count| is 0 or the memory cannot be had.
template <typename T>
class Scratch {
 public:
  Scratch() = default;
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() { std::free(items_); }
  // Takes room for |count| items (none for 0); get() is null when it cannot be had.
  void Allocate(size_t count) {
    std::free(items_);
    items_ = count != 0 && count <= SIZE_MAX / sizeof(T)
                 ? static_cast<T*>(std::malloc(count * sizeof(T)))
                 : nullptr;
  }
  T* get() const { return items_; }

 private:
  T* items_ = nullptr;
};

// One data word with its keystream word and XOR pattern word (which already
// holds xorWords[z] XOR runningWord). Enciphering subtracts and then XORs;
// deciphering undoes the two in reverse order.
template <bool kEncipher>
inline uint32_t CombineWord(uint32_t word, uint32_t keystream, uint32_t xorPattern) {
  return kEncipher ? (word - keystream) ^ xorPattern : (word ^ xorPattern) + keystream;
}

// Combines |words| whole words at |in| with the keystream into |out|.
template <bool kEncipher>
void CombineWords(const uint8_t* __restrict in, uint8_t* __restrict out, size_t words,
                  const uint32_t* __restrict keystream, const uint32_t* __restrict xorPattern) {
  size_t j = 0;
  for (; j + GROUP <= words; j += GROUP) {
    for (size_t g = 0; g < GROUP; ++g) {
      const uint32_t word = LoadLittleEndian32(in + 4 * (j + g));
      StoreLittleEndian32(out + 4 * (j + g),
                          CombineWord<kEncipher>(word, keystream[j + g], xorPattern[j + g]));
    }
  }
  for (; j < words; ++j) {
    const uint32_t word = LoadLittleEndian32(in + 4 * j);
    StoreLittleEndian32(out + 4 * j, CombineWord<kEncipher>(word, keystream[j], xorPattern[j]));
  }
}

}  // namespace

// The data pass over a payload, in pieces: the key schedule, the keystream
// where the last piece left it, and the XOR index's phase. Enciphering and
// deciphering differ only in how each word is combined.
class CipherStream::Pass {
 public:
  // Derives everything from |key| and the running word (enciphering: the
  // payload's word sum; deciphering: taken from |leadWord|); enciphering
  // stores the lead word in *leadWord. |totalWords| (0: not known) only
  // sizes the work storage. OUT_OF_MEMORY when it cannot be had.
  CipherStatus Begin(std::string_view key, bool encipher, uint32_t wordSum, uint32_t* leadWord,
                     size_t totalWords) {
    encipher_ = encipher;
    if (!schedule_.Build(reinterpret_cast<const uint8_t*>(key.data()),
                         static_cast<uint32_t>(key.size()))) {
      return CipherStatus::OUT_OF_MEMORY;
    }
    const uint32_t keyWordCount = schedule_.keyWordCount;
    uint32_t xorOfAll = 0;
    for (uint32_t k = 0; k < keyWordCount; ++k) xorOfAll ^= schedule_.xorWords[k];
    const uint32_t runningWord = encipher ? wordSum : *leadWord ^ xorOfAll;
    if (encipher) *leadWord = runningWord ^ xorOfAll;

    // The XOR index cycles through all but the last xorWord. The pattern
    // holds that cycle, repeated far enough that any chunk can read it from
    // its starting phase on without wrapping.
    chunkWords_ = totalWords != 0 ? std::min(CHUNK_WORDS, totalWords) : CHUNK_WORDS;
    cycle_ = keyWordCount - 1;
    // A round uses up to chunkWords + keyWordCount - 1 keystream words (whole
    // spans), and the sweep writes one word beyond its span.
    const size_t roundWords = chunkWords_ + keyWordCount;
    keystream_.Allocate(roundWords);
    xorPattern_.Allocate(roundWords + cycle_);
    if (keystream_.get() == nullptr || xorPattern_.get() == nullptr) {
      return CipherStatus::OUT_OF_MEMORY;
    }
    for (size_t j = 0; j < roundWords + cycle_; ++j) {
      xorPattern_.get()[j] = schedule_.xorWords[j % cycle_] ^ runningWord;
    }
    stream_.Attach(schedule_);
    // The partner rows cost about as much to make as the schedule itself, so
    // only payloads many times their size use them (a payload of unknown
    // size is taken as long).
    const size_t rowsSize = AdditiveKeystream::PartnerRowsSize(keyWordCount);
    const bool useRows = keyWordCount <= AdditiveKeystream::MAX_ROW_KEY_WORDS &&
                         (totalWords == 0 || totalWords / 8 >= rowsSize);
    partnerRows_.Allocate(useRows ? rowsSize : 0);
    if (partnerRows_.get() != nullptr) {
      AdditiveKeystream::FillPartnerRows(keyWordCount, partnerRows_.get());
      stream_.UsePartnerRows(partnerRows_.get());
    }
    return CipherStatus::OK;
  }

  bool enciphers() const { return encipher_; }

  // Combines the next |length| bytes from |in| into |out| (which may not
  // overlap) in the direction Begin was given; a piece that is not a whole
  // number of words ends the payload.
  template <bool kEncipher>
  void Run(const uint8_t* in, uint8_t* out, size_t length) {
    const size_t totalWords = (length + 3) / 4;
    const size_t wholeWords = length / 4;
    for (size_t done = 0; done < totalWords;) {
      // The keystream comes in whole spans: what a piece leaves of them
      // begins the next piece.
      if (ready_ == 0) {
        ready_ = stream_.FillSpans(keystream_.get(), std::min(chunkWords_, totalWords - done));
        next_ = 0;
      }
      const uint32_t* keystream = keystream_.get() + next_;
      const size_t used = std::min(ready_, totalWords - done);
      const size_t whole = std::min(used, wholeWords - done);
      CombineWords<kEncipher>(in + 4 * done, out + 4 * done, whole, keystream,
                              xorPattern_.get() + phase_);
      if (whole < used) {  // the partial last word, zero-padded
        const size_t tail = length % 4;
        uint8_t last[4] = {}, result[4];
        std::memcpy(last, in + 4 * wholeWords, tail);
        CombineWords<kEncipher>(last, result, 1, keystream + whole,
                                xorPattern_.get() + phase_ + whole);
        std::memcpy(out + 4 * wholeWords, result, tail);
      }
      done += used;
      phase_ = (phase_ + used) % cycle_;
      ready_ -= used;
      next_ += used;
    }
  }

 private:
  KeySchedule schedule_;
  AdditiveKeystream stream_;
  Scratch<uint32_t> keystream_;
  Scratch<uint32_t> xorPattern_;
  Scratch<uint8_t> partnerRows_;
  size_t chunkWords_ = 0;
  size_t ready_ = 0;  // keystream words made and not used yet, from next_ on
  size_t next_ = 0;
  size_t phase_ = 0;
  uint32_t cycle_ = 1;
  bool encipher_ = true;
};

namespace {

// The whole data pass over |length| payload bytes from |in| to |out| (which
// may not overlap). Enciphering stores the lead word in *leadWord;
// deciphering reads it from there.
template <bool kEncipher>
CipherStatus Transform(const uint8_t* in, size_t length, std::string_view key, uint8_t* out,
                       uint32_t* leadWord) {
  CipherStream::Pass pass;
  const uint32_t wordSum = kEncipher ? SumOfWords(in, length) : 0;
  const CipherStatus status = pass.Begin(key, kEncipher, wordSum, leadWord, (length + 3) / 4);
  if (status == CipherStatus::OK) pass.Run<kEncipher>(in, out, length);
  return status;
}

// The format's sizes are signed 32-bit: an enciphered payload must fit.
constexpr size_t MAX_PAYLOAD = INT32_MAX - CIPHER_LEAD_WORD_SIZE;

CipherStatus CheckKey(std::string_view key) {
  if (key.size() < static_cast<size_t>(MIN_KEY_LENGTH)) return CipherStatus::KEY_TOO_SHORT;
  // The padded key length must fit the signed 32-bit sizes as well.
  if (key.size() > static_cast<size_t>(INT32_MAX - 3)) return CipherStatus::TOO_LARGE;
  return CipherStatus::OK;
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

CipherStatus EncipherInto(std::span<const uint8_t> data, std::string_view key,
                          std::span<uint8_t> out) {
  if (const CipherStatus status = CheckKey(key); status != CipherStatus::OK) return status;
  if (data.size() > MAX_PAYLOAD) return CipherStatus::TOO_LARGE;
  if (out.size() != data.size() + CIPHER_LEAD_WORD_SIZE) return CipherStatus::WRONG_OUTPUT_SIZE;
  uint32_t leadWord = 0;
  const CipherStatus status =
      Transform<true>(data.data(), data.size(), key, out.data() + CIPHER_LEAD_WORD_SIZE, &leadWord);
  if (status == CipherStatus::OK) StoreLittleEndian32(out.data(), leadWord);
  return status;
}

CipherStatus DecipherInto(std::span<const uint8_t> data, std::string_view key,
                          std::span<uint8_t> out) {
  if (const CipherStatus status = CheckKey(key); status != CipherStatus::OK) return status;
  if (data.size() < CIPHER_LEAD_WORD_SIZE) return CipherStatus::INPUT_TOO_SHORT;
  if (data.size() > static_cast<size_t>(INT32_MAX)) return CipherStatus::TOO_LARGE;
  if (out.size() != data.size() - CIPHER_LEAD_WORD_SIZE) return CipherStatus::WRONG_OUTPUT_SIZE;
  uint32_t leadWord = LoadLittleEndian32(data.data());
  return Transform<false>(data.data() + CIPHER_LEAD_WORD_SIZE, out.size(), key, out.data(),
                          &leadWord);
}

namespace {

// Runs |into| on a new block of |size| bytes.
template <typename Into>
CipherResult IntoNewBlock(size_t size, Into&& into) {
  CipherResult result;
  CipherBlock block;
  if (!CipherBlock::Allocate(size, &block)) return {CipherStatus::OUT_OF_MEMORY, {}};
  result.status = into(std::span<uint8_t>(block.data(), block.size()));
  if (result.ok()) result.block = std::move(block);
  return result;
}

}  // namespace

CipherResult Encipher(std::span<const uint8_t> data, std::string_view key) {
  // Checked before allocating, so that a refused call allocates nothing.
  if (const CipherStatus status = CheckKey(key); status != CipherStatus::OK) return {status, {}};
  if (data.size() > MAX_PAYLOAD) return {CipherStatus::TOO_LARGE, {}};
  return IntoNewBlock(data.size() + CIPHER_LEAD_WORD_SIZE,
                      [&](std::span<uint8_t> out) { return EncipherInto(data, key, out); });
}

CipherResult Decipher(std::span<const uint8_t> data, std::string_view key) {
  if (const CipherStatus status = CheckKey(key); status != CipherStatus::OK) return {status, {}};
  if (data.size() < CIPHER_LEAD_WORD_SIZE) return {CipherStatus::INPUT_TOO_SHORT, {}};
  if (data.size() > static_cast<size_t>(INT32_MAX)) return {CipherStatus::TOO_LARGE, {}};
  return IntoNewBlock(data.size() - CIPHER_LEAD_WORD_SIZE,
                      [&](std::span<uint8_t> out) { return DecipherInto(data, key, out); });
}

const char* CipherStatusText(CipherStatus status) {
  switch (status) {
    case CipherStatus::OK:
      return "ok";
    case CipherStatus::KEY_TOO_SHORT:
      return "key too short (a key needs at least 24 bytes)";
    case CipherStatus::INPUT_TOO_SHORT:
      return "enciphered data too short (no lead word)";
    case CipherStatus::TOO_LARGE:
      return "data or key too large";
    case CipherStatus::OUT_OF_MEMORY:
      return "out of memory";
    case CipherStatus::WRONG_OUTPUT_SIZE:
      return "output buffer of the wrong size";
  }
  return "unknown cipher status";
}

CipherStream::CipherStream() = default;

CipherStream::~CipherStream() {
  if (pass_ != nullptr) {
    pass_->~Pass();
    std::free(pass_);
  }
}

CipherStatus CipherStream::Begin(std::string_view key, bool encipher, uint32_t wordSum,
                                 uint32_t* leadWord) {
  if (const CipherStatus status = CheckKey(key); status != CipherStatus::OK) return status;
  // Each payload starts on a fresh pass, in the room of the last one.
  void* room = pass_;
  if (pass_ != nullptr) {
    pass_->~Pass();
  } else {
    room = std::malloc(sizeof(Pass));
    if (room == nullptr) return CipherStatus::OUT_OF_MEMORY;
  }
  pass_ = new (room) Pass;
  return pass_->Begin(key, encipher, wordSum, leadWord, 0);
}

CipherStatus CipherStream::BeginEncipher(std::string_view key, uint32_t wordSum,
                                         uint32_t* leadWord) {
  return Begin(key, true, wordSum, leadWord);
}

CipherStatus CipherStream::BeginDecipher(std::string_view key, uint32_t leadWord) {
  return Begin(key, false, 0, &leadWord);
}

void CipherStream::Transform(std::span<const uint8_t> in, std::span<uint8_t> out) {
  if (pass_->enciphers()) {
    pass_->Run<true>(in.data(), out.data(), in.size());
  } else {
    pass_->Run<false>(in.data(), out.data(), in.size());
  }
}

uint32_t CipherWordSum(uint32_t sum, std::span<const uint8_t> piece) {
  return sum + SumOfWords(piece.data(), piece.size());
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
