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

// The best match at |q| (the newest position entered into |chains|) with at
// most |maximum| (3 or more) bytes: among the candidates of q's chain, nearest
// first, the first with the highest gain. Each candidate must be at least as
// long as the one before it; a candidate's length grows four bytes at a time
// while it is below maximum - 4, so it may stop up to four bytes short of the
// maximum. The walk ends early at a best match of distance 1 longer than 64.
Match FindMatch(const ChainIndex& chains, const uint8_t* input, uint32_t q, uint32_t maximum,
                MatchCostState state);

}  // namespace quillmar
