// The encoder's chain index: for a position q, every earlier position in the
// window whose next two bytes equal those at q, newest first.
//
// The chains behave exactly like a ring of window + 1 nodes that releases its
// oldest node when a new position comes in: a search at q (the newest entered
// position) sees the positions q - window + 1 to q - 1. They are kept in the
// cheaper form of links indexed by position (modulo a power of two at least
// the window), and a walk stops at the first position that has left the
// window; a link slot is reused only after its position has left.
//
// A second set of chains, over a hash of the next four bytes, holds the same
// positions. A position whose first four bytes agree with q's is on q's
// four-byte chain too, so a search that only cares about matches of four bytes
// or more can continue along the shorter chain from any such position.
//
// Links hold position + 1; 0 ends a chain (the areas come zero-filled).
#pragma once

#include <cstdint>
#include <cstring>

namespace quillmar {

inline uint32_t Load32(const uint8_t* bytes) {
  uint32_t value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

class ChainIndex {
 public:
  static constexpr uint32_t KEY_COUNT = 65536;

  // Bytes of each area for |window| (1 to 65536): the two-byte heads, the
  // links, the four-byte heads.
  static uint32_t HeadsBytes() { return KEY_COUNT * 4; }
  static uint32_t LinksBytes(uint32_t window) { return 2 * 4 * SlotCount(window); }
  static uint32_t LongHeadsBytes(uint32_t window) { return 4 * SlotCount(window); }

  // |heads|, |links| and |longHeads| are zero-filled areas of the sizes above.
  ChainIndex(const uint8_t* input, uint32_t length, uint32_t window, uint32_t* heads,
             uint32_t* links, uint32_t* longHeads)
      : input_(input),
        length_(length),
        window_(window),
        slotMask_(SlotCount(window) - 1),
        longHashShift_(32 - FloorLog2Of(SlotCount(window))),
        heads_(heads),
        shortLinks_(links),
        longLinks_(links + SlotCount(window)),
        longHeads_(longHeads) {}

  // Enters |position|; positions come in increasing order, one after the
  // other. Positions without a next byte have no key and are left out (no
  // search reaches them).
  void Enter(uint32_t position) {
    if (position + 1 >= length_) return;
    const uint32_t slot = position & slotMask_;
    const uint32_t key = ShortKey(position);
    shortLinks_[slot] = heads_[key];
    heads_[key] = position + 1;
    if (position + 3 >= length_) return;
    const uint32_t longKey = LongKey(position);
    longLinks_[slot] = longHeads_[longKey];
    longHeads_[longKey] = position + 1;
  }

  // The lowest position a search at |q| may see.
  uint32_t Oldest(uint32_t q) const { return q >= window_ - 1 ? q - (window_ - 1) : 0; }

  // The newest position before |q| on q's two-byte chain, as position + 1
  // (0: none). |q| must be the newest entered position.
  uint32_t FirstShort(uint32_t q) const { return shortLinks_[q & slotMask_]; }
  // The next older position on the two-byte chain of |position|, plus 1.
  uint32_t NextShort(uint32_t position) const { return shortLinks_[position & slotMask_]; }
  // The next older position on the four-byte chain of |position| (which must
  // have four bytes), plus 1.
  uint32_t NextLong(uint32_t position) const { return longLinks_[position & slotMask_]; }

 private:
  static uint32_t FloorLog2Of(uint32_t value) { return 31u - static_cast<uint32_t>(__builtin_clz(value)); }
  // A power of two >= window, so that a slot outlives its position's time in
  // the window.
  static uint32_t SlotCount(uint32_t window) {
    uint32_t slots = 1;
    while (slots < window) slots <<= 1;
    return slots < 2 ? 2 : slots;
  }

  uint32_t ShortKey(uint32_t position) const {
    return input_[position] | (static_cast<uint32_t>(input_[position + 1]) << 8);
  }
  uint32_t LongKey(uint32_t position) const {
    return (Load32(input_ + position) * 2654435761u) >> longHashShift_;
  }

  const uint8_t* input_;
  uint32_t length_;
  uint32_t window_;
  uint32_t slotMask_;
  uint32_t longHashShift_;
  uint32_t* heads_;       // two-byte key -> newest position + 1
  uint32_t* shortLinks_;  // slot of a position -> older position on its two-byte chain, + 1
  uint32_t* longLinks_;   // slot of a position -> older position on its four-byte chain, + 1
  uint32_t* longHeads_;   // hash of four bytes -> newest position + 1
};

}  // namespace quillmar
