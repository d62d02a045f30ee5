// The encoder's match finder: the best match at a position by the encoder's
// bit-cost estimate, over every candidate of the position's chain.
//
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
//
// One search is a Search object: its fields are the walk's whole state, each
// with the invariant that its steps keep, and Run() is the walk itself.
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

// The estimated bits of a repeat match of |length|: its length alone.
int32_t RepeatMatchCost(uint32_t length) {
  return 2 * static_cast<int32_t>(FloorLog2(length)) - 1;
}

// The estimated bits of a far match's distance fields at |distance|.
int32_t FarDistanceBits(uint32_t distance, uint32_t offsetBits) {
  return 10 + 2 * static_cast<int32_t>(
                      FloorLog2((distance >> offsetBits) + block_format::FAR_GAMMA_BIAS));
}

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

// Bytes equal to bytes[0] from |bytes| on, at most |limit| (1 or more).
uint32_t RunLength(const uint8_t* bytes, uint32_t limit) {
  return 1 + CommonLength(bytes, bytes + 1, limit - 1);
}

// The first position of the run of |value| that ends just before |end|
// (the bytes from there up to |end| all equal |value|), no lower than
// |lowest|.
uint32_t RunStart(const uint8_t* input, uint32_t end, uint32_t lowest, uint8_t value) {
  uint32_t start = end;
  if constexpr (std::endian::native == std::endian::little) {
    const uint64_t pattern = 0x0101010101010101ull * value;
    while (start - lowest >= 8) {
      uint64_t word;
      std::memcpy(&word, input + start - 8, 8);
      // The highest byte of the word is the one just below |start|.
      if (word != pattern)
        return start - static_cast<uint32_t>(std::countl_zero(word ^ pattern)) / 8;
      start -= 8;
    }
  }
  while (start > lowest && input[start - 1] == value) --start;
  return start;
}

constexpr uint32_t NO_DISTANCE = 0xFFFFFFFFu;

// The distances at which a match of a given length would beat the best gain
// so far: whole distance classes, and the repeat distance on its own. Walks
// ask in increasing distance, so a cursor over the classes moves forward
// (and back when asked nearer); it stays valid when the gate is rebuilt,
// since the classes do not change within a search.
struct ImprovementGate {
  const uint32_t* firsts = nullptr;  // each class's first distance, then the window
  uint32_t admitted = 0;             // bit i: class i would improve
  uint32_t cursor = 0;               // the class of the distance asked last
  uint32_t repeatDistance = 0;       // 0 unless a repeat match would improve
  uint32_t end = 0;                  // the window: no distance reaches it

  // The first distance from |from| on, the repeat distance aside, that would
  // improve, or NO_DISTANCE.
  uint32_t FirstFrom(uint32_t from) {
    if (from >= end) return NO_DISTANCE;
    while (firsts[cursor + 1] <= from) ++cursor;  // the window ends the classes
    while (firsts[cursor] > from) --cursor;       // the first class starts at 1
    const uint32_t ahead = admitted & (~0u << cursor);
    if (ahead == 0) return NO_DISTANCE;
    const uint32_t first = static_cast<uint32_t>(std::countr_zero(ahead));
    return first == cursor ? from : firsts[first];
  }
  // The same, counting the repeat distance, limited to |to|.
  uint32_t FirstWithRepeat(uint32_t from, uint32_t to) {
    uint32_t found = FirstFrom(from);
    if (repeatDistance >= from && repeatDistance < found) found = repeatDistance;
    return found <= to ? found : NO_DISTANCE;
  }
};

// What a step did with the walk: leave it at the current node (the walk then
// steps back along the chain), move it to another node itself, or end it.
enum class Walk { STAY, MOVED, ENDED };

}  // namespace

int32_t MatchCost(uint32_t distance, uint32_t length, MatchCostState state) {
  if (distance == state.lastDistance) return RepeatMatchCost(length);
  if (distance <= block_format::NEAR_MAX_DISTANCE && length <= block_format::NEAR_MAX_LENGTH) {
    return 9;
  }
  const uint32_t adjustment = FarMatchLengthAdjustment(distance);
  const int32_t distanceBits = FarDistanceBits(distance, state.offsetBits);
  if (length < adjustment + block_format::MIN_GAMMA_VALUE) return distanceBits + UNWRITABLE_COST;
  return distanceBits + 2 * static_cast<int32_t>(FloorLog2(length - adjustment));
}

struct MatchFinder::LastBuilt {
  bool valid = false;
  uint32_t offsetBits = 0;
  uint32_t count = 0;
  uint32_t firsts[MAX_CLASSES] = {};
  CostTables costs;
};

// One per thread: each finder copies from it, so no finder's tables change
// under it while it searches, whatever another finder on the thread builds.
MatchFinder::LastBuilt& MatchFinder::LastBuiltOnThisThread() {
  thread_local LastBuilt last;
  return last;
}

MatchFinder::MatchFinder(const ChainIndex& chains, const uint8_t* input, uint32_t window)
    : chains_(chains), input_(input), window_(window) {}

void MatchFinder::BuildClasses(uint32_t offsetBits) {
  // Class boundaries, in increasing order: the adjustment steps (the first
  // is the end of near matches), merged with the distances where
  // (d >> offsetBits) + FAR_GAMMA_BIAS reaches the next power of two, where
  // its gamma code grows. The window ends them (65536 at most, the last
  // adjustment step), and below it there are at most 11, so MAX_CLASSES
  // always holds.
  using block_format::FAR_ADJUSTMENT_STEP_COUNT;
  using block_format::FAR_ADJUSTMENT_STEPS;
  uint32_t firsts[MAX_CLASSES];
  uint32_t count = 0;
  firsts[count++] = 1;
  uint32_t step = 0;
  // The first power of two above the smallest far-match gamma value.
  constexpr uint32_t FIRST_GAMMA_POWER = std::bit_floor(block_format::FAR_GAMMA_BIAS) << 1;
  for (uint32_t power = FIRST_GAMMA_POWER; count < MAX_CLASSES;) {
    const uint64_t gammaStep = static_cast<uint64_t>(power - block_format::FAR_GAMMA_BIAS)
                               << offsetBits;
    const uint64_t adjustmentStep =
        step < FAR_ADJUSTMENT_STEP_COUNT ? FAR_ADJUSTMENT_STEPS[step] : UINT64_MAX;
    const uint64_t next = gammaStep < adjustmentStep ? gammaStep : adjustmentStep;
    if (next >= window_) break;
    if (next != firsts[count - 1]) firsts[count++] = static_cast<uint32_t>(next);
    if (gammaStep <= adjustmentStep) power <<= 1;
    if (adjustmentStep <= gammaStep) ++step;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t d = firsts[i];
    classes_[i] = DistanceClass{d, FarMatchLengthAdjustment(d), FarDistanceBits(d, offsetBits),
                                d <= block_format::NEAR_MAX_DISTANCE};
    classFirsts_[i] = d;
  }
  classFirsts_[count] = window_;
  classCount_ = count;
  classOffsetBits_ = offsetBits;

  // Building the cost tables costs more than packing a small file, and
  // many small files in a row all have the same classes: the tables of the
  // thread's last build are taken when they were built from the same
  // classes (their first distances and the offset bits are all the tables
  // depend on).
  LastBuilt& last = LastBuiltOnThisThread();
  if (last.valid && last.offsetBits == offsetBits && last.count == count &&
      std::memcmp(last.firsts, firsts, count * sizeof firsts[0]) == 0) {
    costs_ = last.costs;
    return;
  }
  for (uint32_t length = 0; length < SHORT_LENGTHS; ++length)
    costs_.shortCosts[length] = LanesFor(length);
  for (uint32_t power = 0; power < LONG_POWERS; ++power) {
    for (uint32_t step = 0; step < STEPS_PAST_POWER; ++step) {
      costs_.longCosts[power][step] = LanesFor((SHORT_LENGTHS << power) + step);
    }
  }
  last.valid = true;
  last.offsetBits = offsetBits;
  last.count = count;
  std::memcpy(last.firsts, firsts, count * sizeof firsts[0]);
  last.costs = costs_;
}

uint32_t MatchFinder::ClassCost(uint32_t i, uint32_t length) const {
  const DistanceClass& distanceClass = classes_[i];
  if (distanceClass.near && length <= block_format::NEAR_MAX_LENGTH) return 9;
  if (length < distanceClass.adjustment + block_format::MIN_GAMMA_VALUE) {
    return NO_COST;  // cannot be written
  }
  return static_cast<uint32_t>(distanceClass.distanceBits) +
         2 * FloorLog2(length - distanceClass.adjustment);
}

MatchFinder::CostLanes MatchFinder::LanesFor(uint32_t length) const {
  CostLanes lanes;
  for (uint32_t i = 0; i < MAX_CLASSES; ++i) {
    const uint64_t cost = i < classCount_ ? ClassCost(i, length) : NO_COST;
    if (i % LANES_PER_WORD == 0) lanes.words[i / LANES_PER_WORD] = 0;
    lanes.words[i / LANES_PER_WORD] |= cost << (16 * (i % LANES_PER_WORD));
  }
  return lanes;
}

inline const MatchFinder::CostLanes& MatchFinder::CostsFor(uint32_t length) const {
  if (length < SHORT_LENGTHS) return costs_.shortCosts[length];
  const uint32_t power = FloorLog2(length) - SHORT_LENGTH_BITS;
  const uint32_t step = length - (SHORT_LENGTHS << power);
  return costs_.longCosts[power][step < STEPS_PAST_POWER ? step : STEPS_PAST_POWER - 1];
}

// One search at q: the walk from q's chain head towards older positions.
struct MatchFinder::Search {
  Search(const MatchFinder& finder, uint32_t q, uint32_t maximum, MatchCostState state,
         int32_t gainToBeat)
      : finder(finder),
        chains(finder.chains_),
        input(finder.input_),
        q(q),
        here(finder.input_ + q),
        maximum(maximum),
        oldest(finder.chains_.Oldest(q)),
        state(state),
        runKey(here[0] == here[1]),
        best{0, 0, gainToBeat},
        target(TargetLength(2, maximum)),
        links(finder.chains_.Links(0)) {
    gate.firsts = finder.classFirsts_;
    gate.end = finder.window_;
  }

  // ---- what the search is for -------------------------------------------
  const MatchFinder& finder;
  const ChainIndex& chains;
  const uint8_t* const input;
  const uint32_t q;
  const uint8_t* const here;  // input + q
  const uint32_t maximum;
  const uint32_t oldest;  // the lowest position in q's window
  const MatchCostState state;
  const bool runKey;  // q starts with two equal bytes: runs take the careful path

  // ---- the best match and the lengths (kept by Settle) -------------------
  // Matches whose gain is not above best.gain are passed over; a gain to
  // beat starts it there, and length 0 means nothing has beaten it yet.
  Match best;
  // Every candidate from here on agrees with q on at least |required| bytes
  // (never fewer than the candidate before it) and is taken at most |target|
  // bytes long; target is always TargetLength(required, maximum).
  uint32_t required = 2;
  uint32_t target;

  // ---- the chain being followed (kept by Settle and FollowLongerKeys) ----
  // Normally its key covers at most |required| bytes, so every position that
  // can still be a candidate lies on it. With |aheadOfRequired| its key
  // covers exactly required + 1 bytes: no distance class can improve at the
  // required length, so it holds every position that can matter except the
  // repeat distance, which the walk checks on its own once it has passed it
  // (see RepeatPassedOver).
  uint32_t level = 0;
  const uint16_t* links;
  bool aheadOfRequired = false;

  // ---- the walk's place ---------------------------------------------------
  uint32_t c = 0;           // the node at hand
  bool chainEnded = false;  // the chain has no node older than the last one
  uint32_t passed = 0;      // the farthest distance the walk has dealt with

  // ---- the improvement gate ------------------------------------------------
  // The gate holds the distances at which a match of |required| bytes would
  // beat |best|. After either changes it is stale (MarkGateStale) until it is
  // rebuilt before its next use (RefreshGate). |interesting| is the nearest
  // distance the walk must still ask it about: no distance below it but the
  // repeat distance is in the gate, so nearer nodes that cannot raise the
  // required length are passed over unasked. At 0 every node asks, and a
  // stale gate always has it at 0.
  ImprovementGate gate;
  bool gateStale = true;
  uint32_t interesting = 0;

  // ---- the run at hand (kept by JudgeRunNode) -----------------------------
  uint32_t runHere = 0;  // bytes equal to here[0] from q, at most maximum; 0: not known yet
  uint32_t runNode = 0;  // the last node judged inside a run, and where that run ends
  uint32_t runEnd = 0;

  // The steps below are inlined into Run(), so that the walk's fields can
  // live in registers; only the gate's rebuild, which is rarer and larger, is
  // a call of its own.
  [[gnu::always_inline]] Match Run();
  [[gnu::always_inline]] void PassOverIdleNodes();
  [[gnu::always_inline]] Walk JudgeRunNode(uint32_t distance);
  [[gnu::always_inline]] Walk PassOverShorterRun(uint32_t runThere);
  [[gnu::always_inline]] Walk JudgeNode(uint32_t distance);
  [[gnu::always_inline]] Walk FollowLongerKeys(uint32_t longer);
  [[gnu::always_inline]] bool Evaluate(uint32_t candidate);
  [[gnu::always_inline]] bool Settle(uint32_t candidate, uint32_t common);
  [[gnu::always_inline]] void MarkGateStale();
  [[gnu::noinline]] void RefreshGate();
  [[gnu::always_inline]] bool RepeatPassedOver(uint32_t distance) const;
  [[gnu::always_inline]] void StepBack();
};

inline Match MatchFinder::Search::Run() {
  const uint32_t back = links[chains.LinkIndex(q)];
  if (back == 0) return Match{};
  c = q - back;
  for (;;) {
    if (!runKey && !chainEnded) PassOverIdleNodes();
    if (chainEnded || c < oldest) {
      if (RepeatPassedOver(NO_DISTANCE)) Evaluate(q - gate.repeatDistance);
      break;
    }
    const uint32_t distance = q - c;
    if (RepeatPassedOver(distance) && Evaluate(q - gate.repeatDistance)) break;
    passed = distance;

    Walk walk = runKey ? JudgeRunNode(distance) : Walk::STAY;
    if (walk == Walk::STAY) walk = JudgeNode(distance);
    if (walk == Walk::ENDED) break;
    if (walk == Walk::STAY) StepBack();
  }
  return best.length > 0 ? best : Match{};
}

// The fast path: steps over nodes that can neither raise the required length
// nor sit at a distance the gate must judge (nor past a repeat distance still
// to be checked), and stops at the first that may matter.
inline void MatchFinder::Search::PassOverIdleNodes() {
  const bool repeatPending =
      aheadOfRequired && gate.repeatDistance != 0 && passed < gate.repeatDistance;
  const uint32_t limit =
      repeatPending && gate.repeatDistance < interesting ? gate.repeatDistance + 1 : interesting;
  const bool canGrow = target > required;
  const uint32_t repeatDistance = gate.repeatDistance;
  // The fields in locals: the loop then runs in registers.
  const uint8_t* const bytes = input;
  const uint16_t* const chain = links;
  const uint32_t at = required;
  const uint8_t byteHere = canGrow ? here[at] : 0;  // here[required] may lie past the input
  uint32_t node = c;
  while (node >= oldest) {
    const uint32_t distance = q - node;
    if ((canGrow && bytes[node + at] == byteHere) || distance >= limit ||
        distance == repeatDistance) {
      break;
    }
    const uint32_t back = chain[chains.LinkIndex(node)];
    if (back == 0) {
      chainEnded = true;
      break;
    }
    node -= back;
  }
  c = node;
}

// Inside a run of q's first byte (q starts with a run too), the common length
// is the shorter of the two runs unless they are equally long: no bytes need
// comparing. And every older position of a run longer than q's agrees with q
// on exactly q's run: the whole stretch is judged at once, down to the run's
// start. (On the hashed chains a node may collide, so its own first byte
// counts; and the run's positions are on q's chain of this level only if q's
// run covers the level's bytes.) Nodes this cannot judge stay for JudgeNode.
inline Walk MatchFinder::Search::JudgeRunNode(uint32_t distance) {
  const uint8_t* there = input + c;
  if (c <= oldest || there[-1] != here[0] || there[0] != here[0]) return Walk::STAY;
  if (runHere == 0) runHere = RunLength(here, maximum);
  if (runHere < ChainIndex::LEVEL_BYTES[level]) return Walk::STAY;
  if (c + 1 != runNode) runEnd = c + RunLength(there, runHere + 1);
  runNode = c;
  const uint32_t runThere = runEnd - c;
  if (runThere == runHere) return Walk::STAY;

  const uint32_t common = runThere < runHere ? runThere : runHere;
  if (common >= required) {
    bool matters = common > required && target > required;
    if (!matters) {
      if (gateStale) RefreshGate();
      matters = distance == gate.repeatDistance || gate.FirstFrom(distance) == distance;
      interesting = 0;
    }
    if (matters && Settle(c, common)) return Walk::ENDED;
  }
  if (runThere > runHere) {
    const uint32_t start = RunStart(input, c, oldest, here[0]);
    passed = q - start;
    if (runHere >= required) {
      // Every position from here to the run's start is a candidate of
      // exactly runHere bytes: only the distances the gate admits can win.
      // (None of them is distance 1, so none can end the walk.)
      for (uint32_t from = distance + 1;;) {
        if (gateStale) RefreshGate();
        const uint32_t next = gate.FirstWithRepeat(from, q - start);
        if (next == NO_DISTANCE) break;
        Settle(q - next, runHere);
        from = next + 1;
      }
      interesting = 0;
    }
    c = start;
  } else if (Walk walk = PassOverShorterRun(runThere); walk != Walk::STAY) {
    return walk;
  }
  StepBack();
  return Walk::MOVED;
}

// The node at hand lies in a run of q's first byte shorter than q's, with
// |runThere| bytes of it from the node on. Each older position of that run
// has one run byte more, which is its common length with q while it stays
// below q's run. So the positions until the run holds as many bytes as the
// next candidate needs (the required length, and the key of the chain being
// followed, both capped at q's run) can be neither candidates nor the repeat
// distance's improvement (a repeat match there would be a candidate the
// chain of longer keys leaves out, which the walk checks anyway once past
// it): the walk goes to that position at once. Positions of the run with as
// many run bytes as the chain's key lie on the chain.
inline Walk MatchFinder::Search::PassOverShorterRun(uint32_t runThere) {
  const uint32_t keyBytes = ChainIndex::LEVEL_BYTES[level];
  const uint32_t needed = required > keyBytes ? required : keyBytes;
  const uint32_t wanted = needed < runHere ? needed : runHere;
  if (wanted <= runThere + 1) return Walk::STAY;  // the next position already has them
  const uint32_t skip = wanted - runThere;
  const uint32_t lowest = c - oldest > skip ? c - skip : oldest;
  const uint32_t start = RunStart(input, c, lowest, here[0]);
  if (start == c - skip) {
    c = start;
    runNode = c + 1;  // runEnd still holds for it
    return Walk::MOVED;
  }
  // The run starts (or the window ends) first: none of the run's positions
  // matters, and the walk goes on from the oldest of them when it is on the
  // chain.
  if (runEnd - start >= keyBytes) c = start;
  return Walk::STAY;
}

// A node matters only if it may raise the required length or if a match of
// the required length at its distance would be a new best. Most nodes are
// passed over right here; when nothing farther can improve, the walk ends or
// moves to the chain of longer keys.
inline Walk MatchFinder::Search::JudgeNode(uint32_t distance) {
  const uint8_t* there = input + c;
  const bool mayGrow = target > required && there[required] == here[required];
  if (!mayGrow && distance < interesting && distance != gate.repeatDistance) return Walk::STAY;
  bool matters = mayGrow;
  if (!matters) {
    if (gateStale) RefreshGate();
    if (distance == gate.repeatDistance) {
      matters = true;
    } else if (distance >= interesting) {
      interesting = gate.FirstFrom(distance);
      matters = interesting == distance;
      if (interesting == NO_DISTANCE && target == required) {
        // Lengths are final and no farther distance can win, but the repeat
        // distance, which is checked directly.
        if (gate.repeatDistance > distance && gate.repeatDistance <= q) {
          Evaluate(q - gate.repeatDistance);
        }
        return Walk::ENDED;
      }
      const uint32_t longer = ChainIndex::LevelOf(required + 1);
      if (interesting == NO_DISTANCE && !aheadOfRequired && longer < ChainIndex::LEVELS) {
        return FollowLongerKeys(longer);
      }
    }
  }
  if (matters && Evaluate(c)) return Walk::ENDED;
  return Walk::STAY;
}

// Continues on the chain of keys one byte longer than the required length,
// from its first position older than the node at hand (newer ones there can
// only be collisions).
inline Walk MatchFinder::Search::FollowLongerKeys(uint32_t longer) {
  aheadOfRequired = true;
  level = longer;
  links = chains.Links(level);
  uint32_t next = q;
  uint32_t back;
  do {
    back = links[chains.LinkIndex(next)];
    next = back != 0 ? next - back : 0;
  } while (back != 0 && next >= c);
  chainEnded = back == 0;
  c = next;
  return Walk::MOVED;
}

// Compares a candidate's bytes: the required length first (the two bytes
// that end it before the rest), then on up to the target. True when the walk
// ends.
inline bool MatchFinder::Search::Evaluate(uint32_t candidate) {
  const uint8_t* there = input + candidate;
  if (there[required - 1] != here[required - 1] || there[required - 2] != here[required - 2] ||
      std::memcmp(there, here, required - 2) != 0) {
    return false;
  }
  return Settle(candidate,
                required + CommonLength(here + required, there + required, target - required));
}

// The rule for one candidate, exactly as the format's encoder has it, for a
// position that agrees with q on |common| bytes (at least up to the target
// length when it agrees further). True when the walk ends.
inline bool MatchFinder::Search::Settle(uint32_t candidate, uint32_t common) {
  if (common < required) return false;
  const uint32_t distance = q - candidate;
  const uint32_t length = common < target ? common : target;
  const int32_t gain = Gain(distance, length, state);
  const bool newBest = gain > best.gain;
  if (newBest) best = Match{distance, length, gain};
  if (newBest || length != required) MarkGateStale();
  if (length != required) {
    // This position agrees with q on |length| bytes, so it lies on q's
    // chains of every level up to that many bytes: the walk continues on the
    // shortest of them that still holds every candidate.
    level = ChainIndex::LevelWithin(length);
    links = chains.Links(level);
    aheadOfRequired = false;
  }
  required = length;
  target = TargetLength(required, maximum);
  // Distance 1 is always the first candidate, which becomes the best
  // whenever it has a gain at all. (A walk would also end on a candidate
  // equal in length and distance to the one before; distances grow along a
  // chain, so that never happens.)
  return distance == 1 && length > RUN_STOP_LENGTH && gain > 0;
}

inline void MatchFinder::Search::MarkGateStale() {
  gateStale = true;
  interesting = 0;
}

void MatchFinder::Search::RefreshGate() {
  // A class beats the best when its cost at the required length is below
  // 8 L + 1 - best. Lanes lie at or below NO_COST (0x7FFF); adding
  // 0x8000 - that budget sets a lane's top bit, without a carry into the
  // next lane, exactly when the lane is not below it.
  const int32_t budget = static_cast<int32_t>(8 * required + 1) - best.gain;
  uint32_t admitted = 0;
  if (budget > 0) {
    const uint64_t below =
        budget < static_cast<int32_t>(NO_COST) ? static_cast<uint64_t>(budget) : NO_COST;
    const uint64_t add = (0x8000 - below) * 0x0001000100010001ull;
    const CostLanes& costs = finder.CostsFor(required);
#pragma GCC unroll 4
    for (uint32_t word = 0; word < MAX_CLASSES / LANES_PER_WORD; ++word) {
      const uint64_t cheaper = (~(costs.words[word] + add) >> 15) & 0x0001000100010001ull;
      // Gathers the lanes' bits 0, 16, 32 and 48 into bits 48 to 51.
      const uint64_t bits = (cheaper * 0x0001000200040008ull) >> 48;
      admitted |= static_cast<uint32_t>(bits) << (LANES_PER_WORD * word);
    }
  }
  gate.admitted = admitted;
  const int32_t repeatGain = static_cast<int32_t>(8 * required + 1) - RepeatMatchCost(required);
  const bool repeatImproves = state.lastDistance < finder.window_ && repeatGain > best.gain;
  gate.repeatDistance = repeatImproves ? state.lastDistance : 0;
  gateStale = false;
}

// True when the walk, following the longer keys, has just gone past the
// repeat distance (|distance| is the node now at hand) without seeing it.
inline bool MatchFinder::Search::RepeatPassedOver(uint32_t distance) const {
  return aheadOfRequired && gate.repeatDistance != 0 && passed < gate.repeatDistance &&
         distance > gate.repeatDistance && gate.repeatDistance <= q;
}

// To the next older node on the chain being followed.
inline void MatchFinder::Search::StepBack() {
  const uint32_t back = links[chains.LinkIndex(c)];
  chainEnded = back == 0;
  c -= back;
}

Match MatchFinder::Find(uint32_t q, uint32_t maximum, MatchCostState state, int32_t gainToBeat) {
  if (state.offsetBits != classOffsetBits_) BuildClasses(state.offsetBits);
  return Search(*this, q, maximum, state, gainToBeat).Run();
}

}  // namespace quillmar
