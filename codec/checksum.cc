// BlockChecksum: the running checksum of block_checksum.h over a whole buffer.
#include <cstring>

#include "codec/block_checksum.h"
#include "codec/codec.h"

namespace quillmar {

uint32_t BlockChecksum(const void* data, uint32_t length) {
  if (data == nullptr) return 0;
  return RunningBlockChecksum().Finish(static_cast<const uint8_t*>(data), length);
}

void BlockChecksumInPieces::Add(const void* data, uint32_t length) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  const uint32_t whole = length / 4 * 4;
  for (uint32_t at = 0; at < whole; at += 4) {
    sum_ = RunningBlockChecksum::MixWord(sum_, LoadLittleEndian32(bytes + at));
  }
  // The word that ends at the last byte, for a length that is not whole.
  for (uint32_t i = length >= 4 ? length - 4 : 0; i < length; ++i) {
    std::memmove(lastWord_, lastWord_ + 1, 3);
    lastWord_[3] = bytes[i];
  }
  length_ += length;
}

uint32_t BlockChecksumInPieces::Finish() const {
  if (length_ < 4) return 0;
  if (length_ % 4 == 0) return sum_;
  return RunningBlockChecksum::MixWord(sum_, LoadLittleEndian32(lastWord_));
}

}  // namespace quillmar
