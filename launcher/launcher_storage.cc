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

// True when the file at |path| has the size and last-write time |entry| records.
bool FileMatches(const ArchiveEntry& entry, const char* path) {
  FileSystem& files = DefaultArchive().platform().files;
  if (files.FileSizeQuery(path) != int64_t{entry.fileSize}) return false;
  File file = File::OpenForReading(files, path);
  FileTimes times;
  return file.GetTimes(&times) && times.lastWriteTime == entry.lastWriteTime;
}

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
  ProgramFileState CompareWorkingFolder(const char* folder, const char* programName) override {
    // The program's file is looked for under its entry's name, which may
    // differ from the record's in letter case.
    if (!FindProgramEntry(programName)) return ProgramFileState::NO_ENTRY;
    Text path;
    for (const ArchiveEntry& entry : DefaultArchive().entries()) {
      // An entry without a payload is never written.
      if (entry.kind != ENTRY_KIND_FILE || (entry.storedSize == 0 && entry.fileSize != 0)) {
        continue;
      }
      // Where '\\' separates (Windows), an archive name is already a path.
      path.Assign(folder);
      if (PATH_SEPARATOR == '\\') {
        path.Append(entry.name.view());
      } else {
        Text native;
        if (!ArchiveNameToNative(entry.name.view(), &native)) return ProgramFileState::DIFFERS;
        path.Append(native.view());
      }
      if (!path.ok() || !FileMatches(entry, path.c_str())) return ProgramFileState::DIFFERS;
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
