// BlockChecksum: the running checksum of block_checksum.h over a whole buffer.
#include "codec/block_checksum.h"
#include "codec/codec.h"

namespace quillmar {

uint32_t BlockChecksum(const void* data, uint32_t length) {
  if (data == nullptr) return 0;
  return RunningBlockChecksum().Finish(static_cast<const uint8_t*>(data), length);
}

}  // namespace quillmar
