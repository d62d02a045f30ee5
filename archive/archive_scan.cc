// Adding a whole folder tree. Each entry's name is its path with the base cut
// off the front once, converted to an archive name. Links to files are stored
// as the file's contents; links to folders are not descended into and special
// files are skipped, each with a warning; only empty folders get an entry.
#include <cstring>

#include "archive/archive_internal.h"

namespace quillmar {

using namespace archive_internal;

namespace {

// Thumbnail caches are left out (compared case-sensitively, as Windows names them).
constexpr char THUMBNAIL_CACHE[] = "Thumbs.db";

void Warn(ArchiveData& archive, ScanWarning warning, const char* path) {
  if (archive.onScanWarning) archive.onScanWarning(archive.context, warning, path);
}

// |path| without |base| in front, once; all of |path| when it does not begin with it.
std::string_view CutBase(std::string_view path, std::string_view base) {
  if (path.size() >= base.size() && std::memcmp(path.data(), base.data(), base.size()) == 0) {
    return std::string_view(path.data() + base.size(), path.size() - base.size());
  }
  return path;
}

void AddScannedFile(ArchiveData& archive, const Text& sourcePath, Text& name, int32_t level,
                    const FolderItem& item) {
  Platform& services = archive.platform;
  ArchiveEntry* entry = archive.entries.Append();
  if (!entry) return;
  const int64_t size = item.detailed ? static_cast<int64_t>(item.size)
                                     : services.files.FileSizeQuery(sourcePath.c_str());
  entry->sourcePath.Assign(sourcePath.view());
  entry->name = static_cast<Text&&>(name);
  entry->kind = ENTRY_KIND_FILE;
  entry->fileSize = RecordedFileSize(size);
  entry->packLevel = level;
  entry->pending = 1;
  if (archive.state.withIcons) entry->icon = services.shell.IconForFile(sourcePath.c_str());
  if (archive.onEntry) archive.onEntry(archive.context, archive.entries.currentIndex);
  // The listing's times where it gave them; else a file that cannot be
  // opened keeps both times 0 (it fails when written).
  FileTimes times;
  if (item.detailed) {
    times = item.times;
  } else {
    File source = File::OpenForReading(services.files, sourcePath.c_str());
    if (!source.GetTimes(&times)) times = FileTimes{};
  }
  entry->creationTime = times.creationTime;
  entry->lastWriteTime = times.lastWriteTime;
  archive.state.totalSize += entry->fileSize;
}

}  // namespace

int32_t Archive::AddFolderTree(const char* base, const char* folder, int32_t level) {
  if (!ArchiveIsOpen(data_)) return 0;
  int32_t found = 0;
  SetLastCallError(0);
  Listing listing(data_.platform.files, Folder::Open(data_.platform.files, folder));
  if (!listing.is_open()) {
    // Not an empty folder: its files would be missing without a word.
    Warn(data_, ScanWarning::UNREADABLE_FOLDER, folder);
    return 1;
  }
  FolderItem item;
  // A scan given up early leaves a list that no close writes out.
  while (!CancelRequested(data_) && listing.Next(&item)) {
    if (std::strcmp(item.name, THUMBNAIL_CACHE) == 0) continue;
    Text path(folder);
    path.Append(item.name);
    if (!path.ok()) continue;
    if (item.kind == PathKind::FOLDER) path.Append(PATH_SEPARATOR);
    Text name;
    const bool named = NativeNameToArchive(CutBase(path.view(), base), &name);
    if (named && data_.excludes && data_.excludes(data_.context, name.c_str())) continue;
    if (item.kind == PathKind::LINK) {
      Warn(data_, ScanWarning::FOLDER_LINK, path.c_str());
      continue;
    }
    if (item.kind == PathKind::OTHER) {
      Warn(data_, ScanWarning::SPECIAL_FILE, path.c_str());
      continue;
    }
    if (!named) {
      Warn(data_, ScanWarning::UNREPRESENTABLE_NAME, path.c_str());
      continue;
    }
    found = 1;
    if (item.kind == PathKind::FILE) {
      AddScannedFile(data_, path, name, level, item);
    } else if (!AddFolderTree(base, path.c_str(), level)) {
      AddFolderEntry(name.c_str());  // an empty folder
    }
  }
  return found;
}

int32_t Archive::AddFolder(const char* path, int32_t level, int32_t withFolderName) {
  if (!ArchiveIsOpen(data_)) return 0;
  Text folder(path ? path : "");
  Text base;
  if (withFolderName) {
    if (IsSeparator(folder.back())) folder.Truncate(folder.size() - 1);
    size_t cut = folder.size();
    while (cut > 0 && !IsSeparator(folder.view()[cut - 1])) --cut;
    base.Assign(std::string_view(folder.c_str(), cut));
    folder.Append(PATH_SEPARATOR);
  } else {
    EnsureTrailingSeparator(&folder);
    base.Assign(folder.view());
  }
  if (!folder.ok() || !base.ok()) return 0;
  if (data_.platform.files.FileSizeQuery(folder.c_str()) != -2) return 0;
  MarkModified(data_);
  if (!AddFolderTree(base.c_str(), folder.c_str(), level)) {
    // An empty folder added without its own name has no name to record.
    Text name;
    const std::string_view own = CutBase(folder.view(), base.view());
    if (own.size() > 1 && NativeNameToArchive(own, &name)) AddFolderEntry(name.c_str());
  }
  return 1;
}

}  // namespace quillmar
