// The payload part of a close that writes: every entry's payload in list
// order, packed and enciphered on worker threads when the close has more
// than one job.
//
// Why the archive is the same for every number of jobs: a payload depends
// only on its bytes, its level and the key, and the writer thread alone
// reads, writes, reports and calls back, in an order that the list and the
// entries' sizes fix (never the timing). It reads ahead while the jobs and
// the bytes in flight stay within their bounds, then writes the first entry
// not yet written, waiting for its worker when need be.
//
// Memory: at most JOBS_PER_WORKER jobs per worker, and at most the workers
// times the largest single payload's need in bytes held by them together
// with the packers' work areas (or JOB_WINDOW_FLOOR for many small files).
//
// Order of the work: the writer waits for entries in list order, so a large
// file started when its turn nears would hold up the writes behind it while
// the workers run dry. Each job is due to start by when the workers, sharing
// the work of the entries before it, would reach it, less its own work; the
// workers take the job due first, so a large file starts as soon as it is
// read and small ones go in list order around it. Small ones go in batches:
// one lock and one wake-up for many small files instead of one each.
#include "archive/archive_internal.h"
#include "archive/directory_packing.h"
#include "archive/payload_stream.h"
#include "archive/payload_workers.h"
#include "codec/codec.h"

namespace quillmar {
namespace archive_internal {
namespace {

using archive_format::FORMAT_SIZE_LIMIT;

// How often, while a worker packs the entry to be written next, the writer
// thread asks the cancel check and passes the packer's progress on.
constexpr int32_t WAIT_SLICE_MS = 20;
// Jobs in flight per worker. The read-ahead must reach a large file early
// enough to pack it while the workers also pack the entries before it, and the
// files behind it must keep the other workers busy until its turn to be
// written comes; the byte budget, not this count, is what bounds the memory.
constexpr int32_t JOBS_PER_WORKER = 64;

// What reading an entry gave.
enum class Outcome : uint8_t {
  NOTHING,        // a folder entry: nothing to write
  NO_PAYLOAD,     // an empty file or one without payload
  UNREADABLE,     // the source could not be read: reported when its turn comes
  OUT_OF_MEMORY,  // no room for its bytes
  FAILED,         // a scratch copy could not be read back
  READY,          // bytes to write as they are
  WORK,           // bytes to transform first
  STREAM,         // a large added file, streamed when its turn comes
  STREAM_COPY,    // a large carried-over payload, the same
  STREAM_WORK,    // a large added file, copied to be packed on a worker
};

struct Slot {
  Outcome outcome = Outcome::NOTHING;
  PayloadJob job;
  std::unique_ptr<StreamedPack> streamed;  // what job.streamed points to
};

int32_t Consumed(uint64_t report) {
  return static_cast<int32_t>(report >> 32);
}
int32_t Written(uint64_t report) {
  return static_cast<int32_t>(report & 0xFFFFFFFFu);
}

// Worker threads for |jobs|: none for one job, and never more than there are
// file entries to give them.
int32_t WorkerThreads(const EntryList& entries, int32_t jobs) {
  int32_t files = 0;
  for (const ArchiveEntry& entry : entries) files += entry.kind == ENTRY_KIND_FILE ? 1 : 0;
  const int32_t threads = jobs < files ? jobs : files;
  return threads > 1 ? threads : 0;
}

class PayloadWriter {
 public:
  PayloadWriter(ArchiveData& archive, ArchiveOutput& out, ProgressHandler progress,
                DirectoryPacking& directory)
      : archive_(archive),
        directory_(directory),
        entries_(archive.entries),
        out_(out),
        progress_(progress),
        keyed_(!archive.state.key.empty()),
        rekey_(keyed_ && archive.state.key.view() != archive.state.openedKey.view()),
        workers_(WorkerThreads(archive.entries, archive.jobs), archive.state.key.view(),
                 &RunWriteJob) {}

  bool Run(uint64_t* directorySize, uint64_t* position) {
    const int32_t count = entries_.size();
    // A job waiting for a worker holds its bytes, not yet the packer's work
    // areas, which each worker takes for one job at a time: the window counts
    // the bytes, and the work areas of every worker are set aside from it.
    uint64_t largest = 0, largestWorkAreas = 0;
    for (const ArchiveEntry& entry : entries_) {
      const uint64_t need = NeedOf(entry);
      if (need > largest) largest = need;
      const uint64_t areas = need - HeldBytes(entry);
      if (areas > largestWorkAreas) largestWorkAreas = areas;
    }
    if (!window_.Start(workers_.threads(), JOBS_PER_WORKER, largest - largestWorkAreas)) {
      return false;
    }

    // With workers the directory is packed beside them as its records become
    // final; one job alone packs it at the end, as it does everything else.
    if (workers_.threads() > 0) (void)directory_.Start(entries_, DIRECTORY_PACK_LEVEL);

    directorySize_ = *directorySize;
    position_ = *position;
    int32_t next = 0;
    for (int32_t i = 0; i < count; ++i) {
      while (next < count && !stopReading_ && window_.Admits(HeldBytes(entries_[next]))) {
        if (Cancelled()) return false;
        Read(next++);
      }
      if (!Write(i)) return false;
    }
    *directorySize = directorySize_;
    *position = position_;
    return true;
  }

 private:
  bool Cancelled() {
    if (!cancelled_ && CancelRequested(archive_)) {
      cancelled_ = true;
      workers_.Cancel();
    }
    return cancelled_;
  }

  // The memory an entry's job holds in the window: none for one streamed
  // when its turn comes.
  uint64_t NeedOf(const ArchiveEntry& entry) const {
    if (!Streams(entry)) return InMemoryNeed(entry);
    return entry.pending && workers_.threads() > 0 ? StreamedPackNeed(entry) : 0;
  }

  // NeedOf less the packer's work areas: what the job holds while it waits.
  uint64_t HeldBytes(const ArchiveEntry& entry) const {
    const uint64_t need = NeedOf(entry);
    if (need == 0 || !entry.pending) return need;
    return need - PackWorkAreaBytes(entry.fileSize, entry.packLevel);
  }

  // True for an entry whose payload is streamed by this thread instead.
  bool Streams(const ArchiveEntry& entry) const {
    return archive_.largePayloads.views() != nullptr &&
           InMemoryNeed(entry) > archive_.largePayloads.above();
  }

  // The most memory an entry's job holds at once: the bytes read, the packed
  // block and the packer's work areas, and the enciphered copy.
  uint64_t InMemoryNeed(const ArchiveEntry& entry) const {
    if (entry.kind != ENTRY_KIND_FILE) return 0;
    if (!entry.pending) return uint64_t{entry.storedSize} * (rekey_ ? 2 : 1) + 4;
    if (entry.fileSize == 0 || entry.fileSize >= FORMAT_SIZE_LIMIT) return 0;
    const uint64_t size = entry.fileSize;
    return 2 * size + archive_format::UNPACK_SLACK +
           PackWorkAreaBytes(entry.fileSize, entry.packLevel) + (keyed_ ? size + 12 : 0);
  }

  // The work of an entry's job, in bytes that it packs or enciphers (a
  // carried-over payload under the same key is only copied).
  uint64_t WorkOf(const ArchiveEntry& entry) const {
    if (entry.kind != ENTRY_KIND_FILE || (Streams(entry) && !entry.pending)) return 0;
    if (entry.pending) return entry.fileSize;
    return rekey_ ? entry.storedSize : 0;
  }

  // Reads entry |index| on this thread and hands its transform to a worker.
  void Read(int32_t index) {
    ArchiveEntry& entry = entries_[index];
    Slot& slot = window_.Push(HeldBytes(entry));
    const int32_t threads = workers_.threads();
    const uint64_t work = WorkOf(entry);
    const uint64_t share = workBefore_ / static_cast<uint64_t>(threads > 0 ? threads : 1);
    slot.job.startBy = static_cast<int64_t>(share) - static_cast<int64_t>(work);
    workBefore_ += work;
    if (entry.kind != ENTRY_KIND_FILE) return;
    if (Streams(entry)) {
      if (!entry.pending || workers_.threads() == 0) {
        slot.outcome = entry.pending ? Outcome::STREAM : Outcome::STREAM_COPY;
        return;
      }
      slot.outcome = ReadStreamedFile(entry, slot);
      if (slot.outcome == Outcome::OUT_OF_MEMORY) stopReading_ = true;
      if (slot.outcome == Outcome::STREAM_WORK) workers_.Submit(&slot.job);
      return;
    }
    slot.outcome =
        entry.pending ? ReadAddedFile(entry, slot.job) : ReadCarriedOver(entry, slot.job);
    // The close ends at that entry: nothing behind it is worth reading.
    if (slot.outcome == Outcome::OUT_OF_MEMORY || slot.outcome == Outcome::FAILED) {
      stopReading_ = true;
    }
    if (slot.outcome == Outcome::WORK && workers_.threads() > 0) HandToWorkers(&slot.job, work);
  }

  // True for a small added file that its worker opens and reads: with many
  // small files the system calls of reading them, not packing, would keep the
  // workers waiting on this thread. Only where the file system takes calls
  // from any thread; an empty one has no work and is only opened here.
  bool ReadsOnWorker(const ArchiveEntry& entry) const {
    return workers_.threads() > 0 && archive_.platform.files.TakesCallsFromAnyThread() &&
           entry.fileSize > 0 && entry.fileSize < JobBatch::MAX_WORK;
  }

  // Gathers |job| into the batch for the workers; a large one goes alone,
  // as soon as it is read.
  void HandToWorkers(PayloadJob* job, uint64_t work) {
    if (work < JobBatch::MAX_WORK) {
      batch_.Add(job, work);
      return;
    }
    batch_.Submit();
    workers_.Submit(job);
  }

  Outcome ReadAddedFile(const ArchiveEntry& entry, PayloadJob& job) {
    if (ReadsOnWorker(entry)) {
      if (!job.bytes.Reset(entry.fileSize)) return Outcome::OUT_OF_MEMORY;
      job.readFrom = &archive_.platform.files;
      job.sourcePath = entry.sourcePath.c_str();
      job.pack = true;
      job.level = entry.packLevel;
      job.encipher = keyed_;
      return Outcome::WORK;
    }
    File source = File::OpenForReading(archive_.platform.files, entry.sourcePath.c_str());
    if (!source.is_open() || entry.fileSize >= FORMAT_SIZE_LIMIT) return Outcome::UNREADABLE;
    if (entry.fileSize == 0) return Outcome::NO_PAYLOAD;
    if (!job.bytes.Reset(entry.fileSize)) return Outcome::OUT_OF_MEMORY;
    // A source that shrank since it was added leaves zeros at the end.
    if (source.Read(job.bytes.data(), entry.fileSize) < 0) return Outcome::UNREADABLE;
    source.Close();
    job.pack = true;
    job.level = entry.packLevel;
    job.encipher = keyed_;
    return Outcome::WORK;
  }

  // A large added file copied into a scratch file for a worker to pack.
  Outcome ReadStreamedFile(const ArchiveEntry& entry, Slot& slot) {
    PayloadJob& job = slot.job;
    slot.streamed.reset(new (std::nothrow) StreamedPack);
    job.streamed = slot.streamed.get();
    if (!job.streamed) return Outcome::OUT_OF_MEMORY;
    const EntryFailure failure = BeginStreamedPack(archive_, entry, job.streamed);
    if (failure == EntryFailure::UNREADABLE_SOURCE) return Outcome::UNREADABLE;
    if (failure != EntryFailure::NONE) return Outcome::OUT_OF_MEMORY;
    job.level = entry.packLevel;
    job.fileSize = entry.fileSize;
    return Outcome::STREAM_WORK;
  }

  Outcome ReadCarriedOver(const ArchiveEntry& entry, PayloadJob& job) {
    if (entry.storedSize == 0) return Outcome::NO_PAYLOAD;
    File copy = File::OpenForReading(archive_.platform.files, entry.sourcePath.c_str());
    if (!job.bytes.Reset(entry.storedSize) || !copy.ReadExact(job.bytes.data(), entry.storedSize)) {
      return Outcome::FAILED;
    }
    // A carried-over payload keeps its form; only a new key changes it.
    job.encipher = rekey_;
    return rekey_ ? Outcome::WORK : Outcome::READY;
  }

  // Writes entry |index|, the first one not yet written.
  bool Write(int32_t index) {
    ArchiveEntry& entry = entries_[index];
    Slot& slot = window_.Front();
    entries_.currentIndex = index;
    directorySize_ += archive_format::RecordSize(entry.name.size());
    Report(PROGRESS_ENTRY_START, static_cast<int32_t>(bytesDone_));
    bool written = false;
    switch (slot.outcome) {
      case Outcome::NOTHING:
        break;
      case Outcome::UNREADABLE:
        ReportUnreadableSource(index, entry);
        break;
      case Outcome::NO_PAYLOAD:
        break;
      case Outcome::OUT_OF_MEMORY:
        archive_.failures.Add(index, EntryFailure::OUT_OF_MEMORY);
        return false;
      case Outcome::FAILED:
        return false;
      case Outcome::WORK:
        if (!Transform(slot.job, entry.fileSize)) return false;
        if (slot.job.failure == EntryFailure::UNREADABLE_SOURCE) {
          ReportUnreadableSource(index, entry);
          break;
        }
        [[fallthrough]];
      case Outcome::READY:
        if (!out_.Write(slot.job.bytes.data(), slot.job.bytes.size())) return false;
        if (!WritePayload(entry, slot.job.bytes.size())) return false;
        written = true;
        break;
      case Outcome::STREAM_WORK: {
        if (!AwaitWorker(slot.job) || Cancelled()) return false;
        // As for a file held whole: told to give up only after its worker
        // had packed it, the file is stored.
        const StreamedPack& pack = *slot.job.streamed;
        const bool packed = pack.length != 0 && pack.length < pack.fileSize;
        const StreamedWrite streamed = WriteStreamedPack(
            *slot.job.streamed, slot.job.giveUp && packed, out_, keyed_ ? workers_.key() : "");
        if (streamed.failure != EntryFailure::NONE) return false;
        if (!WritePayload(entry, streamed.storedSize)) return false;
        written = true;
        break;
      }
      case Outcome::STREAM:
      case Outcome::STREAM_COPY: {
        const std::string_view key =
            (slot.outcome == Outcome::STREAM ? keyed_ : rekey_) ? workers_.key() : "";
        const StreamedWrite streamed =
            slot.outcome == Outcome::STREAM
                ? StreamAddedFile(archive_, entry, out_, key, &ReportHere, this, &cancelled_)
                : StreamCarriedOver(archive_, entry, out_, key);
        if (Cancelled()) return false;
        if (streamed.failure == EntryFailure::UNREADABLE_SOURCE) {
          ReportUnreadableSource(index, entry);
          break;
        }
        if (streamed.failure == EntryFailure::OUT_OF_MEMORY) {
          archive_.failures.Add(index, EntryFailure::OUT_OF_MEMORY);
          return false;
        }
        if (streamed.failure != EntryFailure::NONE) return false;
        if (!WritePayload(entry, streamed.storedSize)) return false;
        written = true;
        break;
      }
    }
    if (entry.kind == ENTRY_KIND_FILE) {
      if (Cancelled()) return false;
      if (!written) {
        entry.storedSize = 0;
        entry.offset = 0;
      }
    }
    directory_.Add(entry);
    Report(PROGRESS_ENTRY_DONE, static_cast<int32_t>(bytesDone_));
    window_.Pop();
    return true;
  }

  // The caller's progress callback, when it gave one; 1 (go on) otherwise.
  int32_t Report(int32_t first, int32_t second) {
    return progress_ ? progress_(archive_.context, first, second) : 1;
  }

  void ReportUnreadableSource(int32_t index, const ArchiveEntry& entry) {
    Text message("Can't read file: \r\n");
    message.Append(entry.sourcePath.view());
    archive_.platform.shell.ShowMessageBox(message.c_str(), "Error", MESSAGE_BOX_OK);
    archive_.failures.Add(index, EntryFailure::UNREADABLE_SOURCE);
  }

  // The job's transform done, here or on its worker; false when the close
  // is to be given up.
  bool Transform(PayloadJob& job, uint32_t fileSize) {
    if (workers_.threads() == 0) {
      TransformPayload(job, workers_.key(), workers_.cancelled(), &ReportHere, this);
    } else if (!AwaitWorker(job)) {
      return false;
    }
    // A packer stopped by the cancel check hands back the plain bytes: nothing
    // more is written.
    if (Cancelled() || job.failed) return false;
    // The caller said to give up only after the worker had packed: the file
    // is stored, its bytes taken back from the packed block.
    if (job.giveUp && job.packed && !StoreInstead(job, fileSize)) return false;
    return true;
  }

  bool StoreInstead(PayloadJob& job, uint32_t fileSize) {
    const std::string_view key = job.encipher ? workers_.key() : std::string_view();
    ByteBlock packed = static_cast<ByteBlock&&>(job.bytes);
    if (!key.empty() && !DecipherInPlace(&packed, key)) return false;
    const uint32_t room = fileSize + archive_format::UNPACK_SLACK;
    if (!job.bytes.Reset(room) || UnpackBlock(packed.data(), static_cast<uint32_t>(packed.size()),
                                              job.bytes.data(), room) != fileSize) {
      return false;
    }
    job.bytes.Shrink(fileSize);
    job.packed = false;
    return ToStoredForm(&job.bytes, false, 0, key);
  }

  // The packer's reports on this thread: the caller's progress, and a way out
  // of a long file when the close is being given up.
  static int32_t ReportHere(void* context, uint32_t consumed, uint32_t written) {
    auto* writer = static_cast<PayloadWriter*>(context);
    if (writer->Cancelled()) return 0;
    return writer->Report(static_cast<int32_t>(consumed), static_cast<int32_t>(written));
  }

  // Waits for a worker's job, asking the cancel check and passing the
  // packer's latest report on as it goes; a file whose packer reported at
  // all hears at least its latest report and its end, as it would here.
  bool AwaitWorker(PayloadJob& job) {
    PayloadJob* awaited = &job;
    if (!job.done.load(std::memory_order_acquire)) {
      // The job may still be in the batch being gathered.
      batch_.Submit();
      // A batch runs in list order on one worker: waiting for its last job
      // costs one wake-up for the batch, not one for each job of it.
      while (awaited->batchNext != nullptr) awaited = awaited->batchNext;
    }
    uint32_t relayed = 0;
    while (!workers_.WaitFor(awaited, WAIT_SLICE_MS)) {
      if (Cancelled()) return false;
      Relay(job, &relayed);
    }
    Relay(job, &relayed);
    if (progress_ && !job.giveUp && job.finished.load(std::memory_order_acquire)) {
      const uint64_t end = job.endReport.load(std::memory_order_relaxed);
      Report(Consumed(end), Written(end));
    }
    return true;
  }

  void Relay(PayloadJob& job, uint32_t* relayed) {
    if (!progress_ || job.giveUp.load(std::memory_order_relaxed)) return;
    const uint32_t reports = job.reports.load(std::memory_order_acquire);
    if (reports == *relayed) return;
    *relayed = reports;
    const uint64_t report = job.lastReport.load(std::memory_order_relaxed);
    if (Report(Consumed(report), Written(report)) == 0) {
      job.giveUp.store(true, std::memory_order_relaxed);
    }
  }

  // Records the payload of |storedSize| bytes just written at the position.
  bool WritePayload(ArchiveEntry& entry, size_t storedSize) {
    entry.storedSize = static_cast<uint32_t>(storedSize);
    entry.offset = static_cast<uint32_t>(position_);
    position_ += entry.storedSize;
    bytesDone_ += entry.fileSize;
    // The format's sizes and offsets stay below 2^31.
    return position_ < FORMAT_SIZE_LIMIT;
  }

  ArchiveData& archive_;
  DirectoryPacking& directory_;
  EntryList& entries_;
  ArchiveOutput& out_;
  ProgressHandler progress_;
  const bool keyed_;
  const bool rekey_;  // carried-over payloads are enciphered anew
  bool cancelled_ = false;
  bool stopReading_ = false;
  JobWindow<Slot> window_;
  uint64_t workBefore_ = 0;  // the work of the entries read so far
  uint64_t directorySize_ = 0;
  uint64_t position_ = 0;
  uint32_t bytesDone_ = 0;
  JobBatch batch_{workers_};  // small jobs gathered for the workers
  // Last, so the workers are stopped before the jobs they may hold go.
  PayloadWorkers workers_;
};

}  // namespace

bool WritePayloads(ArchiveData& archive, ArchiveOutput& out, ProgressHandler progress,
                   DirectoryPacking& directory, uint64_t* directorySize, uint64_t* position) {
  PayloadWriter writer(archive, out, progress, directory);
  return writer.Run(directorySize, position);
}

}  // namespace archive_internal

}  // namespace quillmar
