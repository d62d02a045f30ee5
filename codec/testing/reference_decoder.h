// Test-only: a plain decoder written to be obviously right rather than fast.
// It reads one bit at a time through a 32-bit register with a marker bit and
// copies byte by byte; the fast decoder must agree with it on every input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace quillmar::testing {

// Same contract as the bounded UnpackBlock: 0 for a null or short block, a
// wrong magic, unpackedSize above |destination|'s size, a damaged stream, or
// a checksum mismatch; otherwise the output count.
uint32_t ReferenceUnpackBlock(std::span<const uint8_t> block, std::span<uint8_t> destination);

}  // namespace quillmar::testing
