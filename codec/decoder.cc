// UnpackBlock: expands one packed block.
//
// Why it is fast:
//  - the bit reader keeps up to 63 bits left-aligned in a 64-bit buffer and
//    adds a whole word at a time; the bounded form tops it up before every
//    token without a branch on its fill, so the common tokens find their
//    bits without a refill test;
//  - every token then starts from a 12-bit peek (the end token's size, so a
//    sound stream always has those bits), which decides a literal, a near
//    match and the short codes and holds the first gamma chunk of a match;
//  - literals, the commonest token, are decoded in runs by a loop of their
//    own for each width, with constant shifts and a refill every second one;
//  - gamma codes are decoded 4 data bits at a time through a table;
//  - matches are copied 16 or 8 bytes at a time when the distance allows,
//    a distance of 1 is a fill, the far-match adjustment has no branch, and
//    each token's bounds are checked once;
//  - the checksum runs a few kilobytes behind the output, over bytes still in
//    cache, instead of a second pass over a block too large for it.
//
// Why it is safe on hostile input: every field read is bounded by the
// stream's words, every token's whole length is checked against the output
// limit before it writes, and every distance against the bytes written so
// far. Values that would need more than 32 bits (a gamma code, a far match's
// distance, a length plus its adjustment) can only come from a damaged
// stream and are rejected, never wrapped.
#include <cstring>

#include "codec/bit_reader.h"
#include "codec/block_checksum.h"
#include "codec/block_format.h"
#include "codec/codec.h"

namespace quillmar {
namespace {

using namespace block_format;

// One table entry decodes up to four (bit, continuation) pairs of an
// interleaved gamma code, in one byte (a table a third the size of one of
// three fields, for the same speed): the data bits (bits 0 to 3), how many
// pairs were used (4 to 6), and whether a continuation bit of 0 ended the
// code (7).
struct GammaChunk {
  uint8_t packed;

  uint32_t data() const { return packed & 0x0Fu; }
  uint32_t pairs() const { return (packed >> 4) & 0x07u; }
  bool done() const { return (packed & 0x80u) != 0; }
};

struct GammaTable {
  GammaChunk entries[256];
};

constexpr GammaTable MakeGammaTable() {
  GammaTable table{};
  for (uint32_t bits = 0; bits < 256; ++bits) {
    uint32_t data = 0;
    uint32_t pairs = 0;
    bool done = false;
    for (uint32_t pair = 0; pair < 4 && !done; ++pair) {
      const uint32_t bit = (bits >> (7 - 2 * pair)) & 1;
      const uint32_t more = (bits >> (6 - 2 * pair)) & 1;
      data = (data << 1) | bit;
      pairs = pair + 1;
      done = more == 0;
    }
    table.entries[bits].packed = static_cast<uint8_t>(data | (pairs << 4) | (done ? 0x80u : 0u));
  }
  return table;
}

constexpr GammaTable GAMMA_TABLE = MakeGammaTable();

// Reads one interleaved gamma code. False when the stream runs out or the
// value does not fit 32 bits.
[[nodiscard]] [[gnu::always_inline]] inline bool ReadGamma(BitReader& reader, uint32_t& value) {
  uint32_t v = 1;
  for (;;) {
    GammaChunk chunk = GAMMA_TABLE.entries[reader.Peek(8)];
    // Bits past the available ones peek as 0; only when the chunk reaches
    // into them is the next word needed (and then it decides the chunk).
    if (2u * chunk.pairs() > reader.available()) {
      if (!reader.Ensure(2u * chunk.pairs())) return false;
      chunk = GAMMA_TABLE.entries[reader.Peek(8)];
    }
    const uint32_t pairs = chunk.pairs();
    reader.Skip(2u * pairs);
    // A value past 32 bits would shift a set bit out (pairs is 1 to 4); the
    // test keeps the value in one register in 32-bit code.
    if (v >> (32 - pairs)) return false;
    v = (v << pairs) | chunk.data();
    if (chunk.done()) break;
  }
  value = v;
  return true;
}

// Copies |length| bytes from |distance| bytes back, oldest first, so that a
// distance shorter than the length repeats the last |distance| bytes. The
// caller has checked 1 <= distance <= position and length <= room, where
// room is the space left up to the output limit.
inline void CopyMatch(uint8_t* out, uint32_t position, uint32_t distance, uint32_t length,
                      uint32_t room) {
  uint8_t* dst = out + position;
  const uint8_t* src = dst - distance;
  // Each chunk reads only bytes written before it. With spare room after the
  // match, the last chunk may run over its end, into space that later tokens
  // overwrite (never past the output limit).
  if (distance >= 16 && room - length >= 16) {
    uint32_t done = 0;
    do {
      std::memcpy(dst + done, src + done, 16);
      done += 16;
    } while (done < length);
    return;
  }
  if (distance >= 8) {
    if (room - length >= 8) {
      for (uint32_t done = 0; done < length; done += 8) std::memcpy(dst + done, src + done, 8);
      return;
    }
    uint32_t done = 0;
    for (; length - done >= 8; done += 8) std::memcpy(dst + done, src + done, 8);
    for (; done < length; ++done) dst[done] = src[done];
    return;
  }
  if (distance == 1) {
    std::memset(dst, *src, length);
    return;
  }
  for (uint32_t i = 0; i < length; ++i) dst[i] = src[i];
}

// Decodes a run of coded literals of |kWidth| bits, starting with the one
// whose 12-bit head is |head|, and leaves |head| at the first token after
// the run. Runs are decoded apart from the other tokens so that a run's end
// is predicted on its own, with the width fixed so every shift is constant;
// a topped-up buffer holds two literals and the next head, so the refill
// comes every second literal. Always inlined: the compiler would keep it
// apart once two forms of the stream decoder call it, a call per run in the
// hot loop and a larger launcher.
template <bool kReadAhead, uint32_t kWidth>
[[nodiscard]] [[gnu::always_inline]] inline bool LiteralRun(BitReader& reader, uint8_t* out,
                                                            uint32_t& position, uint32_t limit,
                                                            uint32_t base, uint32_t& head) {
  constexpr uint32_t BITS = 1 + kWidth;
  constexpr uint32_t MASK = (1u << kWidth) - 1;
  do {
    if (position >= limit) return false;
    out[position++] = static_cast<uint8_t>(((head >> (11 - kWidth)) & MASK) + base);
    reader.Skip(BITS);
    if (!reader.Ensure(END_TOKEN_BITS)) return false;
    head = reader.Peek(12);
    if (!(head & 0x800)) break;
    if (position >= limit) return false;
    out[position++] = static_cast<uint8_t>(((head >> (11 - kWidth)) & MASK) + base);
    reader.Skip(BITS);
    if constexpr (kReadAhead) reader.Refill();
    if (!reader.Ensure(END_TOKEN_BITS)) return false;
    head = reader.Peek(12);
  } while (head & 0x800);
  return true;
}

// The checksum trails the output by at least this many bytes before it mixes
// them: small enough that they are still in the first-level cache, large
// enough that the test for it costs next to nothing per token.
constexpr uint32_t CHECKSUM_STRIDE = 4096;

// Decodes the token stream of |wordCount| words (and those of |runs|) into
// |out|, writing at most |limit| bytes. Returns false for a damaged stream;
// on success |produced| is the output count at the end token. With
// |kReadAhead| the reader may fetch words before their bits are needed,
// which is only sound when all |wordCount| words are known to lie inside
// the block. With a |checksum| the output's words are mixed into it as the
// output grows (bytes below the output count are final: copies may run over
// their end, never below it). A checksum that is a sliding window (Slide)
// makes room when |out| is full: the output count and |limit| are then
// counted from the window's start, and Total() gives the bytes decoded.
template <bool kReadAhead, class Checksum>
[[nodiscard]] bool DecodeStream(const uint8_t* stream, uint32_t wordCount,
                                const WordRunSource* runs, uint8_t* out, uint32_t limit,
                                uint32_t& produced, Checksum* checksum) {
  constexpr bool kSliding = requires {
    checksum->Slide(out, limit);
  };
  BitReader reader(stream, wordCount, runs);
  uint32_t position = 0;
  uint32_t lastDistance = INITIAL_LAST_DISTANCE;
  uint32_t offsetBits = INITIAL_OFFSET_BITS;
  uint32_t literalWidth = 0;  // 0: no literal-mode token yet
  uint32_t literalBase = 0;

  // The bytes decoded so far, of which the window holds the last |position|.
  const auto total = [&]() __attribute__((always_inline)) {
    if constexpr (kSliding) {
      return checksum->Total(position);
    } else {
      return position;
    }
  };
  // Makes room behind |position| by sliding the window; false when it
  // cannot (no window, or it already reaches the block's end).
  const auto slide = [&]() __attribute__((always_inline)) {
    if constexpr (kSliding) {
      const uint32_t shift = checksum->Slide(out, position);
      if (shift == 0) return false;
      position -= shift;
      limit = checksum->Limit();
      return true;
    } else {
      return false;
    }
  };

  for (;;) {
    if (checksum != nullptr && position - checksum->mixed() >= CHECKSUM_STRIDE) {
      checksum->MixUpTo(out, position);
    }
    if constexpr (kReadAhead) reader.Refill();
    if (!reader.Ensure(END_TOKEN_BITS)) return false;
    uint32_t head = reader.Peek(12);

    // 1: coded literals, a run of them at a time (see LiteralRun).
    if (head & 0x800) {
      bool ok;
      if (literalWidth == WIDE_LITERAL_WIDTH) {
        ok = LiteralRun<kReadAhead, WIDE_LITERAL_WIDTH>(reader, out, position, limit, 0, head);
      } else if (literalWidth == NARROW_LITERAL_WIDTH) {
        ok = LiteralRun<kReadAhead, NARROW_LITERAL_WIDTH>(reader, out, position, limit, literalBase,
                                                          head);
      } else {
        return false;  // no literal-mode token yet
      }
      if (!ok) {
        // A run stopped by a full window leaves its next literal unread.
        if (position < limit || !slide()) return false;
        continue;
      }
    }

    // 01: repeat match (gamma 2) or far match.
    if (head & 0x400) {
      reader.Skip(2);
      uint32_t g;
      if (!ReadGamma(reader, g)) return false;
      uint32_t distance = lastDistance;
      uint32_t adjustment = 0;
      if (g != REPEAT_GAMMA) {
        uint32_t low;
        if (!reader.Read(offsetBits, low)) return false;
        const uint64_t far = (static_cast<uint64_t>(g - FAR_GAMMA_BIAS) << offsetBits) | low;
        if (far == 0 || far > total()) return false;
        distance = static_cast<uint32_t>(far);
        lastDistance = distance;
        adjustment = FarMatchLengthAdjustment(distance);
      }
      uint32_t n;
      if (!ReadGamma(reader, n)) return false;
      if (distance > total()) return false;
      // Near matches and short copies reach at most 127 bytes back, less
      // than any window a caller keeps: only here can a copy reach past one.
      if constexpr (requires { checksum->Reaches(distance); }) {
        if (!checksum->Reaches(distance)) return false;
      }
      // A window slid keeps at least the reach behind it, so a copy that
      // reaches no farther stays inside it.
      if constexpr (kSliding) {
        if (distance > position) return false;
      }
      const uint32_t room = limit - position;
      const uint64_t length = static_cast<uint64_t>(n) + adjustment;
      if (length > room) {
        if constexpr (kSliding) {
          position = checksum->CopyAcross(out, position, distance, length);
          if (position == Checksum::COPY_FAILED) return false;
          limit = checksum->Limit();
          continue;
        }
        return false;
      }
      CopyMatch(out, position, distance, static_cast<uint32_t>(length), room);
      position += static_cast<uint32_t>(length);
      continue;
    }

    // 001: zero byte, short copy, raw run or literal mode.
    if (head & 0x200) {
      const uint32_t value = (head >> 5) & 0xF;
      reader.Skip(3 + SHORT_FIELD_BITS);
      if (value == SHORT_ZERO_BYTE) {
        if (position >= limit && !slide()) return false;
        out[position++] = 0;
        continue;
      }
      if (value >= SHORT_COPY_FIRST) {
        const uint32_t distance = value - 1;
        if (distance > position) return false;
        if (position >= limit && !slide()) return false;
        out[position] = out[position - distance];
        ++position;
        continue;
      }
      uint32_t isRawRun;
      if (!reader.Read(1, isRawRun)) return false;
      if (isRawRun) {
        uint32_t another = 1;
        while (another) {
          if (limit - position < RAW_CHUNK_BYTES &&
              !(slide() && limit - position >= RAW_CHUNK_BYTES)) {
            return false;
          }
          for (uint32_t i = 0; i < RAW_CHUNK_BYTES; i += 4) {
            uint32_t four;
            if (!reader.Read(32, four)) return false;
            out[position++] = static_cast<uint8_t>(four >> 24);
            out[position++] = static_cast<uint8_t>(four >> 16);
            out[position++] = static_cast<uint8_t>(four >> 8);
            out[position++] = static_cast<uint8_t>(four);
          }
          if (!reader.Read(1, another)) return false;
        }
        continue;
      }
      uint32_t wide;
      if (!reader.Read(1, wide)) return false;
      literalWidth = wide ? WIDE_LITERAL_WIDTH : NARROW_LITERAL_WIDTH;
      literalBase = 0;
      if (!wide && !reader.Read(LITERAL_BASE_BITS, literalBase)) return false;
      continue;
    }

    // 000: near match, end token or offset width.
    reader.Skip(12);
    const uint32_t distance = (head >> NEAR_LENGTH_BITS) & 0x7F;
    const uint32_t lengthField = head & 0x3;
    if (distance != 0) {
      const uint32_t length = lengthField + NEAR_MIN_LENGTH;
      if (distance > position) return false;
      if (limit - position < length && !(slide() && limit - position >= length)) return false;
      const uint32_t room = limit - position;
      uint8_t* dst = out + position;
      const uint8_t* src = dst - distance;
      if (distance >= 8 && room >= 8) {
        std::memcpy(dst, src, 8);
      } else {
        for (uint32_t i = 0; i < length; ++i) dst[i] = src[i];
      }
      position += length;
      lastDistance = distance;
      continue;
    }
    if (lengthField == 0) break;
    uint32_t bits;
    if (!reader.Read(lengthField + OFFSET_WIDTH_EXTRA_BITS, bits)) return false;
    if (bits == 0 || bits > MAX_OFFSET_BITS) return false;
    offsetBits = bits;
  }
  produced = position;
  return true;
}

uint32_t ReadHeaderField(const uint8_t* block, uint32_t offset) {
  return LoadLittleEndian32(block + offset);
}

// The running checksum that also tells the caller how far the output has
// come each time it mixes (every CHECKSUM_STRIDE bytes), for UnpackBlockWith.
class ReportingChecksum : public RunningBlockChecksum {
 public:
  ReportingChecksum(UnpackProgress progress, void* context)
      : progress_(progress), context_(context) {}
  void MixUpTo(const uint8_t* bytes, uint32_t end) {
    RunningBlockChecksum::MixUpTo(bytes, end);
    progress_(context_, end);
  }

 private:
  UnpackProgress progress_;
  void* context_;
};

// The window of UnpackBlockWithin and UnpackBlockStreamed, riding along as
// their running checksum: it says whether a copy may reach |distance|
// bytes back (remembering the first one that may not), reports progress
// when asked to, and, streaming, slides: when the window is full, its bytes
// are handed on and all but the last |reach| of them dropped.
class DecodeWindow : public RunningBlockChecksum {
 public:
  static constexpr uint32_t COPY_FAILED = UINT32_MAX;

  DecodeWindow(uint32_t reach, bool* reachedPast, UnpackProgress progress, void* context)
      : reach_(reach), reachedPast_(reachedPast), progress_(progress), context_(context) {}

  // Hands the output to |stream|'s write as the window slides.
  void Stream(const UnpackStream& stream) {
    write_ = stream.write;
    writeContext_ = stream.context;
  }
  // A block of |unpackedSize| bytes decoded into a window of |capacity|;
  // false when it cannot be (a window that does not slide holds all).
  bool Begin(uint32_t unpackedSize, uint32_t capacity) {
    if (write_ == nullptr && unpackedSize > capacity) return false;
    unpackedSize_ = unpackedSize;
    capacity_ = capacity;
    limit_ = unpackedSize < capacity ? unpackedSize : capacity;
    return true;
  }
  uint32_t Limit() const { return limit_; }

  void MixUpTo(const uint8_t* bytes, uint32_t end) {
    RunningBlockChecksum::MixUpTo(bytes, end);
    if (progress_ != nullptr) progress_(context_, end);
  }
  bool Reaches(uint32_t distance) {
    if (distance <= reach_) return true;
    *reachedPast_ = true;
    return false;
  }
  uint32_t Total(uint32_t position) const { return base_ + position; }
  // The bytes of output still to come.
  uint32_t Left(uint32_t position) const { return unpackedSize_ - base_ - position; }

  // Hands on the window's bytes below |position| and moves its last |reach_|
  // (or a few more, so that the checksum stays on whole words) to its start.
  // The bytes it moved the window by; 0 when it cannot move (it does not
  // slide, or its limit is the block's end already), and otherwise the
  // window has room for at least one more byte.
  [[gnu::noinline, gnu::cold]] uint32_t Slide(uint8_t* window, uint32_t position) {
    if (write_ == nullptr || base_ + limit_ >= unpackedSize_ || position <= reach_ + 3) return 0;
    RunningBlockChecksum::MixUpTo(window, position);
    Flush(window, position);
    const uint32_t shift = (position - reach_) & ~3u;
    std::memmove(window, window + shift, position - shift);
    Rebase(shift);
    flushed_ -= shift;
    base_ += shift;
    const uint32_t left = unpackedSize_ - base_;
    limit_ = left < capacity_ ? left : capacity_;
    return shift;
  }
  // A copy of |length| bytes from |distance| back (inside the window) that
  // does not fit in it, made a window's room at a time (a window slid keeps
  // at least the reach behind it). The position after it, or COPY_FAILED
  // when the block has no room for it.
  [[gnu::noinline, gnu::cold]] uint32_t CopyAcross(uint8_t* window, uint32_t position,
                                                   uint32_t distance, uint64_t length) {
    if (length > Left(position)) return COPY_FAILED;
    auto left = static_cast<uint32_t>(length);
    for (;;) {
      const uint32_t room = limit_ - position;
      const uint32_t piece = left < room ? left : room;
      // Byte by byte, oldest first, as CopyMatch does it (but for a run of
      // one byte): this is the copy across a slide of the window, not the
      // decoder's loop.
      uint8_t* to = window + position;
      if (distance == 1) {
        std::memset(to, to[-1], piece);
      } else {
        const uint8_t* from = to - distance;
        for (uint32_t i = 0; i < piece; ++i) to[i] = from[i];
      }
      position += piece;
      left -= piece;
      if (left == 0) return position;
      const uint32_t shift = Slide(window, position);
      if (shift == 0) return COPY_FAILED;
      position -= shift;
    }
  }

  // Hands on the window's bytes below |position| not handed on yet.
  void Flush(const uint8_t* window, uint32_t position) {
    if (write_ != nullptr && position > flushed_) {
      write_(writeContext_, window + flushed_, position - flushed_);
      flushed_ = position;
    }
  }

 private:
  uint32_t reach_;
  bool* reachedPast_;
  UnpackProgress progress_;
  void* context_;
  void (*write_)(void*, const uint8_t*, uint32_t) = nullptr;
  void* writeContext_ = nullptr;
  uint32_t unpackedSize_ = 0;
  uint32_t capacity_ = 0;
  uint32_t limit_ = 0;
  uint32_t base_ = 0;     // bytes moved out of the window
  uint32_t flushed_ = 0;  // the window's bytes below this were handed on
};

// The windowed and streamed forms once their arguments are checked: the
// block's |header|, its stream (|wordCount| words at |stream|, then those
// of |runs|), into |window|. Kept out of line, so that a program carrying
// both forms carries the stream decoder once.
[[gnu::noinline]] uint32_t UnpackInWindow(const uint8_t* header, const uint8_t* stream,
                                          uint32_t wordCount, const WordRunSource* runs,
                                          uint8_t* window, uint32_t capacity,
                                          DecodeWindow& running) {
  if (header[MAGIC_OFFSET] != MAGIC_0 || header[MAGIC_OFFSET + 1] != MAGIC_1) return 0;
  const uint32_t unpackedSize = ReadHeaderField(header, UNPACKED_SIZE_OFFSET);
  const uint32_t checksum = ReadHeaderField(header, CHECKSUM_OFFSET);
  if (!running.Begin(unpackedSize, capacity)) return 0;
  uint32_t produced = 0;
  if (!DecodeStream<true>(stream, wordCount, runs, window, running.Limit(), produced, &running)) {
    return 0;
  }
  const uint32_t total = running.Total(produced);
  if (checksum != CHECKSUM_OFF) {
    // The checksum covers unpackedSize bytes: a short stream cannot pass it.
    if (total != unpackedSize) return 0;
    if (running.Finish(window, produced) != checksum) return 0;
  }
  running.Flush(window, produced);
  return total;
}

// Shared by every form once the header is known to be readable. A
// |reporting| checksum mixes (and reports) even when the block's is off.
template <bool kReadAhead, class Checksum = RunningBlockChecksum>
uint32_t Unpack(const uint8_t* block, uint32_t wordCount, uint8_t* destination,
                uint32_t destinationCapacity, Checksum running = Checksum(),
                bool reporting = false) {
  if (block[MAGIC_OFFSET] != MAGIC_0 || block[MAGIC_OFFSET + 1] != MAGIC_1) return 0;
  const uint32_t unpackedSize = ReadHeaderField(block, UNPACKED_SIZE_OFFSET);
  const uint32_t checksum = ReadHeaderField(block, CHECKSUM_OFFSET);
  if (unpackedSize > destinationCapacity) return 0;

  uint32_t produced = 0;
  const bool verify = checksum != CHECKSUM_OFF;
  if (!DecodeStream<kReadAhead>(block + STREAM_OFFSET, wordCount, nullptr, destination,
                                unpackedSize, produced, verify || reporting ? &running : nullptr)) {
    return 0;
  }
  if (verify) {
    // The checksum covers unpackedSize bytes: a short stream cannot pass it.
    if (produced != unpackedSize) return 0;
    if (running.Finish(destination, unpackedSize) != checksum) return 0;
  }
  return produced;
}

}  // namespace

uint32_t UnpackBlock(const void* source, void* destination) {
  if (source == nullptr || destination == nullptr) return 0;
  const auto* block = static_cast<const uint8_t*>(source);
  // No length is known: the caller vouches for the block, and its stream is
  // read until the end token, at most as many words as a 32-bit length holds.
  constexpr uint32_t UNBOUNDED_WORDS = (0xFFFFFFFFu - STREAM_OFFSET) / WORD_SIZE;
  return Unpack<false>(block, UNBOUNDED_WORDS, static_cast<uint8_t*>(destination), 0xFFFFFFFFu);
}

#ifdef QUILLMAR_ONE_DECODER
// A program built for size carries the stream decoder once: the bounded
// forms are the windowed one with a reach no copy can pass (a distance is
// never more than the bytes written), with the same results.
namespace {
void IgnoreProgress(void*, uint32_t) {}
}  // namespace

uint32_t UnpackBlock(const void* source, uint32_t sourceLength, void* destination,
                     uint32_t destinationCapacity) {
  bool reachedPast;
  return UnpackBlockWithin(source, sourceLength, destination, destinationCapacity, UINT32_MAX,
                           &IgnoreProgress, nullptr, &reachedPast);
}

uint32_t UnpackBlockWith(const void* source, uint32_t sourceLength, void* destination,
                         uint32_t destinationCapacity, UnpackProgress progress, void* context) {
  if (progress == nullptr) return 0;
  bool reachedPast;
  return UnpackBlockWithin(source, sourceLength, destination, destinationCapacity, UINT32_MAX,
                           progress, context, &reachedPast);
}
#else
uint32_t UnpackBlock(const void* source, uint32_t sourceLength, void* destination,
                     uint32_t destinationCapacity) {
  if (source == nullptr || destination == nullptr) return 0;
  if (sourceLength < PACKED_BLOCK_HEADER_SIZE) return 0;
  const uint32_t wordCount = (sourceLength - STREAM_OFFSET) / WORD_SIZE;
  return Unpack<true>(static_cast<const uint8_t*>(source), wordCount,
                      static_cast<uint8_t*>(destination), destinationCapacity);
}

uint32_t UnpackBlockWith(const void* source, uint32_t sourceLength, void* destination,
                         uint32_t destinationCapacity, UnpackProgress progress, void* context) {
  if (source == nullptr || destination == nullptr || progress == nullptr) return 0;
  if (sourceLength < PACKED_BLOCK_HEADER_SIZE) return 0;
  const uint32_t wordCount = (sourceLength - STREAM_OFFSET) / WORD_SIZE;
  return Unpack<true, ReportingChecksum>(static_cast<const uint8_t*>(source), wordCount,
                                         static_cast<uint8_t*>(destination), destinationCapacity,
                                         ReportingChecksum(progress, context), true);
}
#endif

uint32_t UnpackBlockWithin(const void* source, uint32_t sourceLength, void* destination,
                           uint32_t destinationCapacity, uint32_t reach, UnpackProgress progress,
                           void* context, bool* reachedPast) {
  if (reachedPast == nullptr) return 0;
  *reachedPast = false;
  if (source == nullptr || destination == nullptr || progress == nullptr) return 0;
  if (sourceLength < PACKED_BLOCK_HEADER_SIZE) return 0;
  const auto* block = static_cast<const uint8_t*>(source);
  const uint32_t wordCount = (sourceLength - STREAM_OFFSET) / WORD_SIZE;
  DecodeWindow running(reach, reachedPast, progress, context);
  return UnpackInWindow(block, block + STREAM_OFFSET, wordCount, nullptr,
                        static_cast<uint8_t*>(destination), destinationCapacity, running);
}

uint32_t UnpackBlockStreamed(const UnpackStream& stream, uint8_t* window, uint32_t windowSize,
                             uint32_t reach, bool* reachedPast) {
  if (reachedPast == nullptr) return 0;
  *reachedPast = false;
  if (stream.header == nullptr || stream.nextWords == nullptr || stream.write == nullptr ||
      window == nullptr || reach < UNPACK_MIN_REACH || windowSize < reach ||
      windowSize - reach < UNPACK_WINDOW_ROOM) {
    return 0;
  }
  DecodeWindow running(reach, reachedPast, nullptr, nullptr);
  running.Stream(stream);
  const WordRunSource runs{stream.nextWords, stream.context};
  return UnpackInWindow(stream.header, nullptr, 0, &runs, window, windowSize, running);
}

}  // namespace quillmar
