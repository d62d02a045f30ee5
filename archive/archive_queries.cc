// Finding an entry by a piece of its name and reading one entry into memory.
#include <cstdlib>

#include "archive/archive_internal.h"

namespace quillmar {

using namespace archive_internal;

namespace {

// Lower-cases A-Z and the Windows-1252 capitals 0xC0-0xDE, byte by byte.
uint8_t LowerByte(uint8_t byte) {
  // Both ranges lie 0x20 below their small letters: 0x41 becomes 0x61 and 0xC4 becomes 0xE4.
  return (byte >= 0x41 && byte <= 0x5A) || (byte >= 0xC0 && byte <= 0xDE)
             ? static_cast<uint8_t>(byte + 0x20)
             : byte;
}

// Tries the needle at each offset in turn; an empty needle matches at offset 0.
bool ContainsFolded(std::string_view haystack, std::string_view needle) {
  if (needle.size() > haystack.size()) return false;
  for (size_t at = 0; at + needle.size() <= haystack.size(); ++at) {
    size_t i = 0;
    while (i < needle.size() && LowerByte(static_cast<uint8_t>(haystack[at + i])) ==
                                    LowerByte(static_cast<uint8_t>(needle[i]))) {
      ++i;
    }
    if (i == needle.size()) return true;
  }
  return false;
}

}  // namespace

// The search moves entryList.currentIndex along, leaving it on the match or, without one, on the
// last entry. A null text counts as empty and so matches the entry at start.
int32_t FindArchiveEntry(const char* text, int32_t start) {
  if (start < 0 || start >= entryList.size()) return -1;
  const std::string_view needle = text ? text : "";
  for (int32_t i = start; i < entryList.size(); ++i) {
    entryList.currentIndex = i;
    if (ContainsFolded(entryList[i].name.view(), needle)) return i;
  }
  return -1;
}

// Only a failed LoadPayload enters the failure record; the earlier refusals are told by the result
// alone, after the old record has been cleared.
EntryFailure ReadArchiveEntryContents(int32_t index, ByteBlock* contents) {
  ClearArchiveFailures();
  if (index < 0 || index >= entryList.size()) return EntryFailure::kMissingPayload;
  entryList.currentIndex = index;
  const ArchiveEntry& entry = entryList[index];
  if (entry.kind != ENTRY_KIND_FILE) return EntryFailure::kBadKind;
  if (entry.pending || !openedFile.valid) return EntryFailure::kMissingPayload;
  File archive = File::OpenForReading(ArchivePlatform().files, archiveState.archivePath.c_str());
  if (!archive.is_open()) return EntryFailure::kUnreadableArchive;
  bool packed = false;
  const EntryFailure failure = LoadPayload(archive, entry, contents, &packed);
  if (failure != EntryFailure::kNone) RecordFailure(index, failure);
  return failure;
}

// Returns the address of a block that the caller must hand to ReleaseArchiveBlock, or -1 for an
// entry that gives no block, which includes empty files.
intptr_t ReadArchiveEntry(int32_t index) {
  if (index < 0 || index >= entryList.size()) return -1;
  const ArchiveEntry& entry = entryList[index];
  if (entry.kind == ENTRY_KIND_FOLDER || entry.pending || entry.fileSize == 0) return -1;
  ByteBlock contents;
  if (ReadArchiveEntryContents(index, &contents) != EntryFailure::kNone) return -1;
  // Release detaches the block from contents, whose destructor would otherwise free it on return.
  return reinterpret_cast<intptr_t>(contents.Release());
}

// Passes over 0 and -1, so a failed ReadArchiveEntry result can be handed in unchecked.
void ReleaseArchiveBlock(intptr_t block) {
  if (block != 0 && block != -1) std::free(reinterpret_cast<void*>(block));
}

}  // namespace quillmar
