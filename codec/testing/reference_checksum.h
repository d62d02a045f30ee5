// Test-only: the block checksum written straight from its definition, for
// the reference encoder and decoder and the archive fixtures, so that none
// of them leans on the module's own checksum.
#pragma once

#include <cstdint>
#include <span>

namespace quillmar::testing {

// The checksum of |bytes|: 0 below 4 bytes; else each little-endian word at
// 0, 4, 8, ... (and, for a ragged tail, one more at length - 4) is added to
// the sum, which is then XORed with the word rotated left by one, plus one.
uint32_t ReferenceBlockChecksum(std::span<const uint8_t> bytes);

}  // namespace quillmar::testing
