// Turning one payload of the open archive back into the file's bytes. Every
// size is checked against the archive before anything is read or allocated,
// and the result is used only when it unpacked completely.
#include "archive/archive_internal.h"
#include "cipher/cipher.h"
#include "codec/block_format.h"
#include "codec/codec.h"

namespace quillmar::archive_internal {

using archive_format::FORMAT_SIZE_LIMIT;
using archive_format::UNPACK_SLACK;

bool LooksLikePackedBlock(std::span<const uint8_t> block, uint32_t unpackedSize) {
  return block.size() >= PACKED_BLOCK_HEADER_SIZE &&
         block[block_format::MAGIC_OFFSET] == block_format::MAGIC_0 &&
         block[block_format::MAGIC_OFFSET + 1] == block_format::MAGIC_1 &&
         archive_format::LoadU32(block.data() + block_format::UNPACKED_SIZE_OFFSET) ==
             unpackedSize;
}

bool DecipherInPlace(ByteBlock* block, std::string_view key) {
  CipherResult plain = Decipher(block->span(), key);
  if (!plain.ok()) return false;
  const size_t plainSize = plain.block.size();
  *block = ByteBlock::Adopt(plain.block.release(), plainSize);
  return true;
}

EntryFailure LoadPayload(File& archive, const ArchiveEntry& entry, ByteBlock* contents,
                         bool* packed) {
  *packed = false;
  const bool keyed = !archiveState.openedKey.empty();
  const uint32_t leadWord = keyed ? static_cast<uint32_t>(CIPHER_LEAD_WORD_SIZE) : 0;
  if (entry.fileSize == 0)
    return contents->Reset(0) ? EntryFailure::kNone : EntryFailure::kOutOfMemory;
  if (entry.storedSize == 0) return EntryFailure::kMissingPayload;
  // The payload must lie between the prefix and the directory, and its stored
  // form can be no longer than the file's bytes (plus the lead word).
  const uint64_t end = uint64_t{entry.offset} + entry.storedSize;
  if (entry.fileSize >= FORMAT_SIZE_LIMIT || entry.offset < archiveState.startOffset ||
      end > openedFile.directoryOffset || entry.storedSize < leadWord ||
      entry.storedSize - leadWord > entry.fileSize) {
    return EntryFailure::kPayloadOutOfBounds;
  }

  ByteBlock stored;
  if (!stored.Reset(entry.storedSize)) return EntryFailure::kOutOfMemory;
  if (!archive.Seek(entry.offset) || !archive.ReadExact(stored.data(), entry.storedSize)) {
    return EntryFailure::kUnreadableArchive;
  }
  if (keyed && !DecipherInPlace(&stored, archiveState.openedKey.view())) {
    return EntryFailure::kOutOfMemory;  // the lengths are checked, so only memory can fail
  }
  const uint32_t plainSize = entry.storedSize - leadWord;
  if (plainSize == entry.fileSize) {
    *contents = static_cast<ByteBlock&&>(stored);
    return EntryFailure::kNone;
  }

  // A packed block; the unpacked size comes from the record, and a block
  // whose header says otherwise is damaged before any memory is set aside.
  if (!LooksLikePackedBlock(stored.span().first(plainSize), entry.fileSize)) {
    return EntryFailure::kDamagedPayload;
  }
  ByteBlock unpacked;
  if (!unpacked.Reset(size_t{entry.fileSize} + UNPACK_SLACK)) return EntryFailure::kOutOfMemory;
  const uint32_t produced =
      UnpackBlock(stored.data(), plainSize, unpacked.data(), entry.fileSize + UNPACK_SLACK);
  if (produced != entry.fileSize) return EntryFailure::kDamagedPayload;
  unpacked.Shrink(entry.fileSize);
  *contents = static_cast<ByteBlock&&>(unpacked);
  *packed = true;
  return EntryFailure::kNone;
}

}  // namespace quillmar::archive_internal
