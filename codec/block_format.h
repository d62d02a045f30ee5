// The packed block's on-disk format: header layout, token prefixes and field
// widths, and the far-match length adjustment. Shared by the decoder and the
// encoder so that both speak exactly the same bits.
//
// Bits are taken from 32-bit little-endian words, most significant bit first;
// a k-bit field is read most significant bit first.
#pragma once

#include <cstdint>

#include "codec/codec.h"

namespace quillmar::block_format {

// The two magic bytes "JC" that open every block.
inline constexpr uint8_t MAGIC_0 = 0x4A;
inline constexpr uint8_t MAGIC_1 = 0x43;
// The magic read as one little-endian 16-bit value.
inline constexpr uint16_t MAGIC = 0x434A;

// Byte offsets of the header fields.
inline constexpr uint32_t MAGIC_OFFSET = 0;
inline constexpr uint32_t UNPACKED_SIZE_OFFSET = 2;
inline constexpr uint32_t CHECKSUM_OFFSET = 6;
// The bit stream starts right after the header.
inline constexpr uint32_t STREAM_OFFSET = PACKED_BLOCK_HEADER_SIZE;
// Bytes of one stream word.
inline constexpr uint32_t WORD_SIZE = 4;

// A stored checksum of 0 turns verification off.
inline constexpr uint32_t CHECKSUM_OFF = 0;

// Initial decoder and encoder state for every block.
inline constexpr uint32_t INITIAL_LAST_DISTANCE = 1;
inline constexpr uint32_t INITIAL_OFFSET_BITS = 8;
// offsetBits may be set to 1..31 by an offset-width token.
inline constexpr uint32_t MAX_OFFSET_BITS = 31;

// Token prefixes: "1" coded literal, "01" repeat/far match, "001" short
// codes (zero byte, short copy, raw run, literal mode), "000" near match,
// end token and offset width.
inline constexpr uint32_t LITERAL_PREFIX = 0b1;  // 1 bit
inline constexpr uint32_t MATCH_PREFIX = 0b01;   // 2 bits
inline constexpr uint32_t SHORT_PREFIX = 0b001;  // 3 bits
inline constexpr uint32_t NEAR_PREFIX = 0b000;   // 3 bits

// Gamma value of the first match field that selects a repeat match; larger
// values are far matches with distance high part (g - FAR_GAMMA_BIAS).
inline constexpr uint32_t REPEAT_GAMMA = 2;
inline constexpr uint32_t FAR_GAMMA_BIAS = 3;

// The 4-bit field after the "001" prefix.
inline constexpr uint32_t SHORT_FIELD_BITS = 4;
inline constexpr uint32_t SHORT_ESCAPE = 0;     // raw run or literal mode follows
inline constexpr uint32_t SHORT_ZERO_BYTE = 1;  // writes the byte 0
// Values 2..15 copy one byte from distance value - 1 (1..14).
inline constexpr uint32_t SHORT_COPY_FIRST = 2;
inline constexpr uint32_t SHORT_COPY_MAX_DISTANCE = 14;

// A raw run is chunks of this many plain bytes, each followed by one
// continuation bit (1: another chunk).
inline constexpr uint32_t RAW_CHUNK_BYTES = 256;

// Literal-mode token: bit c selects width 7 + c; width 7 carries an 8-bit base.
inline constexpr uint32_t NARROW_LITERAL_WIDTH = 7;
inline constexpr uint32_t WIDE_LITERAL_WIDTH = 8;
inline constexpr uint32_t LITERAL_BASE_BITS = 8;

// Near match: 7 bits distance (1..127), 2 bits length - 2 (2..5). Distance 0
// with length field 0 is the end token, with 1..3 an offset-width token whose
// value has length field + 3 bits.
inline constexpr uint32_t NEAR_DISTANCE_BITS = 7;
inline constexpr uint32_t NEAR_LENGTH_BITS = 2;
inline constexpr uint32_t NEAR_MIN_LENGTH = 2;
inline constexpr uint32_t NEAR_MAX_DISTANCE = 127;
inline constexpr uint32_t NEAR_MAX_LENGTH = 5;
inline constexpr uint32_t OFFSET_WIDTH_EXTRA_BITS = 3;

// Bits of the end token (twelve 0 bits).
inline constexpr uint32_t END_TOKEN_BITS = 12;

// The smallest value the interleaved gamma code can say.
inline constexpr uint32_t MIN_GAMMA_VALUE = 2;

// The distances at which a far match's length adjustment changes, in
// increasing order: it drops from 4 to 0 at the first and grows by one at
// each of the others.
inline constexpr uint32_t FAR_ADJUSTMENT_STEP_COUNT = 4;
inline constexpr uint32_t FAR_ADJUSTMENT_STEPS[FAR_ADJUSTMENT_STEP_COUNT] = {
    NEAR_MAX_DISTANCE + 1, 0x27F, 0x37FF, 0x10000};

// Added to a far match's gamma length for distance |distance|. The far match
// cannot say lengths below MIN_GAMMA_VALUE + this, so the thresholds are
// exact: 639 and 14335 start new steps, not 640 and 14336.
//   1..127: 4 (lengths 2..5 are near matches)    128..638: 0
//   639..14334: 1    14335..65535: 2    65536 and more: 3
// Written as a sum of comparisons: the decoder's hot loop has no branch here.
constexpr uint32_t FarMatchLengthAdjustment(uint32_t distance) {
  return 4u * (distance < FAR_ADJUSTMENT_STEPS[0]) + (distance >= FAR_ADJUSTMENT_STEPS[1]) +
         (distance >= FAR_ADJUSTMENT_STEPS[2]) + (distance >= FAR_ADJUSTMENT_STEPS[3]);
}
static_assert(FarMatchLengthAdjustment(NEAR_MAX_DISTANCE) == 4 &&
              FarMatchLengthAdjustment(NEAR_MAX_DISTANCE + 1) == 0 &&
              FarMatchLengthAdjustment(0x10000) == 3);

}  // namespace quillmar::block_format
