// The bit reader of the block decoder. The stream is a run of 32-bit
// little-endian words, each read from bit 31 down; a k-bit field comes most
// significant bit first.
//
// The next unread bits sit left-aligned in a 64-bit buffer, so a field of up
// to 32 bits is one shift, and a whole word is added at a time. Ensure()
// fetches a word only when a field needs more bits than the buffer holds, so
// a reader that stops at the end token has fetched exactly the stream's
// words (a block whose end token sits in its last word needs no padding).
// Refill() tops the buffer up ahead of need, for readers whose words are all
// known to lie inside the block.
#pragma once

#include <cstdint>

#include "codec/codec.h"

namespace quillmar {

// Where a reader whose words come in runs gets the next one.
struct WordRunSource {
  UnpackWordRun (*next)(void* context);
  void* context;
};

inline uint32_t LoadLittleEndian32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
         (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

class BitReader {
 public:
  // |words| holds |wordCount| stream words, and |runs| (when given) the
  // ones after them. Nothing is read before the first bit is needed.
  BitReader(const uint8_t* words, uint32_t wordCount, const WordRunSource* runs = nullptr)
      : next_(words), wordsLeft_(wordCount), runs_(runs) {}

  // Makes at least |bits| (1 to 32) bits available. False when the stream's
  // words run out first.
  [[nodiscard]] bool Ensure(uint32_t bits) {
    if (count_ >= bits) return true;
    if (wordsLeft_ == 0 && !NextRun()) return false;
    // count_ < bits <= 32, so the shift is 1 to 32 and the buffer keeps at
    // most 63 bits.
    buffer_ |= static_cast<uint64_t>(LoadLittleEndian32(next_)) << (32 - count_);
    next_ += 4;
    --wordsLeft_;
    count_ += 32;
    return true;
  }

  // Tops the buffer up to more than 32 bits while words remain, without a
  // branch on the buffer's fill: a word is added exactly when 32 bits or
  // fewer are left. Reads ahead of need, so only for a reader whose words
  // all lie inside the block.
  void Refill() {
    if (wordsLeft_ == 0) return;
    const uint32_t take = count_ <= 32 ? 1u : 0u;
    const uint64_t word = LoadLittleEndian32(next_) & (0u - take);
    // For a full buffer the word is 0 and the (wrapped) shift harmless.
    buffer_ |= word << ((32 - count_) & 63);
    next_ += 4 * take;
    wordsLeft_ -= take;
    count_ += 32 * take;
  }

  // The next |bits| (1 to 32) bits without consuming them. Bits past the
  // available ones read as 0. They all lie in the buffer's upper half, so in
  // 32-bit code this is one register's shift rather than a 64-bit one.
  uint32_t Peek(uint32_t bits) const { return static_cast<uint32_t>(buffer_ >> 32) >> (32 - bits); }

  // Consumes |bits| (at most the available count) bits.
  void Skip(uint32_t bits) {
    buffer_ <<= bits;
    count_ -= bits;
  }

  // Reads a |bits|-bit field (1 to 32). False when the stream runs out.
  [[nodiscard]] bool Read(uint32_t bits, uint32_t& value) {
    if (!Ensure(bits)) return false;
    value = Peek(bits);
    Skip(bits);
    return true;
  }

  uint32_t available() const { return count_; }

 private:
  // Moves on to the next run of words; false when there is none.
  bool NextRun() {
    if (runs_ == nullptr) return false;
    const UnpackWordRun run = runs_->next(runs_->context);
    next_ = run.words;
    wordsLeft_ = run.count;
    return run.count != 0;
  }

  uint64_t buffer_ = 0;  // next bit at bit 63; bits past count_ are 0
  uint32_t count_ = 0;   // valid bits in buffer_ (0 to 64)
  const uint8_t* next_;  // next word to fetch
  uint32_t wordsLeft_;   // words of the run not fetched yet
  const WordRunSource* runs_;
};

}  // namespace quillmar
