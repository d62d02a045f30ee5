// How the encoder codes literals: 8 plain bits, or 7 bits added to a base
// when the bytes ahead all lie within 128 values of each other. The mode is
// chosen for the next stretch of input (at most 1024 bytes) from its smallest
// and largest byte.
#pragma once

#include <cstdint>

namespace quillmar {

struct LiteralMode {
  uint32_t width = 8;  // 7 or 8
  uint32_t base = 0;   // added modulo 256 in width 7; 0 in width 8

  bool operator==(const LiteralMode&) const = default;

  bool Fits(uint8_t byte) const { return width == 8 || ((byte - base) & 0xFFu) <= 127; }
};

// The mode for |length| (1 or more) bytes at |bytes|, given the |current| one:
// a span over 127 needs width 8; a span of 1 to 127 takes width 7 from the
// smallest byte; a stretch of one value keeps the current mode if that value
// fits it, and otherwise gets width 7 based at that value.
inline LiteralMode AnalyseLiterals(const uint8_t* bytes, uint32_t length, LiteralMode current) {
  uint8_t low = bytes[0];
  uint8_t high = bytes[0];
  for (uint32_t i = 1; i < length; ++i) {
    low = bytes[i] < low ? bytes[i] : low;
    high = bytes[i] > high ? bytes[i] : high;
  }
  const uint32_t span = static_cast<uint32_t>(high - low);
  if (span > 127) return LiteralMode{8, 0};
  if (span >= 1) return LiteralMode{7, low};
  if (current.Fits(low)) return current;
  return LiteralMode{7, low};
}

}  // namespace quillmar
