// Internal: the stored payloads of small entries that lie one behind the
// other in the archive, read with one call, for the passes that read
// payloads ahead of their use (payload_reader.cc, files_on_workers.cc).
#pragma once

#include <cstdint>
#include <cstring>
#include <span>

#include "archive/archive_internal.h"
#include "archive/payload_decoding.h"

namespace quillmar::archive_internal {

// The entries a pass reads ahead, in list order, in an array of a size fixed
// when made (no growing container, whose failure would throw).
class EntryIndices {
 public:
  // False when the memory for |capacity| indices cannot be had.
  bool Reserve(size_t capacity) {
    size_ = 0;
    return items_.Reset(capacity * sizeof(int32_t));
  }
  // Behind the others; at most as many as reserved.
  void Add(int32_t index) { data()[size_++] = index; }
  size_t size() const { return size_; }
  int32_t operator[](size_t i) const { return begin()[i]; }
  const int32_t* begin() const { return reinterpret_cast<const int32_t*>(items_.data()); }
  const int32_t* end() const { return begin() + size_; }

 private:
  int32_t* data() { return reinterpret_cast<int32_t*>(items_.data()); }
  ByteBlock items_;  // calloc's memory, aligned for any type
  size_t size_ = 0;
};

class PayloadRuns {
 public:
  // A payload this small is read with those that follow it, as one run of at
  // most RUN_BYTES.
  static constexpr uint32_t SMALL_PAYLOAD = 64 * 1024;
  static constexpr uint32_t RUN_BYTES = 1024 * 1024;

  // |keyed|: the archive's payloads carry the cipher's lead word.
  PayloadRuns(const ArchiveData& archive, File& file, bool keyed)
      : archive_(archive), file_(file), keyed_(keyed) {}

  // The stored bytes of |entry| as ReadStoredPayload reads them. Those of a
  // small one come from the run in memory, which is read anew from its
  // offset when it does not hold them: its bytes and those of the small
  // entries of |after| (the indices to be read next, in list order) that lie
  // right behind it.
  EntryFailure Read(const ArchiveEntry& entry, std::span<const int32_t> after, ByteBlock* stored) {
    if (!IsSmall(entry)) return ReadStoredPayload(archive_, file_, entry, keyed_, stored);
    const uint64_t end = uint64_t{entry.offset} + entry.storedSize;
    if (entry.offset < runStart_ || end > runStart_ + run_.size()) {
      uint64_t runEnd = end;
      for (const int32_t index : after) {
        const ArchiveEntry& next = archive_.entries[index];
        if (next.offset != runEnd || !IsSmall(next) ||
            runEnd + next.storedSize - entry.offset > RUN_BYTES) {
          break;
        }
        runEnd += next.storedSize;
      }
      const auto length = static_cast<uint32_t>(runEnd - entry.offset);
      if (!run_.Reset(length)) return EntryFailure::OUT_OF_MEMORY;
      runStart_ = entry.offset;
      if (!file_.Seek(entry.offset) || !file_.ReadExact(run_.data(), length)) {
        (void)run_.Reset(0);
        return EntryFailure::UNREADABLE_ARCHIVE;
      }
    }
    if (!stored->Reset(entry.storedSize)) return EntryFailure::OUT_OF_MEMORY;
    std::memcpy(stored->data(), run_.data() + (entry.offset - runStart_), entry.storedSize);
    return EntryFailure::NONE;
  }

 private:
  // A payload that passes every check of ReadStoredPayload and may be read
  // as part of a run.
  bool IsSmall(const ArchiveEntry& entry) const {
    return entry.fileSize != 0 && entry.storedSize != 0 && entry.storedSize <= SMALL_PAYLOAD &&
           PayloadInBounds(archive_, entry, keyed_);
  }

  const ArchiveData& archive_;
  File& file_;
  const bool keyed_;
  ByteBlock run_;  // stored bytes of small payloads, from the archive's offset |runStart_|
  uint64_t runStart_ = 0;
};

}  // namespace quillmar::archive_internal
