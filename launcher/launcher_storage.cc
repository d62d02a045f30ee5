// The launcher's storage as the archive module provides it: the reading side
// on the launcher's own file, the check of the working folder's program file
// against its entry's record, and the removals of the platform layer, which
// remove a link as a link and never follow it.
#include "archive/archive.h"
#include "launcher/launcher.h"

namespace quillmar {
namespace {

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

// Whether an entry name and the program name are the same, '/' and '\' alike;
// with |ignoreCase| also letters that differ only in case (Windows names).
bool SameName(std::string_view entryName, const char* programName, bool ignoreCase) {
  size_t i = 0;
  for (; i < entryName.size(); ++i) {
    const char a = entryName[i];
    const char b = programName[i];
    if (b == '\0') return false;
    if (a == b || (IsSeparator(a) && IsSeparator(b))) continue;
    if (!ignoreCase || LowerAnsi(a) != LowerAnsi(b)) return false;
  }
  return programName[i] == '\0';
}

// The file entry that extraction leaves at the program's path: the last one
// of that exact name, else the last that differs only in letter case.
const ArchiveEntry* FindProgramEntry(const char* programName) {
  const ArchiveEntry* exact = nullptr;
  const ArchiveEntry* caseless = nullptr;
  for (const ArchiveEntry& entry : DefaultArchive().entries()) {
    if (entry.kind != ENTRY_KIND_FILE || entry.pending) continue;
    if (SameName(entry.name.view(), programName, false)) {
      exact = &entry;
    } else if (SameName(entry.name.view(), programName, true)) {
      caseless = &entry;
    }
  }
  return exact ? exact : caseless;
}

static_assert(static_cast<int>(ArchiveDigest::NONE) == static_cast<int>(DigestCheck::NONE) &&
              static_cast<int>(ArchiveDigest::MATCHES) == static_cast<int>(DigestCheck::MATCHES) &&
              static_cast<int>(ArchiveDigest::DIFFERS) == static_cast<int>(DigestCheck::DIFFERS) &&
              static_cast<int>(ArchiveDigest::UNREADABLE) ==
                  static_cast<int>(DigestCheck::UNREADABLE));

// The folders of a working folder that a comparison walks, each opened from
// the one above it without following a link: the one that the last file
// was found in is kept open for the next file of the same folder, so each
// file costs one query relative to it.
class FolderCursor {
 public:
  FolderCursor(FileSystem& files, const char* top) : top_(Folder::Open(files, top)) {}

  // The folder that holds |path| (a host path below the top), opened; its
  // last component goes to *leaf. False when a folder on the way is
  // missing, a link or anything else, or the path ends in a separator.
  bool FolderOf(std::string_view path, std::string_view* leaf) {
    size_t cut = path.size();
    while (cut > 0 && !IsSeparator(path[cut - 1])) --cut;
    if (cut == path.size()) return false;
    *leaf = std::string_view(path.data() + cut, path.size() - cut);
    const std::string_view folders(path.data(), cut);
    if (opened_ && openedFolders_.view() == folders) return true;
    opened_ = false;
    below_.Close();
    for (size_t start = 0; start < folders.size();) {
      size_t end = start;
      while (end < folders.size() && !IsSeparator(folders[end])) ++end;
      if (end > start) {
        Text name(std::string_view(folders.data() + start, end - start));
        Folder next = (below_.is_open() ? below_ : top_).OpenAt(name.c_str());
        if (!name.ok() || !next.is_open()) return false;
        below_ = static_cast<Folder&&>(next);
      }
      start = end + 1;
    }
    openedFolders_.Assign(folders);
    opened_ = openedFolders_.ok() && top_.is_open();
    return opened_;
  }
  const Folder& folder() const { return below_.is_open() ? below_ : top_; }

 private:
  Folder top_;
  Folder below_;
  Text openedFolders_;
  bool opened_ = false;
};

class ModuleStorage final : public LauncherStorage {
 public:
  void SetSharedValues(const char* tempPath, IconHandle folderIcon) override {
    // The platform, jobs and large-payload streaming the program gave the default archive stay.
    const Archive& archive = DefaultArchive();
    ArchiveOptions options(archive.platform());
    options.jobs = archive.jobs();
    options.largePayloads = archive.largePayloads();
    options.tempPath = tempPath ? tempPath : "";
    options.folderIcon = folderIcon;
    ConfigureDefaultArchive(options);
  }
  int32_t OpenArchive(const char* path, int32_t withIcons) override {
    return ::quillmar::OpenArchive(path, withIcons, nullptr);
  }
  bool ExtractArchive(const char* folder, const char* programName) override {
    Archive& archive = DefaultArchive();
    const ArchiveEntry* program = FindProgramEntry(programName);
    archive.Extract(folder,
                    program ? static_cast<int32_t>(program - archive.entries().begin()) : -1);
    return archive.failureCount() == 0;
  }
  bool ExtractionLackedMemory() override {
    const Archive& archive = DefaultArchive();
    for (int32_t i = 0; i < archive.failureCount(); ++i) {
      if (archive.failureAt(i).reason == EntryFailure::OUT_OF_MEMORY) return true;
    }
    return false;
  }
  ArchiveDigest CheckArchiveDigest(const volatile char* digest) override {
    return static_cast<ArchiveDigest>(DefaultArchive().CheckDigest(digest));
  }
  ArchiveDigest CheckArchiveDigestWhile(const volatile char* digest, void (*work)(void* context),
                                        void* context) override {
    return static_cast<ArchiveDigest>(DefaultArchive().CheckDigestWhile(digest, work, context));
  }
  ProgramFileState CompareWorkingFolder(const char* folder, const char* programName) override {
    // The program's file is looked for under its entry's name, which may
    // differ from the record's in letter case.
    if (!FindProgramEntry(programName)) return ProgramFileState::NO_ENTRY;
    FileSystem& files = DefaultArchive().platform().files;
    FolderCursor folders(files, folder);
    Text native;
    Text leafName;
    for (const ArchiveEntry& entry : DefaultArchive().entries()) {
      // An entry without a payload is never written.
      if (entry.kind != ENTRY_KIND_FILE || (entry.storedSize == 0 && entry.fileSize != 0)) {
        continue;
      }
      // Where '\\' separates (Windows), an archive name is already a path.
      if (PATH_SEPARATOR == '\\') {
        native.Assign(entry.name.view());
      } else if (!ArchiveNameToNative(entry.name.view(), &native)) {
        return ProgramFileState::DIFFERS;
      }
      std::string_view leaf;
      if (!native.ok() || !folders.FolderOf(native.view(), &leaf)) {
        return ProgramFileState::DIFFERS;
      }
      leafName.Assign(leaf);
      if (!leafName.ok() || !files.FileMatchesAt(folders.folder().handle(), leafName.c_str(),
                                                 entry.fileSize, entry.lastWriteTime)) {
        return ProgramFileState::DIFFERS;
      }
    }
    return ProgramFileState::MATCHES;
  }
  void CloseArchive() override { ::quillmar::CloseArchive(nullptr); }
  void RemoveFile(const char* path) override {
    FileSystem& files = DefaultArchive().platform().files;
    const PathInFolder file(files, path);
    files.RemoveFileAt(file.handle(), file.name());
  }
  bool DeleteFolderTree(const char* folder, const char* pattern, uint32_t flags) override {
    return ::quillmar::DeleteFolderTree(DefaultArchive().platform().files, folder, pattern, flags);
  }
};

// At namespace scope, so no guard variable (and no threading support) is needed.
ModuleStorage moduleStorage;

}  // namespace

LauncherStorage& ModuleLauncherStorage() {
  return moduleStorage;
}

}  // namespace quillmar
