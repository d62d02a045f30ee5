// The encoder's chain index: for a position q, every earlier position in the
// window whose next two bytes equal those at q, newest first.
//
// The chains behave exactly like a ring of window + 1 nodes that releases its
// oldest node when a new position comes in: a search at q (the newest entered
// position) sees the positions q - window + 1 to q - 1. They are kept in the
// cheaper form of links indexed by position modulo a power of two at least
// the window (a slot is reused only after its position has left the window),
// each link the distance back to the next older position on the chain; a
// walk stops at the first position that has left the window.
//
// Beside the two-byte chains (level 0) stand chains over hashes of the next
// 3, 4, 5, 6, 8 and 16 bytes (levels 1 to 6). A position whose first k bytes agree
// with q's is on q's level-k chain, so a search that only cares about matches
// of k bytes or more can continue along that shorter chain from any such
// position; hash collisions only add positions the search rejects anyway.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace quillmar {

class ChainIndex {
 public:
  static constexpr uint32_t LEVELS = 7;
  // Bytes each level's key covers.
  static constexpr uint32_t LEVEL_BYTES[LEVELS] = {2, 3, 4, 5, 6, 8, 16};

  // The level of the longest key that covers at most |bytes| (2 or more).
  static uint32_t LevelWithin(uint32_t bytes) {
    uint32_t level = 0;
    while (level + 1 < LEVELS && LEVEL_BYTES[level + 1] <= bytes) ++level;
    return level;
  }
  // The level whose key covers exactly |bytes|, or LEVELS when none does.
  static uint32_t LevelOf(uint32_t bytes) {
    for (uint32_t level = 0; level < LEVELS; ++level) {
      if (LEVEL_BYTES[level] == bytes) return level;
    }
    return LEVELS;
  }

  // Bytes of the three work areas for |window| (1 to 65536): the two-byte
  // chain heads, the links, and the heads of the hashed chains.
  static uint32_t HeadsBytes() { return KEY_COUNT * 4; }
  static uint32_t LinksBytes(uint32_t window) { return LEVELS * 2 * SlotCount(window); }
  static uint32_t HashedHeadsBytes(uint32_t window) { return (LEVELS - 1) * 4 * (1u << HashBits(window)); }

  // The areas must be zero-filled and of the sizes above.
  ChainIndex(const uint8_t* input, uint32_t length, uint32_t window, uint32_t* heads, uint16_t* links,
             uint32_t* hashedHeads)
      : input_(input),
        length_(length),
        window_(window),
        slotMask_(SlotCount(window) - 1),
        hashBits_(HashBits(window)),
        heads_(heads),
        links_(links),
        hashedHeads_(hashedHeads) {}

  // Enters |position|; positions come in increasing order, one after the
  // other. A level whose key runs past the input leaves the position out (no
  // search reaches it there).
  void Enter(uint32_t position) {
    if (position + LEVEL_BYTES[0] > length_) return;
    const uint8_t* at = input_ + position;
    const uint32_t stride = slotMask_ + 1;
    uint16_t* link = links_ + (position & slotMask_);
    Link(link, heads_[at[0] | (static_cast<uint32_t>(at[1]) << 8)], position);
    uint32_t* table = hashedHeads_;
    const uint32_t tableSize = 1u << hashBits_;
    if (position + 16 <= length_) {
      // Every key from two loads, level by level.
      static_assert(LEVELS == 7, "one key per hashed level below");
      const uint64_t first = Load64(at);
      const uint64_t keys[LEVELS - 1] = {first & 0xFFFFFF,       first & 0xFFFFFFFF, first & 0xFFFFFFFFFF,
                                         first & 0xFFFFFFFFFFFF, first,
                                         (first * 0xC2B2AE3D27D4EB4Full) ^ Load64(at + 8)};
      for (uint32_t i = 0; i < LEVELS - 1; ++i) {
        link += stride;
        Link(link, table[HashOf(keys[i])], position);
        table += tableSize;
      }
      return;
    }
    // Near the end: the keys that still fit, byte by byte.
    for (uint32_t level = 1; level < LEVELS; ++level) {
      const uint32_t bytes = LEVEL_BYTES[level];
      if (position + bytes > length_) return;
      uint64_t key = 0;
      for (uint32_t i = 0; i < bytes && i < 8; ++i) key |= static_cast<uint64_t>(at[i]) << (8 * i);
      if (bytes == 16) key = (key * 0xC2B2AE3D27D4EB4Full) ^ Load64(at + 8);
      link += stride;
      Link(link, table[HashOf(key)], position);
      table += tableSize;
    }
  }

  // The lowest position a search at |q| may see.
  uint32_t Oldest(uint32_t q) const { return q >= window_ - 1 ? q - (window_ - 1) : 0; }

  // Level |level|'s links: the entry at LinkIndex(position) is the distance
  // back to the next older position on that position's chain, or 0.
  const uint16_t* Links(uint32_t level) const { return links_ + level * (slotMask_ + 1); }
  uint32_t LinkIndex(uint32_t position) const { return position & slotMask_; }

 private:
  static constexpr uint32_t KEY_COUNT = 65536;
  static constexpr uint32_t MAX_HASH_BITS = 13;

  static uint32_t Log2(uint32_t value) { return 31u - static_cast<uint32_t>(__builtin_clz(value)); }
  // A power of two >= window, so that a slot outlives its position's time in
  // the window.
  static uint32_t SlotCount(uint32_t window) {
    uint32_t slots = 2;
    while (slots < window) slots <<= 1;
    return slots;
  }
  static uint32_t HashBits(uint32_t window) {
    const uint32_t bits = Log2(SlotCount(window)) + 1;
    return bits < MAX_HASH_BITS ? bits : MAX_HASH_BITS;
  }

  // Little-endian, so that a key's bytes are the low bytes of a load on
  // every host (the hash decides only which chain a position joins).
  static uint64_t Load64(const uint8_t* bytes) {
    uint64_t value = 0;
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(&value, bytes, sizeof value);
    } else {
      for (uint32_t i = 0; i < 8; ++i) value |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    }
    return value;
  }
  uint32_t HashOf(uint64_t key) const {
    return static_cast<uint32_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - hashBits_));
  }
  // Makes |position| the head of the chain whose head is |head| (position + 1,
  // or 0 for an empty chain), linking it to the former head.
  static void Link(uint16_t* link, uint32_t& head, uint32_t position) {
    const uint32_t back = position + 1 - head;
    *link = static_cast<uint16_t>(head != 0 && back <= 0xFFFF ? back : 0);
    head = position + 1;
  }

  const uint8_t* input_;
  uint32_t length_;
  uint32_t window_;
  uint32_t slotMask_;
  uint32_t hashBits_;
  uint32_t* heads_;        // two-byte key -> newest position + 1 (0: none)
  uint16_t* links_;        // LEVELS arrays of slots
  uint32_t* hashedHeads_;  // LEVELS - 1 tables of 2^hashBits_ heads, newest position + 1
};

}  // namespace quillmar
