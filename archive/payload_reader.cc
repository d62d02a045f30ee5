// The payloads of an extraction or a check decoded ahead on worker threads.
//
// The caller's thread reads each stored payload (so every platform call
// stays on it, in list order) and hands it to a worker, which deciphers and
// unpacks it and verifies its checksum; the caller takes the results in list
// order and writes the files. How far it reads ahead depends only on the list
// and the entries' sizes, never on timing, so for a given number of jobs the
// platform sees the same calls in the same order every time, and the files,
// their failures and what is left of them on disk are those of one job.
// (Where the file system takes calls from any thread, an extraction has the
// workers write the files instead: files_on_workers.cc.)
//
// Memory: the jobs in flight (each its stored bytes, a deciphered copy or
// the unpacked block) need together at most the workers times the largest
// entry's need; the block the caller is writing counts until it asks for
// the next one. One more piece of memory holds the stored bytes of a run of
// small payloads read at once.
//
// The cost per entry: the stored payloads of small entries that lie one
// behind the other are read with one call; a payload stored as it is and
// not enciphered has nothing to decode and goes to no worker; the others go
// to the workers in batches of small entries, one lock and one wake-up per
// batch, and a result that is ready is taken without a lock.
#include <memory>
#include <new>
#include <utility>

#include "archive/archive_internal.h"
#include "archive/entry_extraction.h"
#include "archive/payload_decoding.h"
#include "archive/payload_runs.h"
#include "archive/payload_stream.h"
#include "archive/payload_workers.h"

namespace quillmar {
namespace archive_internal {
namespace {

// How long one wait for a worker lasts before it is begun again.
constexpr int32_t WAIT_SLICE_MS = 1000;
// Jobs in flight per worker. Unpacking runs far faster than the writes it
// feeds, so a short queue keeps the workers ahead; the byte budget bounds
// the memory.
constexpr int32_t JOBS_PER_WORKER = 16;

struct Slot {
  int32_t index = -1;
  EntryFailure readFailure = EntryFailure::NONE;
  bool decoding = false;  // the job has bytes to decode
  PayloadJob job;
};

// The most memory an entry's job holds at once: its stored bytes, and the
// deciphered copy or the unpacked block beside them. Nothing for a payload
// that is refused before it is read.
uint64_t NeedOfEntry(const ArchiveData& archive, const ArchiveEntry& entry, bool keyed) {
  if (entry.fileSize == 0 || entry.storedSize == 0 || !PayloadInBounds(archive, entry, keyed)) {
    return 0;
  }
  return uint64_t{entry.storedSize} + entry.fileSize + archive_format::UNPACK_SLACK;
}

class ReadAhead final : public PayloadSource {
 public:
  ReadAhead(const ArchiveData& archive, File& file, EntryIndices wanted, int32_t threads)
      : archive_(archive),
        file_(file),
        wanted_(std::move(wanted)),
        keyed_(!archive.state.openedKey.empty()),
        workers_(threads, archive.state.openedKey.view(), &RunReadJob) {}

  // |largest|: the largest NeedOf among the wanted entries.
  bool Start(uint64_t largest) {
    return window_.Start(workers_.threads(), JOBS_PER_WORKER, largest);
  }

  EntryFailure Take(int32_t index, ByteBlock* contents, bool* packed) override {
    if (taken_) window_.Pop();
    taken_ = false;
    while (!window_.empty() && window_.Front().index < index) PopUnwanted();
    ReadAheadFrom(index);
    if (window_.empty() || window_.Front().index != index) {
      return LoadPayload(archive_, file_, archive_.entries[index], contents, packed);
    }
    Slot& slot = window_.Front();
    taken_ = true;
    if (slot.readFailure != EntryFailure::NONE) return slot.readFailure;
    if (slot.decoding) {
      if (workers_.threads() == 0) {
        RunReadJob(slot.job, workers_.key(), workers_.cancelled());
      } else {
        AwaitWorkers(slot.job);
      }
    }
    *packed = slot.job.packed;
    *contents = static_cast<ByteBlock&&>(slot.job.bytes);
    return slot.job.failure;
  }

 private:
  uint64_t NeedOf(const ArchiveEntry& entry) const { return NeedOfEntry(archive_, entry, keyed_); }

  // Drops the front slot, which the caller passed over, once no worker can
  // still be at its job.
  void PopUnwanted() {
    Slot& slot = window_.Front();
    if (slot.decoding && workers_.threads() > 0) AwaitWorkers(slot.job);
    window_.Pop();
  }

  // Waits until the workers are done with |job|.
  void AwaitWorkers(PayloadJob& job) {
    if (job.done.load(std::memory_order_acquire)) return;
    // The job may still be in the batch being gathered.
    batch_.Submit();
    while (!workers_.WaitFor(&job, WAIT_SLICE_MS)) {
    }
  }

  // Reads the payloads of the wanted entries from |index| on while the
  // window admits them.
  void ReadAheadFrom(int32_t index) {
    while (next_ < wanted_.size() && window_.Admits(NeedOf(archive_.entries[wanted_[next_]]))) {
      const int32_t at = wanted_[next_++];
      // One behind |index| was passed over by the caller: it is not asked for again.
      if (at >= index) Read(at);
    }
  }

  void Read(int32_t index) {
    const ArchiveEntry& entry = archive_.entries[index];
    Slot& slot = window_.Push(NeedOf(entry));
    slot.index = index;
    slot.readFailure = runs_.Read(
        entry, std::span<const int32_t>(wanted_.begin() + next_, wanted_.end()), &slot.job.bytes);
    if (slot.readFailure != EntryFailure::NONE || entry.fileSize == 0) return;
    // Stored as it is and not enciphered: the bytes read are the file's.
    if (!keyed_ && entry.storedSize == entry.fileSize) return;
    slot.job.fileSize = entry.fileSize;
    slot.decoding = true;
    if (workers_.threads() > 0) batch_.Add(&slot.job, NeedOf(entry));
  }

  const ArchiveData& archive_;
  File& file_;
  const EntryIndices wanted_;  // the entries to read, in list order
  const bool keyed_;
  size_t next_ = 0;     // the next of |wanted_| to read
  bool taken_ = false;  // the front slot's bytes went to the caller
  JobWindow<Slot> window_;
  PayloadRuns runs_{archive_, file_, keyed_};
  JobBatch batch_{workers_};  // small jobs gathered for the workers
  // Last, so the workers are stopped before the jobs they may hold go.
  PayloadWorkers workers_;
};

// A pass over the |count| entries at |among| (all of them when it is null)
// that |wanted| accepts, but for those streamed when their turn comes.
std::unique_ptr<PayloadSource> StartReadAheadOf(const ArchiveData& archive, File& file,
                                                const int32_t* among, size_t count,
                                                PayloadFilter wanted) {
  EntryIndices indices;
  if (!file.is_open() || !indices.Reserve(count)) return nullptr;
  const bool keyed = !archive.state.openedKey.empty();
  int32_t payloads = 0;
  uint64_t largest = 0;
  for (size_t i = 0; i < count; ++i) {
    const int32_t index = among != nullptr ? among[i] : static_cast<int32_t>(i);
    if (index < 0 || index >= archive.entries.size()) continue;
    const ArchiveEntry& entry = archive.entries[index];
    if (!wanted(entry) || StreamsWhenRead(archive, entry)) continue;
    indices.Add(index);
    payloads += entry.fileSize > 0 ? 1 : 0;
    const uint64_t need = NeedOfEntry(archive, entry, keyed);
    if (need > largest) largest = need;
  }
  if (payloads == 0) return nullptr;
  const int32_t jobs = archive.jobs < payloads ? archive.jobs : payloads;
  // With one job the caller's thread decodes, still reading small payloads in runs.
  const int32_t threads = jobs > 1 ? jobs : 0;
  std::unique_ptr<ReadAhead> ahead(new (std::nothrow)
                                       ReadAhead(archive, file, std::move(indices), threads));
  if (ahead == nullptr || !ahead->Start(largest)) return nullptr;
  return ahead;
}

}  // namespace

std::unique_ptr<PayloadSource> StartReadAhead(ArchiveData& archive, File& file,
                                              PayloadFilter wanted) {
  return StartReadAheadOf(archive, file, nullptr, static_cast<size_t>(archive.entries.size()),
                          wanted);
}

std::unique_ptr<PayloadSource> StartReadAhead(ArchiveData& archive, File& file,
                                              std::span<const int32_t> among,
                                              PayloadFilter wanted) {
  return StartReadAheadOf(archive, file, among.data(), among.size(), wanted);
}

EntryFailure TakePayload(const ArchiveData& archive, PayloadSource* ahead, File& file,
                         int32_t index, ByteBlock* contents, bool* packed) {
  return ahead ? ahead->Take(index, contents, packed)
               : LoadPayload(archive, file, archive.entries[index], contents, packed);
}

std::unique_ptr<PayloadSource> StartExtractionReadAhead(ArchiveData& archive, File& file) {
  return StartReadAhead(archive, file, &ExtractionReadsPayload);
}

}  // namespace archive_internal

int32_t Archive::ExtractEntries(std::span<const int32_t> indices, const char* folder,
                                int32_t keepPath) {
  using namespace archive_internal;
  File file;
  Folder target;
  if (!BeginExtraction(data_, folder, &file, &target)) return 0;
  const std::unique_ptr<PayloadSource> ahead =
      StartReadAhead(data_, file, indices,
                     keepPath == 1 ? &ChosenExtractionReadsPayload : &FlatExtractionReadsPayload);
  uint32_t bytesDone = 0;
  for (const int32_t index : indices) {
    if (CancelRequested(data_)) break;
    if (index < 0 || index >= data_.entries.size()) continue;
    const int64_t written = ExtractChosenEntry(data_, index, keepPath, [&](std::string_view name) {
      EntryWalk walk(data_.platform.files, target);
      return ExtractCurrentEntry(data_, ahead.get(), file, walk, name);
    });
    if (written < 0) continue;
    bytesDone += static_cast<uint32_t>(written);
    if (data_.onExtracted) data_.onExtracted(data_.context, index, bytesDone);
  }
  return 0;
}

}  // namespace quillmar
