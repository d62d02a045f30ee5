// The reference encoder follows the packing steps one by one, in their order,
// with no shortcut: every search walks its whole chain, every candidate is
// checked byte by byte, every bit goes out on its own. Its only job is to be
// easy to check against the description of the encoder; it is quadratic on
// runs and short periods, so tests keep its inputs small.
#include "codec/testing/reference_encoder.h"

#include <algorithm>

#include "codec/testing/reference_checksum.h"

namespace quillmar::testing {
namespace {

// Packs the input with one step of lookahead: Encoder::Run compares the match at a position with
// the one at the next, then writes a literal or the match. ChainIndex supplies earlier positions
// that start with the same two bytes, Search ranks them by Cost, and BitOutput gathers the tokens
// into words behind the header. The last distance, offset width and literal mode must follow the
// tokens written, because the decoder rebuilds them from the stream. An empty result means that no
// block was made.
constexpr int32_t NONE = -1;

int32_t FloorLog2(int64_t value) {
  int32_t log = 0;
  while (value > 1) {
    value >>= 1;
    ++log;
  }
  return log;
}

// Added to a far match's written length for its distance.
int64_t LengthAdjustment(int64_t distance) {
  if (distance <= 127) return 4;
  if (distance <= 638) return 0;
  if (distance <= 14334) return 1;
  if (distance <= 65535) return 2;
  return 3;
}

// A level outside 0 to 8 gets the largest window. The window never exceeds the input, so for short
// inputs the length decides it.
int64_t WindowOf(int32_t level, int64_t length) {
  static const int64_t TABLE[9] = {1024, 2048, 4096, 8192, 16384, 32768, 40960, 57344, 65536};
  int64_t window = (level >= 0 && level <= 8) ? TABLE[level] : 65536;
  window = std::max<int64_t>(window, 1024);
  return std::min(window, length);
}

struct LiteralMode {
  int32_t width = 8;
  int32_t base = 0;
  bool operator==(const LiteralMode&) const = default;
};

// Picks the 7-bit mode when the stretch spans at most 127 values: bytes 60 to 100 give base 60. A
// stretch of one repeated value keeps the current mode if that can express it, which avoids a mode
// token. The stretch must not be empty.
LiteralMode Analyse(std::span<const uint8_t> stretch, LiteralMode current) {
  const int32_t low = *std::min_element(stretch.begin(), stretch.end());
  const int32_t high = *std::max_element(stretch.begin(), stretch.end());
  if (high - low > 127) return {8, 0};
  if (high - low >= 1) return {7, low};
  if (current.width == 8 || ((low - current.base) & 0xFF) <= 127) return current;
  return {7, low};
}

// register_ starts as a lone 1 that moves up as bits enter below it. After 31 bits it sits in the
// top place; the next bit pushes it out and leaves 32 data bits to store.
class BitOutput {
 public:
  BitOutput(std::vector<uint8_t>& block, int64_t limit) : block_(block), limit_(limit) {}

  void Bit(uint32_t bit) {
    const bool full = (register_ & 0x80000000u) != 0;
    register_ = (register_ << 1) | (bit & 1);
    if (full) {
      StoreWord(register_);
      register_ = 1;
    }
  }
  void Bits(uint32_t value, int32_t count) {
    for (int32_t i = count - 1; i >= 0; --i) Bit((value >> i) & 1);
  }
  // Writes the bits below the leading 1, each followed by 1 if more come and 0 at the end: 5 goes
  // out as 0 1 1 0. The value must be 2 or more, since 1 would write nothing.
  void Gamma(uint32_t value) {
    const int32_t top = FloorLog2(value);
    for (int32_t i = top - 1; i >= 0; --i) {
      Bit((value >> i) & 1);
      Bit(i > 0 ? 1 : 0);
    }
  }
  // Writes nothing when the stream already ends on a word boundary.
  void Finish() {
    while (register_ != 1) Bit(0);
  }
  // Includes the header, which Run puts into the same vector, but not the bits still waiting in
  // register_.
  int64_t bytes() const { return static_cast<int64_t>(block_.size()); }
  bool overflowed() const { return overflowed_; }

 private:
  // A word over the limit is dropped and the flag stays set, so the block is unusable from then on
  // and Run must check overflowed().
  void StoreWord(uint32_t word) {
    if (bytes() + 4 > limit_) {
      overflowed_ = true;
      return;
    }
    for (int32_t i = 0; i < 4; ++i) block_.push_back(static_cast<uint8_t>(word >> (8 * i)));
  }

  std::vector<uint8_t>& block_;
  int64_t limit_;
  uint32_t register_ = 1;
  bool overflowed_ = false;
};

// The chain index as described: heads per two-byte key, a ring of window + 1
// nodes with newer/older links and a reference to their head, in-use flags.
class ChainIndex {
 public:
  struct Node {
    int64_t position = 0;
    int32_t newer = NONE;
    int32_t older = NONE;
    int32_t key = 0;
  };

  ChainIndex(std::span<const uint8_t> input, int64_t window)
      : input_(input), heads_(65536, NONE), nodes_(window + 1), inUse_(window + 1, false) {}

  // Positions must be entered in ascending order. Each entry frees the slot after its own, so at
  // most window nodes are in use and the next entry finds its slot free. With a window of 1024,
  // entering position 1024 releases position 0, which keeps distances from the newest position to
  // 1023 or less.
  void Enter(int64_t position) {
    // Keys need the byte after the position; no search looks at these.
    if (position + 1 >= static_cast<int64_t>(input_.size())) return;
    const int32_t ring = static_cast<int32_t>(nodes_.size());
    const int32_t node = static_cast<int32_t>(entered_ % ring);
    const int32_t oldest = (node + 1) % ring;
    if (inUse_[oldest]) Release(oldest);
    const int32_t key = Key(position);
    nodes_[node] = Node{position, NONE, heads_[key], key};
    if (heads_[key] != NONE) nodes_[heads_[key]].newer = node;
    heads_[key] = node;
    inUse_[node] = true;
    ++entered_;
  }

  int32_t Head(int64_t position) const { return heads_[Key(position)]; }
  const Node& At(int32_t node) const { return nodes_[node]; }

 private:
  int32_t Key(int64_t position) const { return input_[position] + 256 * input_[position + 1]; }

  // The node leaving is the oldest of its chain: either it is also the head and the chain becomes
  // empty, or the next newer node becomes the chain's end.
  void Release(int32_t node) {
    Node& leaving = nodes_[node];
    if (heads_[leaving.key] == node) {
      heads_[leaving.key] = NONE;
    } else {
      nodes_[leaving.newer].older = NONE;
    }
    inUse_[node] = false;
  }

  std::span<const uint8_t> input_;
  std::vector<int32_t> heads_;
  std::vector<Node> nodes_;
  std::vector<bool> inUse_;
  int64_t entered_ = 0;
};

struct Match {
  int64_t distance = 0;
  int64_t length = 0;
  int64_t gain = 0;
};

class Encoder {
 public:
  Encoder(std::span<const uint8_t> input, int32_t level, const ReferencePackOptions& options)
      : in_(input),
        n_(static_cast<int64_t>(input.size())),
        window_(WindowOf(level, n_)),
        options_(options),
        chains_(input, window_),
        out_(block_, n_ + 8) {}

  // Can be called once per Encoder, as it consumes the state set up by the constructor.
  std::vector<uint8_t> Run() {
    // Literal mode for the start, from width 8 and base 0.
    mode_ = Analyse(in_.subspan(0, std::min<int64_t>(1024, n_)), LiteralMode{});
    // Header: magic, unpacked size, checksum.
    if (10 > n_ + 8) return {};
    const uint32_t size = static_cast<uint32_t>(n_);
    const uint32_t checksum = ReferenceBlockChecksum(in_);
    block_ = {'J', 'C'};
    for (int i = 0; i < 4; ++i) block_.push_back(static_cast<uint8_t>(size >> (8 * i)));
    for (int i = 0; i < 4; ++i) block_.push_back(static_cast<uint8_t>(checksum >> (8 * i)));
    // Needed even for width 8: the decoder starts with width 0 and rejects a literal before the
    // first mode token.
    WriteModeToken();

    // The first byte: there is nothing before it to copy from.
    chains_.Enter(0);
    if (in_[0] == 0) {
      out_.Bits(0b001, 3);
      out_.Bits(1, 4);
    } else {
      out_.Bit(1);
      out_.Bits((in_[0] - mode_.base) & 0xFF, mode_.width);
    }
    chains_.Enter(1);
    int64_t p = 1;
    int64_t sinceAnalysis = 1;
    bool lookaheadValid = false;
    Match lookahead;
    int64_t tokens = 0;

    while (p < n_) {
      const int64_t maximum = std::min(window_ - 1, n_ - p);
      int64_t covered = 1;
      // The maximum only falls this low within the last three bytes, or for a very short input. No
      // search follows, so this branch need not enter positions.
      if (maximum <= 3) {
        WriteLiteral(p);
      } else {
        // The count reaches 1024 just as the analysed stretch runs out, so literals in this branch
        // are written in a mode chosen with their byte in view.
        if (sinceAnalysis >= 1024) {
          sinceAnalysis = 0;
          Reanalyse(p);
        }
        // The token is a near match with distance 0 and length field 1, followed by the new width
        // in 4 bits. At distance 50000 the far match's fields before the length shrink from 24
        // bits to 23.
        if (std::min(p, window_) > 0xC000 && offsetBits_ == 8) {
          offsetBits_ = 9;
          out_.Bits(0, 3);
          out_.Bits(0, 7);
          out_.Bits(1, 2);
          out_.Bits(9, 4);
        }
        Match current;
        if (lookaheadValid) {
          current = lookahead;
          // Gives back the 3 taken off below. A lookahead gain of 20 competes as 17, so the
          // current match yields only if its gain is 16 or less, then counts as 20 in the next
          // round.
          current.gain += 3;
        } else {
          current = Search(p, maximum);
        }
        chains_.Enter(p + 1);
        lookahead = Search(p + 1, maximum - 1);
        if (lookahead.gain >= 3) lookahead.gain -= 3;
        if ((lookahead.length > 0 && lookahead.gain > current.gain) || current.length == 0 ||
            current.gain < 8 - mode_.width) {
          WriteLiteral(p);
          // A literal leaves lastDistance_ alone, so the result found for p + 1 can serve as the
          // next current match. A match moves past it, so it is dropped.
          lookaheadValid = true;
        } else {
          WriteMatch(current);
          lookaheadValid = false;
          covered = current.length;
        }
      }
      if (out_.overflowed()) return {};
      ++tokens;
      // A callback result of 0 abandons the block; the result of the final call after the loop is
      // ignored.
      if (tokens % 96 == 0 && options_.progress &&
          options_.progress(static_cast<uint32_t>(p), static_cast<uint32_t>(out_.bytes())) == 0) {
        return {};
      }
      if (out_.bytes() > n_) return {};
      sinceAnalysis += covered;
      // p + 1 was entered before the lookahead search. A match of 5 at position 10 adds 12 to 15
      // here, so the next p is already in the chains; a literal adds nothing.
      for (int64_t q = p + 2; q <= p + covered; ++q) chains_.Enter(q);
      p += covered;
    }

    if (options_.progress) {
      options_.progress(static_cast<uint32_t>(n_), static_cast<uint32_t>(out_.bytes()));
    }
    // The end token: three 0 bits, distance 0 in 7 bits and length field 0 in 2.
    out_.Bits(0, 12);
    out_.Finish();
    if (out_.overflowed()) return {};
    return block_;
  }

 private:
  void WriteModeToken() {
    out_.Bits(0b001, 3);
    out_.Bits(0, 4);
    out_.Bit(0);
    out_.Bit(mode_.width == 8 ? 1 : 0);
    if (mode_.width == 7) out_.Bits(static_cast<uint32_t>(mode_.base), 8);
  }

  void Reanalyse(int64_t p) {
    const LiteralMode next = Analyse(in_.subspan(p, std::min<int64_t>(1024, n_ - p)), mode_);
    if (next == mode_) return;
    mode_ = next;
    WriteModeToken();
  }

  void WriteLiteral(int64_t p) {
    const uint8_t byte = in_[p];
    if (byte == 0) {
      out_.Bits(0b001, 3);
      out_.Bits(1, 4);
      return;
    }
    // The 4-bit field holds d + 1, because 0 and 1 have other meanings; 15 therefore limits d to
    // 14. This token takes 7 bits against 8 or 9 for a plain literal.
    const int64_t lookBack = std::min({p, window_, int64_t{14}});
    for (int64_t d = 1; d <= lookBack; ++d) {
      if (in_[p - d] == byte) {
        out_.Bits(0b001, 3);
        out_.Bits(static_cast<uint32_t>(d + 1), 4);
        return;
      }
    }
    const bool fits = mode_.width == 8 || ((byte - mode_.base) & 0xFF) <= 127;
    if (!fits && options_.mendTailLiterals) Reanalyse(p);
    out_.Bit(1);
    out_.Bits((byte - mode_.base) & 0xFF, mode_.width);
  }

  // The length must be one that Cost accepts, as Gamma needs 2 or more. Distance 300 and length 10
  // with 8 offset bits write 4, 44 and 10; the added 3 keeps the first value clear of the 2 that
  // marks a repeat.
  void WriteMatch(const Match& match) {
    const int64_t d = match.distance;
    const int64_t length = match.length;
    if (d == lastDistance_) {
      out_.Bits(0b01, 2);
      out_.Gamma(2);
      out_.Gamma(static_cast<uint32_t>(length));
    } else if (d <= 127 && length <= 5) {
      out_.Bits(0b000, 3);
      out_.Bits(static_cast<uint32_t>(d), 7);
      out_.Bits(static_cast<uint32_t>(length - 2), 2);
      lastDistance_ = d;
    } else {
      out_.Bits(0b01, 2);
      out_.Gamma(static_cast<uint32_t>((d >> offsetBits_) + 3));
      out_.Bits(static_cast<uint32_t>(d & ((int64_t{1} << offsetBits_) - 1)), offsetBits_);
      out_.Gamma(static_cast<uint32_t>(length - LengthAdjustment(d)));
      lastDistance_ = d;
    }
  }

  // These estimates steer the choice and are not token sizes: a near match counts 9 but takes 12
  // bits. Changing them changes which matches are picked. Distance 300 and length 10 with 8 offset
  // bits cost 10 + 4 + 6 = 20, a gain of 61.
  int64_t Cost(int64_t d, int64_t length) const {
    if (d <= 127 && length <= 5 && d != lastDistance_) return 9;
    if (d == lastDistance_) return 2 * FloorLog2(length) - 1;
    const int64_t adjusted = length - LengthAdjustment(d);
    return 10 + 2 * FloorLog2((d >> offsetBits_) + 3) +
           (adjusted < 2 ? 0xFFFFF : 2 * FloorLog2(adjusted));
  }

  Match Search(int64_t q, int64_t m) const {
    Match best;
    int64_t required = 2;
    bool havePrevious = false;
    int64_t previousLength = 0;
    int64_t previousDistance = 0;
    for (int32_t node = chains_.Head(q); node != NONE; node = chains_.At(node).older) {
      const int64_t c = chains_.At(node).position;
      // The chain of q begins with q itself, which was entered before the search.
      if (c >= q) continue;
      // The two bytes that end the required length first, then the rest.
      if (in_[q + required - 1] != in_[c + required - 1] ||
          in_[q + required - 2] != in_[c + required - 2]) {
        continue;
      }
      bool agrees = true;
      for (int64_t i = 0; i < required - 2; ++i) agrees = agrees && in_[q + i] == in_[c + i];
      if (!agrees) continue;

      int64_t length = required;
      if (m >= 4) {
        // Stops before m - 4 even if more bytes agree: with m = 10 and ten equal bytes, length
        // goes from 2 to 6 and stays there.
        while (length < m - 4) {
          bool groupEqual = true;
          for (int64_t i = 0; i < 4; ++i)
            groupEqual = groupEqual && in_[q + length + i] == in_[c + length + i];
          if (groupEqual) {
            length += 4;
            continue;
          }
          while (length < m && in_[q + length] == in_[c + length]) ++length;
          break;
        }
      }
      length = std::min(length, m);

      const int64_t d = q - c;
      if (havePrevious && length == previousLength && d == previousDistance) break;
      havePrevious = true;
      previousLength = length;
      previousDistance = d;

      const int64_t cost = Cost(d, length);
      bool newBest = false;
      // The strict comparison keeps the nearer match on a tie.
      if (8 * length + 1 > cost && 8 * length + 1 - cost > best.gain) {
        best = Match{d, length, 8 * length + 1 - cost};
        newBest = true;
      }
      // Raised even if the candidate was not the best. A farther one of equal length can still
      // win, for instance at lastDistance_, where it costs less.
      required = length;
      if (newBest && d == 1 && length > 64) break;
    }
    return best;
  }

  // Initialisation follows this order: window_ is computed from n_, and chains_ is sized by
  // window_.
  std::span<const uint8_t> in_;
  int64_t n_;
  int64_t window_;
  const ReferencePackOptions& options_;
  ChainIndex chains_;
  std::vector<uint8_t> block_;
  BitOutput out_;
  LiteralMode mode_;
  int64_t lastDistance_ = 1;
  int32_t offsetBits_ = 8;
};

}  // namespace

std::vector<uint8_t> ReferencePackBlock(std::span<const uint8_t> input, int32_t level,
                                        const ReferencePackOptions& options) {
  // Analyse needs at least one byte.
  if (input.empty()) return {};
  return Encoder(input, level, options).Run();
}

}  // namespace quillmar::testing
