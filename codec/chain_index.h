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

namespace chain_levels {

constexpr uint32_t COUNT = 7;
constexpr uint32_t BYTES[COUNT] = {2, 3, 4, 5, 6, 8, 16};
constexpr uint32_t LONGEST_KEY = BYTES[COUNT - 1];

// The level lookups below are asked on every few chain nodes: tables by key
// length, built from BYTES.
struct Tables {
  uint8_t within[LONGEST_KEY + 1];
  uint8_t exact[LONGEST_KEY + 1];
};
constexpr Tables MakeTables() {
  Tables tables{};
  for (uint32_t bytes = 0; bytes <= LONGEST_KEY; ++bytes) {
    uint32_t level = 0;
    while (level + 1 < COUNT && BYTES[level + 1] <= bytes) ++level;
    tables.within[bytes] = static_cast<uint8_t>(level);
    tables.exact[bytes] = static_cast<uint8_t>(COUNT);
    for (uint32_t exact = 0; exact < COUNT; ++exact) {
      if (BYTES[exact] == bytes) tables.exact[bytes] = static_cast<uint8_t>(exact);
    }
  }
  return tables;
}
constexpr Tables TABLES = MakeTables();

}  // namespace chain_levels

class ChainIndex {
 public:
  static constexpr uint32_t LEVELS = chain_levels::COUNT;
  // Bytes each level's key covers.
  static constexpr const uint32_t (&LEVEL_BYTES)[LEVELS] = chain_levels::BYTES;

  // The level of the longest key that covers at most |bytes| (2 or more).
  static uint32_t LevelWithin(uint32_t bytes) {
    return bytes <= chain_levels::LONGEST_KEY ? chain_levels::TABLES.within[bytes] : LEVELS - 1;
  }
  // The level whose key covers exactly |bytes|, or LEVELS when none does.
  static uint32_t LevelOf(uint32_t bytes) {
    return bytes <= chain_levels::LONGEST_KEY ? chain_levels::TABLES.exact[bytes] : LEVELS;
  }

  // Bytes of the three work areas for |window| (1 to 65536): the two-byte
  // chain heads, the links, and the heads of the hashed chains.
  static uint32_t HeadsBytes() { return KEY_COUNT * 4; }
  static uint32_t LinksBytes(uint32_t window) { return LEVELS * 2 * LinkStride(window); }
  static uint32_t HashedHeadsBytes(uint32_t window) {
    return (LEVELS - 1) * 4 * (1u << HashBits(window));
  }

  // The areas must be zero-filled and of the sizes above.
  ChainIndex(const uint8_t* input, uint32_t length, uint32_t window, uint32_t* heads,
             uint16_t* links, uint32_t* hashedHeads)
      : input_(input),
        length_(length),
        window_(window),
        slotMask_(SlotCount(window) - 1),
        linkStride_(LinkStride(window)),
        hashBits_(HashBits(window)),
        heads_(heads),
        links_(links),
        hashedHeads_(hashedHeads) {}

  // Enters |position|; positions come in increasing order, one after the
  // other. A level whose key runs past the input leaves the position out (no
  // search reaches it there).
  void Enter(uint32_t position) { EnterRange(position, position + 1); }

  // Enters the positions from |first| up to |end| (exclusive), in order.
  void EnterRange(uint32_t first, uint32_t end) {
    // The members in locals: the stores into the areas below could alias
    // them as far as the compiler knows, and would force a reload each time.
    const uint8_t* const input = input_;
    const uint32_t slotMask = slotMask_;
    const uint32_t stride = linkStride_;
    const uint32_t shift = 64 - hashBits_;
    const uint32_t tableSize = 1u << hashBits_;
    uint32_t* const twoByteHeads = heads_;
    uint32_t* const table = hashedHeads_;
    uint16_t* const links = links_;
    // Positions whose longest key lies in the input: every key from two loads.
    const uint32_t wholeEnd = length_ >= LONGEST_KEY ? Min(end, length_ - LONGEST_KEY + 1) : first;
    uint32_t position = first;
    for (; position < wholeEnd; ++position) {
      static_assert(LEVELS == 7, "one key per level below");
      const uint8_t* at = input + position;
      const uint32_t mark = position + 1;
      const uint32_t reach = LinkReach(position);
      const uint64_t word = Load64(at);
      const uint64_t last = (word * 0xC2B2AE3D27D4EB4Full) ^ Load64(at + 8);
      uint16_t* link = links + (position & slotMask);
      uint32_t* heads = table;
      Link(link, twoByteHeads[word & 0xFFFF], mark, reach);
      Link(link += stride, heads[HashOf(word & 0xFFFFFF, shift)], mark, reach);
      Link(link += stride, (heads += tableSize)[HashOf(word & 0xFFFFFFFF, shift)], mark, reach);
      Link(link += stride, (heads += tableSize)[HashOf(word & 0xFFFFFFFFFF, shift)], mark, reach);
      Link(link += stride, (heads += tableSize)[HashOf(word & 0xFFFFFFFFFFFF, shift)], mark, reach);
      Link(link += stride, (heads += tableSize)[HashOf(word, shift)], mark, reach);
      Link(link += stride, (heads += tableSize)[HashOf(last, shift)], mark, reach);
    }
    for (; position < end; ++position) EnterNearTheEnd(position);
  }

  // The lowest position a search at |q| may see.
  uint32_t Oldest(uint32_t q) const { return q >= window_ - 1 ? q - (window_ - 1) : 0; }

  // Level |level|'s links: the entry at LinkIndex(position) is the distance
  // back to the next older position on that position's chain, or 0.
  const uint16_t* Links(uint32_t level) const { return links_ + level * linkStride_; }
  uint32_t LinkIndex(uint32_t position) const { return position & slotMask_; }

 private:
  static constexpr uint32_t KEY_COUNT = 65536;
  static constexpr uint32_t MAX_HASH_BITS = 13;
  static constexpr uint32_t LONGEST_KEY = chain_levels::LONGEST_KEY;

  static uint32_t Log2(uint32_t value) { return 31u - static_cast<uint32_t>(__builtin_clz(value)); }
  // A power of two >= window, so that a slot outlives its position's time in
  // the window.
  static uint32_t SlotCount(uint32_t window) {
    uint32_t slots = 2;
    while (slots < window) slots <<= 1;
    return slots;
  }
  // Each level's links start this many slots after the previous level's
  // end. Without the gap the levels lie a power of two apart, so the links
  // that one position enters (and the walks read) all compete for the same
  // few cache sets; 64 slots put each level two cache lines further along.
  static constexpr uint32_t LEVEL_GAP = 64;
  static uint32_t LinkStride(uint32_t window) { return SlotCount(window) + LEVEL_GAP; }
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
  static uint32_t Min(uint32_t a, uint32_t b) { return a < b ? a : b; }
  // |shift| is 64 - the table's bits.
  static uint32_t HashOf(uint64_t key, uint32_t shift) {
    return static_cast<uint32_t>((key * 0x9E3779B97F4A7C15ull) >> shift);
  }
  // The longest link from |position|: a link of 16 bits, and not before the
  // input.
  static uint32_t LinkReach(uint32_t position) { return position < 0xFFFF ? position : 0xFFFF; }
  // Makes the position before |mark| the head of the chain whose head is
  // |head| (a position + 1, or 0 for an empty chain), linking it to the
  // former head when that lies within |reach| (LinkReach of the position:
  // an empty chain's 0 lies beyond it).
  static void Link(uint16_t* link, uint32_t& head, uint32_t mark, uint32_t reach) {
    const uint32_t back = mark - head;
    *link = static_cast<uint16_t>(back <= reach ? back : 0);
    head = mark;
  }
  // Enter for a position whose longer keys run past the input: the keys
  // that still fit, byte by byte.
  void EnterNearTheEnd(uint32_t position) {
    if (position + LEVEL_BYTES[0] > length_) return;
    const uint8_t* at = input_ + position;
    uint16_t* link = links_ + (position & slotMask_);
    const uint32_t reach = LinkReach(position);
    Link(link, heads_[at[0] | (static_cast<uint32_t>(at[1]) << 8)], position + 1, reach);
    uint32_t* table = hashedHeads_;
    const uint32_t shift = 64 - hashBits_;
    for (uint32_t level = 1; level < LEVELS; ++level) {
      const uint32_t bytes = LEVEL_BYTES[level];
      if (position + bytes > length_) return;
      uint64_t key = 0;
      for (uint32_t i = 0; i < bytes && i < 8; ++i) key |= static_cast<uint64_t>(at[i]) << (8 * i);
      if (bytes == 16) key = (key * 0xC2B2AE3D27D4EB4Full) ^ Load64(at + 8);
      link += linkStride_;
      Link(link, table[HashOf(key, shift)], position + 1, reach);
      table += 1u << hashBits_;
    }
  }

  const uint8_t* input_;
  uint32_t length_;
  uint32_t window_;
  uint32_t slotMask_;
  uint32_t linkStride_;  // slots from one level's links to the next level's
  uint32_t hashBits_;
  uint32_t* heads_;        // two-byte key -> newest position + 1 (0: none)
  uint16_t* links_;        // LEVELS arrays of slots
  uint32_t* hashedHeads_;  // LEVELS - 1 tables of 2^hashBits_ heads, newest position + 1
};

}  // namespace quillmar
