// Finding an entry by a piece of its name and reading one entry into memory.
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

int32_t Archive::Find(const char* text, int32_t start) {
  EntryList& entries = data_.entries;
  if (start < 0 || start >= entries.size()) return -1;
  const std::string_view needle = text ? text : "";
  for (int32_t i = start; i < entries.size(); ++i) {
    entries.currentIndex = i;
    if (ContainsFolded(entries[i].name.view(), needle)) return i;
  }
  return -1;
}

EntryFailure Archive::ReadEntryContents(int32_t index, ByteBlock* contents) {
  data_.failures.Clear();
  if (index < 0 || index >= data_.entries.size()) return EntryFailure::MISSING_PAYLOAD;
  data_.entries.currentIndex = index;
  const ArchiveEntry& entry = data_.entries[index];
  if (entry.kind != ENTRY_KIND_FILE) return EntryFailure::BAD_KIND;
  if (entry.pending || !data_.openedFile.valid) return EntryFailure::MISSING_PAYLOAD;
  File file = File::OpenForReading(data_.platform.files, data_.state.archivePath.c_str());
  if (!file.is_open()) return EntryFailure::UNREADABLE_ARCHIVE;
  bool packed = false;
  const EntryFailure failure = LoadPayload(data_, file, entry, contents, &packed);
  if (failure != EntryFailure::NONE) data_.failures.Add(index, failure);
  return failure;
}

}  // namespace quillmar
