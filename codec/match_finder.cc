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
//    The second is decided per distance class (an improvement gate), so
//    every other node is passed over on one byte compare.
//  - Chains over longer keys hold the same positions minus those that cannot
//    agree on as many bytes. The walk moves to the longest key the required
//    length covers, and, while no distance class can improve, to the key one
//    byte longer than the required length: then only positions that can
//    raise it are visited, and the repeat distance is checked on its own.
//  - Inside runs the common length follows from the two run lengths, and the
//    older part of a run longer than q's is judged at once.
//  - Once the target equals the required length, lengths never change again
//    and only a farther distance class can beat the best: when none can, the
//    walk ends after checking the repeat distance directly.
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

MatchFinder::MatchFinder(const ChainIndex& chains, const uint8_t* input, uint32_t window)
    : chains_(chains), input_(input), window_(window) {}

void MatchFinder::BuildClasses(uint32_t offsetBits) {
  // Class boundaries, in increasing order: the end of near matches and the
  // adjustment steps, merged with the distances where (d >> offsetBits) + 3
  // reaches the next power of two.
  // Below 65536 there are at most 11 of them, so MAX_CLASSES always holds.
  static constexpr uint32_t ADJUSTMENT_STEPS[] = {128, 639, 14335};
  uint32_t firsts[MAX_CLASSES];
  uint32_t count = 0;
  firsts[count++] = 1;
  uint32_t step = 0;
  for (uint32_t power = 4; count < MAX_CLASSES;) {
    const uint64_t gammaStep = static_cast<uint64_t>(power - block_format::FAR_GAMMA_BIAS) << offsetBits;
    const uint64_t adjustmentStep = step < 3 ? ADJUSTMENT_STEPS[step] : UINT64_MAX;
    const uint64_t next = gammaStep < adjustmentStep ? gammaStep : adjustmentStep;
    if (next >= window_) break;
    if (next != firsts[count - 1]) firsts[count++] = static_cast<uint32_t>(next);
    if (gammaStep <= adjustmentStep) power <<= 1;
    if (adjustmentStep <= gammaStep) ++step;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t d = firsts[i];
    classes_[i] = DistanceClass{
        d, FarMatchLengthAdjustment(d),
        10 + 2 * static_cast<int32_t>(FloorLog2((d >> offsetBits) + block_format::FAR_GAMMA_BIAS)),
        d <= block_format::NEAR_MAX_DISTANCE};
  }
  classCount_ = count;
  classOffsetBits_ = offsetBits;
}

namespace {

constexpr uint32_t NO_DISTANCE = 0xFFFFFFFFu;

// The distances at which a match of a given length would beat the best gain
// so far: intervals of whole distance classes, and the repeat distance on its
// own. Walks ask in increasing distance, so a cursor moves forward.
struct ImprovementGate {
  uint32_t low[MatchFinder::MAX_CLASSES];
  uint32_t high[MatchFinder::MAX_CLASSES];  // exclusive
  uint32_t count = 0;
  uint32_t cursor = 0;
  uint32_t repeatDistance = 0;  // 0 unless a repeat match would improve

  // The first distance from |from| on, the repeat distance aside, that would
  // improve, or NO_DISTANCE.
  uint32_t FirstFrom(uint32_t from) {
    while (cursor < count && high[cursor] <= from) ++cursor;
    if (cursor == count) return NO_DISTANCE;
    return low[cursor] > from ? low[cursor] : from;
  }
  // The same, counting the repeat distance, limited to |to|.
  uint32_t FirstWithRepeat(uint32_t from, uint32_t to) {
    uint32_t found = FirstFrom(from);
    if (repeatDistance >= from && repeatDistance < found) found = repeatDistance;
    return found <= to ? found : NO_DISTANCE;
  }
};

// Bytes equal to bytes[0] from |bytes| on, at most |limit| (1 or more).
uint32_t RunLength(const uint8_t* bytes, uint32_t limit) { return 1 + CommonLength(bytes, bytes + 1, limit - 1); }

}  // namespace

Match MatchFinder::Find(uint32_t q, uint32_t maximum, MatchCostState state, int32_t gainToBeat) {
  if (state.offsetBits != classOffsetBits_) BuildClasses(state.offsetBits);
  const uint32_t oldest = chains_.Oldest(q);
  const uint8_t* const here = input_ + q;

  // Matches whose gain is not above the best so far can be passed over; a
  // gain to beat starts the best there.
  Match best{0, 0, gainToBeat};
  uint32_t required = 2;
  uint32_t target = TargetLength(required, maximum);
  uint32_t level = 0;
  const uint16_t* links = chains_.Links(level);
  // When no distance class can improve at the required length, only nodes
  // that agree on one byte more can matter (and the repeat distance): the
  // walk then follows the chain of keys one byte longer than the required
  // length, and checks the repeat distance on its own when it passes it.
  bool aheadOfRequired = false;
  uint32_t passed = 0;  // the farthest distance the walk has dealt with

  // The gate is rebuilt after every change of the best or the required
  // length; |interesting| is the next distance at which to consult it (0: at
  // once).
  ImprovementGate gate;
  bool gateStale = true;
  uint32_t interesting = 0;
  const auto refreshGate = [&] {
    gate.count = 0;
    gate.cursor = 0;
    // A class beats the best when its cost is below 8 L + 1 - best; the
    // length's part of a far match's cost depends only on the adjustment.
    const int32_t costBelow = static_cast<int32_t>(8 * required + 1) - best.gain;
    int32_t lengthBits[5];
    for (uint32_t adjustment = 0; adjustment < 5; ++adjustment) {
      lengthBits[adjustment] = required >= adjustment + 2
                                   ? 2 * static_cast<int32_t>(FloorLog2(required - adjustment))
                                   : costBelow;  // cannot be written: never below
    }
    for (uint32_t i = 0; i < classCount_; ++i) {
      const DistanceClass& distanceClass = classes_[i];
      const int32_t cost = distanceClass.near && required <= block_format::NEAR_MAX_LENGTH
                               ? 9
                               : distanceClass.distanceBits + lengthBits[distanceClass.adjustment];
      if (cost >= costBelow) continue;
      const uint32_t end = i + 1 < classCount_ ? classes_[i + 1].first : window_;
      if (gate.count > 0 && gate.high[gate.count - 1] == classes_[i].first) {
        gate.high[gate.count - 1] = end;
      } else {
        gate.low[gate.count] = classes_[i].first;
        gate.high[gate.count] = end;
        ++gate.count;
      }
    }
    const bool repeatImproves =
        state.lastDistance < window_ && Gain(state.lastDistance, required, state) > best.gain;
    gate.repeatDistance = repeatImproves ? state.lastDistance : 0;
    gateStale = false;
  };

  // The rule for one candidate, exactly as the format's encoder has it, for
  // a position c that agrees with q on |common| bytes (at least up to the
  // target length when it agrees further). Returns true when the walk ends.
  const auto settle = [&](uint32_t c, uint32_t common) -> bool {
    if (common < required) return false;
    const uint32_t distance = q - c;
    const uint32_t length = common < target ? common : target;
    const int32_t gain = Gain(distance, length, state);
    const bool newBest = gain > best.gain;
    if (newBest) best = Match{distance, length, gain};
    if (newBest || length != required) {
      gateStale = true;
      interesting = 0;
    }
    if (length != required) {
      // This position agrees with q on |length| bytes, so it lies on q's
      // chains of every level up to that many bytes: the walk continues on
      // the shortest of them that still holds every candidate.
      level = ChainIndex::LevelWithin(length);
      links = chains_.Links(level);
      aheadOfRequired = false;
    }
    required = length;
    target = TargetLength(required, maximum);
    // Distance 1 is always the first candidate, which becomes the best
    // whenever it has a gain at all. (A walk would also end on a candidate
    // equal in length and distance to the one before; distances grow along
    // a chain, so that never happens.)
    return distance == 1 && length > RUN_STOP_LENGTH && gain > 0;
  };
  // The same, comparing bytes: the required length first (the two bytes
  // that end it before the rest), then on up to the target.
  const auto evaluate = [&](uint32_t c) -> bool {
    const uint8_t* there = input_ + c;
    if (there[required - 1] != here[required - 1] || there[required - 2] != here[required - 2] ||
        std::memcmp(there, here, required - 2) != 0) {
      return false;
    }
    return settle(c, required + CommonLength(here + required, there + required, target - required));
  };

  const bool runKey = here[0] == here[1];
  uint32_t runHere = 0;   // bytes equal to here[0] from q, at most maximum; 0: not known yet
  uint32_t runNode = 0;   // the last node inside a run, and where that run ends
  uint32_t runEnd = 0;

  uint32_t back = links[chains_.LinkIndex(q)];
  if (back == 0) return Match{};
  const auto repeatPassedOver = [&](uint32_t distance) {
    return aheadOfRequired && gate.repeatDistance != 0 && passed < gate.repeatDistance &&
           distance > gate.repeatDistance && gate.repeatDistance <= q;
  };
  bool chainEnded = false;
  const ChainIndex& chains = chains_;
  for (uint32_t c = q - back;;) {
    // The fast path: pass over nodes that can neither raise the required
    // length nor sit at a distance the gate must judge (nor past a repeat
    // distance still to be checked). Runs take the careful path below.
    if (!runKey) {
      const bool repeatPending = aheadOfRequired && gate.repeatDistance != 0 && passed < gate.repeatDistance;
      const uint32_t limit =
          repeatPending && gate.repeatDistance < interesting ? gate.repeatDistance + 1 : interesting;
      const bool canGrow = target > required;
      const uint32_t repeatDistance = gate.repeatDistance;
      while (c >= oldest) {
        const uint32_t distance = q - c;
        if ((canGrow && input_[c + required] == here[required]) || distance >= limit || distance == repeatDistance) {
          break;
        }
        back = links[chains.LinkIndex(c)];
        if (back == 0) {
          chainEnded = true;
          break;
        }
        c -= back;
      }
    }
    if (chainEnded || c < oldest) {
      if (repeatPassedOver(NO_DISTANCE)) evaluate(q - gate.repeatDistance);
      break;
    }
    const uint8_t* there = input_ + c;
    const uint32_t distance = q - c;
    if (repeatPassedOver(distance) && evaluate(q - gate.repeatDistance)) break;
    passed = distance;

    // Inside a run of q's first byte (q starts with a run too), the common
    // length is the shorter of the two runs unless they are equally long:
    // no bytes need comparing. And every older position of a run longer than
    // q's agrees with q on exactly q's run: the whole stretch is judged at
    // once, down to the run's start. (On the hashed chains a node may
    // collide, so its own first byte counts; and the run's positions are on
    // q's chain of this level only if q's run covers the level's bytes.)
    if (runKey && c > oldest && there[-1] == here[0] && there[0] == here[0]) {
      if (runHere == 0) runHere = RunLength(here, maximum);
      if (runHere >= ChainIndex::LEVEL_BYTES[level]) {
        if (c + 1 != runNode) runEnd = c + RunLength(there, runHere + 1);
        runNode = c;
        const uint32_t runThere = runEnd - c;
        if (runThere != runHere) {
          const uint32_t common = runThere < runHere ? runThere : runHere;
          if (common >= required) {
            bool matters = common > required && target > required;
            if (!matters) {
              if (gateStale) refreshGate();
              matters = distance == gate.repeatDistance || gate.FirstFrom(distance) == distance;
              interesting = 0;
            }
            if (matters && settle(c, common)) break;
          }
          if (runThere > runHere) {
            uint32_t start = c;
            while (start > oldest && input_[start - 1] == here[0]) --start;
            passed = q - start;
            if (runHere >= required) {
              for (uint32_t from = distance + 1;;) {
                if (gateStale) refreshGate();
                const uint32_t next = gate.FirstWithRepeat(from, q - start);
                if (next == NO_DISTANCE) break;
                settle(q - next, runHere);
                from = next + 1;
              }
              gate.cursor = 0;
              interesting = 0;
            }
            c = start;
          }
          back = links[chains_.LinkIndex(c)];
          chainEnded = back == 0;
          c -= back;
          continue;
        }
      }
    }

    // A node matters only if it may raise the required length or if a match
    // of the required length at its distance would be a new best. Most
    // nodes are passed over right here.
    const bool mayGrow = target > required && there[required] == here[required];
    if (mayGrow || distance >= interesting || distance == gate.repeatDistance) {
      bool matters = mayGrow;
      if (!matters) {
        if (gateStale) refreshGate();
        if (distance == gate.repeatDistance) {
          matters = true;
        } else if (distance >= interesting) {
          interesting = gate.FirstFrom(distance);
          matters = interesting == distance;
          if (interesting == NO_DISTANCE && target == required) {
            // Lengths are final and no farther distance can win, but the
            // repeat distance, which is checked directly.
            if (gate.repeatDistance > distance && gate.repeatDistance <= q) evaluate(q - gate.repeatDistance);
            break;
          }
          const uint32_t longer = ChainIndex::LevelOf(required + 1);
          if (interesting == NO_DISTANCE && !aheadOfRequired && longer < ChainIndex::LEVELS) {
            // Continue on the longer keys' chain, from its first position
            // older than this one (newer ones there can only be collisions).
            aheadOfRequired = true;
            level = longer;
            links = chains_.Links(level);
            uint32_t next = q;
            do {
              back = links[chains_.LinkIndex(next)];
              next = back != 0 ? next - back : 0;
            } while (back != 0 && next >= c);
            chainEnded = back == 0;
            c = next;
            continue;
          }
        }
      }
      if (matters && evaluate(c)) break;
    }
    back = links[chains_.LinkIndex(c)];
    chainEnded = back == 0;
    c -= back;
  }
  return best.length > 0 ? best : Match{};
}

}  // namespace quillmar
