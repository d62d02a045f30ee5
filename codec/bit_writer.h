// The encoder's bit writer. Fields go out most significant bit first into
// 32-bit little-endian words, exactly as the decoder takes them back.
//
// Pending bits sit right-aligned in a 64-bit accumulator, so a field of up to
// 32 bits is one shift and one OR, and a whole word is stored once 32 bits
// have gathered. A word that would land beyond the destination's capacity is
// not stored; the writer remembers the overflow and the encoder gives up.
#pragma once

#include <cstdint>

namespace quillmar {

inline uint32_t FloorLog2(uint32_t value) {  // value >= 1
  return 31u - static_cast<uint32_t>(__builtin_clz(value));
}

class BitWriter {
 public:
  // Writes words from |start| on; never writes at or past |capacity|.
  BitWriter(uint8_t* destination, uint64_t capacity, uint32_t start)
      : destination_(destination), capacity_(capacity), written_(start) {}

  // Appends the low |count| (1 to 32) bits of |value|; higher bits must be 0.
  void Put(uint32_t value, uint32_t count) {
    pending_ = (pending_ << count) | value;
    pendingBits_ += count;
    if (pendingBits_ >= 32) {
      pendingBits_ -= 32;
      StoreWord(static_cast<uint32_t>(pending_ >> pendingBits_));
    }
  }

  // Appends the interleaved gamma code of |value| (2 or more): the bits
  // below its leading one, each followed by 1, except the last, followed by 0.
  void PutGamma(uint32_t value) {
    const uint32_t top = FloorLog2(value);
    uint64_t code = 0;
    for (uint32_t i = top; i-- > 0;)
      code = (code << 2) | (((value >> i) & 1u) << 1) | (i > 0 ? 1u : 0u);
    const uint32_t bits = 2 * top;
    if (bits > 32) {
      Put(static_cast<uint32_t>(code >> 32), bits - 32);
      Put(static_cast<uint32_t>(code), 32);
    } else {
      Put(static_cast<uint32_t>(code), bits);
    }
  }

  // Completes the last word with 0 bits.
  void Finish() {
    if (pendingBits_ > 0) {
      StoreWord(static_cast<uint32_t>(pending_ << (32 - pendingBits_)));
      pendingBits_ = 0;
    }
  }

  // Header plus complete words so far.
  uint64_t bytesWritten() const { return written_; }
  bool overflowed() const { return overflowed_; }

 private:
  void StoreWord(uint32_t word) {
    if (written_ + 4 > capacity_) {
      overflowed_ = true;
      return;
    }
    uint8_t* at = destination_ + written_;
    at[0] = static_cast<uint8_t>(word);
    at[1] = static_cast<uint8_t>(word >> 8);
    at[2] = static_cast<uint8_t>(word >> 16);
    at[3] = static_cast<uint8_t>(word >> 24);
    written_ += 4;
  }

  uint8_t* destination_;
  uint64_t capacity_;
  uint64_t written_;
  uint64_t pending_ = 0;      // the last pendingBits_ bits are not stored yet
  uint32_t pendingBits_ = 0;  // 0 to 31 between calls
  bool overflowed_ = false;
};

}  // namespace quillmar
