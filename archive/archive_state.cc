// The module's one state, its settings, the entry list and the failure record.
#include <cstdlib>
#include <new>

#include "archive/archive.h"
#include "archive/archive_internal.h"

namespace quillmar {

// Defines the globals through which the archive code shares its work, so there is one current
// archive at a time. Outside services are reached through ArchivePlatform, which builds the native
// ones on first use unless SetArchivePlatform came earlier. EntryList keeps the entries in storage
// it manages itself, and failures gather in a separate growing array until they are cleared. After
// a successful write-out CleanUp releases icons and scratch files and marks the archive closed,
// but leaves the entry list readable.
ArchiveState archiveState;
EntryList entryList;

namespace archive_internal {

OpenedFile openedFile;
// CreateArchive and MarkModified point this at WriteOutArchive.
WriteOutFunction writeOut = nullptr;
ExtractProgressCallback extractProgress = nullptr;
CancelCheck cancelCheck = nullptr;
ScanWarningCallback scanWarning = nullptr;
ScanFilter scanFilter = nullptr;
ExtractionLoop extractOnWorkers = nullptr;

namespace {

Platform* platform = nullptr;
// Raw bytes filled by placement new, so no Platform is constructed at program start or destroyed
// at exit.
alignas(Platform) unsigned char platformStorage[sizeof(Platform)];
Text hostTempPath;
IconHandle hostFolderIcon = NO_ICON;
Text defaultKey("8642097531864209753186420");

// Grown with realloc, which moves plain bytes, so ArchiveFailure must stay trivially copyable.
ArchiveFailure* failures = nullptr;
int32_t failureCount = 0;
int32_t failureCapacity = 0;

}  // namespace

IconHandle FolderIcon() {
  return hostFolderIcon;
}

// The host's path wins over the system's. CopyEntriesToScratch appends a folder name directly to
// the result, so the path has to end with a separator.
bool TemporaryPath(Text* path) {
  if (!hostTempPath.empty()) {
    path->Assign(hostTempPath.view());
    return path->ok();
  }
  return ArchivePlatform().files.TemporaryFolder(path);
}

void RecordFailure(int32_t index, EntryFailure reason) {
  if (failureCount == failureCapacity) {
    const int32_t grown = failureCapacity ? failureCapacity * 2 : 16;
    void* bigger = std::realloc(failures, sizeof(ArchiveFailure) * static_cast<size_t>(grown));
    // failures still points at the old block here, which a failed realloc leaves intact.
    if (!bigger) return;  // the result codes still tell that something failed
    failures = static_cast<ArchiveFailure*>(bigger);
    failureCapacity = grown;
  }
  failures[failureCount++] = ArchiveFailure{index, reason};
}

}  // namespace archive_internal

using namespace archive_internal;

void SetArchivePlatform(Platform services) {
  platform = new (platformStorage) Platform(services);
}

Platform& ArchivePlatform() {
  if (!platform) platform = new (platformStorage) Platform(NativePlatform());
  return *platform;
}

void SetArchiveHostValues(const char* tempPath, IconHandle folderIcon) {
  // A null path is stored as empty, which sends TemporaryPath back to the system's folder.
  hostTempPath.Assign(tempPath ? tempPath : "");
  hostFolderIcon = folderIcon;
}

bool SetDefaultArchiveKey(std::string_view key) {
  defaultKey.Assign(key);
  return defaultKey.ok();
}

std::string_view DefaultArchiveKey() {
  return defaultKey.view();
}

int32_t ArchiveFailureCount() {
  return failureCount;
}
ArchiveFailure ArchiveFailureAt(int32_t position) {
  // A position out of range yields index -1 and kNone instead of reading past the array.
  return position >= 0 && position < failureCount ? failures[position]
                                                  : ArchiveFailure{-1, EntryFailure::kNone};
}
void ClearArchiveFailures() {
  // The buffer is kept and refilled by the next failures.
  failureCount = 0;
}

const char* EntryFailureText(EntryFailure reason) {
  switch (reason) {
    case EntryFailure::kNone:
      return "no failure";
    case EntryFailure::kCannotCreateFile:
      return "the file could not be created";
    case EntryFailure::kWriteFailed:
      return "the file could not be written";
    case EntryFailure::kDamagedPayload:
      return "the payload is damaged (it does not unpack or fails its checksum)";
    case EntryFailure::kMissingPayload:
      return "the entry has no payload (its source was unreadable when the archive was written)";
    case EntryFailure::kPayloadOutOfBounds:
      return "the entry's sizes contradict the archive";
    case EntryFailure::kOutOfMemory:
      return "not enough memory";
    case EntryFailure::kUnreadableArchive:
      return "the archive file could not be read";
    case EntryFailure::kUnsafeName:
      return "the name could leave the target folder";
    case EntryFailure::kLinkOnPath:
      return "a symbolic link lies on the entry's way";
    case EntryFailure::kUnrepresentableName:
      return "the name cannot be represented on this system";
    case EntryFailure::kUnreadableSource:
      return "the source file could not be read";
    case EntryFailure::kBadKind:
      return "the record is neither a file nor a folder";
  }
  return "unknown failure";
}

int32_t SetKeyCallback(KeyCallback callback) {
  archiveState.keyCallback = callback;
  return 0;
}

// --- EntryList ---------------------------------------------------------------

EntryList::~EntryList() {
  Clear();
  std::free(entries_);
}

// Slots below size_ hold constructed entries; those from size_ up to capacity_ are raw memory. An
// index equal to size_ appends. The returned pointer is good only until the list changes again,
// since growth moves all entries and an insertion shifts the tail.
ArchiveEntry* EntryList::InsertAt(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) > size_) return nullptr;
  if (size_ == capacity_) {
    const size_t grown = capacity_ ? capacity_ * 2 : 16;
    // The first test keeps the byte count from overflowing, the second keeps positions within
    // int32_t.
    if (grown > SIZE_MAX / sizeof(ArchiveEntry) || grown > INT32_MAX) return nullptr;
    auto* bigger = static_cast<ArchiveEntry*>(std::malloc(grown * sizeof(ArchiveEntry)));
    if (!bigger) return nullptr;
    for (size_t i = 0; i < size_; ++i) {
      // Entries are moved one by one because they own Text members, which a bytewise copy would
      // not respect.
      new (&bigger[i]) ArchiveEntry(static_cast<ArchiveEntry&&>(entries_[i]));
      entries_[i].~ArchiveEntry();
    }
    std::free(entries_);
    entries_ = bigger;
    capacity_ = grown;
  }
  // Open a gap at |index| by moving the tail up one place.
  new (&entries_[size_]) ArchiveEntry();
  // Runs from the back so that nothing is overwritten before it has moved. With three entries and
  // index 1, slot 3 takes 2, then slot 2 takes 1.
  for (size_t i = size_; i > static_cast<size_t>(index); --i) {
    entries_[i] = static_cast<ArchiveEntry&&>(entries_[i - 1]);
  }
  // The slot was just moved from; a fresh entry gives the caller default fields.
  entries_[index] = ArchiveEntry();
  ++size_;
  currentIndex = index;
  return &entries_[index];
}

void EntryList::RemoveAt(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= size_) return;
  for (size_t i = static_cast<size_t>(index); i + 1 < size_; ++i) {
    entries_[i] = static_cast<ArchiveEntry&&>(entries_[i + 1]);
  }
  // After the shift the last slot is a moved-from leftover, or the removed entry itself when it
  // was the last.
  entries_[--size_].~ArchiveEntry();
  // Removing the last of three moves currentIndex from 2 to 1; removing the only entry makes it
  // -1.
  if (currentIndex >= static_cast<int32_t>(size_)) currentIndex = static_cast<int32_t>(size_) - 1;
}

// Destroys the entries but keeps the allocation for the next archive.
void EntryList::Clear() {
  for (size_t i = 0; i < size_; ++i) entries_[i].~ArchiveEntry();
  size_ = 0;
  currentIndex = -1;
}

// --- Steps ---------------------------------------------------------------------

Text TimestampName() {
  // Yields day, month, four-digit year, then the time, then milliseconds. Day 7 of month 3 gives
  // 0703, but 5 milliseconds stay a bare 5 without padding.
  const LocalTime now = ArchivePlatform().shell.GetLocalTime();
  auto twoDigits = [](Text& out, uint32_t value) {
    out.Append(static_cast<char>('0' + value / 10 % 10))
        .Append(static_cast<char>('0' + value % 10));
  };
  Text name;
  twoDigits(name, now.day);
  twoDigits(name, now.month);
  name.AppendNumber(now.year / 1000 % 10).AppendNumber(now.year / 100 % 10);
  twoDigits(name, now.year % 100);
  name.Append('-');
  twoDigits(name, now.hour);
  twoDigits(name, now.minute);
  twoDigits(name, now.second);
  name.Append('-').AppendNumber(now.milliseconds);
  return name;
}

// Creates the missing folders up to the last separator; text after it is not created. For
// "/x/a/b.txt" these are "/x/" and "/x/a/", so a file's path can be passed to make its parents.
// Results of CreateFolder are not looked at, so a failure shows only when the path is used.
void MakeFolderPath(const char* path) {
  FileSystem& files = ArchivePlatform().files;
  if (files.FileSizeQuery(path) == -2) return;
  Text prefix;
  for (const char* p = path; *p; ++p) {
    prefix.Append(*p);
    if (!IsSeparator(*p) || !prefix.ok()) continue;
    // The root ("/" or "C:\") and existing folders are passed over.
    if (files.FileSizeQuery(prefix.c_str()) != -2) files.CreateFolder(prefix.c_str());
  }
}

namespace archive_internal {

void RemoveScratchFolder() {
  // An empty name means there is no scratch folder, which makes repeated calls harmless and keeps
  // an empty path away from DeleteFolderTree.
  if (archiveState.scratchFolder.empty()) return;
  DeleteFolderTree(ArchivePlatform().files, archiveState.scratchFolder.c_str(), "*.*",
                   DELETE_TREE_RECURSE | DELETE_TREE_CLEAR_ATTRIBUTES);
  archiveState.scratchFolder.Clear();
}

void CleanUp() {
  Platform& services = ArchivePlatform();
  if (archiveState.withIcons) {
    for (ArchiveEntry& entry : entryList) {
      // The folder icon is the host's single handle shared by all folder entries, so it is not
      // destroyed here.
      if (entry.icon != NO_ICON && entry.icon != FolderIcon())
        services.shell.DestroyIcon(entry.icon);
      // Resetting the handle keeps a second clean-up from destroying it twice.
      entry.icon = NO_ICON;
    }
  }
  RemoveScratchFolder();
  (void)archiveState.prefixBytes.Reset(0);
  // Asked after the commit, so it measures the new file. Sizes beyond int32_t are capped at
  // INT32_MAX.
  const int64_t size = services.files.FileSizeQuery(archiveState.archivePath.c_str());
  archiveState.archiveSize = size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size);
  archiveState.mode = ARCHIVE_MODE_CLOSED;
}

}  // namespace archive_internal
}  // namespace quillmar
