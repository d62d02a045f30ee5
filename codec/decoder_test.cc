// The decoder against hand-assembled token streams, the reference decoder,
// damaged and truncated blocks, and guard bytes around the destination.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "codec/codec.h"
#include "codec/testing/bit_writer.h"
#include "codec/testing/reference_decoder.h"

namespace quillmar {
namespace {

using testing::BitWriter;
using testing::MakeBlock;
using testing::ReferenceUnpackBlock;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t GUARD = 0xCC;
constexpr size_t GUARD_BYTES = 32;

struct Decoded {
  uint32_t result = 0;
  Bytes output;  // the first |result| bytes of the destination
};

struct Streamed {
  uint32_t result = 0;
  bool reachedPast = false;
  Bytes output;  // every byte handed on
};

// Decodes |block| with the streamed form: its stream words given |runWords|
// at a time (the last run shorter, the bytes past the last whole word left
// out), into a window of |windowSize| bytes that keeps |reach|, with guard
// bytes after it.
Streamed DecodeStreamed(const Bytes& block, uint32_t reach, uint32_t windowSize,
                        uint32_t runWords) {
  struct Source {
    const Bytes* block;
    size_t at;  // the next word's offset
    uint32_t runWords;
    Bytes* output;
  };
  Streamed streamed;
  Source source{&block, PACKED_BLOCK_HEADER_SIZE, runWords, &streamed.output};
  UnpackStream stream;
  stream.header = block.data();
  stream.nextWords = [](void* context) {
    auto& s = *static_cast<Source*>(context);
    const size_t words = (s.block->size() - s.at) / 4;
    const auto count = static_cast<uint32_t>(words < s.runWords ? words : s.runWords);
    const UnpackWordRun run{s.block->data() + s.at, count};
    s.at += size_t{count} * 4;
    return run;
  };
  stream.write = [](void* context, const uint8_t* bytes, uint32_t length) {
    static_cast<Source*>(context)->output->insert(static_cast<Source*>(context)->output->end(),
                                                  bytes, bytes + length);
  };
  stream.context = &source;
  Bytes window(windowSize + GUARD_BYTES, GUARD);
  streamed.result =
      UnpackBlockStreamed(stream, window.data(), windowSize, reach, &streamed.reachedPast);
  for (size_t i = windowSize; i < window.size(); ++i) {
    if (window[i] != GUARD) {
      ADD_FAILURE() << "wrote past the window at " << i;
      break;
    }
  }
  return streamed;
}

// The streamed form with windows of a few sizes gives the bounded form's
// result and bytes, or stops at a copy from farther back than its reach.
void ExpectStreamedAgrees(const Bytes& block, uint32_t result, const Bytes& output) {
  if (block.size() < PACKED_BLOCK_HEADER_SIZE) return;
  const struct {
    uint32_t reach, windowSize, runWords;
  } windows[] = {{UNPACK_MIN_REACH, UNPACK_MIN_REACH + UNPACK_WINDOW_ROOM, 1},
                 {4096, 4096 + UNPACK_WINDOW_ROOM + 3, 7},
                 {1 << 20, 2 << 20, 1 << 16}};
  for (const auto& w : windows) {
    SCOPED_TRACE(w.reach);
    const Streamed streamed = DecodeStreamed(block, w.reach, w.windowSize, w.runWords);
    if (streamed.reachedPast) {
      EXPECT_EQ(streamed.result, 0u);
      continue;
    }
    EXPECT_EQ(streamed.result, result);
    if (result != 0 && streamed.result == result) {
      EXPECT_EQ(streamed.output, output);
    }
  }
}

// Decodes with the bounded form into a destination of |capacity| bytes that
// is followed by guard bytes, checks that nothing past min(unpackedSize,
// capacity) was written, and that the reference decoder gives the same
// result and bytes.
Decoded Decode(const Bytes& block, uint32_t capacity) {
  Bytes destination(capacity + GUARD_BYTES, GUARD);
  Decoded decoded;
  decoded.result =
      UnpackBlock(block.data(), static_cast<uint32_t>(block.size()), destination.data(), capacity);
  uint32_t unpackedSize = capacity;
  if (block.size() >= 6) std::memcpy(&unpackedSize, block.data() + 2, 4);
  const size_t limit = std::min<size_t>(unpackedSize, capacity);
  for (size_t i = limit; i < destination.size(); ++i) {
    if (destination[i] != GUARD) {
      ADD_FAILURE() << "wrote past the limit at " << i;
      break;
    }
  }
  decoded.output.assign(destination.begin(), destination.begin() + decoded.result);

  Bytes reference(capacity + 1);
  const uint32_t expected =
      ReferenceUnpackBlock(block, std::span<uint8_t>(reference.data(), capacity));
  EXPECT_EQ(decoded.result, expected) << "fast and reference decoders disagree";
  if (decoded.result == expected) {
    EXPECT_EQ(decoded.output, Bytes(reference.begin(), reference.begin() + expected));
  }
  if (unpackedSize <= capacity) ExpectStreamedAgrees(block, decoded.result, decoded.output);
  return decoded;
}

Decoded Decode(const Bytes& block) {
  uint32_t unpackedSize = 0;
  std::memcpy(&unpackedSize, block.data() + 2, 4);
  return Decode(block, unpackedSize);
}

// A sound block (checksum filled in) from a stream and the bytes it must give.
Bytes SoundBlock(const BitWriter& stream, const Bytes& expected) {
  return stream.Block(static_cast<uint32_t>(expected.size()),
                      BlockChecksum(expected.data(), static_cast<uint32_t>(expected.size())));
}

void ExpectDecodes(const BitWriter& stream, const Bytes& expected) {
  const Decoded decoded = Decode(SoundBlock(stream, expected));
  EXPECT_EQ(decoded.result, expected.size());
  EXPECT_EQ(decoded.output, expected);
}

// Bits given as text, in stream order ("0100").
BitWriter& AppendBitString(BitWriter& writer, const std::string& bits) {
  for (char c : bits) writer.Bits(c == '1' ? 1 : 0, 1);
  return writer;
}

// A gamma code of a value that may exceed 32 bits (only damaged streams
// carry those).
BitWriter& AppendGamma64(BitWriter& writer, uint64_t value) {
  int top = 63;
  while (((value >> top) & 1) == 0) --top;
  for (int i = top - 1; i >= 0; --i) writer.Bits((value >> i) & 1, 1).Bits(i > 0 ? 1 : 0, 1);
  return writer;
}

// Distinct-looking bytes so that a copy from the wrong distance shows.
Bytes Pattern(size_t length) {
  Bytes bytes(length);
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>((i * 7 + i / 251) % 253);
  return bytes;
}

// Pads |bytes| to whole raw-run chunks of 256 with a recognisable filler.
Bytes PadToChunks(Bytes bytes) {
  while (bytes.size() % 256 != 0) bytes.push_back(static_cast<uint8_t>(bytes.size()));
  return bytes;
}

// What a copy of |length| from |distance| appends, byte by byte.
void AppendCopy(Bytes& out, size_t distance, size_t length) {
  for (size_t i = 0; i < length; ++i) out.push_back(out[out.size() - distance]);
}

TEST(UnpackBlock, GammaCodesOfTheWorkedExamples) {
  // Each code is the length of a repeat match after one literal byte.
  const struct {
    const char* bits;
    uint32_t value;
  } codes[] = {{"00", 2},   {"10", 3},   {"0100", 4},  {"0110", 5},
               {"1100", 6}, {"1110", 7}, {"010100", 8}};
  for (const auto& code : codes) {
    BitWriter stream;
    stream.LiteralMode(8).Literal('a', 8).Bits(0b01, 2).Gamma(2);
    AppendBitString(stream, code.bits).End();
    ExpectDecodes(stream, Bytes(1 + code.value, 'a'));

    BitWriter viaWriter;
    viaWriter.Gamma(code.value);
    BitWriter fromText;
    AppendBitString(fromText, code.bits);
    EXPECT_EQ(viaWriter.Words(), fromText.Words()) << "test writer's gamma for " << code.value;
  }
}

TEST(UnpackBlock, LongGammaCodesAcrossWordsAndTableChunks) {
  // Lengths whose codes are 2 to 30 pairs long, starting at every bit phase
  // of a word, so they cross word boundaries and the 8-bit table chunks.
  for (uint32_t phase = 0; phase < 32; ++phase) {
    for (uint32_t length : {9u, 31u, 32u, 255u, 256u, 4095u, 65537u, 1u << 20}) {
      if (length > 65537u && phase % 8 != 1) continue;  // the longest codes at a few phases
      BitWriter stream;
      stream.LiteralMode(8);
      Bytes expected;
      for (uint32_t i = 0; i < phase; ++i) {
        stream.Literal('a', 8);
        expected.push_back('a');
      }
      if (phase == 0) {
        stream.ZeroByte();
        expected.push_back(0);
      }
      stream.RepeatMatch(length).End();
      AppendCopy(expected, 1, length);
      ExpectDecodes(stream, expected);
    }
  }
}

TEST(UnpackBlock, NearMatchOfDistanceOneRepeatsTheLastByte) {
  BitWriter stream;
  stream.LiteralMode(8).Literal('a', 8).NearMatch(1, 5).End();
  ExpectDecodes(stream, Bytes(6, 'a'));
}

TEST(UnpackBlock, RepeatMatchBeforeAnyMatchUsesDistanceOne) {
  BitWriter stream;
  stream.LiteralMode(8).Literal('x', 8).Literal('y', 8).RepeatMatch(3).End();
  ExpectDecodes(stream, Bytes{'x', 'y', 'y', 'y', 'y'});
}

TEST(UnpackBlock, ShortCopyAndRepeatKeepTheLastMatchDistance) {
  BitWriter stream;
  stream.LiteralMode(8);
  Bytes expected;
  for (char c : std::string("abcdef")) {
    stream.Literal(static_cast<uint8_t>(c), 8);
    expected.push_back(static_cast<uint8_t>(c));
  }
  stream.NearMatch(4, 2);  // lastDistance = 4
  AppendCopy(expected, 4, 2);
  stream.ShortCopy(7);  // one byte from 7 back; lastDistance stays 4
  AppendCopy(expected, 7, 1);
  stream.RepeatMatch(3);
  AppendCopy(expected, 4, 3);
  stream.RepeatMatch(2);  // a repeat does not change it either
  AppendCopy(expected, 4, 2);
  stream.End();
  ExpectDecodes(stream, expected);
}

TEST(UnpackBlock, ShortCopyReachesFourteenBack) {
  Bytes expected = Pattern(14);
  BitWriter stream;
  stream.LiteralMode(8);
  for (uint8_t b : expected) stream.Literal(b, 8);
  for (uint32_t distance = 1; distance <= 14; ++distance) {
    stream.ShortCopy(distance);
    AppendCopy(expected, distance, 1);
  }
  stream.End();
  ExpectDecodes(stream, expected);
}

TEST(UnpackBlock, FarMatchLengthAdjustmentAtEachThreshold) {
  // Gamma length 2 copies 2 + the adjustment for the distance.
  const struct {
    uint32_t distance;
    size_t copied;
  } cases[] = {{1, 6},     {127, 6},   {128, 2},   {638, 2},   {639, 3},
               {14334, 3}, {14335, 4}, {65535, 4}, {65536, 5}, {300000, 5}};
  for (const auto& c : cases) {
    Bytes expected = PadToChunks(Pattern(c.distance));
    BitWriter stream;
    stream.LiteralMode(8).RawRun(expected).FarMatch(c.distance, 2, 8).End();
    AppendCopy(expected, c.distance, c.copied);
    SCOPED_TRACE(c.distance);
    ExpectDecodes(stream, expected);
  }
}

TEST(UnpackBlock, FarMatchFieldsAreGammaHighPartThenPlainLowBits) {
  // Distance 300 with 8 offset bits: gamma 4 ("0100"), then 44 in 8 bits.
  Bytes expected = PadToChunks(Pattern(300));
  BitWriter stream;
  stream.LiteralMode(8).RawRun(expected).Bits(0b01, 2);
  AppendBitString(stream,
                  "0100"
                  "00101100"
                  "10")
      .End();  // gamma length 3
  AppendCopy(expected, 300, 3);
  ExpectDecodes(stream, expected);
}

TEST(UnpackBlock, OffsetWidthTokenOfEachFieldLength) {
  // l = 1 carries 4 bits, l = 2 five, l = 3 six; the far match that follows
  // splits its distance at the new width.
  const struct {
    uint32_t lengthField;
    uint32_t offsetBits;
  } cases[] = {{1, 1}, {1, 4}, {1, 15}, {2, 9}, {2, 31}, {3, 5}, {3, 31}};
  for (const auto& c : cases) {
    Bytes expected = PadToChunks(Pattern(1100));
    BitWriter stream;
    stream.LiteralMode(8).RawRun(expected).OffsetWidth(c.lengthField, c.offsetBits);
    stream.FarMatch(1027, 5, c.offsetBits).FarMatch(700, 2, c.offsetBits).End();
    AppendCopy(expected, 1027, 6);
    AppendCopy(expected, 700, 3);
    SCOPED_TRACE(c.offsetBits);
    ExpectDecodes(stream, expected);
  }
}

TEST(UnpackBlock, RawRunOfTwoChunksIgnoresTheLiteralMode) {
  Bytes raw = Pattern(512);
  raw[0] = 0xFF;
  raw[300] = 0x00;
  BitWriter stream;
  // 7-bit mode with base 0x20 before and after: raw bytes are plain 8 bits.
  stream.LiteralMode(7, 0x20).Literal(0x01, 7).RawRun(raw).Literal(0x02, 7).End();
  Bytes expected = raw;
  expected.insert(expected.begin(), 0x21);
  expected.push_back(0x22);
  ExpectDecodes(stream, expected);
}

TEST(UnpackBlock, SevenBitLiteralsAddTheBaseModulo256) {
  BitWriter stream;
  stream.LiteralMode(7, 0x20).Literal(0x5E, 7).LiteralMode(7, 0xF0).Literal(0x20, 7);
  stream.Literal(0x7F, 7).LiteralMode(8).Literal(0xFF, 8).ZeroByte().End();
  ExpectDecodes(stream, Bytes{0x7E, 0x10, 0x6F, 0xFF, 0x00});
}

TEST(UnpackBlock, CopiesOfEveryShortDistanceAndLength) {
  // Covers the byte loop, the fill and the 8-byte chunks, with and without
  // room to run over the match's end.
  for (uint32_t distance = 1; distance <= 20; ++distance) {
    for (uint32_t length : {2u, 3u, 7u, 8u, 9u, 15u, 16u, 17u, 64u, 100u}) {
      Bytes expected = Pattern(distance);
      BitWriter stream;
      stream.LiteralMode(8);
      for (uint8_t b : expected) stream.Literal(b, 8);
      stream.FarMatch(distance, length, 8);  // far form: any length from 2
      AppendCopy(expected, distance, length + 4);
      stream.End();
      SCOPED_TRACE(distance * 1000 + length);
      ExpectDecodes(stream, expected);
      // The same block in a destination with spare room after unpackedSize.
      Bytes block = SoundBlock(stream, expected);
      EXPECT_EQ(Decode(block, static_cast<uint32_t>(expected.size() + 16)).result, expected.size());
    }
  }
}

TEST(UnpackBlock, EndTokenInTheLastWordNeedsNoPadding) {
  // Literal mode (9) + literal (9) + 2 zero bytes (14) = 32 bits, so the
  // end token fills the second word's first 12 bits, and 20 filler bits
  // follow that are never read.
  BitWriter exact;
  exact.LiteralMode(8).Literal('q', 8).ZeroByte().ZeroByte().End();
  ASSERT_EQ(exact.bitCount(), 44u);
  const Bytes expected = {'q', 0, 0};
  const Bytes block = SoundBlock(exact, expected);
  ASSERT_EQ(block.size(), 18u);
  EXPECT_EQ(Decode(block).result, 3u);

  // An end token that ends exactly on a word boundary, with nothing after.
  BitWriter flush;
  flush.LiteralMode(8).Literal('q', 8).Literal('r', 8).ZeroByte().ZeroByte().ZeroByte();
  flush.Literal('s', 8).Literal('t', 8).Literal('u', 8).Literal('v', 8).End();
  ASSERT_EQ(flush.bitCount(), 96u);  // 9 + 2 x 9 + 3 x 7 + 4 x 9 + 12
  const Bytes flushExpected = {'q', 'r', 0, 0, 0, 's', 't', 'u', 'v'};
  const Bytes flushBlock = SoundBlock(flush, flushExpected);
  ASSERT_EQ(flushBlock.size(), 10u + flush.bitCount() / 8);
  EXPECT_EQ(Decode(flushBlock).result, flushExpected.size());

  // The two-argument form fetches exactly the block's words too: the block
  // sits in a heap buffer of its exact size, so a read past it shows up
  // under the address sanitizer.
  auto exactCopy = std::make_unique<uint8_t[]>(flushBlock.size());
  std::memcpy(exactCopy.get(), flushBlock.data(), flushBlock.size());
  Bytes destination(flushExpected.size());
  EXPECT_EQ(UnpackBlock(exactCopy.get(), destination.data()), flushExpected.size());
  EXPECT_EQ(destination, flushExpected);
}

TEST(UnpackBlock, TrailingBytesAfterTheBlockAreIgnored) {
  BitWriter stream;
  stream.LiteralMode(8).Literal('z', 8).End();
  Bytes block = SoundBlock(stream, Bytes{'z'});
  block.insert(block.end(), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  EXPECT_EQ(Decode(block).result, 1u);
}

// A stream rich in every token kind, for the truncation and flipping sweeps.
BitWriter RichStream(Bytes& expected) {
  BitWriter stream;
  expected = PadToChunks(Pattern(700));
  stream.LiteralMode(8).RawRun(expected);
  stream.Literal('A', 8).ZeroByte().ShortCopy(3).NearMatch(5, 4).RepeatMatch(9);
  expected.push_back('A');
  expected.push_back(0);
  AppendCopy(expected, 3, 1);
  AppendCopy(expected, 5, 4);
  AppendCopy(expected, 5, 9);
  stream.FarMatch(650, 3, 8).OffsetWidth(2, 9).FarMatch(700, 6, 9).LiteralMode(7, 0x40);
  AppendCopy(expected, 650, 4);
  AppendCopy(expected, 700, 7);
  stream.Literal(0x21, 7).Literal(0x7F, 7).End();
  expected.push_back(0x61);
  expected.push_back(0xBF);
  return stream;
}

TEST(UnpackBlock, TruncatedAtEveryLengthIsDamaged) {
  Bytes expected;
  const BitWriter stream = RichStream(expected);
  for (uint32_t checksum :
       {BlockChecksum(expected.data(), static_cast<uint32_t>(expected.size())), 0u}) {
    const Bytes block = stream.Block(static_cast<uint32_t>(expected.size()), checksum);
    ASSERT_EQ(Decode(block).result, expected.size());
    for (size_t cut = 0; cut < block.size(); ++cut) {
      const Bytes truncated(block.begin(), block.begin() + cut);
      Bytes destination(expected.size() + GUARD_BYTES, GUARD);
      EXPECT_EQ(UnpackBlock(truncated.data(), static_cast<uint32_t>(cut), destination.data(),
                            static_cast<uint32_t>(expected.size())),
                0u)
          << "cut at " << cut;
      for (size_t i = expected.size(); i < destination.size(); ++i)
        ASSERT_EQ(destination[i], GUARD);
    }
  }
}

TEST(UnpackBlock, EveryFlippedBitAgreesWithTheReference) {
  Bytes expected;
  const BitWriter stream = RichStream(expected);
  for (uint32_t checksum :
       {BlockChecksum(expected.data(), static_cast<uint32_t>(expected.size())), 0u}) {
    const Bytes block = stream.Block(static_cast<uint32_t>(expected.size()), checksum);
    for (size_t bit = 10 * 8; bit < block.size() * 8; ++bit) {
      Bytes flipped = block;
      flipped[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
      Decode(flipped, static_cast<uint32_t>(expected.size() + 8));
    }
  }
}

TEST(UnpackBlock, DamagedStreamsGiveZero) {
  const struct {
    const char* what;
    BitWriter stream;
    uint32_t unpackedSize;
  } cases[] = {
      {"coded literal before any literal mode", BitWriter().Literal('a', 8).End(), 1},
      {"literal past unpackedSize",
       BitWriter().LiteralMode(8).Literal('a', 8).Literal('b', 8).End(), 1},
      {"zero byte past unpackedSize", BitWriter().ZeroByte().ZeroByte().End(), 1},
      {"short copy past unpackedSize", BitWriter().ZeroByte().ShortCopy(1).End(), 1},
      {"near match past unpackedSize", BitWriter().ZeroByte().NearMatch(1, 5).End(), 5},
      {"repeat match past unpackedSize", BitWriter().ZeroByte().RepeatMatch(5).End(), 5},
      {"far match past unpackedSize", BitWriter().ZeroByte().FarMatch(1, 2, 8).End(), 6},
      {"raw run past unpackedSize", BitWriter().RawRun(Bytes(256, 1)).End(), 255},
      {"short copy before any output", BitWriter().ShortCopy(1).End(), 1},
      {"short copy farther than the output", BitWriter().ZeroByte().ShortCopy(2).End(), 2},
      {"near match before any output", BitWriter().NearMatch(1, 2).End(), 2},
      {"near match farther than the output", BitWriter().ZeroByte().NearMatch(2, 2).End(), 3},
      {"repeat match before any output", BitWriter().RepeatMatch(2).End(), 2},
      {"far match of distance 0", BitWriter().ZeroByte().FarMatch(0, 2, 8).End(), 7},
      {"far match farther than the output", BitWriter().ZeroByte().FarMatch(2, 2, 8).End(), 7},
      {"offset width 0", BitWriter().ZeroByte().OffsetWidth(1, 0).End(), 1},
      {"offset width 32", BitWriter().ZeroByte().OffsetWidth(3, 32).End(), 1},
      {"offset width 63", BitWriter().ZeroByte().OffsetWidth(3, 63).End(), 1},
      // 32 bits of tokens and no end token: the words run out.
      {"no end token", BitWriter().LiteralMode(8).Literal('a', 8).ZeroByte().ZeroByte(), 3},
      {"empty stream", BitWriter(), 0},
      // A gamma value of 2^32 + 5 would wrap to 5 and copy "validly".
      {"gamma length above 32 bits",
       AppendGamma64(BitWriter().LiteralMode(8).Literal('a', 8).Bits(0b01, 2).Gamma(2),
                     (uint64_t{1} << 32) + 5)
           .End(),
       6},
      // Far match high part that only fits after wrapping: g - 3 = 2^24 with
      // 8 offset bits is distance 2^32, which would wrap to 0 + low.
      {"far distance above 32 bits",
       BitWriter().ZeroByte().Bits(0b01, 2).Gamma((1u << 24) + 3).Bits(1, 8).Gamma(2).End(), 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Decode(c.stream.Block(c.unpackedSize, 0), c.unpackedSize + 8).result, 0u);
  }
}

TEST(UnpackBlock, HeaderAndArgumentChecks) {
  BitWriter stream;
  stream.LiteralMode(8).Literal('a', 8).Literal('b', 8).Literal('c', 8).Literal('d', 8).End();
  const Bytes abcd = {'a', 'b', 'c', 'd'};
  const Bytes block = SoundBlock(stream, abcd);
  Bytes destination(16, GUARD);
  const auto size = static_cast<uint32_t>(block.size());

  EXPECT_EQ(UnpackBlock(block.data(), size, destination.data(), 4), 4u);
  EXPECT_EQ(UnpackBlock(block.data(), size, destination.data(), 3), 0u)
      << "unpackedSize above capacity";
  EXPECT_EQ(UnpackBlock(nullptr, size, destination.data(), 4), 0u);
  EXPECT_EQ(UnpackBlock(block.data(), size, nullptr, 4), 0u);
  EXPECT_EQ(UnpackBlock(nullptr, destination.data()), 0u);
  EXPECT_EQ(UnpackBlock(block.data(), nullptr), 0u);
  EXPECT_EQ(UnpackBlock(block.data(), 9, destination.data(), 4), 0u) << "shorter than a header";

  for (size_t at : {0, 1}) {
    Bytes wrongMagic = block;
    wrongMagic[at] ^= 0x20;  // "jC", "Jc"
    Bytes untouched(16, GUARD);
    EXPECT_EQ(UnpackBlock(wrongMagic.data(), size, untouched.data(), 4), 0u);
    EXPECT_EQ(UnpackBlock(wrongMagic.data(), untouched.data()), 0u);
    EXPECT_EQ(untouched, Bytes(16, GUARD)) << "a wrong magic writes nothing";
  }
}

TEST(UnpackBlock, ChecksumRules) {
  BitWriter abcStream;
  abcStream.LiteralMode(8).Literal('a', 8).Literal('b', 8).Literal('c', 8).End();
  // Three bytes: the checksum is 0 and nothing is verified.
  EXPECT_EQ(BlockChecksum("abc", 3), 0u);
  EXPECT_EQ(Decode(abcStream.Block(3, 0)).result, 3u);
  // A nonzero stored checksum on fewer than 4 bytes can never match.
  EXPECT_EQ(Decode(abcStream.Block(3, 1)).result, 0u);

  BitWriter abcd;
  abcd.LiteralMode(8).Literal('a', 8).Literal('b', 8).Literal('c', 8).Literal('d', 8).End();
  EXPECT_EQ(Decode(abcd.Block(4, 0xACA5A6A2u)).result, 4u);
  EXPECT_EQ(Decode(abcd.Block(4, 0xACA5A6A3u)).result, 0u) << "mismatch";
  EXPECT_EQ(Decode(abcd.Block(4, 0)).result, 4u) << "0 switches the check off";

  // A stream that ends early: with the check off the result is the smaller
  // count; with a checksum it fails, since the checksum covers unpackedSize.
  EXPECT_EQ(Decode(abcd.Block(9, 0)).result, 4u);
  EXPECT_EQ(Decode(abcd.Block(9, 0xACA5A6A2u)).result, 0u);
}

// The decoder checks the checksum a few kilobytes behind its output while it
// decodes: every word must count once, whatever the token that wrote it (a
// match copies in wide chunks that run past its end), on both sides of
// where the check catches up, and in the overlapping last word.
TEST(UnpackBlock, ChecksumOfLongBlocksCoversEveryByte) {
  for (const uint32_t length : {4095u, 4096u, 4099u, 12288u, 20001u}) {
    // Literals, then far matches of 40 bytes from 200 back, each copied 16
    // bytes at a time and so running over its end into bytes that the
    // literal after it changes; ended with literals.
    BitWriter stream;
    stream.LiteralMode(8);
    Bytes expected;
    while (expected.size() < 200) {
      expected.push_back(static_cast<uint8_t>(expected.size() * 37 + 11));
      stream.Literal(expected.back(), 8);
    }
    while (expected.size() + 41 <= length) {
      stream.FarMatch(200, 40, 8);
      AppendCopy(expected, 200, 40);
      expected.push_back(static_cast<uint8_t>(expected.size() * 13 + 1));
      stream.Literal(expected.back(), 8);
    }
    while (expected.size() < length) {
      expected.push_back(static_cast<uint8_t>(expected.size() ^ 0x5A));
      stream.Literal(expected.back(), 8);
    }
    stream.End();
    ExpectDecodes(stream, expected);
    for (const uint32_t changed : {0u, 4093u, 4094u, 4096u, length / 2, length - 2, length - 1}) {
      if (changed >= length) continue;
      Bytes other = expected;
      other[changed] ^= 0x10;
      const uint32_t otherChecksum = BlockChecksum(other.data(), length);
      EXPECT_EQ(Decode(stream.Block(length, otherChecksum)).result, 0u)
          << "length " << length << ", byte " << changed;
    }
  }
}

// Random streams of valid-looking tokens with occasional damage; the fast
// decoder and the reference must agree on every one.
TEST(UnpackBlock, RandomTokenStreamsAgreeWithTheReference) {
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t bound) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % bound;
  };
  for (int round = 0; round < 400; ++round) {
    BitWriter stream;
    uint64_t count = 0;
    uint32_t offsetBits = 8;
    stream.LiteralMode(8);
    const int tokens = 1 + static_cast<int>(next(200));
    for (int t = 0; t < tokens; ++t) {
      const uint32_t maxDistance = static_cast<uint32_t>(count == 0 ? 1 : count);
      switch (next(count == 0 ? 3 : 9)) {
        case 0:
          stream.Literal(next(256), 8);
          ++count;
          break;
        case 1:
          stream.ZeroByte();
          ++count;
          break;
        case 2:
          stream.RawRun(Pattern(256 * (1 + next(2))));
          count += 256;
          break;
        case 3:
          stream.NearMatch(1 + next(std::min(maxDistance, 127u)), 2 + next(4));
          count += 3;
          break;
        case 4:
          stream.RepeatMatch(2 + next(300));
          count += 100;
          break;
        case 5:
          stream.ShortCopy(1 + next(std::min(maxDistance, 14u)));
          ++count;
          break;
        case 6: {
          const uint32_t distance = 1 + next(maxDistance);
          stream.FarMatch(distance, 2 + next(40), offsetBits);
          count += 20;
          break;
        }
        case 7: {
          const uint32_t width = 7 + next(2);
          stream.LiteralMode(width, next(256));
          if (width == 7) {
            // A run of narrow literals, then back to the wide mode.
            for (uint32_t n = 1 + next(6); n > 0; --n, ++count) stream.Literal(next(128), 7);
            stream.LiteralMode(8);
          }
          break;
        }
        default:
          offsetBits = 1 + next(12);
          stream.OffsetWidth(offsetBits < 16 ? 1 : 2, offsetBits);
          break;
      }
    }
    if (next(4) != 0) stream.End();
    Bytes block = stream.Block(static_cast<uint32_t>(next(2) ? count * 2 + 64 : count), 0);
    if (next(3) == 0) block[10 + next(static_cast<uint32_t>(block.size() - 10))] ^= 1u << next(8);
    uint32_t unpackedSize = 0;
    std::memcpy(&unpackedSize, block.data() + 2, 4);
    Decode(block, unpackedSize);
  }
}

// The form that reports its progress gives the plain form's result for
// sound and damaged blocks, with the checksum on or off, and its reports
// only grow and never pass what it has written.
TEST(UnpackBlockWith, ReportsHowFarTheOutputIsFinal) {
  Bytes data(300000);
  for (size_t i = 0; i < data.size(); ++i) {
    data[i] = static_cast<uint8_t>("packed block "[i % 13] + (i / 5000) % 7);
  }
  Bytes packed(data.size() + 8);
  const uint32_t packedLength =
      PackBlock(data.data(), packed.data(), static_cast<uint32_t>(data.size()), 4);
  ASSERT_NE(packedLength, 0u);
  packed.resize(packedLength);
  Bytes unchecked = packed;
  // A stored checksum of 0 turns verification off. (at(): gcc 12 cannot see
  // that the assertion above keeps the block longer than its header.)
  for (size_t i = 6; i < 10; ++i) unchecked.at(i) = 0;
  Bytes damaged = packed;
  damaged[damaged.size() / 2] ^= 0x10;
  for (const Bytes* block : {&packed, &unchecked, &damaged}) {
    struct Reports {
      std::vector<uint32_t> produced;
    } reports;
    Bytes plainOut(data.size()), out(data.size());
    const uint32_t plain = UnpackBlock(block->data(), static_cast<uint32_t>(block->size()),
                                       plainOut.data(), static_cast<uint32_t>(data.size()));
    const uint32_t result = UnpackBlockWith(
        block->data(), static_cast<uint32_t>(block->size()), out.data(),
        static_cast<uint32_t>(data.size()),
        [](void* context, uint32_t produced) {
          static_cast<Reports*>(context)->produced.push_back(produced);
        },
        &reports);
    EXPECT_EQ(result, plain);
    if (block != &damaged) {
      EXPECT_EQ(out, data);
      ASSERT_GT(reports.produced.size(), 10u);
      EXPECT_TRUE(std::is_sorted(reports.produced.begin(), reports.produced.end()));
      EXPECT_LE(reports.produced.back(), data.size());
    }
  }
}

TEST(UnpackBlock, RandomBytesAgreeWithTheReference) {
  uint32_t seed = 777;
  for (int round = 0; round < 2000; ++round) {
    Bytes block(10 + round % 97);
    for (auto& b : block) {
      seed = seed * 1664525u + 1013904223u;
      b = static_cast<uint8_t>(seed >> 24);
    }
    block[0] = 'J';
    block[1] = 'C';
    const uint32_t unpackedSize = 1 + round % 700;
    std::memcpy(&block[2], &unpackedSize, 4);
    if (round % 2) std::memset(&block[6], 0, 4);
    Decode(block, unpackedSize);
  }
}

// A copy from farther back than the window stops the windowed form, which
// says so; every byte it reported final up to then is the block's own. With
// a window that covers the copy it gives UnpackBlockWith's result, and a
// damaged block is not taken for one that reached too far.
TEST(UnpackBlockWithin, StopsAtACopyPastTheWindow) {
  constexpr uint32_t DISTANCE = 300000;
  Bytes expected = PadToChunks(Pattern(DISTANCE));
  BitWriter stream;
  stream.LiteralMode(8).RawRun(expected).FarMatch(DISTANCE, 40, 8).End();
  AppendCopy(expected, DISTANCE, 40 + 3);  // the far-match length adjustment
  const Bytes block = SoundBlock(stream, expected);
  Bytes damaged = block;
  damaged.resize(PACKED_BLOCK_HEADER_SIZE + 8);  // the stream ends inside the raw run

  struct Reports {
    uint32_t last = 0;
  };
  const auto report = [](void* context, uint32_t produced) {
    static_cast<Reports*>(context)->last = produced;
  };
  const struct {
    const Bytes* block;
    uint32_t reach;
    uint32_t result;
    bool reachedPast;
  } cases[] = {
      {&block, 65536, 0, true},
      {&block, DISTANCE, static_cast<uint32_t>(expected.size()), false},
      {&damaged, 65536, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reach);
    Bytes out(expected.size());
    Reports reports;
    bool reachedPast = !c.reachedPast;
    const uint32_t result = UnpackBlockWithin(
        c.block->data(), static_cast<uint32_t>(c.block->size()), out.data(),
        static_cast<uint32_t>(out.size()), c.reach, report, &reports, &reachedPast);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(reachedPast, c.reachedPast);
    if (c.block == &block) {
      ASSERT_GT(reports.last, 0u);
      EXPECT_TRUE(std::equal(out.begin(), out.begin() + reports.last, expected.begin()));
    }
  }
}

// Real packed data through small windows: long copies (a run of one byte
// packs into matches far longer than the window) are made a window at a
// time, and the output is handed on whole and in order. A block whose words
// run out early is damaged; a copy past the reach stops it; windows too
// small for the decoder are refused.
TEST(UnpackBlockStreamed, SlidesThroughLongCopiesAndStopsWhereItMust) {
  Bytes data(700000);
  for (size_t i = 0; i < data.size(); ++i) {
    data[i] = i > 200000 && i < 500000 ? 0 : static_cast<uint8_t>("streamed "[i % 9] + i / 9000);
  }
  Bytes packed(data.size() + 8);
  const uint32_t packedLength =
      PackBlock(data.data(), packed.data(), static_cast<uint32_t>(data.size()), 4);
  ASSERT_NE(packedLength, 0u);
  packed.resize(packedLength);
  for (const uint32_t runWords : {1u, 1000u, 1u << 20}) {
    const Streamed streamed = DecodeStreamed(packed, 65536, 65536 + 4096, runWords);
    EXPECT_EQ(streamed.result, data.size());
    EXPECT_FALSE(streamed.reachedPast);
    EXPECT_EQ(streamed.output, data);
  }
  Bytes truncated = packed;
  truncated.resize(packed.size() / 2);
  EXPECT_EQ(DecodeStreamed(truncated, 65536, 65536 + 4096, 100).result, 0u);

  constexpr uint32_t DISTANCE = 300000;
  Bytes expected = PadToChunks(Pattern(DISTANCE));
  BitWriter stream;
  stream.LiteralMode(8).RawRun(expected).FarMatch(DISTANCE, 40, 8).End();
  AppendCopy(expected, DISTANCE, 40 + 3);
  const Bytes far = SoundBlock(stream, expected);
  const Streamed stopped = DecodeStreamed(far, 65536, 65536 + 4096, 64);
  EXPECT_EQ(stopped.result, 0u);
  EXPECT_TRUE(stopped.reachedPast);
  EXPECT_EQ(DecodeStreamed(far, DISTANCE, DISTANCE + 4096, 64).output, expected);

  for (const auto& [reach, windowSize] :
       {std::pair{UNPACK_MIN_REACH - 1, UNPACK_MIN_REACH + UNPACK_WINDOW_ROOM},
        std::pair{UNPACK_MIN_REACH, UNPACK_MIN_REACH + UNPACK_WINDOW_ROOM - 1}}) {
    EXPECT_EQ(DecodeStreamed(packed, reach, windowSize, 100).result, 0u);
  }
}

}  // namespace
}  // namespace quillmar
