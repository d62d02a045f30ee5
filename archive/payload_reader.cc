// The payloads of an extraction or a check decoded ahead on worker threads.
//
// The caller's thread reads each stored payload (so every platform call
// stays on it, in list order) and hands it to a worker, which deciphers and
// unpacks it and verifies its checksum; the caller takes the results in list
// order and writes the files. How far it reads ahead depends only on the list
// and the entries' sizes, never on timing, so for a given number of jobs the
// platform sees the same calls in the same order every time, and the files,
// their failures and what is left of them on disk are those of one job.
//
// Memory: the jobs in flight (each its stored bytes, a deciphered copy or
// the unpacked block) need together at most the workers times the largest
// entry's need; the block the caller is writing counts until it asks for
// the next one.
#include <new>
#include <utility>
#include <vector>

#include "archive/archive_internal.h"
#include "archive/entry_extraction.h"
#include "archive/payload_decoding.h"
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
  EntryFailure readFailure = EntryFailure::kNone;
  bool decoding = false;  // the job has bytes to decode
  PayloadJob job;
};

class ReadAhead final : public PayloadSource {
 public:
  ReadAhead(File& archive, std::vector<int32_t> wanted, int32_t threads)
      : archive_(archive),
        wanted_(std::move(wanted)),
        keyed_(!archiveState.openedKey.empty()),
        workers_(threads, archiveState.openedKey.view()) {}

  bool Start() {
    uint64_t largest = 0;
    for (const int32_t index : wanted_) {
      const uint64_t need = NeedOf(entryList[index]);
      if (need > largest) largest = need;
    }
    return window_.Start(workers_.threads(), JOBS_PER_WORKER, largest);
  }

  EntryFailure Take(int32_t index, ByteBlock* contents, bool* packed) override {
    if (taken_) window_.Pop();
    taken_ = false;
    while (!window_.empty() && window_.Front().index < index) window_.Pop();
    ReadAheadFrom(index);
    if (window_.empty() || window_.Front().index != index) {
      return LoadPayload(archive_, entryList[index], contents, packed);
    }
    Slot& slot = window_.Front();
    taken_ = true;
    if (slot.readFailure != EntryFailure::kNone) return slot.readFailure;
    if (slot.decoding) {
      if (workers_.threads() == 0) {
        RunPayloadJob(slot.job, workers_.key(), workers_.cancelled());
      } else {
        while (!workers_.WaitFor(&slot.job, WAIT_SLICE_MS)) {
        }
      }
    }
    *packed = slot.job.packed;
    *contents = static_cast<ByteBlock&&>(slot.job.bytes);
    return slot.job.failure;
  }

 private:
  // The most memory an entry's job holds at once: its stored bytes, and the
  // deciphered copy or the unpacked block beside them. Nothing for a payload
  // that is refused before it is read.
  uint64_t NeedOf(const ArchiveEntry& entry) const {
    if (entry.fileSize == 0 || entry.storedSize == 0 || !PayloadInBounds(entry, keyed_)) {
      return 0;
    }
    return uint64_t{entry.storedSize} + entry.fileSize + archive_format::UNPACK_SLACK;
  }

  // Reads the payloads of the wanted entries from |index| on while the
  // window admits them.
  void ReadAheadFrom(int32_t index) {
    while (next_ < wanted_.size() && window_.Admits(NeedOf(entryList[wanted_[next_]]))) {
      const int32_t at = wanted_[next_++];
      // One behind |index| was passed over by the caller: it is not asked for again.
      if (at >= index) Read(at);
    }
  }

  void Read(int32_t index) {
    const ArchiveEntry& entry = entryList[index];
    Slot& slot = window_.Push(NeedOf(entry));
    slot.index = index;
    slot.readFailure = ReadStoredPayload(archive_, entry, keyed_, &slot.job.bytes);
    if (slot.readFailure != EntryFailure::kNone || entry.fileSize == 0) return;
    slot.job.decode = true;
    slot.job.fileSize = entry.fileSize;
    slot.decoding = true;
    if (workers_.threads() > 0) workers_.Submit(&slot.job);
  }

  File& archive_;
  const std::vector<int32_t> wanted_;  // the entries to read, in list order
  const bool keyed_;
  size_t next_ = 0;     // the next of |wanted_| to read
  bool taken_ = false;  // the front slot's bytes went to the caller
  JobWindow<Slot> window_;
  // Last, so the workers are stopped before the jobs they may hold go.
  PayloadWorkers workers_;
};

std::unique_ptr<PayloadSource> StartReadAhead(File& archive, std::vector<int32_t> wanted) {
  int32_t payloads = 0;
  for (const int32_t index : wanted) payloads += entryList[index].fileSize > 0 ? 1 : 0;
  const int32_t threads = archiveJobs < payloads ? archiveJobs : payloads;
  if (threads <= 1 || !archive.is_open()) return nullptr;
  std::unique_ptr<ReadAhead> ahead(new (std::nothrow)
                                       ReadAhead(archive, std::move(wanted), threads));
  if (ahead == nullptr || !ahead->Start()) return nullptr;
  return ahead;
}

}  // namespace

std::unique_ptr<PayloadSource> StartReadAhead(File& archive, PayloadFilter wanted) {
  std::vector<int32_t> indices;
  for (int32_t i = 0; i < entryList.size(); ++i) {
    if (wanted(entryList[i])) indices.push_back(i);
  }
  return StartReadAhead(archive, std::move(indices));
}

std::unique_ptr<PayloadSource> StartReadAhead(File& archive, std::span<const int32_t> among,
                                              PayloadFilter wanted) {
  std::vector<int32_t> indices;
  for (const int32_t index : among) {
    if (index >= 0 && index < entryList.size() && wanted(entryList[index])) {
      indices.push_back(index);
    }
  }
  return StartReadAhead(archive, std::move(indices));
}

EntryFailure TakePayload(PayloadSource* ahead, File& archive, int32_t index, ByteBlock* contents,
                         bool* packed) {
  return ahead ? ahead->Take(index, contents, packed)
               : LoadPayload(archive, entryList[index], contents, packed);
}

namespace {

// Writes the current entry under |name| below the walk's target, its
// payload taken as TakePayload takes it.
EntryFailure ExtractCurrentEntryFrom(PayloadSource* ahead, File& archive, EntryWalk& walk,
                                     std::string_view name) {
  return ExtractFileEntry(walk, name, [&](const ArchiveEntry&, ByteBlock* contents, bool* packed) {
    return TakePayload(ahead, archive, entryList.currentIndex, contents, packed);
  });
}

}  // namespace

void ExtractOnWorkers(File& archive, EntryWalk& walk) {
  const std::unique_ptr<PayloadSource> ahead = StartReadAhead(archive, &ExtractionReadsPayload);
  ExtractEntries(walk, [&](std::string_view name) {
    return ExtractCurrentEntryFrom(ahead.get(), archive, walk, name);
  });
}

}  // namespace archive_internal

int32_t ExtractArchiveEntries(std::span<const int32_t> indices, const char* folder,
                              int32_t keepPath) {
  using namespace archive_internal;
  File archive;
  Folder target;
  if (!BeginExtraction(folder, &archive, &target)) return 0;
  const std::unique_ptr<PayloadSource> ahead =
      StartReadAhead(archive, indices,
                     keepPath == 1 ? &ChosenExtractionReadsPayload : &FlatExtractionReadsPayload);
  uint32_t bytesDone = 0;
  for (const int32_t index : indices) {
    if (CancelRequested()) break;
    if (index < 0 || index >= entryList.size()) continue;
    const int64_t written = ExtractChosenEntry(index, keepPath, [&](std::string_view name) {
      EntryWalk walk(target);
      return ExtractCurrentEntryFrom(ahead.get(), archive, walk, name);
    });
    if (written < 0) continue;
    bytesDone += static_cast<uint32_t>(written);
    if (extractProgress) extractProgress(index, bytesDone);
  }
  return 0;
}

}  // namespace quillmar
