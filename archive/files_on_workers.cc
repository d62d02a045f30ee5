// An extraction whose files are written on the worker threads, so that the
// system calls of many small files run on as many threads as there are
// jobs. The caller's thread goes down the list twice, a little apart: it
// reads each payload (small ones in runs) and sends it to a worker to be
// decoded; then, in list order, it makes the entry's folders and sends the
// decoded file back to a worker, which creates, writes, dates and commits it
// relative to the folder handle the walk opened. The caller reports the
// results in list order, so failures and progress are recorded as with one
// job.
//
// Why what is left on disk is what one job leaves:
// - Every folder is made by the caller's thread, in list order, and a
//   file's folders only once its payload has decoded (a damaged payload
//   makes none); no path is looked up again: a worker reaches its folder
//   through the walk's handle, which stays open until every file sent into
//   it has been reported (FolderRetirement).
// - Two files that could be one on disk are never written at once: an entry
//   whose name, or the name of one of whose folders, is that of a file still
//   in flight (in any case of its letters, for a file system that ignores
//   case) waits until every file sent before it is written. So a later
//   entry of a name replaces an earlier one, and a folder never takes the
//   place of a file that comes before it in the list.
// - Each file is written as on the caller's thread (CreateOutputFile and
//   CompleteOutputFile): in a folder this extraction made, an exclusive
//   open under its name, else a new file that takes the name only when
//   complete; its times last.
// - A payload too large to hold whole waits for every file before it and is
//   streamed on the caller's thread.
// - The cancel check is read before each entry is read; once it asks, the
//   entries read are finished and reported, and no later one is begun.
#include <deque>
#include <new>
#include <unordered_set>
#include <utility>

#include "archive/archive_internal.h"
#include "archive/entry_extraction.h"
#include "archive/payload_runs.h"
#include "archive/payload_stream.h"
#include "archive/payload_workers.h"

namespace quillmar::archive_internal {

namespace {

// The file a worker writes once the job's payload is decoded.
struct DecodedFileWrite {
  FileSystem* files = nullptr;
  FolderHandle folder = INVALID_FOLDER;  // open until the caller takes the result
  Text leaf;                             // the file's name in it
  uint32_t flags = 0;                    // OUTPUT_IN_FRESH_FOLDER where the walk made it
  FileTimes times;
  // Results.
  EntryFailure failure = EntryFailure::NONE;
  int32_t error = 0;  // the failed call's error number
};

// A job that goes to the workers twice: to be decoded (as RunReadJob
// decodes), then, with |writing| set, to have its file written.
struct FileJob : PayloadJob {
  bool writing = false;
  DecodedFileWrite write;
};

void WriteDecodedFile(FileJob& job) {
  DecodedFileWrite& write = job.write;
  const std::span<const uint8_t> contents = job.bytes.span();
  ReplacingFile out(*write.files);
  write.failure = CreateOutputFile(*write.files, write.folder, write.leaf.c_str(), write.flags,
                                   contents, &out, &write.error);
  if (write.failure != EntryFailure::NONE) return;
  const bool written = out.Write(contents.data(), contents.size());
  bool timesAgain = false;
  write.failure = CompleteOutputFile(*write.files, write.folder, write.leaf.c_str(), out, written,
                                     write.times, &timesAgain, &write.error);
  (void)job.bytes.Reset(0);  // the file has them now
}

// What a worker does with a job of this pass; a cancelled pass writes no
// more files.
void RunFileJob(PayloadJob& job, std::string_view key, const std::atomic<bool>& cancel) {
  FileJob& fileJob = static_cast<FileJob&>(job);
  if (!fileJob.writing) {
    RunReadJob(job, key, cancel);
  } else if (!cancel.load(std::memory_order_relaxed)) {
    WriteDecodedFile(fileJob);
  }
}

// How long one wait for a worker lasts before it is begun again.
constexpr int32_t WAIT_SLICE_MS = 1000;
// Entries in flight per worker, and jobs per batch: a batch's system calls
// take long enough for one wake-up per batch to cost little, and the window
// keeps a few batches queued for every worker.
constexpr int32_t FILES_PER_WORKER = 32;
constexpr int32_t FILES_PER_BATCH = 16;
// Folders the walk has left that files in flight still write into, each an
// open descriptor: with a file in a folder of its own, one per file in
// flight, which would pass the usual limit of 1,024 open files at 32 jobs.
// Beyond this many the front files are reported (and their folders closed)
// before the walk goes on, which leaves room for every worker's own.
constexpr size_t MAX_LEFT_FOLDERS = 128;

// One entry from its reading, through its turn on the walk, to its report.
// A file's job goes to a worker twice: to be decoded, and, once the walk has
// made its folders, to be written.
struct FileSlot {
  int32_t index = -1;
  EntryFailure failure = EntryFailure::NONE;  // found on the caller's thread
  int32_t error = 0;
  bool decoding = false;  // the job went to be decoded (its |writing| tells it went again)
  bool inFlight = false;  // |nameKey| is among the names in flight
  uint64_t nameKey = 0;
  FileJob job;
};

// Calls |visit| with the key of every folder on |name|'s way and, last, of
// |name| itself: the same for two names that differ only in the case of
// ASCII letters or in separators.
template <class Visit>
void VisitNameKeys(std::string_view name, Visit&& visit) {
  constexpr uint64_t FNV_PRIME = 0x100000001b3ull;
  uint64_t key = 0xcbf29ce484222325ull;
  bool started = false;
  bool inComponent = false;
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || IsSeparator(name[i])) {
      if (inComponent) visit(key);
      inComponent = false;
      continue;
    }
    if (!inComponent && started) key = (key ^ '/') * FNV_PRIME;
    started = inComponent = true;
    const char c = name[i];
    key = (key ^ static_cast<uint8_t>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c)) * FNV_PRIME;
  }
}

// The window holds, front to back: entries walked (their files written or
// being written), then entries read and waiting for the walk.
class FileWritingPass final : public FolderRetirement {
 public:
  FileWritingPass(ArchiveData& archive, File& file, EntryWalk& walk, EntryIndices reads,
                  int32_t threads)
      : archive_(archive),
        file_(file),
        walk_(walk),
        reads_(static_cast<EntryIndices&&>(reads)),
        keyed_(!archive.state.openedKey.empty()),
        runs_(archive, file, keyed_),
        workers_(threads, archive.state.openedKey.view(), &RunFileJob) {}
  ~FileWritingPass() { walk_.RetireFoldersTo(nullptr); }

  // False when there are no workers or no memory for the window.
  bool Start() {
    uint64_t largest = 0;
    for (const int32_t index : reads_) {
      const uint64_t need = NeedOf(archive_.entries[index]);
      if (need > largest) largest = need;
    }
    return workers_.threads() > 1 && window_.Start(workers_.threads(), FILES_PER_WORKER, largest);
  }

  void Run() {
    walk_.RetireFoldersTo(this);
    const EntryList& entries = archive_.entries;
    for (int32_t i = 0; i < entries.size(); ++i) {
      // Given up: the entries before are finished and reported, as with one
      // job, and no later one is begun.
      if (CancelRequested(archive_)) break;
      if (entries[i].pending) continue;  // its bytes are not in the file
      Read(i);
      while (walked_ < window_.size() && Ready(window_.At(walked_))) Walk();
    }
    while (walked_ < window_.size()) Walk();
    while (!window_.empty()) TakeFront();
  }

  void Retire(Folder&& folder) override {
    retired_.push_back({walkedInAll_, static_cast<Folder&&>(folder)});
  }

 private:
  struct RetiredFolder {
    uint64_t users;  // the entries walked before it was left, which may write into it
    Folder folder;
  };

  // The most memory an entry's job holds at once, as for the read-ahead.
  uint64_t NeedOf(const ArchiveEntry& entry) const {
    if (entry.fileSize == 0 || entry.storedSize == 0 || !PayloadInBounds(archive_, entry, keyed_)) {
      return 0;
    }
    return uint64_t{entry.storedSize} + entry.fileSize + archive_format::UNPACK_SLACK;
  }

  // Whether |slot| can be walked without waiting.
  static bool Ready(FileSlot& slot) {
    return !slot.decoding || slot.job.done.load(std::memory_order_acquire);
  }

  // The first step of entry |index|: a slot behind the others, and for a
  // file whose payload is read here, the payload read and sent to be
  // decoded.
  void Read(int32_t index) {
    const ArchiveEntry& entry = archive_.entries[index];
    const bool reads = nextRead_ < reads_.size() && reads_[nextRead_] == index;
    if (reads) ++nextRead_;
    const uint64_t need = reads ? NeedOf(entry) : 0;
    while (!window_.Admits(need)) MakeRoom();
    FileSlot& slot = window_.Push(need);
    slot.index = index;
    if (!reads) return;
    slot.failure = runs_.Read(
        entry, std::span<const int32_t>(reads_.begin() + nextRead_, reads_.end()), &slot.job.bytes);
    // Stored as it is and not enciphered, the bytes read are the file's.
    if (slot.failure != EntryFailure::NONE || entry.fileSize == 0 ||
        (!keyed_ && entry.storedSize == entry.fileSize)) {
      return;
    }
    slot.job.fileSize = entry.fileSize;
    slot.decoding = true;
    decodes_.Add(&slot.job, need);
  }

  // Walks an entry, or reports a batch's worth, whichever keeps both going.
  void MakeRoom() {
    if (walked_ == 0 || (walked_ < window_.size() && 2 * walked_ < window_.size())) {
      Walk();
      return;
    }
    // The last of the front entries first: one wake-up for a batch of
    // files, not one a file, when the caller is ahead of the workers.
    const int32_t count = walked_ < FILES_PER_BATCH ? walked_ : FILES_PER_BATCH;
    WaitForWritten(window_.At(count - 1));
    for (int32_t i = 0; i < count; ++i) TakeFront();
  }

  void WaitForWritten(FileSlot& slot) {
    if (!slot.job.writing || slot.job.done.load(std::memory_order_acquire)) return;
    writes_.Submit();  // it may still be in the batch being gathered
    while (!workers_.WaitFor(&slot.job, WAIT_SLICE_MS)) {
    }
  }

  // Waits until every file walked so far is written and reported.
  void TakeWalked() {
    while (walked_ > 0) TakeFront();
  }

  // Waits for every file in flight when one of them has the name of |name|
  // or of a folder on its way.
  void WaitForNamesOf(std::string_view name) {
    bool clash = false;
    VisitNameKeys(name, [&](uint64_t key) { clash = clash || inFlight_.count(key) != 0; });
    if (clash) TakeWalked();
  }

  // The entry's turn, in list order: a folder made, a file's folders made
  // and the file sent to be written, or what fails recorded. The error
  // number of a failure is taken as the failed step left it.
  void Walk() {
    // Every left folder has a walked file among its users, so this ends.
    while (retired_.size() >= MAX_LEFT_FOLDERS && walked_ > 0) TakeFront();
    FileSlot& slot = window_.At(walked_);
    const ArchiveEntry& entry = archive_.entries[slot.index];
    // No entry's failure is given the cause of an earlier one.
    SetLastCallError(0);
    EntryFailure failure = slot.failure;
    if (!IsRelativeName(entry.name.view())) {
      failure = EntryFailure::UNSAFE_NAME;
    } else if (entry.kind == ENTRY_KIND_FOLDER) {
      WaitForNamesOf(entry.name.view());
      Text native;
      failure = ArchiveNameToNative(entry.name.view(), &native)
                    ? walk_.Open(native.view(), false, nullptr)
                    : EntryFailure::UNREPRESENTABLE_NAME;
    } else if (entry.kind != ENTRY_KIND_FILE) {
      failure = EntryFailure::BAD_KIND;
    } else if (StreamsWhenRead(archive_, entry)) {
      TakeWalked();
      archive_.entries.currentIndex = slot.index;
      failure = ExtractCurrentEntry(archive_, nullptr, file_, walk_, entry.name.view());
    } else if (failure == EntryFailure::NONE) {
      failure = SendToBeWritten(slot, entry);
    }
    slot.failure = failure;
    slot.error = SystemErrorOf(failure);
    ++walked_;
    ++walkedInAll_;
  }

  // Once its payload is decoded: the file's folders made and its job sent
  // to be written; else why that failed.
  EntryFailure SendToBeWritten(FileSlot& slot, const ArchiveEntry& entry) {
    if (slot.decoding) {
      if (!slot.job.done.load(std::memory_order_acquire)) {
        decodes_.Submit();  // it may still be in the batch being gathered
        while (!workers_.WaitFor(&slot.job, WAIT_SLICE_MS)) {
        }
      }
      if (slot.job.failure != EntryFailure::NONE) return slot.job.failure;
    }
    Text native;
    if (!ArchiveNameToNative(entry.name.view(), &native)) return EntryFailure::UNREPRESENTABLE_NAME;
    WaitForNamesOf(entry.name.view());
    Text leaf;
    const EntryFailure walked = walk_.Open(native.view(), true, &leaf);
    if (walked != EntryFailure::NONE) return walked;
    slot.job.write.files = &walk_.files();
    slot.job.write.folder = walk_.folder().handle();
    slot.job.write.leaf = static_cast<Text&&>(leaf);
    slot.job.write.flags = walk_.folderIsFresh() ? OUTPUT_IN_FRESH_FOLDER : 0;
    slot.job.write.times = FileTimes{entry.creationTime, entry.lastWriteTime};
    VisitNameKeys(entry.name.view(), [&](uint64_t key) { slot.nameKey = key; });
    slot.inFlight = inFlight_.insert(slot.nameKey).second;
    // The same job again, now to be written (the worker is done with it).
    slot.job.batchNext = nullptr;
    slot.job.done.store(false, std::memory_order_relaxed);
    slot.job.writing = true;
    writes_.Add(&slot.job, slot.job.bytes.size());
    return EntryFailure::NONE;
  }

  // Reports the front entry, walked and its file written, and frees its slot
  // and the folders no file in flight needs any more.
  void TakeFront() {
    FileSlot& slot = window_.Front();
    EntryFailure failure = slot.failure;
    int32_t error = slot.error;
    if (slot.job.writing) {
      WaitForWritten(slot);
      failure = slot.job.write.failure;
      error = slot.job.write.error;
    }
    const int32_t index = slot.index;
    const ArchiveEntry& entry = archive_.entries[index];
    if (failure == EntryFailure::NONE && entry.kind == ENTRY_KIND_FILE)
      bytesDone_ += entry.fileSize;
    if (failure != EntryFailure::NONE) archive_.failures.Add(index, failure, error);
    if (slot.inFlight) inFlight_.erase(slot.nameKey);
    window_.Pop();
    --walked_;
    ++takenInAll_;
    while (!retired_.empty() && retired_.front().users <= takenInAll_) retired_.pop_front();
    archive_.entries.currentIndex = index;
    if (archive_.onExtracted) archive_.onExtracted(archive_.context, index, bytesDone_);
    if (archive_.onEntry) PumpEvents(archive_);
  }

  ArchiveData& archive_;
  File& file_;
  EntryWalk& walk_;
  const EntryIndices reads_;  // the entries whose payloads are read here, in list order
  size_t nextRead_ = 0;       // the first of |reads_| not yet read
  const bool keyed_;
  PayloadRuns runs_;
  JobWindow<FileSlot> window_;
  int32_t walked_ = 0;        // the slots at the front whose turn on the walk came
  uint64_t walkedInAll_ = 0;  // entries walked so far
  uint64_t takenInAll_ = 0;   // entries reported so far
  std::deque<RetiredFolder> retired_;
  std::unordered_set<uint64_t> inFlight_;  // the name keys of the files walked, not yet reported
  uint32_t bytesDone_ = 0;
  JobBatch decodes_{workers_, FILES_PER_BATCH};
  JobBatch writes_{workers_, FILES_PER_BATCH};
  // Last, so the workers are stopped before the jobs and folders they use go.
  PayloadWorkers workers_;
};

}  // namespace

bool ExtractFilesOnWorkers(ArchiveData& archive, File& file, EntryWalk& walk) {
  // The scratch copy's marks are taken by the caller's thread as it writes.
  if (archive.markingScratch || !archive.platform.files.TakesCallsFromAnyThread() ||
      !file.is_open()) {
    return false;
  }
  EntryIndices reads;
  if (!reads.Reserve(static_cast<size_t>(archive.entries.size()))) return false;
  int32_t files = 0;
  for (int32_t i = 0; i < archive.entries.size(); ++i) {
    const ArchiveEntry& entry = archive.entries[i];
    if (!ExtractionReadsPayload(entry)) continue;
    ++files;
    if (!StreamsWhenRead(archive, entry)) reads.Add(i);
  }
  const int32_t threads = archive.jobs < files ? archive.jobs : files;
  if (threads < 2) return false;
  std::unique_ptr<FileWritingPass> pass(new (std::nothrow) FileWritingPass(
      archive, file, walk, static_cast<EntryIndices&&>(reads), threads));
  if (pass == nullptr || !pass->Start()) return false;
  pass->Run();
  return true;
}

}  // namespace quillmar::archive_internal
