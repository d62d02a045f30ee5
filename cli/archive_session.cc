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
#include "cli/failure_text.h"
#include "cli/files.h"
#include "cli/interrupt.h"
#include "cli/launcher_file.h"
#include "cli/messages.h"
#include "cli/name_rule.h"
#include "cli/paths.h"
#include "cli/printable.h"
#include "cli/progress.h"
#include "image/image.h"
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

// The archive module's native services, except that its message box (the
// writer's "Can't read file") stays silent: the tool names that entry itself,
// from the failure record, in its own message format.
class QuietShell final : public Shell {
 public:
  void Wrap(Shell& native) { native_ = &native; }
  IconHandle IconForFile(const char* path) override { return native_->IconForFile(path); }
  IconHandle CopyIcon(IconHandle icon) override { return native_->CopyIcon(icon); }
  void DestroyIcon(IconHandle icon) override { native_->DestroyIcon(icon); }
  void ShowMessageBox(const char*, const char*, uint32_t) override {}
  bool PumpEvent() override { return native_->PumpEvent(); }
  LocalTime GetLocalTime() override { return native_->GetLocalTime(); }
  uint32_t TickCount() override { return native_->TickCount(); }
  uint32_t RandomUpTo(uint32_t n) override { return native_->RandomUpTo(n); }

 private:
  Shell* native_ = &NativeShell();
};

// How many payloads every later archive packs or decodes at once.
int sessionJobs = 1;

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

// What the close stamps into the prefix it writes an archive behind: a
// launcher's digest record and a PE image's checksum (of any PE stub).
PrefixStamp LauncherStampOf(void*, std::span<const uint8_t> prefix) {
  PrefixStamp stamp;
  std::string error;
  if (const auto layout = InspectLauncher(prefix, &error)) {
    stamp.digestOffset = layout->digestOffset;
    stamp.checksumOffset = layout->checksumOffset;
    return stamp;
  }
  image::ImageLayout image;
  if (image::ReadImage(prefix, &image) == image::ImageProblem::NONE &&
      image.format == image::ImageFormat::PE && image.pe.directoriesOffset != 0) {
    stamp.checksumOffset = image.pe.ChecksumOffset();
  }
  return stamp;
}

}  // namespace

ArchiveOptions ArchiveSession::OptionsFor(ArchiveSession* session) {
  static QuietShell shell;
  const Platform tool = ToolPlatform();
  shell.Wrap(tool.shell);
  // No key callback: the archive never falls back to its built-in key.
  ArchiveOptions options(Platform{tool.files, shell});
  options.jobs = sessionJobs;
  // A payload of any size is worked on in bounded memory.
  options.largePayloads = LargePayloads(NativeFileViews());
  options.context = session;
  options.onExtracted = &OnExtractProgress;
  options.shouldCancel = &ShouldCancel;
  options.onScanWarning = &OnScanWarning;
  options.excludes = &IsExcluded;
  options.findPrefixStamp = &LauncherStampOf;
  return options;
}

int32_t ArchiveSession::OnCloseProgress(void* context, int32_t first, int32_t second) {
  auto& session = *static_cast<ArchiveSession*>(context);
  if (session.progress_ == nullptr) return 1;
  if (first == PROGRESS_ENTRY_START || first == PROGRESS_ENTRY_DONE) {
    session.closeBytesDone_ = static_cast<uint32_t>(second);
    if (first == PROGRESS_ENTRY_START) ++session.closeEntry_;
    session.progress_->Update(session.closeBytesDone_, session.DisplayNameAt(session.closeEntry_));
  } else if (first >= 0) {
    session.progress_->Update(session.closeBytesDone_ + static_cast<uint32_t>(first));
  }
  return 1;  // 0 would make the packer give up and store the file
}

void ArchiveSession::OnExtractProgress(void* context, int32_t entryIndex, uint32_t bytesDone) {
  auto& session = *static_cast<ArchiveSession*>(context);
  if (session.progress_) session.progress_->Update(bytesDone, session.DisplayNameAt(entryIndex));
}

void ArchiveSession::OnScanWarning(void* context, ScanWarning warning, const char* rawPath) {
  const int error = errno;  // of the listing that failed, for UNREADABLE_FOLDER
  auto& session = *static_cast<ArchiveSession*>(context);
  const std::string printable = PrintableText(rawPath);
  const char* path = printable.c_str();
  switch (warning) {
    case ScanWarning::FOLDER_LINK:
      Warning("'%s' is a link to a folder (or leads nowhere); not followed", path);
      break;
    case ScanWarning::SPECIAL_FILE:
      Warning("'%s' is not a regular file or folder; skipped", path);
      break;
    case ScanWarning::UNREPRESENTABLE_NAME:
      Error("'%s': %s; not archived", path, ArchiveNameRefusal(rawPath).c_str());
      if (session.scanResult_ == FolderScan::ADDED) {
        session.scanResult_ = FolderScan::UNREPRESENTABLE_NAME;
      }
      break;
    case ScanWarning::UNREADABLE_FOLDER:
      Error("cannot read the folder '%s': %s; not archived", path,
            error != 0 ? std::strerror(error) : "it cannot be listed");
      session.scanResult_ = FolderScan::UNREADABLE;
      break;
  }
}

bool ArchiveSession::IsExcluded(void* context, const char* archiveName) {
  auto& session = *static_cast<ArchiveSession*>(context);
  return !session.excludes_.empty() &&
         Excludes(session.excludes_, ArchiveNameForDisplay(archiveName));
}

void ArchiveSession::OnEntryChecked(void* context, int32_t index, EntryCheck check,
                                    EntryFailure failure) {
  auto& session = *static_cast<ArchiveSession*>(context);
  VerifiedEntry result;
  result.entry = ToListed(index, session.archive_.entries()[index]);
  switch (check) {
    case EntryCheck::VERIFIED:
      result.verification = Verification::VERIFIED;
      break;
    case EntryCheck::READ_ONLY:
      result.verification = Verification::READ_ONLY;
      break;
    case EntryCheck::EMPTY:
      result.verification = Verification::EMPTY;
      break;
    case EntryCheck::DAMAGED:
      result.verification = Verification::DAMAGED;
      result.reason = EntryFailureText(failure);
      break;
  }
  session.verified_->push_back(std::move(result));
}

// Ctrl-C and its kin give the work up (the flag is only ever set once a verb
// asked to stop on them), and so does, when every source is needed, the first
// one that could not be read.
bool ArchiveSession::ShouldCancel(void* context) {
  const auto& session = *static_cast<const ArchiveSession*>(context);
  return Interrupted() || (session.everySource_ && session.archive_.failureCount() > 0);
}

std::string ArchiveSession::DisplayNameAt(int32_t index) const {
  if (index < 0 || index >= archive_.entries().size()) return "entry " + std::to_string(index);
  return DisplayName(archive_.entries()[index]);
}

void ArchiveSession::CollectFailures(std::vector<EntryProblem>* problems) const {
  for (int32_t i = 0; i < archive_.failureCount(); ++i) {
    const ArchiveFailure failure = archive_.failureAt(i);
    const bool listed = failure.index >= 0 && failure.index < archive_.entries().size();
    problems->push_back(
        {DisplayNameAt(failure.index),
         FailureText(failure, listed ? &archive_.entries()[failure.index] : nullptr)});
  }
}

bool ArchiveSession::SetKey(const std::string& key) {
  if (archive_.SetKey(key)) return true;
  Error("out of memory");
  return false;
}

ArchiveSession::ArchiveSession() : archive_(OptionsFor(this)) {}

ArchiveSession::~ArchiveSession() {
  // Nothing the verb did not ask for is written: an unfinished edit is dropped.
  if (open_) archive_.Cancel();
}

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
      case KeyLoad::FAILED:
        return false;
      case KeyLoad::NONE:
        Error("%s is a keyed archive: give its key with --key-file FILE or in QUILLMAR_KEY", shown);
        return false;
      case KeyLoad::LOADED:
        break;
    }
  }
  if (!SetKey(key)) return false;
  const int32_t result = archive_.Open(path.c_str(), 0);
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

bool ArchiveSession::Create(const std::string& path, const KeySource& keys,
                            const std::string& shownAs) {
  path_ = path;
  shown_ = shownAs.empty() ? "'" + path + "'" : shownAs;
  std::string key;
  if (LoadKey(keys, &key) == KeyLoad::FAILED) return false;
  archive_.Create(path.c_str(), 0);
  open_ = true;
  // Create starts without a key (the options give none); a keyed archive
  // gets it afterwards.
  if (!SetKey(key)) return false;
  keyed_ = !key.empty();
  return true;
}

bool ArchiveSession::CreateBehindStub(const std::string& path, std::span<const uint8_t> stub,
                                      const std::string& shownAs) {
  path_ = path;
  shown_ = shownAs.empty() ? "'" + path + "'" : shownAs;
  if (!archive_.SetKey("") || archive_.CreateBehindStub(path.c_str(), stub) != 0) {
    Error("cannot hold the launcher of %zu bytes in memory", stub.size());
    return false;
  }
  open_ = true;
  keyed_ = false;
  everySource_ = true;
  return true;
}

std::vector<ListedEntry> ArchiveSession::Entries() const {
  const EntryList& list = archive_.entries();
  std::vector<ListedEntry> entries;
  entries.reserve(static_cast<size_t>(list.size()));
  for (int32_t i = 0; i < list.size(); ++i) entries.push_back(ToListed(i, list[i]));
  return entries;
}

bool ArchiveSession::AddFile(const std::string& sourcePath, int level) {
  std::string base = sourcePath;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  const size_t slash = base.find_last_of('/');
  if (slash != std::string::npos) base.erase(0, slash + 1);
  Text name;
  if (!NativeNameToArchive(base, &name)) {
    Error("'%s': %s; not archived", PrintableText(sourcePath).c_str(),
          ArchiveNameRefusal(base).c_str());
    return false;
  }
  if (archive_.AddFile(sourcePath.c_str(), name.c_str(), level) != 1) {
    errno = 0;
    File probe = File::OpenForReading(ToolFiles(), sourcePath.c_str());
    Error("cannot read '%s': %s", sourcePath.c_str(),
          probe.is_open() ? "the archive module could not open it"
                          : LastFailure("not a regular file").c_str());
    return false;
  }
  return true;
}

ArchiveSession::FolderScan ArchiveSession::AddFolder(const std::string& sourcePath, int level,
                                                     bool withFolderName,
                                                     std::span<const std::string> excludes) {
  scanResult_ = FolderScan::ADDED;
  excludes_ = excludes;
  const int32_t added = archive_.AddFolder(sourcePath.c_str(), level, withFolderName ? 1 : 0);
  excludes_ = {};
  if (added != 1) {
    Error("cannot read the folder '%s'", sourcePath.c_str());
    return FolderScan::UNREADABLE;
  }
  return scanResult_;
}

std::vector<EntryProblem> ArchiveSession::ExtractAll(const std::string& folder,
                                                     ProgressBar* progress) {
  std::vector<EntryProblem> problems;
  progress_ = progress;
  archive_.Extract(folder.c_str());
  progress_ = nullptr;
  CollectFailures(&problems);
  return problems;
}

std::vector<EntryProblem> ArchiveSession::ExtractSome(const std::vector<int32_t>& indices,
                                                      const std::string& folder, bool flat,
                                                      ProgressBar* progress) {
  std::vector<EntryProblem> problems;
  std::vector<int32_t> files;
  for (const int32_t index : indices) {
    const ArchiveEntry& entry = archive_.entries()[index];
    if (entry.kind == ENTRY_KIND_FOLDER) {
      // A folder entry only stands for an empty folder; extracting the whole
      // archive makes it.
      Warning("entry %d ('%s') is an empty folder; --entry extracts files only", index,
              PrintableText(DisplayName(entry)).c_str());
      continue;
    }
    files.push_back(index);
  }
  progress_ = progress;
  archive_.ExtractEntries(files, folder.c_str(), flat ? 0 : 1);
  progress_ = nullptr;
  CollectFailures(&problems);
  return problems;
}

std::optional<std::array<uint8_t, 32>> ArchiveSession::LauncherDigest() const {
  // A launcher's image is small: a larger prefix is no launcher of ours.
  constexpr uint32_t LARGEST_LAUNCHER = 64 << 20;
  const uint32_t size = startOffset();
  if (size == 0 || size > LARGEST_LAUNCHER) return std::nullopt;
  std::vector<uint8_t> prefix(size);
  File file = File::OpenForReading(ToolFiles(), path_.c_str());
  std::string error;
  if (!file.ReadExact(prefix.data(), size)) return std::nullopt;
  const std::optional<LauncherLayout> layout = InspectLauncher(prefix, &error);
  if (!layout || layout->digestOffset == 0) return std::nullopt;
  return layout->digest;
}

DigestCheck ArchiveSession::CheckDigest(const std::array<uint8_t, 32>& digest) {
  char record[32];
  std::memcpy(record, digest.data(), sizeof record);
  return archive_.CheckDigest(record);
}

std::vector<VerifiedEntry> ArchiveSession::Verify() {
  std::vector<VerifiedEntry> results;
  verified_ = &results;
  archive_.Verify(&OnEntryChecked);
  verified_ = nullptr;
  return results;
}

void ArchiveSession::ApplyStoredTimes(const StoredTimes& times) {
  if (times.rule == StoredTimes::Rule::AS_READ) return;
  for (int32_t i = 0; i < archive_.entries().size(); ++i) {
    ArchiveEntry* entry = archive_.EditEntry(i);
    // Folder entries carry no times.
    if (!entry || !entry->pending || entry->kind != ENTRY_KIND_FILE) continue;
    entry->creationTime = times.Apply(entry->creationTime);
    entry->lastWriteTime = times.Apply(entry->lastWriteTime);
  }
}

void ArchiveSession::Remove(std::vector<int32_t> indices) {
  // Every index names an entry of the list before the removal, so the
  // highest goes first.
  std::sort(indices.begin(), indices.end(), std::greater<>());
  indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
  for (const int32_t index : indices) archive_.Remove(index);
}

bool ArchiveSession::Rekey(const std::string& newKey) {
  if (archive_.Rekey(newKey) == 1) return true;
  Error("the new key cannot be used for %s", shown_.c_str());
  return false;
}

bool ArchiveSession::WriteOut(ProgressBar* progress, std::vector<EntryProblem>* problems) {
  if (archive_.entries().empty()) {
    Error("%s has no entries; nothing was written", shown_.c_str());
    return false;
  }
  const bool created = archive_.state().mode == ARCHIVE_MODE_CREATED;
  const bool existed = ToolPathKind(path_) != PathKind::MISSING;
  progress_ = progress;
  closeBytesDone_ = 0;
  closeEntry_ = -1;
  const int32_t result = archive_.Close(&OnCloseProgress);
  progress_ = nullptr;
  open_ = false;
  if (result != 1 && Interrupted()) return false;  // given up: the file is unchanged
  if (result != 1 && everySource_ && archive_.failureCount() > 0) {
    CollectFailures(problems);
    return false;
  }
  if (result != 1) {
    uint64_t contents = 0;
    for (const ArchiveEntry& entry : archive_.entries()) contents += entry.fileSize;
    const std::string reason = WriteFailureText(archive_, path_, contents);
    Error("cannot write %s (%s); %s", shown_.c_str(), reason.c_str(),
          created && !existed ? "nothing was written" : "the file is unchanged");
    return false;
  }
  CollectFailures(problems);
  return true;
}

void ArchiveSession::SetJobs(int jobs) {
  sessionJobs = jobs;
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
  ArchiveSession session;
  {
    // Open once for the messages (not an archive, key missing or wrong, empty).
    ArchiveSession archive;
    if (!archive.Open(archivePath, keys)) return false;
    if (archive.archive_.entries().empty()) {
      Error("'%s' has no entries; nothing to attach", archivePath.c_str());
      return false;
    }
  }
  std::string key;
  const TrailerPeek archive = PeekTrailer(archivePath);
  if (archive.trailer.keyed() && LoadKey(keys, &key) != KeyLoad::LOADED) return false;
  if (!session.SetKey(key)) return false;
  const int32_t attached = session.archive_.AttachToStub(
      stubPath.c_str(), archivePath.c_str(), outputPath.empty() ? nullptr : outputPath.c_str());
  if (attached != 1 && Interrupted()) return false;
  if (attached != 1) {
    const std::string& written = outputPath.empty() ? stubPath : outputPath;
    const std::string reason = WriteFailureText(session.archive_, written, 0);
    if (outputPath.empty()) {
      Error("cannot write the archive behind '%s' (%s); it is unchanged", stubPath.c_str(),
            reason.c_str());
    } else {
      Error("cannot write '%s' (%s); nothing was replaced", outputPath.c_str(), reason.c_str());
    }
    return false;
  }
  std::vector<EntryProblem> problems;
  session.CollectFailures(&problems);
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
