// PackBlock: the block encoder. An LZ77 parser over two-byte chains with one
// step of lazy evaluation: at each position it compares the best match here
// with the best match one byte later (each judged by its estimated bit
// gain), and writes a literal when waiting pays. Its output is fixed to the
// bit by these rules; the match finder (match_finder.cc) is where the speed
// comes from.
#include <cstdlib>
#include <cstring>

#include "codec/bit_writer.h"
#include "codec/block_checksum.h"
#include "codec/block_format.h"
#include "codec/chain_index.h"
#include "codec/codec.h"
#include "codec/literal_mode.h"
#include "codec/match_finder.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace quillmar {
namespace {

using namespace block_format;

// Input bytes that one literal-mode analysis looks at, and after how many
// bytes the next one runs.
constexpr uint32_t ANALYSIS_STRETCH = 1024;
// Past this position a window this large needs a ninth plain distance bit.
constexpr uint32_t WIDE_OFFSET_POSITION = 0xC000;
constexpr uint32_t WIDE_OFFSET_BITS = 9;
// The progress callback hears from the encoder every this many tokens.
constexpr uint32_t PROGRESS_INTERVAL = 0x60;
// At most this many bytes back, a literal can be a one-byte short copy.
constexpr uint32_t SHORT_COPY_REACH = SHORT_COPY_MAX_DISTANCE;
// Lazy evaluation: the match found one byte later must beat the current one
// by this much of its gain.
constexpr int32_t LAZY_BONUS = 3;

// The settings of the process-wide form (PackBlock).
PackProgressCallback progressCallback = nullptr;

#if defined(_WIN32)
void* DefaultAllocate(uint32_t size) {
  return GlobalAlloc(GMEM_ZEROINIT, size);
}
int32_t DefaultRelease(void* block) {
  GlobalFree(block);
  return 1;
}
#else
void* DefaultAllocate(uint32_t size) {
  return std::calloc(1, size);
}
int32_t DefaultRelease(void* block) {
  std::free(block);
  return 1;
}
#endif

PackAllocateCallback allocateCallback = DefaultAllocate;
PackReleaseCallback releaseCallback = DefaultRelease;

// How far past the position at hand one step of the encoder reads: the
// longest match (less than the window), the longest chain key behind the
// last position it enters, and the literal analysis.
uint32_t ReadAhead(uint32_t window) {
  return window + ChainIndex::LEVEL_BYTES[ChainIndex::LEVELS - 1] + ANALYSIS_STRETCH;
}

// The bytes of the input that are final: all of them, or as far as the
// caller's wait says.
class InputReady {
 public:
  InputReady(const PackOptions& options, uint32_t length, uint32_t window)
      : wait_(options.awaitInput),
        context_(options.awaitContext),
        length_(length),
        readAhead_(ReadAhead(window)) {
    Settle(wait_ != nullptr ? options.inputReady : length);
  }

  // False when the caller gave up before the bytes that a step at |p| reads
  // were final. One compare while they are.
  bool Covers(uint32_t p) { return p < uncoveredFrom_ || Await(p); }

 private:
  bool Await(uint32_t p) {
    const uint32_t needed = length_ - p <= readAhead_ ? length_ : p + readAhead_;
    if (needed > ready_) Settle(wait_(context_, needed));
    return ready_ >= needed;
  }
  // The first position whose step reads a byte past |ready|.
  void Settle(uint32_t ready) {
    ready_ = ready;
    if (ready >= length_) {
      uncoveredFrom_ = UINT32_MAX;
    } else {
      uncoveredFrom_ = ready >= readAhead_ ? ready - readAhead_ + 1 : 0;
    }
  }

  PackInputWait wait_;
  void* context_;
  uint32_t length_;
  uint32_t readAhead_;
  uint32_t ready_ = 0;
  uint32_t uncoveredFrom_ = 0;
};

// What a progress report may do: tell the caller, and stop when asked.
class ProgressReport {
 public:
  explicit ProgressReport(const PackOptions& options)
      : callback_(options.progress), context_(options.progressContext), cancel_(options.cancel) {}

  // False when packing is to give up.
  bool GoOn(uint32_t consumed, uint32_t written) const {
    if (cancel_ != nullptr && cancel_->load(std::memory_order_relaxed)) return false;
    return callback_ == nullptr || callback_(context_, consumed, written) != 0;
  }
  // The report after the last token: its answer is ignored.
  void Final(uint32_t consumed, uint32_t written) const {
    if (callback_ != nullptr) callback_(context_, consumed, written);
  }

 private:
  PackCallProgress callback_;
  void* context_;
  const std::atomic<bool>* cancel_;
};

uint32_t WindowForLevel(int32_t level, uint32_t length) {
  static constexpr uint32_t WINDOWS[9] = {1024,  2048,  4096,  8192, 16384,
                                          32768, 40960, 57344, 65536};
  uint32_t window = (level >= 0 && level <= 8) ? WINDOWS[level] : 65536;
  if (window < 1024) window = 1024;
  return window < length ? window : length;
}

// One work area from the allocation callback, zero-filled (once more, unless
// it is the default one, which zero-fills) and handed back to the release
// callback when it goes out of scope.
class WorkArea {
 public:
  WorkArea(uint32_t size, PackAllocateCallback allocate, PackReleaseCallback release)
      : block_(allocate(size)), release_(release) {
    if (block_ != nullptr && allocate != DefaultAllocate) std::memset(block_, 0, size);
  }
  // No area: the caller has one of its own.
  WorkArea() : block_(nullptr), release_(nullptr) {}
  ~WorkArea() {
    if (block_ != nullptr) release_(block_);
  }
  WorkArea(const WorkArea&) = delete;
  WorkArea& operator=(const WorkArea&) = delete;

  void* get() const { return block_; }

 private:
  void* block_;
  PackReleaseCallback release_;
};

class Encoder {
 public:
  Encoder(const uint8_t* input, uint32_t length, uint32_t window, uint8_t* destination,
          ChainIndex& chains, const ProgressReport& progress, InputReady& ready)
      : progress_(progress),
        ready_(ready),
        in_(input),
        n_(length),
        window_(window),
        destination_(destination),
        chains_(chains),
        finder_(chains, input, window),
        out_(destination, static_cast<uint64_t>(length) + 8, PACKED_BLOCK_HEADER_SIZE) {}

  // Returns the block's length, or 0 when packing gives up.
  uint32_t Run() {
    if (!ready_.Covers(0)) return 0;
    mode_ = AnalyseLiterals(in_, Min(ANALYSIS_STRETCH, n_), LiteralMode{});
    // The header alone must fit the room the caller gives.
    if (static_cast<uint64_t>(n_) + 8 < PACKED_BLOCK_HEADER_SIZE) return 0;
    WriteHeader();
    WriteModeToken();

    // The first byte has nothing before it to copy from.
    chains_.Enter(0);
    if (in_[0] == 0) {
      out_.Put((SHORT_PREFIX << SHORT_FIELD_BITS) | SHORT_ZERO_BYTE, 3 + SHORT_FIELD_BITS);
    } else {
      out_.Put(1, 1);
      out_.Put((in_[0] - mode_.base) & 0xFFu, mode_.width);
    }
    chains_.Enter(1);

    uint32_t p = 1;
    uint32_t sinceAnalysis = 1;
    uint32_t tokens = 0;
    bool lookaheadValid = false;
    Match lookahead;
    while (p < n_) {
      if (!ready_.Covers(p)) return 0;
      const uint32_t maximum = Min(window_ - 1, n_ - p);
      uint32_t covered = 1;
      if (maximum <= 3) {
        // The last bytes go out as literals.
        WriteLiteral(p);
      } else {
        if (sinceAnalysis >= ANALYSIS_STRETCH) {
          sinceAnalysis = 0;
          Reanalyse(p);
        }
        if (Min(p, window_) > WIDE_OFFSET_POSITION && offsetBits_ == INITIAL_OFFSET_BITS) {
          offsetBits_ = WIDE_OFFSET_BITS;
          // End-token prefix and distance 0, length field 1: a 4-bit width.
          out_.Put(1, 3 + NEAR_DISTANCE_BITS + NEAR_LENGTH_BITS);
          out_.Put(WIDE_OFFSET_BITS, 1 + OFFSET_WIDTH_EXTRA_BITS);
        }

        // One step of lazy evaluation.
        Match current;
        if (lookaheadValid) {
          current = lookahead;
          current.gain += LAZY_BONUS;
        } else {
          current = finder_.Find(p, maximum, CostState());
        }
        chains_.Enter(p + 1);
        // When the current match is written unless the lookahead's reduced
        // gain beats it, only a lookahead gain above current gain + 3 can
        // change that (for a current gain of 2 or more; below, the reduction
        // by 3 from gains of 3 and up makes the rule uneven).
        const bool matchUnlessBeaten = current.length > 0 &&
                                       current.gain >= static_cast<int32_t>(8 - mode_.width) &&
                                       current.gain >= 2;
        lookahead = finder_.Find(p + 1, maximum - 1, CostState(),
                                 matchUnlessBeaten ? current.gain + LAZY_BONUS : 0);
        if (lookahead.gain >= LAZY_BONUS) lookahead.gain -= LAZY_BONUS;
        if ((lookahead.length > 0 && lookahead.gain > current.gain) || current.length == 0 ||
            current.gain < static_cast<int32_t>(8 - mode_.width)) {
          WriteLiteral(p);
          lookaheadValid = true;
        } else {
          WriteMatch(current);
          lookaheadValid = false;
          covered = current.length;
        }
      }
      if (out_.overflowed()) return 0;

      // Progress, and the output must stay smaller than the input. The
      // checksum follows the parse over bytes still in cache, rather than
      // reading the whole input once more before it.
      ++tokens;
      if (tokens % PROGRESS_INTERVAL == 0) {
        checksum_.MixUpTo(in_, p);
        if (!progress_.GoOn(p, Written())) return 0;
      }
      if (out_.bytesWritten() > n_) return 0;

      sinceAnalysis += covered;
      if (covered > 1) chains_.EnterRange(p + 2, p + covered + 1);
      p += covered;
    }

    progress_.Final(n_, Written());
    out_.Put(0, END_TOKEN_BITS);
    out_.Finish();
    if (out_.overflowed() || out_.bytesWritten() > 0xFFFFFFFFu) return 0;
    WriteChecksum(checksum_.Finish(in_, n_));
    return static_cast<uint32_t>(out_.bytesWritten());
  }

 private:
  static uint32_t Min(uint32_t a, uint32_t b) { return a < b ? a : b; }

  uint32_t Written() const { return static_cast<uint32_t>(out_.bytesWritten()); }
  MatchCostState CostState() const { return MatchCostState{lastDistance_, offsetBits_}; }

  // The magic and the size; the checksum goes in once the whole input has
  // been through the parse.
  void WriteHeader() const {
    destination_[MAGIC_OFFSET] = MAGIC_0;
    destination_[MAGIC_OFFSET + 1] = MAGIC_1;
    for (uint32_t i = 0; i < 4; ++i) {
      destination_[UNPACKED_SIZE_OFFSET + i] = static_cast<uint8_t>(n_ >> (8 * i));
    }
  }
  void WriteChecksum(uint32_t checksum) const {
    for (uint32_t i = 0; i < 4; ++i) {
      destination_[CHECKSUM_OFFSET + i] = static_cast<uint8_t>(checksum >> (8 * i));
    }
  }

  // Escape, then 0 (not a raw run), then the width bit and a 7-bit mode's base.
  void WriteModeToken() {
    const uint32_t escape = (SHORT_PREFIX << SHORT_FIELD_BITS) | SHORT_ESCAPE;
    if (mode_.width == WIDE_LITERAL_WIDTH) {
      out_.Put((escape << 2) | 0b01, 3 + SHORT_FIELD_BITS + 2);
    } else {
      out_.Put((((escape << 2) | 0b00) << LITERAL_BASE_BITS) | mode_.base,
               3 + SHORT_FIELD_BITS + 2 + LITERAL_BASE_BITS);
    }
  }

  void Reanalyse(uint32_t p) {
    const LiteralMode next = AnalyseLiterals(in_ + p, Min(ANALYSIS_STRETCH, n_ - p), mode_);
    if (next == mode_) return;
    mode_ = next;
    WriteModeToken();
  }

  void WriteLiteral(uint32_t p) {
    const uint8_t byte = in_[p];
    if (byte == 0) {
      out_.Put((SHORT_PREFIX << SHORT_FIELD_BITS) | SHORT_ZERO_BYTE, 3 + SHORT_FIELD_BITS);
      return;
    }
    const uint32_t reach = Min(Min(p, window_), SHORT_COPY_REACH);
    for (uint32_t d = 1; d <= reach; ++d) {
      if (in_[p - d] == byte) {
        out_.Put((SHORT_PREFIX << SHORT_FIELD_BITS) | (d + 1), 3 + SHORT_FIELD_BITS);
        return;
      }
    }
    // The last bytes skip the regular analysis; a byte the mode cannot code
    // gets one of its own, or it would decode as a different byte.
    if (!mode_.Fits(byte)) Reanalyse(p);
    out_.Put(1, 1);
    out_.Put((byte - mode_.base) & 0xFFu, mode_.width);
  }

  void WriteMatch(const Match& match) {
    const uint32_t d = match.distance;
    const uint32_t length = match.length;
    if (d == lastDistance_) {
      out_.Put(MATCH_PREFIX, 2);
      out_.PutGamma(REPEAT_GAMMA);
      out_.PutGamma(length);
    } else if (d <= NEAR_MAX_DISTANCE && length <= NEAR_MAX_LENGTH) {
      out_.Put((d << NEAR_LENGTH_BITS) | (length - NEAR_MIN_LENGTH),
               3 + NEAR_DISTANCE_BITS + NEAR_LENGTH_BITS);
      lastDistance_ = d;
    } else {
      out_.Put(MATCH_PREFIX, 2);
      out_.PutGamma((d >> offsetBits_) + FAR_GAMMA_BIAS);
      out_.Put(d & ((1u << offsetBits_) - 1), offsetBits_);
      out_.PutGamma(length - FarMatchLengthAdjustment(d));
      lastDistance_ = d;
    }
  }

  const ProgressReport& progress_;
  InputReady& ready_;
  const uint8_t* in_;
  uint32_t n_;
  uint32_t window_;
  uint8_t* destination_;
  ChainIndex& chains_;
  MatchFinder finder_;
  BitWriter out_;
  LiteralMode mode_;
  uint32_t lastDistance_ = INITIAL_LAST_DISTANCE;
  uint32_t offsetBits_ = INITIAL_OFFSET_BITS;
  RunningBlockChecksum checksum_;
};

// The process-wide progress callback, called through the per-call form.
int32_t ProcessWideProgress(void* context, uint32_t consumed, uint32_t written) {
  return (*static_cast<PackProgressCallback*>(context))(consumed, written);
}

}  // namespace

namespace {

// The two-byte chain heads are a quarter of a megabyte whatever the input's
// length, so zeroing them costs a small file far more than packing it. With
// the default memory each thread keeps one zero-filled set for inputs below
// REUSED_HEADS_BELOW bytes: a pack writes only the heads of the two-byte
// keys at its own positions, and clears exactly those again afterwards.
constexpr uint32_t REUSED_HEADS_BELOW = 16384;

class ReusedHeads {
 public:
  ~ReusedHeads() { DefaultRelease(heads_); }
  // The zero-filled heads, or null when they are in use or cannot be had.
  uint32_t* Take() {
    if (busy_) return nullptr;
    if (heads_ == nullptr)
      heads_ = static_cast<uint32_t*>(DefaultAllocate(ChainIndex::HeadsBytes()));
    busy_ = heads_ != nullptr;
    return heads_;
  }
  // Zeroes every head a pack of |input| may have written and gives them back.
  void Give(const uint8_t* input, uint32_t length) {
    for (uint32_t p = 0; p + 1 < length; ++p) heads_[input[p] | uint32_t{input[p + 1]} << 8] = 0;
    busy_ = false;
  }

 private:
  uint32_t* heads_ = nullptr;
  bool busy_ = false;
};

thread_local ReusedHeads reusedHeads;

}  // namespace

uint32_t PackBlockWith(const void* input, void* destination, uint32_t length,
                       const PackOptions& options) {
  if (input == nullptr || destination == nullptr || length == 0) return 0;
  const auto* in = static_cast<const uint8_t*>(input);
  const uint32_t window = WindowForLevel(options.level, length);
  const bool ownMemory = options.allocate != nullptr && options.release != nullptr;
  const PackAllocateCallback allocate = ownMemory ? options.allocate : DefaultAllocate;
  const PackReleaseCallback release = ownMemory ? options.release : DefaultRelease;

  // The heads are cleared by the input's bytes, so only an input final from
  // the start takes the reused ones.
  const bool mayReuse = !ownMemory && options.awaitInput == nullptr && length < REUSED_HEADS_BELOW;
  uint32_t* const reused = mayReuse ? reusedHeads.Take() : nullptr;
  WorkArea heads =
      reused != nullptr ? WorkArea() : WorkArea(ChainIndex::HeadsBytes(), allocate, release);
  uint32_t* const headsArea = reused != nullptr ? reused : static_cast<uint32_t*>(heads.get());
  if (headsArea == nullptr) return 0;
  // Cleared as soon as this pack returns, whichever way.
  struct GiveBack {
    const uint8_t* input;
    uint32_t length;
    bool reused;
    ~GiveBack() {
      if (reused) reusedHeads.Give(input, length);
    }
  } giveBack{in, length, reused != nullptr};
  WorkArea links(ChainIndex::LinksBytes(window), allocate, release);
  if (links.get() == nullptr) return 0;
  WorkArea hashedHeads(ChainIndex::HashedHeadsBytes(window), allocate, release);
  if (hashedHeads.get() == nullptr) return 0;

  ChainIndex chains(in, length, window, headsArea, static_cast<uint16_t*>(links.get()),
                    static_cast<uint32_t*>(hashedHeads.get()));
  const ProgressReport progress(options);
  InputReady ready(options, length, window);
  Encoder encoder(in, length, window, static_cast<uint8_t*>(destination), chains, progress, ready);
  return encoder.Run();
}

uint32_t PackWorkAreaBytes(uint32_t length, int32_t level) {
  if (length == 0) return 0;  // nothing is obtained: packing gives up first
  const uint32_t window = WindowForLevel(level, length);
  return ChainIndex::HeadsBytes() + ChainIndex::LinksBytes(window) +
         ChainIndex::HashedHeadsBytes(window);
}

uint32_t PackBlock(const void* input, void* destination, uint32_t length, int32_t level) {
  PackProgressCallback callback = progressCallback;
  PackOptions options;
  options.level = level;
  options.progress = callback != nullptr ? &ProcessWideProgress : nullptr;
  options.progressContext = &callback;
  options.allocate = allocateCallback;
  options.release = releaseCallback;
  return PackBlockWith(input, destination, length, options);
}

void SetPackProgress(PackProgressCallback callback) {
  progressCallback = callback;
}

void SetPackMemoryCallbacks(PackAllocateCallback allocate, PackReleaseCallback release) {
  allocateCallback = allocate != nullptr ? allocate : DefaultAllocate;
  releaseCallback = release != nullptr ? release : DefaultRelease;
}

}  // namespace quillmar
