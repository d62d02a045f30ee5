// The PE image checksum. It covers the whole file, overlay included, so the
// tool computes it last, over the file as written; it is fed in pieces so
// that a large launcher need not be in memory at once.
#include <algorithm>
#include <cstring>

#include "image/image.h"
#include "image/pe_format.h"

namespace quillmar::image {

void PeChecksum::Add(std::span<const uint8_t> bytes) {
  size_t i = 0;
  // Byte by byte up to an even position clear of the field, then whole
  // words while the field is not in them, then byte by byte again.
  while (i < bytes.size()) {
    const uint64_t at = position_ + i;
    const bool nearField = at + 8 > checksumOffset_ && at < checksumOffset_ + 4;
    if ((at & 1) != 0 || nearField || bytes.size() - i < 2) {
      AddAt(at, bytes.subspan(i, 1));
      ++i;
      continue;
    }
    // Whole words up to the field (or the end of these bytes).
    size_t words = (bytes.size() - i) / 2;
    if (at < checksumOffset_) words = std::min<uint64_t>(words, (checksumOffset_ - at) / 2);
    if (words > 4) words -= 4;  // the field's neighbourhood goes byte by byte
    uint64_t sum = 0;
    const uint8_t* word = bytes.data() + i;
    for (size_t w = 0; w < words; ++w, word += 2) sum += word[0] | uint32_t{word[1]} << 8;
    sum_ += sum;
    i += 2 * words;
  }
  position_ += bytes.size();
}

void PeChecksum::AddAt(uint64_t offset, std::span<const uint8_t> bytes) {
  for (const uint8_t byte : bytes) {
    const uint64_t at = offset++;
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
