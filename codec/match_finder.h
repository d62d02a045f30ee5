// The encoder's match finder: the best match at a position by the encoder's
// bit-cost estimate, over the whole chain (the window is the only limit).
#pragma once

#include <cstdint>

#include "codec/chain_index.h"

namespace quillmar {

struct Match {
  uint32_t distance = 0;
  uint32_t length = 0;  // 0: no match
  int32_t gain = 0;     // bits saved against literals, as estimated
};

// What the cost of a match depends on besides its distance and length.
struct MatchCostState {
  uint32_t lastDistance;
  uint32_t offsetBits;
};

// Estimated bits of a match: 9 for a near match, 2 log2 L - 1 for a repeat
// match, otherwise the far match's fields (very large when the length cannot
// be written at that distance).
int32_t MatchCost(uint32_t distance, uint32_t length, MatchCostState state);

// Finds the best match at a position: among the candidates of the
// position's chain, nearest first, the first with the highest gain. Each
// candidate must be at least as long as the one before it; a candidate's
// length grows four bytes at a time while it is below maximum - 4, so it may
// stop up to four bytes short of the maximum. The walk ends early at a best
// match of distance 1 longer than 64. One finder serves one block.
class MatchFinder {
 public:
  MatchFinder(const ChainIndex& chains, const uint8_t* input, uint32_t window);

  // The best match at |q| (the newest position entered into the chains) with
  // at most |maximum| (3 or more) bytes. With |gainToBeat| above 0 the caller
  // only needs the best match if its gain exceeds that: the result is then
  // the same best match, or no match when the best gain is not above it.
  Match Find(uint32_t q, uint32_t maximum, MatchCostState state, int32_t gainToBeat = 0);

  static constexpr uint32_t MAX_CLASSES = 16;

 private:
  // Distances over which a far (or near) match's cost is the same for any
  // given length: the steps of the length adjustment and of the gamma code
  // of the distance's high part.
  struct DistanceClass {
    uint32_t first;  // first distance of the class; it ends where the next begins
    uint32_t adjustment;
    int32_t distanceBits;  // estimated bits for the distance fields of a far match
    bool near;             // distances up to 127
  };
  void BuildClasses(uint32_t offsetBits);
  // Estimated bits of a match of |length| (2 or more) bytes anywhere in
  // class |i| (not at the repeat distance); NO_COST when it cannot be written.
  uint32_t ClassCost(uint32_t i, uint32_t length) const;

  // Every class's cost for one length, as 16-bit lanes four to a word, so
  // that the gate's rebuild compares four classes at a time (classes past
  // the last hold NO_COST). The gate is rebuilt on nearly every search.
  static constexpr uint32_t LANES_PER_WORD = 4;
  static constexpr uint32_t NO_COST = 0x7FFF;
  struct CostLanes {
    uint64_t words[MAX_CLASSES / LANES_PER_WORD];
  };
  const CostLanes& CostsFor(uint32_t length) const;
  CostLanes LanesFor(uint32_t length) const;

  // One call of Find: the chain walk and its state (match_finder.cc).
  struct Search;

  const ChainIndex& chains_;
  const uint8_t* input_;
  uint32_t window_;
  DistanceClass classes_[MAX_CLASSES];
  // Each class's first distance, then the window: where each class ends.
  uint32_t classFirsts_[MAX_CLASSES + 1];
  uint32_t classCount_ = 0;
  uint32_t classOffsetBits_ = 0;
  // The costs by length: below SHORT_LENGTHS one entry per length; above,
  // a far match's cost changes only where the length minus an adjustment
  // (0 to 4) passes a power of two, so one entry for each power of two and
  // each of the first four lengths past it, and one for the rest.
  static constexpr uint32_t SHORT_LENGTHS = 128;
  static constexpr uint32_t SHORT_LENGTH_BITS = 7;  // log2 of SHORT_LENGTHS
  // Lengths stay below 65536: a match is at most the window - 1 bytes.
  static constexpr uint32_t LONG_POWERS = 16 - SHORT_LENGTH_BITS;
  static constexpr uint32_t STEPS_PAST_POWER = 5;
  struct CostTables {
    CostLanes shortCosts[SHORT_LENGTHS];
    CostLanes longCosts[LONG_POWERS][STEPS_PAST_POWER];
  };
  CostTables costs_;
  // The tables a thread built last, with what they were built from
  // (match_finder.cc).
  struct LastBuilt;
  static LastBuilt& LastBuiltOnThisThread();
};

}  // namespace quillmar
