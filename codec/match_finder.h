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
  // Required lengths below this have their classes' gains in a table.
  static constexpr uint32_t GAIN_TABLE_LENGTHS = 128;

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
  // Estimated gain of a match of |length| bytes anywhere in class |i| (not
  // at the repeat distance); negative when it has none or cannot be written.
  int32_t ClassGain(uint32_t i, uint32_t length) const;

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
  // ClassGain by length, for lengths below GAIN_TABLE_LENGTHS: the gate is
  // rebuilt on nearly every search, and each rebuild asks every class.
  int16_t classGains_[GAIN_TABLE_LENGTHS][MAX_CLASSES];
};

}  // namespace quillmar
