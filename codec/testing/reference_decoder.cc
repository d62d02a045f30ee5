// The plain reference decoder: one bit at a time, straight from the block
// format, so the fast decoder has something obviously correct to agree with.
#include "codec/testing/reference_decoder.h"

#include "codec/testing/reference_checksum.h"

namespace quillmar::testing {
namespace {

// Unpacks one block: checks its header, then reads tokens through MarkerBitReader and appends
// their bytes to the destination. The reader, put and copy throw Damaged on input they cannot
// honour; ReferenceUnpackBlock catches it and returns 0, and bytes already written stay in the
// destination. The last distance, offset width and literal mode carry over from token to token, so
// a token has meaning only in stream order.
struct Damaged {};

// Between calls register_ holds the unread bits from the top, then a 1 as marker, then zeros. If
// the shift in Bit leaves 0, the bit just taken was the marker, so it is replaced by the first bit
// of a new word.
class MarkerBitReader {
 public:
  explicit MarkerBitReader(std::span<const uint8_t> stream) : stream_(stream) {}

  uint32_t Bit() {
    uint32_t bit = register_ >> 31;
    register_ <<= 1;
    if (register_ == 0) {
      // Word used up (only the marker was left): fetch the next one.
      if (next_ + 4 > stream_.size()) throw Damaged{};
      uint32_t word = 0;
      for (int i = 3; i >= 0; --i) word = (word << 8) | stream_[next_ + i];
      next_ += 4;
      bit = word >> 31;
      register_ = (word << 1) | 1;
    }
    return bit;
  }

  uint32_t Field(uint32_t count) {
    uint32_t value = 0;
    for (uint32_t i = 0; i < count; ++i) value = 2 * value + Bit();
    return value;
  }

  // A leading 1 is implied; each data bit is followed by a bit telling whether another comes. The
  // bits 0 1 1 0 give 2, then 5. The smallest result is 2.
  uint64_t Gamma() {
    uint64_t v = 1;
    do {
      v = 2 * v + Bit();
      if (v > 0xFFFFFFFFu) throw Damaged{};  // only a damaged stream gets here
    } while (Bit() == 1);
    return v;
  }

 private:
  std::span<const uint8_t> stream_;
  size_t next_ = 0;
  uint32_t register_ = 0x80000000u;  // marker alone: the first bit fetches a word
};

uint32_t Adjustment(uint64_t distance) {
  if (distance < 128) return 4;
  if (distance < 639) return 0;
  if (distance < 14335) return 1;
  if (distance < 65536) return 2;
  return 3;
}

}  // namespace

uint32_t ReferenceUnpackBlock(std::span<const uint8_t> block, std::span<uint8_t> destination) {
  if (block.data() == nullptr || destination.data() == nullptr || block.size() < 10) return 0;
  if (block[0] != 'J' || block[1] != 'C') return 0;
  auto header = [&block](size_t at) {
    return uint32_t{block[at]} | uint32_t{block[at + 1]} << 8 | uint32_t{block[at + 2]} << 16 |
           uint32_t{block[at + 3]} << 24;
  };
  const uint32_t unpackedSize = header(2);
  const uint32_t checksum = header(6);
  if (unpackedSize > destination.size()) return 0;

  uint64_t count = 0;
  try {
    MarkerBitReader in(block.subspan(10));
    uint64_t lastDistance = 1;
    uint32_t offsetBits = 8;
    uint32_t literalWidth = 0;
    uint32_t literalBase = 0;
    auto put = [&](uint8_t byte) {
      if (count >= unpackedSize) throw Damaged{};
      destination[count++] = byte;
    };
    auto copy = [&](uint64_t distance, uint64_t length) {
      if (distance == 0 || distance > count) throw Damaged{};
      if (length > unpackedSize - count) throw Damaged{};
      // Going byte by byte lets a copy read its own output: distance 1 repeats the last byte.
      for (uint64_t i = 0; i < length; ++i) put(destination[count - distance]);
    };
    for (;;) {
      if (in.Bit() == 1) {
        if (literalWidth == 0) throw Damaged{};
        put(static_cast<uint8_t>(in.Field(literalWidth) + literalBase));
        continue;
      }
      if (in.Bit() == 1) {
        const uint64_t g = in.Gamma();
        if (g == 2) {
          const uint64_t n = in.Gamma();
          copy(lastDistance, n);
        } else {
          const uint64_t low = in.Field(offsetBits);
          // g is 3 or more here, as 2 marks a repeat. With 8 offset bits, g = 4 and low = 44 give
          // 256 + 44 = 300.
          const uint64_t distance = ((g - 3) << offsetBits) | low;
          if (distance == 0 || distance > count) throw Damaged{};
          lastDistance = distance;
          const uint64_t n = in.Gamma();
          copy(distance, n + Adjustment(distance));
        }
        continue;
      }
      if (in.Bit() == 1) {
        const uint32_t v = in.Field(4);
        if (v == 1) {
          put(0);
        } else if (v >= 2) {
          copy(v - 1, 1);
        } else if (in.Bit() == 1) {
          do {
            if (unpackedSize - count < 256) throw Damaged{};
            for (int i = 0; i < 256; ++i) put(static_cast<uint8_t>(in.Field(8)));
          } while (in.Bit() == 1);
        } else {
          literalWidth = 7 + in.Bit();
          literalBase = literalWidth == 7 ? in.Field(8) : 0;
        }
        continue;
      }
      const uint32_t d = in.Field(7);
      const uint32_t l = in.Field(2);
      if (d != 0) {
        copy(d, l + 2);
        lastDistance = d;
        continue;
      }
      if (l == 0) break;
      // The field is 4 to 6 bits wide.
      const uint32_t k = in.Field(l + 3);
      if (k == 0 || k > 31) throw Damaged{};
      offsetBits = k;
    }
  } catch (const Damaged&) {
    return 0;
  }
  // A stored checksum of 0 turns off the length check too, so a stream that ends early returns its
  // shorter count.
  if (checksum != 0) {
    if (count != unpackedSize) return 0;
    if (ReferenceBlockChecksum(destination.first(unpackedSize)) != checksum) return 0;
  }
  return static_cast<uint32_t>(count);
}

}  // namespace quillmar::testing
