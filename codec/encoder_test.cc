// The encoder against the reference encoder, byte for byte, on ordinary and
// adversarial inputs (runs, short periods, repeated text), and its round trip.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <ostream>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "codec/codec.h"
#include "codec/testing/bit_writer.h"
#include "codec/testing/reference_encoder.h"

namespace quillmar {
namespace {

using testing::BitWriter;
using testing::ReferencePackBlock;
using testing::ReferencePackOptions;
using Bytes = std::vector<uint8_t>;

// ---- inputs, built in code ------------------------------------------------

class Lcg {
 public:
  explicit Lcg(uint32_t seed) : state_(seed) {}
  uint32_t Next() {
    state_ = state_ * 1664525u + 1013904223u;
    return state_ >> 8;
  }

 private:
  uint32_t state_;
};

Bytes Text(size_t length, uint32_t seed = 1) {
  static const char* const WORDS[] = {
      "the",     "archive", "packs",  "a",        "program", "folder", "into",   "one",
      "file",    "and",     "starts", "it",       "again",   "when",   "window", "waits",
      "of",      "bytes",   "block",  "Quillmar", "to",      "is",     "with",   "launch",
      "extract", "working", "temp",   "entry",    "(read)",  "12345",  "code",   "size"};
  Lcg random(seed);
  std::string text;
  while (text.size() < length) {
    text += WORDS[random.Next() % 32];
    const uint32_t gap = random.Next() % 16;
    text += gap == 0 ? ".\n" : gap == 1 ? ", " : " ";
  }
  text.resize(length);
  return Bytes(text.begin(), text.end());
}

Bytes Random(size_t length, uint32_t seed) {
  Lcg random(seed);
  Bytes bytes(length);
  for (auto& b : bytes) b = static_cast<uint8_t>(random.Next());
  return bytes;
}

// Structured binary: little-endian records with small counters, zero padding
// and a few random fields, like a table in an executable.
Bytes Binary(size_t length, uint32_t seed = 7) {
  Lcg random(seed);
  Bytes bytes;
  uint32_t counter = 0x401000;
  while (bytes.size() < length) {
    counter += 4 + random.Next() % 64;
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(counter >> (8 * i)));
    const uint32_t kind = random.Next() % 4;
    bytes.push_back(static_cast<uint8_t>(kind));
    bytes.push_back(kind == 0 ? 0xFF : 0x00);
    for (uint32_t i = random.Next() % 6; i > 0; --i) bytes.push_back(0);
    if (random.Next() % 3 == 0) bytes.push_back(static_cast<uint8_t>(random.Next()));
  }
  bytes.resize(length);
  return bytes;
}

// Runs of random lengths (1 to 300) of random values, or of values from
// |values| when it is given.
Bytes Runs(size_t length, uint32_t seed = 3, const Bytes& values = {}) {
  Lcg random(seed);
  Bytes bytes;
  while (bytes.size() < length) {
    const uint32_t pick = random.Next();
    const uint8_t value =
        values.empty() ? static_cast<uint8_t>(pick) : values[pick % values.size()];
    bytes.insert(bytes.end(), 1 + random.Next() % 300, value);
  }
  bytes.resize(length);
  return bytes;
}

// Short runs of one value (1 to 80 bytes, most below 40) between a few other
// bytes, like the padding of tables in an executable or the indentation of
// source code: the runs at each position are longer or shorter than the ones
// before it. With |fieldValues| the bytes between come from a small set;
// otherwise they are random, so that many keys share the hashed chains.
Bytes ShortRuns(size_t length, uint8_t value, uint32_t seed, bool fieldValues) {
  static const uint8_t FIELDS[] = {0x01, 0x02, 0x41, 0xFF, 0x00, 0x10};
  Lcg random(seed);
  Bytes bytes;
  while (bytes.size() < length) {
    const uint32_t pick = random.Next();
    bytes.insert(bytes.end(), 1 + (pick % 8 == 0 ? pick % 80 : pick % 40), value);
    for (uint32_t i = 1 + random.Next() % 4; i > 0; --i) {
      const uint32_t field = random.Next();
      bytes.push_back(fieldValues ? FIELDS[field % std::size(FIELDS)]
                                  : static_cast<uint8_t>(field));
    }
  }
  bytes.resize(length);
  return bytes;
}

// Text with a random stretch of |length| bytes that occurs three times,
// the last at position |at| and the others |nearer| and |farther| bytes
// before it, each time followed by a different byte. With the distances on
// either side of a step of the far match's length adjustment and |length|
// just past a power of two, the farther copy costs fewer bits than the
// nearer one of the same length. (When the copies would overlap, the stretch
// repeats with their distance as its period, so that both stay whole.)
Bytes CopiesAcrossAnAdjustmentStep(uint32_t length, uint32_t nearer, uint32_t farther,
                                   uint32_t at) {
  Bytes bytes = Text(at + length + 300, 2);
  const Bytes stretch = Random(length, 31);
  const uint32_t period = farther - nearer;
  uint8_t after = 0xA0;
  for (const uint32_t distance : {farther, nearer, 0u}) {
    const uint32_t start = at - distance;
    for (uint32_t i = 0; i < length; ++i) bytes[start + i] = stretch[i % period];
    bytes[start + length] = ++after;
  }
  return bytes;
}

Bytes Periodic(size_t length, size_t period, uint32_t seed = 5) {
  const Bytes pattern = Random(period, seed);
  Bytes bytes(length);
  for (size_t i = 0; i < length; ++i) bytes[i] = pattern[i % period];
  return bytes;
}

// Text moved to start at |base|: every byte within 0..127 of it.
Bytes SevenBitAt(size_t length, uint8_t base) {
  Bytes bytes = Text(length, 11);
  for (auto& b : bytes) b = static_cast<uint8_t>(base + (b - 0x0A) % 100);
  return bytes;
}

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// ---- packing and checking ---------------------------------------------------

constexpr uint8_t GUARD = 0xCC;
constexpr size_t GUARD_BYTES = 64;

// Packs with PackBlock into exactly length + 8 bytes of room, followed by
// guard bytes that must stay untouched. Empty when PackBlock gives up.
Bytes Pack(const Bytes& input, int32_t level) {
  Bytes destination(input.size() + 8 + GUARD_BYTES, GUARD);
  const uint32_t result =
      PackBlock(input.data(), destination.data(), static_cast<uint32_t>(input.size()), level);
  for (size_t i = input.size() + 8; i < destination.size(); ++i) {
    if (destination[i] != GUARD) {
      ADD_FAILURE() << "PackBlock wrote past length + 8 at " << i;
      break;
    }
  }
  EXPECT_LE(result, input.size() + 8);
  if (result == 0) return {};
  EXPECT_EQ((result - PACKED_BLOCK_HEADER_SIZE) % 4, 0u);
  destination.resize(result);
  return destination;
}

Bytes Unpack(const Bytes& block, uint32_t size) {
  Bytes output(size + 1);
  const uint32_t result =
      UnpackBlock(block.data(), static_cast<uint32_t>(block.size()), output.data(), size);
  output.resize(result);
  return output;
}

// The fast encoder must agree with the reference to the byte, and a block
// must give the input back.
void ExpectExact(const Bytes& input, int32_t level) {
  const Bytes fast = Pack(input, level);
  const Bytes reference = ReferencePackBlock(input, level);
  ASSERT_EQ(fast.size(), reference.size()) << "level " << level;
  EXPECT_TRUE(fast == reference) << "level " << level << ": blocks differ";
  if (!fast.empty()) {
    EXPECT_TRUE(Unpack(fast, static_cast<uint32_t>(input.size())) == input) << "level " << level;
  }
}

struct Case {
  std::string name;
  std::function<Bytes()> input;
  std::vector<int32_t> levels;
};

void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

class MatchesReference : public ::testing::TestWithParam<Case> {};

TEST_P(MatchesReference, ByteForByteAndRoundTrips) {
  const Bytes input = GetParam().input();
  for (const int32_t level : GetParam().levels) ExpectExact(input, level);
}

const std::vector<int32_t> FEW_LEVELS = {0, 4, 9};

INSTANTIATE_TEST_SUITE_P(
    Inputs, MatchesReference,
    ::testing::Values(
        Case{"Text", [] { return Text(6000); }, FEW_LEVELS},
        Case{"Binary", [] { return Binary(6000); }, FEW_LEVELS},
        Case{"Runs", [] { return Runs(6000); }, FEW_LEVELS},
        // Long runs of different values share the hashed chains of long
        // keys; the run shortcut must not take one value's run for another's.
        Case{"RunsOfTwoValues",
             [] {
               return Runs(12000, 4, {0x00, 0xFF});
             },
             {4, 9}},
        Case{"ShortRunsOfZeros", [] { return ShortRuns(12000, 0x00, 13, true); }, FEW_LEVELS},
        Case{"ShortRunsBetweenRandomBytes", [] { return ShortRuns(20000, 0x20, 17, false); },
             FEW_LEVELS},
        Case{"OneValue", [] { return Bytes(5000, 0x41); }, FEW_LEVELS},
        Case{"Zeros", [] { return Bytes(3000, 0); }, {9}},
        Case{"Period2", [] { return Periodic(4000, 2); }, FEW_LEVELS},
        Case{"Period3", [] { return Periodic(4000, 3); }, FEW_LEVELS},
        Case{"Period7", [] { return Periodic(4000, 7); }, FEW_LEVELS},
        Case{"Period257", [] { return Periodic(5000, 257); }, FEW_LEVELS},
        Case{"SevenBitBase90", [] { return SevenBitAt(5000, 0x90); }, FEW_LEVELS},
        Case{"SevenBitBaseF0", [] { return SevenBitAt(3000, 0xF0); }, {4}},
        Case{"TextThenValueOutsideItsSpan", [] { return Concat(Text(3000), Bytes(2000, 0xE7)); },
             FEW_LEVELS},
        Case{"TextThenZeros", [] { return Concat(Text(1500), Bytes(2000, 0)); }, {4}},
        Case{"Mixed", [] { return Concat(Concat(Text(2500), Binary(2500)), Runs(2500)); },
             FEW_LEVELS},
        Case{"RandomThenText", [] { return Concat(Random(900, 9), Text(3000)); }, {4}},
        Case{"Short300AtLevel9", [] { return Text(300, 4); }, {9}},
        Case{"TextWithFarRepeats",
             [] {
               // A 20000-byte stretch that repeats at distances past
               // 14335 and, at level 8 and up, past 49152.
               const Bytes part = Text(20000, 21);
               return Concat(Concat(part, Binary(15000)), Concat(part, Text(20000, 22)));
             },
             {6, 7, 8, 9}},
        // 128 bytes at 700 cost fewer bits than at 500 (past 639 the length
        // field counts one less), 129 at 14400 fewer than at 14000 (past
        // 14335), and 256 at 700 fewer than at 500.
        Case{"CheaperFartherCopy128",
             [] { return CopiesAcrossAnAdjustmentStep(128, 500, 700, 3000); },
             {4, 9}},
        Case{"CheaperFartherCopy129",
             [] { return CopiesAcrossAnAdjustmentStep(129, 14000, 14400, 20000); },
             {4, 9}},
        Case{"CheaperFartherCopy256",
             [] { return CopiesAcrossAnAdjustmentStep(256, 500, 700, 3000); },
             {4}},
        Case{"EveryLevel",
             [] { return Concat(Text(2200, 8), Runs(1500)); },
             {-1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(PackBlock, InputsShorterThanTheHeaderGiveUp) {
  for (size_t length = 1; length < 10; ++length) {
    const Bytes input = Bytes(length, 0x61);
    EXPECT_TRUE(Pack(input, 4).empty()) << length;
    EXPECT_TRUE(ReferencePackBlock(input, 4).empty()) << length;
  }
}

TEST(PackBlock, NullArgumentsAndEmptyInputGiveZero) {
  uint8_t buffer[64] = {};
  EXPECT_EQ(PackBlock(nullptr, buffer, 20, 4), 0u);
  EXPECT_EQ(PackBlock(buffer, nullptr, 20, 4), 0u);
  EXPECT_EQ(PackBlock(buffer, buffer + 32, 0, 4), 0u);
}

TEST(PackBlock, IncompressibleInputGivesUp) {
  for (const size_t length : {10, 11, 100, 4096, 70000}) {
    const Bytes input = Random(length, static_cast<uint32_t>(length));
    EXPECT_TRUE(Pack(input, 9).empty()) << length;
  }
}

// A run of one byte: width-8 mode (all bytes equal), the first byte as a
// literal, then repeat matches from distance 1. The first match stops four
// bytes short of the maximum (202): four-byte groups stop at maximum - 4.
TEST(PackBlock, RunIsRepeatMatchesThatStopFourBytesShort) {
  const Bytes input(203, 'a');
  const Bytes expected = BitWriter()
                             .LiteralMode(8)
                             .Literal('a', 8)
                             .RepeatMatch(198)
                             .RepeatMatch(2)
                             .ShortCopy(1)
                             .ShortCopy(1)
                             .End()
                             .Block(203, BlockChecksum(input.data(), 203));
  EXPECT_TRUE(Pack(input, 4) == expected);
  EXPECT_TRUE(ReferencePackBlock(input, 4) == expected);
}

// The first 17 bits: text opens with the 7-bit mode token based at its
// smallest byte (the line feed).
TEST(PackBlock, TextOpensWithSevenBitModeAtItsSmallestByte) {
  const Bytes input = Text(3000, 6);
  const Bytes block = Pack(input, 4);
  ASSERT_GE(block.size(), 14u);
  const uint32_t firstWord =
      block[10] | block[11] << 8 | block[12] << 16 | static_cast<uint32_t>(block[13]) << 24;
  EXPECT_EQ(firstWord >> 15, BitWriter().LiteralMode(7, 0x0A).Words()[0] >> 15);
}

// The last three bytes are literals without the regular literal-mode
// analysis. A tail byte outside the 7-bit span, more than 1024 bytes after
// the last analysis, used to be coded as a different byte.
TEST(PackBlock, TailBytesOutsideTheSevenBitSpanDecodeCorrectly) {
  struct Tail {
    size_t textLength;
    Bytes tail;
  };
  const std::vector<Tail> tails = {{1024, {0xC8, 0xC9, 0xCA}},  // the example
                                   {1024, {0xC8}},
                                   {1024, {0xC8, 0xC9}},
                                   {1025, {0xC8, 0xC9, 0xCA}},
                                   {1023, {0xC8, 0xC9, 0xCA}},
                                   {2048, {0xC8, 0xC9, 0xCA}},
                                   {2047, {0xFF, 0x01, 0xFF}},
                                   {1500, {0x61, 0xC8, 0x00}},
                                   {1024, {0x00, 0x00, 0xC8}},
                                   {3000, {0xC8, 0xC8, 0xC8}},
                                   {1024, {0x61, 0x62, 0x63}}};
  for (const Tail& t : tails) {
    const Bytes input = Concat(Text(t.textLength, 31), t.tail);
    const Bytes block = Pack(input, 4);
    ASSERT_FALSE(block.empty()) << t.textLength;
    EXPECT_TRUE(Unpack(block, static_cast<uint32_t>(input.size())) == input) << t.textLength;
    EXPECT_TRUE(block == ReferencePackBlock(input, 4)) << t.textLength;
  }
}

TEST(PackBlock, UnmendedTailRuleWouldFailItsChecksum) {
  const Bytes input = Concat(Text(1024, 31), Bytes{0xC8, 0xC9, 0xCA});
  ReferencePackOptions unmended;
  unmended.mendTailLiterals = false;
  const Bytes broken = ReferencePackBlock(input, 4, unmended);
  ASSERT_FALSE(broken.empty());
  EXPECT_TRUE(Unpack(broken, static_cast<uint32_t>(input.size())).empty());
  // Inputs whose tail fits the mode keep their bits.
  const Bytes fitting = Concat(Text(1024, 31), Bytes{'x', 'y', 'z'});
  EXPECT_TRUE(ReferencePackBlock(fitting, 4, unmended) == Pack(fitting, 4));
}

// ---- progress ----------------------------------------------------------------

std::vector<std::pair<uint32_t, uint32_t>> progressCalls;
int32_t progressAnswer = 1;
uint32_t progressGiveUpAt = 0;

int32_t RecordProgress(uint32_t consumed, uint32_t written) {
  progressCalls.emplace_back(consumed, written);
  return progressCalls.size() == progressGiveUpAt ? 0 : progressAnswer;
}

class PackProgress : public ::testing::Test {
 protected:
  void SetUp() override {
    progressCalls.clear();
    progressGiveUpAt = 0;
    SetPackProgress(RecordProgress);
  }
  void TearDown() override { SetPackProgress(nullptr); }
};

TEST_F(PackProgress, EveryNinetySixthTokenAndOnceAtTheEnd) {
  const Bytes input = Concat(Text(8000, 2), Runs(3000));
  const Bytes block = Pack(input, 4);
  ASSERT_FALSE(block.empty());
  const auto fastCalls = progressCalls;

  std::vector<std::pair<uint32_t, uint32_t>> referenceCalls;
  ReferencePackOptions options;
  options.progress = [&](uint32_t consumed, uint32_t written) {
    referenceCalls.emplace_back(consumed, written);
    return 1;
  };
  EXPECT_TRUE(ReferencePackBlock(input, 4, options) == block);
  EXPECT_EQ(fastCalls, referenceCalls);
  ASSERT_GT(fastCalls.size(), 2u);
  EXPECT_EQ(fastCalls.back().first, input.size());
  EXPECT_LT(fastCalls.back().second, block.size());
  for (size_t i = 1; i < fastCalls.size(); ++i) EXPECT_LE(fastCalls[i - 1], fastCalls[i]);
}

TEST_F(PackProgress, ZeroAnswerGivesUp) {
  const Bytes input = Text(8000, 2);
  progressGiveUpAt = 3;
  EXPECT_TRUE(Pack(input, 4).empty());
  EXPECT_EQ(progressCalls.size(), 3u);
  // The final call's answer is ignored.
  progressCalls.clear();
  progressGiveUpAt = 0;
  ASSERT_FALSE(Pack(input, 4).empty());
  const size_t calls = progressCalls.size();
  progressCalls.clear();
  progressGiveUpAt = static_cast<uint32_t>(calls);
  EXPECT_FALSE(Pack(input, 4).empty());
}

// ---- memory -------------------------------------------------------------------

struct Allocation {
  void* block;
  uint32_t size;
};
std::vector<Allocation> liveBlocks;
std::vector<uint32_t> allocatedSizes;
int failAllocation = 0;  // 1-based index of the allocation that fails, 0: none

void* DirtyAllocate(uint32_t size) {
  allocatedSizes.push_back(size);
  if (static_cast<int>(allocatedSizes.size()) == failAllocation) return nullptr;
  // Not zero-filled, whatever the contract says: the encoder fills again.
  void* block = std::malloc(size);
  std::memset(block, 0xA5, size);
  liveBlocks.push_back({block, size});
  return block;
}

int32_t TrackedRelease(void* block) {
  for (size_t i = 0; i < liveBlocks.size(); ++i) {
    if (liveBlocks[i].block == block) {
      liveBlocks.erase(liveBlocks.begin() + static_cast<std::ptrdiff_t>(i));
      std::free(block);
      return 1;
    }
  }
  ADD_FAILURE() << "released a block that was not allocated";
  return 1;
}

class PackMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    liveBlocks.clear();
    allocatedSizes.clear();
    failAllocation = 0;
    SetPackMemoryCallbacks(DirtyAllocate, TrackedRelease);
  }
  void TearDown() override { SetPackMemoryCallbacks(nullptr, nullptr); }
};

TEST_F(PackMemory, ThreeAreasReleasedOnEveryPath) {
  const Bytes text = Text(70000, 5);
  const Bytes block = Pack(text, 9);
  ASSERT_FALSE(block.empty());
  EXPECT_EQ(allocatedSizes.size(), 3u);
  EXPECT_TRUE(liveBlocks.empty());
  uint32_t total = 0;
  for (const uint32_t size : allocatedSizes) total += size;
  EXPECT_LE(total, 1400u * 1024);  // about 1.3 MiB at the largest window

  SetPackMemoryCallbacks(nullptr, nullptr);
  EXPECT_TRUE(Pack(text, 9) == block) << "dirty memory must not change the output";
  SetPackMemoryCallbacks(DirtyAllocate, TrackedRelease);

  // Giving up (incompressible input) releases everything too.
  allocatedSizes.clear();
  EXPECT_TRUE(Pack(Random(5000, 1), 9).empty());
  EXPECT_TRUE(liveBlocks.empty());
}

TEST_F(PackMemory, FailedAllocationReleasesTheAreasObtained) {
  const Bytes text = Text(3000, 5);
  for (int fail = 1; fail <= 3; ++fail) {
    allocatedSizes.clear();
    failAllocation = fail;
    EXPECT_TRUE(Pack(text, 4).empty()) << fail;
    EXPECT_EQ(allocatedSizes.size(), static_cast<size_t>(fail));
    EXPECT_TRUE(liveBlocks.empty()) << fail;
  }
}

// ---- the per-call form -----------------------------------------------------------

struct CallRecord {
  std::vector<std::pair<uint32_t, uint32_t>> calls;
  size_t cancelAt = 0;  // the report at which the cancel flag is set (0: never)
  std::atomic<bool>* cancel = nullptr;
};

int32_t RecordCall(void* context, uint32_t consumed, uint32_t written) {
  auto* record = static_cast<CallRecord*>(context);
  record->calls.emplace_back(consumed, written);
  if (record->calls.size() == record->cancelAt) record->cancel->store(true);
  return 1;
}

Bytes PackWith(const Bytes& input, const PackOptions& options) {
  Bytes destination(input.size() + 8);
  const uint32_t result =
      PackBlockWith(input.data(), destination.data(), static_cast<uint32_t>(input.size()), options);
  destination.resize(result);
  return destination;
}

// The per-call form is the process-wide one with its settings passed in: the
// same bytes and the same reports, and neither form sees the other's callback.
TEST_F(PackProgress, PerCallFormMatchesTheProcessWideOneAndIgnoresItsSettings) {
  const Bytes input = Concat(Text(9000, 4), Binary(5000));
  for (const int32_t level : {0, 4, 9}) {
    SCOPED_TRACE(level);
    progressCalls.clear();
    const Bytes block = Pack(input, level);
    ASSERT_FALSE(block.empty());
    const auto processWide = progressCalls;

    progressCalls.clear();
    CallRecord record;
    PackOptions options;
    options.level = level;
    options.progress = RecordCall;
    options.progressContext = &record;
    EXPECT_TRUE(PackWith(input, options) == block);
    EXPECT_TRUE(progressCalls.empty()) << "the per-call form called the process-wide callback";
    EXPECT_EQ(record.calls, processWide);
  }
}

// A cancel flag set between two reports stops packing at the next one, before
// its callback runs; a flag already set stops it at the first.
TEST(PackBlockWith, CancelFlagGivesUpAtTheNextReport) {
  const Bytes input = Text(20000, 6);
  std::atomic<bool> cancel{false};
  CallRecord record;
  record.cancelAt = 3;
  record.cancel = &cancel;
  PackOptions options;
  options.progress = RecordCall;
  options.progressContext = &record;
  options.cancel = &cancel;
  EXPECT_TRUE(PackWith(input, options).empty());
  EXPECT_EQ(record.calls.size(), 3u);

  record.calls.clear();
  EXPECT_TRUE(PackWith(input, options).empty());
  EXPECT_TRUE(record.calls.empty());

  cancel = false;
  record.cancelAt = 0;
  EXPECT_TRUE(PackWith(input, options) == Pack(input, DEFAULT_PACK_LEVEL));
}

// Calls on several threads at once, each with its own options, give what one
// call alone gives (the sanitizer build watches the memory they share).
TEST(PackBlockWith, ConcurrentCallsGiveTheSerialResults) {
  std::vector<Bytes> inputs;
  std::vector<Bytes> expected;
  for (uint32_t i = 0; i < 6; ++i) {
    inputs.push_back(Concat(Text(30000 + 997 * i, i), Runs(4000, i)));
    expected.push_back(Pack(inputs.back(), static_cast<int32_t>(i + 3)));
  }
  std::vector<Bytes> results(inputs.size());
  std::vector<CallRecord> records(inputs.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < inputs.size(); ++i) {
    threads.emplace_back([&, i] {
      PackOptions options;
      options.level = static_cast<int32_t>(i + 3);
      options.progress = RecordCall;
      options.progressContext = &records[i];
      results[i] = PackWith(inputs[i], options);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (size_t i = 0; i < inputs.size(); ++i) {
    EXPECT_TRUE(results[i] == expected[i]) << i;
    ASSERT_FALSE(records[i].calls.empty());
    EXPECT_EQ(records[i].calls.back().first, inputs[i].size());
  }
}

// What one pack leaves on its thread for the next (the two-byte heads, the
// cost tables of its distance classes) never shows in the next one's bytes:
// packs in a row on one thread give what each gives alone on a fresh thread.
// The order makes every neighbour differ: another window, another level, the
// wider offsets past 49152, inputs with and without heads in common.
TEST(PackBlockWith, PacksInARowOnOneThreadGiveWhatEachGivesAlone) {
  struct Case {
    Bytes input;
    int32_t level;
  };
  const Bytes small = Concat(Text(15, 1), Text(15, 1));  // a small file that packs
  const std::vector<Case> cases = {
      {small, 6},
      {Concat(Text(60000, 2), Binary(10000)), 9},
      {Concat(Text(16, 3), Text(16, 3)), 6},
      {Binary(3000, 4), 0},
      {small, 6},
      {Runs(70000, 5), 8},
      {ShortRuns(200, 0, 6, true), 2},
      {Text(5000, 7), 9},
      {Concat(small, Binary(40, 8)), 6},
      {small, 1},
  };
  std::vector<Bytes> alone(cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    std::thread([&, i] {
      PackOptions options;
      options.level = cases[i].level;
      alone[i] = PackWith(cases[i].input, options);
    }).join();
  }
  std::thread([&] {
    for (size_t i = 0; i < cases.size(); ++i) {
      PackOptions options;
      options.level = cases[i].level;
      EXPECT_TRUE(PackWith(cases[i].input, options) == alone[i]) << i;
      EXPECT_FALSE(alone[i].empty()) << i;
    }
  }).join();
}

// An input whose bytes become final while it is packed: the wait hands out
// exactly the bytes asked for, the rest still holds noise, so a byte read
// before it was final would change the block.
struct GrowingInput {
  const Bytes* final;
  Bytes live;
  uint32_t calls = 0;
  uint32_t giveUpAt = UINT32_MAX;  // answers fewer than asked from this need on

  static uint32_t Wait(void* context, uint32_t needed) {
    auto& input = *static_cast<GrowingInput*>(context);
    ++input.calls;
    EXPECT_LE(needed, input.final->size());
    if (needed >= input.giveUpAt) return needed - 1;
    std::copy(input.final->begin(), input.final->begin() + needed, input.live.begin());
    return needed;
  }
};

TEST(PackBlockWith, InputFinalWhilePackedGivesTheBlockOfTheFinalInput) {
  struct Case {
    Bytes input;
    int32_t level;
    uint32_t readyAtStart;
  };
  const std::vector<Case> cases = {
      {Concat(Text(150000, 11), Binary(60000, 12)), 9, 0},
      {Runs(120000, 13), 9, 5000},
      {ShortRuns(90000, 0, 14, true), 4, 0},
      {Binary(70000, 15), 0, 70000},
      {Concat(Text(15, 16), Text(15, 16)), 6, 0},
      // Matches as long as the window allows: the steps that read farthest.
      {Periodic(120000, 3000, 18), 2, 0},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    PackOptions plain;
    plain.level = c.level;
    const Bytes expected = PackWith(c.input, plain);
    ASSERT_FALSE(expected.empty()) << i;
    GrowingInput input{&c.input, Random(c.input.size(), static_cast<uint32_t>(i))};
    std::copy(c.input.begin(), c.input.begin() + c.readyAtStart, input.live.begin());
    PackOptions options;
    options.level = c.level;
    options.awaitInput = &GrowingInput::Wait;
    options.awaitContext = &input;
    options.inputReady = c.readyAtStart;
    EXPECT_TRUE(PackWith(input.live, options) == expected) << i;
    EXPECT_TRUE(input.live == c.input) << i;  // it asked for all of it
    if (c.input.size() > 100000) {
      EXPECT_GT(input.calls, 10u) << i;
    }
  }
}

TEST(PackBlockWith, InputWaitAnsweringFewerBytesGivesUp) {
  const Bytes text = Text(100000, 17);
  for (const uint32_t giveUpAt : {1u, 50000u, 100000u}) {
    GrowingInput input{&text, Bytes(text.size())};
    input.giveUpAt = giveUpAt;
    PackOptions options;
    options.level = 9;
    options.awaitInput = &GrowingInput::Wait;
    options.awaitContext = &input;
    EXPECT_EQ(PackWith(input.live, options).size(), 0u) << giveUpAt;
  }
}

// The work areas come from the call's own callbacks (and are all given back);
// the process-wide ones stay untouched, and the budget figure is what it takes.
TEST_F(PackMemory, PerCallAllocationUsesTheCallsCallbacksOnly) {
  SetPackMemoryCallbacks(nullptr, nullptr);
  const Bytes text = Text(70000, 5);
  PackOptions options;
  options.level = 9;
  options.allocate = DirtyAllocate;
  options.release = TrackedRelease;
  EXPECT_TRUE(PackWith(text, options) == Pack(text, 9));
  EXPECT_EQ(allocatedSizes.size(), 3u);
  EXPECT_TRUE(liveBlocks.empty());
  uint32_t total = 0;
  for (const uint32_t size : allocatedSizes) total += size;
  EXPECT_EQ(PackWorkAreaBytes(70000, 9), total);
  EXPECT_EQ(PackWorkAreaBytes(0, 9), 0u);

  allocatedSizes.clear();
  options.allocate = nullptr;  // the defaults, not the process-wide setting
  SetPackMemoryCallbacks(DirtyAllocate, TrackedRelease);
  EXPECT_TRUE(PackWith(text, options) == Pack(text, 9));
  EXPECT_EQ(allocatedSizes.size(), 3u);  // from the process-wide form's call only
  EXPECT_TRUE(liveBlocks.empty());
}

// ---- levels -------------------------------------------------------------------

// Walks a block's tokens (as the encoder writes them: no raw runs) and notes
// where each starts in the output and where offset-width tokens stand.
struct TokenScan {
  std::vector<uint32_t> tokenStarts;
  std::vector<std::pair<uint32_t, uint32_t>> offsetWidths;  // (output position, offsetBits)
};

TokenScan ScanTokens(const Bytes& block) {
  TokenScan scan;
  size_t bitPosition = 8 * PACKED_BLOCK_HEADER_SIZE;
  const auto bit = [&]() -> uint32_t {
    const size_t word =
        PACKED_BLOCK_HEADER_SIZE + 4 * ((bitPosition - 8 * PACKED_BLOCK_HEADER_SIZE) / 32);
    const uint32_t index = static_cast<uint32_t>((bitPosition - 8 * PACKED_BLOCK_HEADER_SIZE) % 32);
    ++bitPosition;
    const uint32_t value = block[word] | block[word + 1] << 8 | block[word + 2] << 16 |
                           static_cast<uint32_t>(block[word + 3]) << 24;
    return (value >> (31 - index)) & 1;
  };
  const auto bits = [&](uint32_t count) {
    uint32_t value = 0;
    for (uint32_t i = 0; i < count; ++i) value = (value << 1) | bit();
    return value;
  };
  const auto gamma = [&] {
    uint32_t value = 1;
    do value = (value << 1) | bit();
    while (bit() == 1);
    return value;
  };
  uint32_t out = 0;
  uint32_t width = 8;
  uint32_t offsetBits = 8;
  for (;;) {
    const uint32_t start = out;
    if (bit() == 1) {
      bits(width);
      out += 1;
    } else if (bit() == 1) {
      const uint32_t g = gamma();
      if (g == 2) {
        out += gamma();
      } else {
        const uint32_t distance = ((g - 3) << offsetBits) | bits(offsetBits);
        out += gamma() + (distance <= 127 ? 4 : distance < 639 ? 0 : distance < 14335 ? 1 : 2);
      }
    } else if (bit() == 1) {
      if (bits(4) != 0) {
        out += 1;
      } else {
        EXPECT_EQ(bit(), 0u) << "the encoder writes no raw runs";
        width = 7 + bit();
        if (width == 7) bits(8);
        continue;  // not a token of the input
      }
    } else {
      const uint32_t distance = bits(7);
      const uint32_t length = bits(2);
      if (distance != 0) {
        out += length + 2;
      } else if (length == 0) {
        break;
      } else {
        offsetBits = bits(length + 3);
        scan.offsetWidths.emplace_back(out, offsetBits);
        continue;
      }
    }
    scan.tokenStarts.push_back(start);
  }
  return scan;
}

// A window above 49152 bytes needs a ninth plain distance bit: one
// offset-width token before the first token that starts past 49152.
TEST(PackBlock, OffsetWidthTokenAtTheFirstTokenPast49152) {
  const Bytes input = Concat(Text(30000, 41), Concat(Binary(12000), Text(30000, 41)));
  for (const int32_t level : {6, 7, 8}) {
    const TokenScan scan = ScanTokens(Pack(input, level));
    if (level == 6) {
      EXPECT_TRUE(scan.offsetWidths.empty());
      continue;
    }
    ASSERT_EQ(scan.offsetWidths.size(), 1u) << level;
    const uint32_t at = scan.offsetWidths[0].first;
    EXPECT_EQ(scan.offsetWidths[0].second, 9u);
    EXPECT_GT(at, 0xC000u);
    const auto next = std::lower_bound(scan.tokenStarts.begin(), scan.tokenStarts.end(), at);
    ASSERT_NE(next, scan.tokenStarts.begin());
    EXPECT_LE(*(next - 1), 0xC000u) << "a token past 49152 came before it";
  }
}

TEST(PackBlock, LevelsOutsideZeroToEightPackLikeEight) {
  const Bytes input = Concat(Text(40000, 3), Concat(Binary(20000), Text(40000, 3)));
  const Bytes eight = Pack(input, 8);
  ASSERT_FALSE(eight.empty());
  for (const int32_t level : {9, 10, -1, -100, 1000})
    EXPECT_TRUE(Pack(input, level) == eight) << level;
  EXPECT_FALSE(Pack(input, 7) == eight);
  EXPECT_TRUE(Unpack(eight, static_cast<uint32_t>(input.size())) == input);
}

}  // namespace
}  // namespace quillmar
