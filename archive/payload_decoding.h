// Internal: turning a stored payload back into a file's bytes, in the two
// steps that worker threads split between them: the read, which stays on
// the caller's thread, and the decoding, which touches nothing but its block.
// Both are inline so that the one-job form (LoadPayload), which the Windows
// launcher carries, stays one function.
#pragma once

#include <cstdint>
#include <string_view>

#include "archive/archive_format.h"
#include "archive/archive_internal.h"
#include "cipher/cipher.h"
#include "codec/codec.h"

namespace quillmar::archive_internal {

// True when the sizes of |entry| agree with the archive (|keyed|: its
// payloads carry the cipher's lead word): the payload lies between the
// prefix and the directory, and its stored form is no longer than the
// file's bytes (plus the lead word).
[[gnu::always_inline]] inline bool PayloadInBounds(const ArchiveData& archive,
                                                   const ArchiveEntry& entry, bool keyed) {
  const uint32_t leadWord = keyed ? static_cast<uint32_t>(CIPHER_LEAD_WORD_SIZE) : 0;
  const uint64_t end = uint64_t{entry.offset} + entry.storedSize;
  return entry.fileSize < archive_format::FORMAT_SIZE_LIMIT &&
         entry.offset >= archive.state.startOffset && end <= archive.openedFile.directoryOffset &&
         entry.storedSize >= leadWord && entry.storedSize - leadWord <= entry.fileSize;
}

// Checks the sizes of |entry| and reads its stored bytes from |file| into
// *stored (nothing for an empty file). Every size is checked before anything
// is read or allocated.
[[gnu::always_inline]] inline EntryFailure ReadStoredPayload(const ArchiveData& archive, File& file,
                                                             const ArchiveEntry& entry, bool keyed,
                                                             ByteBlock* stored) {
  if (entry.fileSize == 0)
    return stored->Reset(0) ? EntryFailure::NONE : EntryFailure::OUT_OF_MEMORY;
  if (entry.storedSize == 0) return EntryFailure::MISSING_PAYLOAD;
  if (!PayloadInBounds(archive, entry, keyed)) return EntryFailure::PAYLOAD_OUT_OF_BOUNDS;
  if (!stored->Reset(entry.storedSize)) return EntryFailure::OUT_OF_MEMORY;
  if (!file.Seek(entry.offset) || !file.ReadExact(stored->data(), entry.storedSize)) {
    return EntryFailure::UNREADABLE_ARCHIVE;
  }
  return EntryFailure::NONE;
}

// Deciphers |*block| under |key| (none when empty) and unpacks it, in place,
// into exactly |fileSize| bytes; *packed tells whether it was a packed block
// (its checksum then held). The result is used only when it unpacked
// completely. Safe on any thread.
[[gnu::always_inline]] inline EntryFailure DecodePayload(ByteBlock* block, uint32_t fileSize,
                                                         std::string_view key, bool* packed) {
  *packed = false;
  if (fileSize == 0) return EntryFailure::NONE;
  if (!key.empty() && !DecipherInPlace(block, key)) {
    return EntryFailure::OUT_OF_MEMORY;  // the lengths are checked, so only memory can fail
  }
  if (block->size() == fileSize) return EntryFailure::NONE;

  // A packed block; the unpacked size comes from the record, and a block
  // whose header says otherwise is damaged before any memory is set aside.
  if (!LooksLikePackedBlock(block->span(), fileSize)) return EntryFailure::DAMAGED_PAYLOAD;
  ByteBlock unpacked;
  if (!unpacked.Reset(size_t{fileSize} + archive_format::UNPACK_SLACK)) {
    return EntryFailure::OUT_OF_MEMORY;
  }
  const uint32_t produced = UnpackBlock(block->data(), static_cast<uint32_t>(block->size()),
                                        unpacked.data(), fileSize + archive_format::UNPACK_SLACK);
  if (produced != fileSize) return EntryFailure::DAMAGED_PAYLOAD;
  unpacked.Shrink(fileSize);
  *block = static_cast<ByteBlock&&>(unpacked);
  *packed = true;
  return EntryFailure::NONE;
}

}  // namespace quillmar::archive_internal
