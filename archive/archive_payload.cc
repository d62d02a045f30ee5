// Turning one payload of the open archive back into the file's bytes (the
// steps are in payload_decoding.h), and the helpers of those steps.
#include "archive/archive_internal.h"
#include "archive/payload_decoding.h"
#include "codec/block_format.h"
#include "codec/codec.h"

namespace quillmar::archive_internal {

bool LooksLikePackedBlock(std::span<const uint8_t> block, uint32_t unpackedSize) {
  return block.size() >= PACKED_BLOCK_HEADER_SIZE &&
         block[block_format::MAGIC_OFFSET] == block_format::MAGIC_0 &&
         block[block_format::MAGIC_OFFSET + 1] == block_format::MAGIC_1 &&
         archive_format::LoadU32(block.data() + block_format::UNPACKED_SIZE_OFFSET) == unpackedSize;
}

EntryFailure LoadPayload(const ArchiveData& archive, File& file, const ArchiveEntry& entry,
                         ByteBlock* contents, bool* packed) {
  *packed = false;
  const std::string_view key = archive.state.openedKey.view();
  const EntryFailure failure = ReadStoredPayload(archive, file, entry, !key.empty(), contents);
  if (failure != EntryFailure::NONE) return failure;
  return DecodePayload(contents, entry.fileSize, key, packed);
}

}  // namespace quillmar::archive_internal
