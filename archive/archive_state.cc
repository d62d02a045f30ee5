// One archive's members: made from its options, the entry list, the failure
// record, and the steps that every side of the module shares.
#include <cstdlib>
#include <new>

#include "archive/archive.h"
#include "archive/archive_internal.h"

namespace quillmar {

namespace archive_internal {

ArchiveData::ArchiveData(const ArchiveOptions& options)
    : platform(options.platform),
      tempPath(options.tempPath),
      folderIcon(options.folderIcon),
      initialKey(options.key),
      defaultKey(options.defaultKey),
      jobs(options.jobs.count_),
      readAhead(options.jobs.readAhead_),
      filesOnWorkers(options.jobs.filesOnWorkers_),
      digestBeside(options.jobs.digestBeside_),
      largePayloads(options.largePayloads),
      context(options.context),
      onKeyNeeded(options.onKeyNeeded),
      onExtracted(options.onExtracted),
      shouldCancel(options.shouldCancel),
      onScanWarning(options.onScanWarning),
      excludes(options.excludes),
      findPrefixStamp(options.findPrefixStamp) {
  state.key.Assign(options.key);
}

FailureRecord::~FailureRecord() {
  std::free(failures_);
}

void FailureRecord::Add(int32_t index, EntryFailure reason, int32_t systemError) {
  if (count_ == capacity_) {
    const int32_t grown = capacity_ ? capacity_ * 2 : 16;
    void* bigger = std::realloc(failures_, sizeof(ArchiveFailure) * static_cast<size_t>(grown));
    if (!bigger) return;  // the result codes still tell that something failed
    failures_ = static_cast<ArchiveFailure*>(bigger);
    capacity_ = grown;
  }
  failures_[count_++] = ArchiveFailure{index, reason, systemError};
}

bool TemporaryPath(ArchiveData& archive, Text* path) {
  if (!archive.tempPath.empty()) {
    path->Assign(archive.tempPath.view());
    return path->ok();
  }
  return archive.platform.files.TemporaryFolder(path);
}

Text TimestampName(Shell& shell) {
  const LocalTime now = shell.GetLocalTime();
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

void MakeFolderPath(FileSystem& files, const char* path) {
  if (files.FileSizeQuery(path) == -2) return;
  Text prefix;
  for (const char* p = path; *p; ++p) {
    prefix.Append(*p);
    if (!IsSeparator(*p) || !prefix.ok()) continue;
    // The root ("/" or "C:\") and existing folders are passed over.
    if (files.FileSizeQuery(prefix.c_str()) == -2) continue;
    const PathInFolder level(files, prefix.c_str());
    files.CreateFolderAt(level.handle(), level.name());
  }
}

void RemoveScratchFolder(ArchiveData& archive) {
  (void)archive.scratchMarks.Reset(0);
  if (archive.state.scratchFolder.empty()) return;
  DeleteFolderTree(archive.platform.files, archive.state.scratchFolder.c_str(), "*.*",
                   DELETE_TREE_RECURSE | DELETE_TREE_CLEAR_ATTRIBUTES);
  archive.state.scratchFolder.Clear();
}

void DestroyIcons(ArchiveData& archive) {
  if (!archive.state.withIcons) return;
  for (ArchiveEntry& entry : archive.entries) {
    if (entry.icon != NO_ICON && entry.icon != archive.folderIcon) {
      archive.platform.shell.DestroyIcon(entry.icon);
    }
    entry.icon = NO_ICON;
  }
}

void CleanUp(ArchiveData& archive) {
  DestroyIcons(archive);
  RemoveScratchFolder(archive);
  (void)archive.state.prefixBytes.Reset(0);
  const int64_t size = archive.platform.files.FileSizeQuery(archive.state.archivePath.c_str());
  archive.state.archiveSize = size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size);
  archive.state.mode = ARCHIVE_MODE_CLOSED;
}

}  // namespace archive_internal

using namespace archive_internal;

Archive::Archive(const ArchiveOptions& options) : data_(options) {}

Archive::~Archive() {
  DestroyIcons(data_);
  RemoveScratchFolder(data_);
}

ArchiveEntry* Archive::EditEntry(int32_t index) {
  return index >= 0 && index < data_.entries.size() ? &data_.entries[index] : nullptr;
}

ArchiveJobs Archive::jobs() const {
  ArchiveJobs jobs;
  jobs.count_ = data_.jobs;
  jobs.readAhead_ = data_.readAhead;
  jobs.filesOnWorkers_ = data_.filesOnWorkers;
  jobs.digestBeside_ = data_.digestBeside;
  return jobs;
}

bool Archive::SetKey(std::string_view key) {
  data_.state.key.Assign(key);
  return data_.state.key.ok();
}

int32_t Archive::SetKeyCallback(KeyHandler callback) {
  data_.onKeyNeeded = callback;
  return 0;
}

Text Archive::TimestampName() {
  return archive_internal::TimestampName(data_.platform.shell);
}

void Archive::MakeFolderPath(const char* path) {
  archive_internal::MakeFolderPath(data_.platform.files, path);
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

}  // namespace quillmar
