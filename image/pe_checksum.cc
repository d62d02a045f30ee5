// The PE image checksum. It covers the whole file, overlay included, so the
// tool computes it last, over the file as written; it is fed in pieces so
// that a large launcher need not be in memory at once.
#include <cstring>

#include "image/image.h"
#include "image/pe_format.h"

namespace quillmar::image {

void PeChecksum::Add(std::span<const uint8_t> bytes) {
  for (const uint8_t byte : bytes) {
    const uint64_t at = position_++;
    // The field's own four bytes count as zero.
    if (at >= checksumOffset_ && at - checksumOffset_ < 4) continue;
    // Words are little-endian: an even position is a word's low byte.
    sum_ += (at & 1) == 0 ? uint64_t{byte} : uint64_t{byte} << 8;
  }
}

uint32_t PeChecksum::Value() const {
  // Folding once at the end gives what folding after every word gives: both
  // are the sum modulo 0xFFFF, and both are 0 only when every word was.
  uint64_t folded = sum_;
  while (folded >> 16) folded = (folded & 0xFFFF) + (folded >> 16);
  return static_cast<uint32_t>(folded + position_);
}

bool WritePeChecksum(std::span<uint8_t> file, const PeHeaders& pe) {
  if (pe.directoriesOffset == 0) return false;  // no optional header fields were read
  const uint64_t at = pe.ChecksumOffset();
  if (at > file.size() || file.size() - at < 4) return false;
  PeChecksum checksum(at);
  checksum.Add(file);
  pe_format::StoreU32(file.data() + at, checksum.Value());
  return true;
}

}  // namespace quillmar::image
