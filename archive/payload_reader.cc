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

class ReadAhead final : public PayloadSource {
 public:
  ReadAhead(const ArchiveData& archive, File& file, std::vector<int32_t> wanted, int32_t threads)
      : archive_(archive),
        file_(file),
        wanted_(std::move(wanted)),
        keyed_(!archive.state.openedKey.empty()),
        workers_(threads, archive.state.openedKey.view()) {}

  bool Start() {
    uint64_t largest = 0;
    for (const int32_t index : wanted_) {
      const uint64_t need = NeedOf(archive_.entries[index]);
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
      return LoadPayload(archive_, file_, archive_.entries[index], contents, packed);
    }
    Slot& slot = window_.Front();
    taken_ = true;
    if (slot.readFailure != EntryFailure::NONE) return slot.readFailure;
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
    if (entry.fileSize == 0 || entry.storedSize == 0 || !PayloadInBounds(archive_, entry, keyed_)) {
      return 0;
    }
    return uint64_t{entry.storedSize} + entry.fileSize + archive_format::UNPACK_SLACK;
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
    slot.readFailure = ReadStoredPayload(archive_, file_, entry, keyed_, &slot.job.bytes);
    if (slot.readFailure != EntryFailure::NONE || entry.fileSize == 0) return;
    slot.job.decode = true;
    slot.job.fileSize = entry.fileSize;
    slot.decoding = true;
    if (workers_.threads() > 0) workers_.Submit(&slot.job);
  }

  const ArchiveData& archive_;
  File& file_;
  const std::vector<int32_t> wanted_;  // the entries to read, in list order
  const bool keyed_;
  size_t next_ = 0;     // the next of |wanted_| to read
  bool taken_ = false;  // the front slot's bytes went to the caller
  JobWindow<Slot> window_;
  // Last, so the workers are stopped before the jobs they may hold go.
  PayloadWorkers workers_;
};

std::unique_ptr<PayloadSource> StartReadAhead(const ArchiveData& archive, File& file,
                                              std::vector<int32_t> wanted) {
  int32_t payloads = 0;
  for (const int32_t index : wanted) payloads += archive.entries[index].fileSize > 0 ? 1 : 0;
  const int32_t threads = archive.jobs < payloads ? archive.jobs : payloads;
  if (threads <= 1 || !file.is_open()) return nullptr;
  std::unique_ptr<ReadAhead> ahead(new (std::nothrow)
                                       ReadAhead(archive, file, std::move(wanted), threads));
  if (ahead == nullptr || !ahead->Start()) return nullptr;
  return ahead;
}

// The entries a pass decodes ahead: those it wants, but for the ones that
// are streamed when their turn comes.
bool Decodes(const ArchiveData& archive, const ArchiveEntry& entry, PayloadFilter wanted) {
  return wanted(entry) && !StreamsWhenRead(archive, entry);
}

}  // namespace

std::unique_ptr<PayloadSource> StartReadAhead(ArchiveData& archive, File& file,
                                              PayloadFilter wanted) {
  std::vector<int32_t> indices;
  for (int32_t i = 0; i < archive.entries.size(); ++i) {
    if (Decodes(archive, archive.entries[i], wanted)) indices.push_back(i);
  }
  return StartReadAhead(archive, file, std::move(indices));
}

std::unique_ptr<PayloadSource> StartReadAhead(ArchiveData& archive, File& file,
                                              std::span<const int32_t> among,
                                              PayloadFilter wanted) {
  std::vector<int32_t> indices;
  for (const int32_t index : among) {
    if (index >= 0 && index < archive.entries.size() &&
        Decodes(archive, archive.entries[index], wanted)) {
      indices.push_back(index);
    }
  }
  return StartReadAhead(archive, file, std::move(indices));
}

EntryFailure TakePayload(const ArchiveData& archive, PayloadSource* ahead, File& file,
                         int32_t index, ByteBlock* contents, bool* packed) {
  return ahead ? ahead->Take(index, contents, packed)
               : LoadPayload(archive, file, archive.entries[index], contents, packed);
}

namespace {

// Writes the current entry under |name| below the walk's target, its
// payload taken as TakePayload takes it.
EntryFailure ExtractCurrentEntryFrom(ArchiveData& archive, PayloadSource* ahead, File& file,
                                     EntryWalk& walk, std::string_view name) {
  EntryFailure failure;
  if (archive.streamExtraction && archive.streamExtraction(archive, file, walk, name, &failure)) {
    return failure;
  }
  return ExtractFileEntry(
      archive, walk, name, [&](const ArchiveEntry&, ByteBlock* contents, bool* packed) {
        return TakePayload(archive, ahead, file, archive.entries.currentIndex, contents, packed);
      });
}

}  // namespace

void ExtractOnWorkers(ArchiveData& archive, File& file, EntryWalk& walk) {
  const std::unique_ptr<PayloadSource> ahead =
      StartReadAhead(archive, file, &ExtractionReadsPayload);
  ExtractEntries(archive, walk, -1, [&](std::string_view name) {
    return ExtractCurrentEntryFrom(archive, ahead.get(), file, walk, name);
  });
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
      return ExtractCurrentEntryFrom(data_, ahead.get(), file, walk, name);
    });
    if (written < 0) continue;
    bytesDone += static_cast<uint32_t>(written);
    if (data_.onExtracted) data_.onExtracted(data_.context, index, bytesDone);
  }
  return 0;
}

}  // namespace quillmar
