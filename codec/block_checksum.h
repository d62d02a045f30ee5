// The block checksum in its running form: an add-and-xor over the 32-bit
// little-endian words at offsets 0, 4, 8, ..., mixed in order as they become
// known, and one more word that ends at the last byte when the length is not
// a whole number of words. BlockChecksum runs it over a whole buffer; the
// decoder runs it behind its output, so that it reads the bytes while they
// are still in cache instead of in a second pass over the whole block.
#pragma once

#include <cstdint>

#include "codec/bit_reader.h"

namespace quillmar {

class RunningBlockChecksum {
 public:
  // Mixes the whole words of |bytes| below |end|, from the first one not yet
  // mixed. The bytes below |end| must be final, and |end| at most the length
  // that Finish is given.
  void MixUpTo(const uint8_t* bytes, uint32_t end) {
    uint32_t acc = acc_;
    uint32_t at = mixed_;
    for (; at < end && end - at >= 4; at += 4) acc = MixWord(acc, LoadLittleEndian32(bytes + at));
    acc_ = acc;
    mixed_ = at;
  }

  // Bytes whose words have been mixed.
  uint32_t mixed() const { return mixed_; }

  // The bytes were moved |shift| (a multiple of 4, at most mixed()) towards
  // their start: the offsets given from now on are counted from there.
  void Rebase(uint32_t shift) { mixed_ -= shift; }

  // The checksum of the first |length| bytes, all of them final: 0 for fewer
  // than 4 bytes.
  uint32_t Finish(const uint8_t* bytes, uint32_t length) {
    if (length < 4) return 0;
    MixUpTo(bytes, length);
    if (length % 4 != 0) acc_ = MixWord(acc_, LoadLittleEndian32(bytes + length - 4));
    return acc_;
  }

  // One word mixed into the sum so far.
  static uint32_t MixWord(uint32_t acc, uint32_t word) {
    acc += word;
    return acc ^ (((word << 1) | (word >> 31)) + 1u);
  }

 private:
  uint32_t acc_ = 0;
  uint32_t mixed_ = 0;  // a multiple of 4
};

}  // namespace quillmar
