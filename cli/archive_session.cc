// An open archive for one verb of the tool: the key from its source, the
// messages that tell a keyed archive opened without its key from a wrong one,
// and the module's state released on every path.
#include "cli/archive_session.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "archive/archive.h"
#include "cli/entry_selection.h"
#include "cli/files.h"
#include "cli/interrupt.h"
#include "cli/messages.h"
#include "cli/paths.h"
#include "cli/printable.h"
#include "cli/progress.h"
#include "platform/code_page.h"

namespace quillmar::cli {
namespace {

// What the last 16 bytes of a file's archive say (the file's end, or in a
// signed launcher the end before its signature), read without the module so
// that the messages can tell a keyed archive opened without its key from a
// wrong key.
struct TrailerPeek {
  bool readable = false;  // a regular file that could be read
  bool present = false;   // it ends with an archive trailer
  // Filled only once the last 16 bytes have been read, and decoded before the magic is checked, so
  // its fields mean something only when present is true.
  archive_format::Trailer trailer;
  uint64_t fileSize = 0;
  int error = 0;  // errno when not readable
};

// Opens the file and looks for a trailer where the archive would end. Three outcomes matter to
// callers: not readable (error says why), readable without a trailer, and readable with one. A
// file too short for a trailer, or one whose tail cannot be read, counts as readable without a
// trailer.
TrailerPeek PeekTrailer(const std::string& path) {
  TrailerPeek peek;
  FileSystem& files = ToolFiles();
  // Cleared so that a failed open that sets no errno is not explained by an older error.
  errno = 0;
  File file = File::OpenForReading(files, path.c_str());
  if (!file.is_open()) {
    // Saved before the size query, since a later call may overwrite errno.
    const int reason = errno;
    const int64_t size = files.FileSizeQuery(path.c_str());
    // The size query's -2 wins and is reported as a directory; next comes the open's own errno,
    // then -1 as a missing file, and EINVAL when nothing else is known. The result is therefore
    // nonzero whenever the open failed.
    peek.error = size == -2 ? EISDIR : reason != 0 ? reason : size == -1 ? ENOENT : EINVAL;
    return peek;
  }
  peek.readable = true;
  const int64_t size = files.FileSizeQuery(path.c_str());
  // A negative size is an error code; cast directly it would become a huge unsigned length.
  peek.fileSize = size > 0 ? static_cast<uint64_t>(size) : 0;
  const uint64_t end = ArchiveEndOf(file, peek.fileSize);
  uint8_t tail[archive_format::TRAILER_SIZE];
  // The length test has to come first: with end at 10, the unsigned end - 16 would wrap around
  // instead of going negative.
  if (end >= sizeof tail && file.Seek(end - sizeof tail) && file.ReadExact(tail, sizeof tail)) {
    peek.trailer = archive_format::Trailer::DecodeFrom(tail);
    peek.present = peek.trailer.HasKnownMagic();
  }
  return peek;
}

std::string DisplayName(const ArchiveEntry& entry) {
  return ArchiveNameForDisplay(entry.name.view());
}

// Falls back to a number for an index outside the list, so a callback or failure record with such
// an index still gives a usable label; -1 becomes "entry -1".
std::string DisplayNameAt(int32_t index) {
  if (index < 0 || index >= entryList.size()) return "entry " + std::to_string(index);
  return DisplayName(entryList[index]);
}

// Turns the module's numeric failure records into names and words. It looks names up in the
// current entryList, so it has to run while the indices in the records still match that list. It
// appends and leaves what the vector already holds.
void CollectFailures(std::vector<EntryProblem>* problems) {
  for (int32_t i = 0; i < ArchiveFailureCount(); ++i) {
    const ArchiveFailure failure = ArchiveFailureAt(i);
    problems->push_back({DisplayNameAt(failure.index), EntryFailureText(failure.reason)});
  }
}

// The module's callbacks take no context; one verb runs at a time, so the
// bar they drive lives here.
ProgressBar* activeProgress = nullptr;
// Total at the last entry start or end; progress inside an entry is added to it without changing
// it.
uint64_t closeBytesDone = 0;
// Starts at -1 so that the first entry start moves it to 0.
int32_t closeEntry = -1;

// Handles two kinds of report. With an entry start or end marker in first, second is the running
// total; otherwise a first of 0 or more counts bytes within the current entry. After a start with
// second at 1000, a report of 200 shows 1200. Other negative values are ignored. The casts go
// through uint32_t so that a total above 2147483647, which arrives negative, is not sign-extended
// into 64 bits.
int32_t OnCloseProgress(int32_t first, int32_t second) {
  if (activeProgress == nullptr) return 1;
  if (first == PROGRESS_ENTRY_START || first == PROGRESS_ENTRY_DONE) {
    closeBytesDone = static_cast<uint32_t>(second);
    // Just the start advances the index, as the end marker belongs to the same entry. The names
    // shown are right as long as starts arrive once per entry and in list order.
    if (first == PROGRESS_ENTRY_START) ++closeEntry;
    activeProgress->Update(closeBytesDone, DisplayNameAt(closeEntry));
  } else if (first >= 0) {
    activeProgress->Update(closeBytesDone + static_cast<uint32_t>(first));
  }
  return 1;  // 0 would make the packer give up and store the file
}

void OnExtractProgress(int32_t entryIndex, uint32_t bytesDone) {
  if (activeProgress) activeProgress->Update(bytesDone, DisplayNameAt(entryIndex));
}

// The module's native services, except that its message box (the writer's
// "Can't read file") stays silent: the tool names that entry itself, from the
// failure record, in its own message format.
class QuietShell final : public Shell {
 public:
  // Keeps a pointer and takes no ownership, so the wrapped shell must outlive its use here.
  void Wrap(Shell& native) { native_ = &native; }
  IconHandle IconForFile(const char* path) override { return native_->IconForFile(path); }
  void DestroyIcon(IconHandle icon) override { native_->DestroyIcon(icon); }
  void ShowMessageBox(const char*, const char*, uint32_t) override {}
  bool PumpEvent() override { return native_->PumpEvent(); }
  LocalTime GetLocalTime() override { return native_->GetLocalTime(); }
  uint32_t TickCount() override { return native_->TickCount(); }
  uint32_t RandomUpTo(uint32_t n) override { return native_->RandomUpTo(n); }

 private:
  Shell* native_ = &NativeShell();
};

// The shell is static because Platform refers to it instead of holding a copy, so it has to
// outlast this call. Wrapping again on each call makes the one shell follow whatever ToolPlatform
// returns now.
void UseToolPlatform() {
  static QuietShell shell;
  const Platform tool = ToolPlatform();
  shell.Wrap(tool.shell);
  SetArchivePlatform(Platform{tool.files, shell});
}

// Set by the warning callback, reset by AddFolder before a scan and read by it afterwards.
bool scanFailed = false;

// The --exclude patterns of the scan under way (the filter takes no context).
std::span<const std::string> activeExcludes;

// Patterns are matched against the display form of the name (UTF-8 with '/'), not the stored
// Windows-1252 form with backslashes.
bool IsExcluded(const char* archiveName) {
  return Excludes(activeExcludes, ArchiveNameForDisplay(archiveName));
}

// Links and special files are skipped with a warning and leave the scan successful. A name that
// cannot be represented also sets scanFailed, which changes the result of AddFolder.
void OnScanWarning(ScanWarning warning, const char* rawPath) {
  // Held in a named variable because path points into its buffer until the message is printed.
  const std::string printable = PrintableText(rawPath);
  const char* path = printable.c_str();
  switch (warning) {
    case ScanWarning::kFolderLink:
      Warning("'%s' is a link to a folder (or leads nowhere); not followed", path);
      break;
    case ScanWarning::kSpecialFile:
      Warning("'%s' is not a regular file or folder; skipped", path);
      break;
    case ScanWarning::kUnrepresentableName:
      Error("'%s': the name has no Windows-1252 form; not archived", path);
      scanFailed = true;
      break;
  }
}

// Copies the entry's fields and names into a value of its own. The index is the position at the
// time of the call, so a removal from entryList can make it stale.
ListedEntry ToListed(int32_t index, const ArchiveEntry& entry) {
  ListedEntry listed;
  listed.index = index;
  listed.name.assign(entry.name.view());
  listed.displayName = DisplayName(entry);
  listed.isFolder = entry.kind == ENTRY_KIND_FOLDER;
  listed.fileSize = entry.fileSize;
  listed.storedSize = entry.storedSize;
  listed.offset = entry.offset;
  listed.creationTime = entry.creationTime;
  listed.lastWriteTime = entry.lastWriteTime;
  return listed;
}

// Sets the module's key directly; an empty key means none. No key callback
// is registered, so the module never falls back to its built-in key.
bool SetKey(const std::string& key) {
  SetKeyCallback(nullptr);
  if (SetArchiveKey(key) == 1) return true;
  Error("out of memory");
  return false;
}

}  // namespace

// Installs the tool's platform before the session uses the module, and drops old failure records
// so that CollectFailures does not report those of an earlier session.
ArchiveSession::ArchiveSession() {
  UseToolPlatform();
  ClearArchiveFailures();
}

ArchiveSession::~ArchiveSession() {
  if (!open_) return;
  // Nothing the verb did not ask for is written: an unfinished edit is dropped.
  CancelArchive();
  // The key is module-wide state, so it is emptied here to keep it from carrying over into the
  // next session.
  SetArchiveKey("");
}

// Checks run from the file inward: readable, has a trailer, below the size limit, key present,
// then the module's own open. Peeking first lets each failure get its own message, and the key
// source is consulted just for a keyed archive. A false return leaves open_ as it was, so a failed
// first open gives the destructor nothing to cancel.
bool ArchiveSession::Open(const std::string& path, const KeySource& keys,
                          const std::string& shownAs) {
  path_ = path;
  shown_ = shownAs.empty() ? "'" + path + "'" : shownAs;
  const char* const shown = shown_.c_str();
  const TrailerPeek peek = PeekTrailer(path);
  if (!peek.readable) {
    Error("cannot open %s: %s", shown, std::strerror(peek.error));
    return false;
  }
  if (!peek.present) {
    Error("%s is not an archive (no archive trailer at its end)", shown);
    return false;
  }
  if (peek.fileSize >= archive_format::FORMAT_SIZE_LIMIT) {
    Error("%s is 2 GiB or larger; archives stay below 2 GiB", shown);
    return false;
  }
  std::string key;
  if (peek.trailer.keyed()) {
    switch (LoadKey(keys, &key)) {
      case KeyLoad::kFailed:
        return false;
      case KeyLoad::kNone:
        Error("%s is a keyed archive: give its key with --key-file FILE or in QUILLMAR_KEY",
              shown);
        return false;
      case KeyLoad::kLoaded:
        break;
    }
  }
  // OpenArchive is not handed the key, so it has to be in the module beforehand. For a plain
  // archive the key is still empty here, which clears any earlier one.
  if (!SetKey(key)) return false;
  const int32_t result = OpenArchive(path.c_str(), 0, nullptr);
  // -1 is told apart from the other failures because a wrong key is the user's to correct; any
  // other result but 1 is reported as damage.
  if (result == -1) {
    Error("wrong key for %s", shown);
    return false;
  }
  if (result != 1) {
    Error("%s is damaged: its trailer or directory does not fit the file", shown);
    return false;
  }
  open_ = true;
  keyed_ = peek.trailer.keyed();
  return true;
}

// Unlike Open, having no key is fine here: just a failed load stops, while kNone leaves the key
// empty and the archive plain.
bool ArchiveSession::Create(const std::string& path, const KeySource& keys,
                            const std::string& shownAs) {
  path_ = path;
  shown_ = shownAs.empty() ? "'" + path + "'" : shownAs;
  std::string key;
  if (LoadKey(keys, &key) == KeyLoad::kFailed) return false;
  CreateArchive(path.c_str(), 0, nullptr);
  // Set before the key is installed, so that if SetKey fails the destructor still cancels the
  // archive just started.
  open_ = true;
  // CreateArchive empties the key; a keyed archive gets it afterwards.
  if (!SetKey(key)) return false;
  keyed_ = !key.empty();
  return true;
}

uint32_t ArchiveSession::startOffset() const {
  return archiveState.startOffset;
}

// Returns copies in list order, so each element's index equals its position in the result.
std::vector<ListedEntry> ArchiveSession::Entries() const {
  std::vector<ListedEntry> entries;
  entries.reserve(static_cast<size_t>(entryList.size()));
  for (int32_t i = 0; i < entryList.size(); ++i) entries.push_back(ToListed(i, entryList[i]));
  return entries;
}

// Stores the file under its last path component: "photos/cat.jpg" is added as "cat.jpg".
bool ArchiveSession::AddFile(const std::string& sourcePath, int level) {
  std::string base = sourcePath;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  const size_t slash = base.find_last_of('/');
  if (slash != std::string::npos) base.erase(0, slash + 1);
  Text name;
  if (!NativeNameToArchive(base, &name)) {
    Error("'%s': the name has no Windows-1252 form; not archived", sourcePath.c_str());
    return false;
  }
  if (AddArchiveFile(sourcePath.c_str(), name.c_str(), level) != 1) {
    // The module returns no more than a number, so the file is opened again to learn the reason
    // from errno, which is cleared first to keep an older error out. If this second open succeeds,
    // the message can name just the module's failure.
    errno = 0;
    File probe = File::OpenForReading(ToolFiles(), sourcePath.c_str());
    Error("cannot read '%s': %s", sourcePath.c_str(),
          probe.is_open() ? "the archive module could not open it"
                          : LastFailure("not a regular file").c_str());
    return false;
  }
  return true;
}

// Sets up the file-level state that the context-free callbacks read, runs the scan and takes
// everything down again before looking at the result, so both outcomes leave no callback
// installed.
ArchiveSession::FolderScan ArchiveSession::AddFolder(const std::string& sourcePath, int level,
                                                     bool withFolderName,
                                                     std::span<const std::string> excludes) {
  scanFailed = false;
  // A span copies nothing: the caller's patterns must stay alive during the scan, and the span is
  // emptied afterwards so it cannot dangle.
  activeExcludes = excludes;
  SetScanWarningCallback(OnScanWarning);
  if (!excludes.empty()) SetScanFilter(IsExcluded);
  const int32_t added = AddArchiveFolder(sourcePath.c_str(), level, withFolderName ? 1 : 0);
  SetScanFilter(nullptr);
  SetScanWarningCallback(nullptr);
  activeExcludes = {};
  // An unreadable folder takes precedence over names left out during the same scan.
  if (added != 1) {
    Error("cannot read the folder '%s'", sourcePath.c_str());
    return FolderScan::kUnreadable;
  }
  return scanFailed ? FolderScan::kUnrepresentableName : FolderScan::kAdded;
}

// Failures do not stop at a return code here: they are gathered from the module's records once
// extraction has ended. The progress pointer is valid just for this call, so callback and pointer
// are both reset before returning.
std::vector<EntryProblem> ArchiveSession::ExtractAll(const std::string& folder,
                                                     ProgressBar* progress) {
  std::vector<EntryProblem> problems;
  activeProgress = progress;
  SetExtractProgress(OnExtractProgress);
  ExtractArchive(folder.c_str());
  SetExtractProgress(nullptr);
  activeProgress = nullptr;
  CollectFailures(&problems);
  return problems;
}

std::vector<EntryProblem> ArchiveSession::ExtractSome(const std::vector<int32_t>& indices,
                                                      const std::string& folder, bool flat,
                                                      ProgressBar* progress) {
  std::vector<EntryProblem> problems;
  std::vector<int32_t> files;
  for (const int32_t index : indices) {
    // Each index must lie within entryList; callers check that beforehand, as the lookup here does
    // not.
    const ArchiveEntry& entry = entryList[index];
    if (entry.kind == ENTRY_KIND_FOLDER) {
      // A folder entry only stands for an empty folder; extracting the whole
      // archive makes it.
      Warning("entry %d ('%s') is an empty folder; --entry extracts files only", index,
              PrintableText(DisplayName(entry)).c_str());
      continue;
    }
    files.push_back(index);
  }
  activeProgress = progress;
  SetExtractProgress(OnExtractProgress);
  // The last argument is the reverse of flat: 1 keeps the full names, 0 puts files directly into
  // the folder.
  ExtractArchiveEntries(files, folder.c_str(), flat ? 0 : 1);
  SetExtractProgress(nullptr);
  activeProgress = nullptr;
  CollectFailures(&problems);
  return problems;
}

namespace {

// Points at Verify's local vector while VerifyArchive runs and is null otherwise; OnEntryChecked
// uses it without a test, so it must be set before the callback can run.
std::vector<VerifiedEntry>* verifiedEntries = nullptr;

// Translates one check result and appends it, so results keep the order in which the module
// reports them. The failure code is put into words just for a damaged entry.
void OnEntryChecked(int32_t index, EntryCheck check, EntryFailure failure) {
  VerifiedEntry result;
  result.entry = ToListed(index, entryList[index]);
  switch (check) {
    case EntryCheck::kVerified:
      result.verification = Verification::kVerified;
      break;
    case EntryCheck::kReadOnly:
      result.verification = Verification::kReadOnly;
      break;
    case EntryCheck::kEmpty:
      result.verification = Verification::kEmpty;
      break;
    case EntryCheck::kDamaged:
      result.verification = Verification::kDamaged;
      result.reason = EntryFailureText(failure);
      break;
  }
  verifiedEntries->push_back(std::move(result));
}

}  // namespace

std::vector<VerifiedEntry> ArchiveSession::Verify() {
  std::vector<VerifiedEntry> results;
  verifiedEntries = &results;
  VerifyArchive(OnEntryChecked);
  verifiedEntries = nullptr;
  return results;
}

// Given {2, 5, 2}, removes 5 and then 2. Going upward, removing 2 first would move the entry at 5
// down to 4, and the next removal would hit its neighbour.
void ArchiveSession::Remove(std::vector<int32_t> indices) {
  // Every index names an entry of the list before the removal, so the
  // highest goes first.
  std::sort(indices.begin(), indices.end(), std::greater<>());
  // Works because sorting put equal indices side by side. A repeated 2 would otherwise also remove
  // the entry that moved into its place.
  indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
  for (const int32_t index : indices) RemoveArchiveEntry(index);
}

bool ArchiveSession::Rekey(const std::string& newKey) {
  if (RekeyArchive(newKey) == 1) return true;
  Error("the new key cannot be used for %s", shown_.c_str());
  return false;
}

// Closes the module's archive, which does the actual writing, and explains a failure afterwards.
// With an empty list it returns while open_ is still true, so the destructor drops the edit. A
// true result can still come with problems, which the caller has to look at.
bool ArchiveSession::WriteOut(ProgressBar* progress, std::vector<EntryProblem>* problems) {
  if (entryList.empty()) {
    Error("%s has no entries; nothing was written", shown_.c_str());
    return false;
  }
  // Mode and existence are noted before CloseArchive, which can change both; they choose between
  // "nothing was written" and "the file is unchanged" in the error message.
  const bool created = archiveState.mode == ARCHIVE_MODE_CREATED;
  FileSystem& files = ToolFiles();
  const bool existed = files.QueryPathKind(path_.c_str()) != PathKind::kMissing;
  activeProgress = progress;
  closeBytesDone = 0;
  closeEntry = -1;
  const int32_t result = CloseArchive(OnCloseProgress);
  activeProgress = nullptr;
  // Cleared whatever the result, since the module's archive has been closed and the destructor
  // must not cancel it again.
  open_ = false;
  if (result != 1 && Interrupted()) return false;  // given up: the file is unchanged
  if (result != 1) {
    // Where the new file cannot even be made beside the target, say why;
    // the probe's new file is abandoned at once.
    errno = 0;
    File probe = File::OpenOutput(files, path_.c_str(), OUTPUT_FOLLOW_LINK);
    uint64_t contents = 0;
    // Summed in 64 bits, as the 32-bit sizes together can exceed 4 GiB. These are unpacked sizes,
    // so reaching the limit suggests a reason for the failure but does not prove it.
    for (const ArchiveEntry& entry : entryList) contents += entry.fileSize;
    std::string reason = "is the disk full?";
    // A probe that cannot be opened gives the most direct reason and is tried first, then the size
    // limit; the disk question remains when neither applies.
    if (!probe.is_open() && files.QueryPathKind(path_.c_str()) != PathKind::kOther) {
      reason = LastFailure("it cannot be created");
    } else if (contents >= archive_format::FORMAT_SIZE_LIMIT) {
      reason = "an archive stays below 2 GiB";
    }
    Error("cannot write %s (%s); %s", shown_.c_str(), reason.c_str(),
          created && !existed ? "nothing was written" : "the file is unchanged");
    return false;
  }
  CollectFailures(problems);
  return true;
}

void ArchiveSession::SetJobs(int jobs) {
  SetArchiveJobs(jobs);
}

bool ArchiveSession::EndsWithArchive(const std::string& path) {
  const TrailerPeek peek = PeekTrailer(path);
  return peek.readable && peek.present;
}

// Needs no test of readable, because PeekTrailer sets present only after a successful open.
bool ArchiveSession::IsKeyed(const std::string& path) {
  const TrailerPeek peek = PeekTrailer(path);
  return peek.present && peek.trailer.keyed();
}

// Checks the stub, then opens the archive in a short-lived session to get Open's messages, and
// only then writes. An archive already in the stub brings a warning but does not stop the work.
bool ArchiveSession::Attach(const std::string& stubPath, const std::string& archivePath,
                            const KeySource& keys, const std::string& outputPath) {
  const TrailerPeek stub = PeekTrailer(stubPath);
  if (!stub.readable) {
    Error("cannot open the stub '%s': %s", stubPath.c_str(), std::strerror(stub.error));
    return false;
  }
  if (stub.fileSize == 0) {
    Error("the stub '%s' is empty", stubPath.c_str());
    return false;
  }
  if (stub.present) {
    Warning(
        "the stub '%s' already carries an archive; it stays inside the stub and the new "
        "archive hides it",
        stubPath.c_str());
  }
  {
    // Open once for the messages (not an archive, key missing or wrong, empty).
    ArchiveSession archive;
    if (!archive.Open(archivePath, keys)) return false;
    if (entryList.empty()) {
      Error("'%s' has no entries; nothing to attach", archivePath.c_str());
      return false;
    }
  }
  // The session above has ended and its destructor emptied the module's key, so the key is loaded
  // and set a second time for the write. The key source must therefore be able to give it twice.
  std::string key;
  const TrailerPeek archive = PeekTrailer(archivePath);
  if (archive.trailer.keyed() && LoadKey(keys, &key) != KeyLoad::kLoaded) return false;
  if (!SetKey(key)) return false;
  const int32_t attached =
      outputPath.empty()
          ? AttachArchiveToStub(stubPath.c_str(), archivePath.c_str())
          : AttachArchiveToCopy(stubPath.c_str(), archivePath.c_str(), outputPath.c_str());
  // Emptied before the result is examined, so that success, failure and interruption all leave no
  // key behind. No session is open here to do it.
  SetArchiveKey("");
  if (attached != 1 && Interrupted()) return false;
  if (attached != 1) {
    if (outputPath.empty()) {
      Error("cannot write the archive behind '%s'; it is unchanged", stubPath.c_str());
    } else {
      Error("cannot write '%s'; nothing was replaced", outputPath.c_str());
    }
    return false;
  }
  std::vector<EntryProblem> problems;
  // The output has been written by now, but entries that failed are still reported and make the
  // result false.
  CollectFailures(&problems);
  return ReportProblems(problems);
}

void PrintWrittenEntries(std::span<const ListedEntry> entries,
                         const std::vector<EntryProblem>& problems, std::FILE* out) {
  for (const ListedEntry& entry : entries) {
    // Problems carry no index, so they are matched by display name: if two entries share a name
    // and one failed, neither is printed.
    const bool failed = std::any_of(problems.begin(), problems.end(), [&](const EntryProblem& p) {
      return p.displayName == entry.displayName;
    });
    if (!failed) std::fprintf(out, "%s\n", PrintableText(entry.displayName).c_str());
  }
  std::fflush(out);
}

// Prints all problems before returning, so one bad entry does not hide the others. Names pass
// through PrintableText; reasons are printed as they are.
bool ReportProblems(const std::vector<EntryProblem>& problems) {
  for (const EntryProblem& problem : problems) {
    Error("%s: %s", PrintableText(problem.displayName).c_str(), problem.reason.c_str());
  }
  return problems.empty();
}

}  // namespace quillmar::cli
