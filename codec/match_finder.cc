// The chain walk has no depth limit, so its speed comes from skipping work
// that cannot change its result, never from giving up early:
//
//  - A candidate must agree with q on the required length (the previous
//    candidate's length). Its length then grows only up to a target that
//    depends on the required length alone (four-byte groups stop at the first
//    group that reaches maximum - 4), so its length is min(common prefix,
//    target), found with wide compares.
//  - A node matters only if it can raise the required length (its byte at the
//    required length agrees, and the target lies above it) or if a match of
//    exactly the required length at its distance would beat the best gain.
//    Every other node is passed over on one byte compare and a cost estimate.
//  - Once the required length is four or more, only positions whose first
//    four bytes agree with q's can be candidates; the walk then follows the
//    four-byte chain, which holds the same positions in the same order minus
//    those that cannot qualify.
//  - Once the target equals the required length, lengths never change again
//    and only the cost of a farther distance can beat the best: when no
//    farther distance can, the walk ends after checking the repeat distance
//    directly.
#include "codec/match_finder.h"

#include <bit>
#include <cstring>

#include "codec/bit_writer.h"
#include "codec/block_format.h"

namespace quillmar {
namespace {

using block_format::FarMatchLengthAdjustment;

// Cost that marks a far match whose length cannot be written at its distance.
constexpr int32_t UNWRITABLE_COST = 0xFFFFF;
// A best match at distance 1 longer than this ends the walk.
constexpr uint32_t RUN_STOP_LENGTH = 64;

// Leading bytes on which |a| and |b| agree, at most |limit|.
uint32_t CommonLength(const uint8_t* a, const uint8_t* b, uint32_t limit) {
  uint32_t length = 0;
  if constexpr (std::endian::native == std::endian::little) {
    while (limit - length >= 8) {
      uint64_t x;
      uint64_t y;
      std::memcpy(&x, a + length, 8);
      std::memcpy(&y, b + length, 8);
      if (x != y) return length + static_cast<uint32_t>(__builtin_ctzll(x ^ y)) / 8;
      length += 8;
    }
  }
  while (length < limit && a[length] == b[length]) ++length;
  return length;
}

// The length a candidate reaches when it agrees with q far enough: the
// required length plus the four-byte groups that start below maximum - 4.
uint32_t TargetLength(uint32_t required, uint32_t maximum) {
  if (maximum < 4 || required >= maximum - 4) return required;
  return required + ((maximum - 4 - required + 3) & ~3u);
}

int32_t Gain(uint32_t distance, uint32_t length, MatchCostState state) {
  const int32_t value = static_cast<int32_t>(8 * length + 1) - MatchCost(distance, length, state);
  return value > 0 ? value : 0;
}

}  // namespace

int32_t MatchCost(uint32_t distance, uint32_t length, MatchCostState state) {
  if (distance == state.lastDistance) return 2 * static_cast<int32_t>(FloorLog2(length)) - 1;
  if (distance <= block_format::NEAR_MAX_DISTANCE && length <= block_format::NEAR_MAX_LENGTH) return 9;
  const uint32_t adjustment = FarMatchLengthAdjustment(distance);
  const int32_t distanceBits =
      10 + 2 * static_cast<int32_t>(FloorLog2((distance >> state.offsetBits) + block_format::FAR_GAMMA_BIAS));
  if (length < adjustment + 2) return distanceBits + UNWRITABLE_COST;
  return distanceBits + 2 * static_cast<int32_t>(FloorLog2(length - adjustment));
}

Match FindMatch(const ChainIndex& chains, const uint8_t* input, uint32_t q, uint32_t maximum,
                MatchCostState state) {
  Match best;
  uint32_t required = 2;
  uint32_t target = TargetLength(required, maximum);
  bool onLongChain = false;
  const uint32_t oldest = chains.Oldest(q);
  const uint8_t* here = input + q;

  for (uint32_t link = chains.FirstShort(q); link != 0;) {
    const uint32_t c = link - 1;
    if (c < oldest) break;
    const uint8_t* there = input + c;
    const uint32_t distance = q - c;

    // Step 1: can this node matter at all?
    const bool mayGrow = target > required && there[required] == here[required];
    if (mayGrow || Gain(distance, required, state) > best.gain) {
      // Step 2: it is a candidate if it agrees on the required length, the
      // two bytes that end it first.
      if (there[required - 1] == here[required - 1] && there[required - 2] == here[required - 2] &&
          std::memcmp(there, here, required - 2) == 0) {
        // Step 3: its length, and whether it is the best so far.
        const uint32_t length = required + CommonLength(here + required, there + required, target - required);
        const int32_t gain = Gain(distance, length, state);
        const bool newBest = gain > best.gain;
        if (newBest) best = Match{distance, length, gain};
        required = length;
        target = TargetLength(required, maximum);
        if (newBest && distance == 1 && length > RUN_STOP_LENGTH) break;
        // This node agrees on four bytes or more, so it lies on q's
        // four-byte chain: continue there.
        if (required >= 4) onLongChain = true;
      }
    }
    link = onLongChain ? chains.NextLong(c) : chains.NextShort(c);
  }
  return best;
}

}  // namespace quillmar
