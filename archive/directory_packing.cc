#include "archive/directory_packing.h"

#include "archive/archive_format.h"
#include "archive/payload_workers.h"
#include "codec/codec.h"

namespace quillmar::archive_internal {
namespace {

// A packer that has caught up with the records waits until this many more
// are final (or all of them): one wake-up for many records.
constexpr uint32_t WAKE_AFTER_BYTES = 64 * 1024;

}  // namespace

DirectoryPacking::~DirectoryPacking() {
  Stop();
}

bool DirectoryPacking::Start(const EntryList& entries, int32_t level) {
  uint64_t size = archive_format::DIRECTORY_COUNT_SIZE;
  for (const ArchiveEntry& entry : entries) size += archive_format::RecordSize(entry.name.size());
  if (size < SMALLEST || size > LARGEST) return false;
  if (!plain_.Reset(size) || !packed_.Reset(size + archive_format::UNPACK_SLACK)) return false;
  archive_format::StoreU32(plain_.data(), static_cast<uint32_t>(entries.size()));
  filled_ = archive_format::DIRECTORY_COUNT_SIZE;
  ready_.store(static_cast<uint32_t>(filled_));
  level_ = level;
  running_ = thread_.Start(1, &DirectoryPacking::Pack, this) == 1;
  return running_;
}

void DirectoryPacking::Add(const ArchiveEntry& entry) {
  if (!started()) return;
  const uint64_t end = filled_ + archive_format::RecordSize(entry.name.size());
  if (end > plain_.size()) return;  // not the list it was started for: Finish refuses it
  const archive_format::RecordFields fields{entry.kind,   entry.fileSize,     entry.storedSize,
                                            entry.offset, entry.creationTime, entry.lastWriteTime};
  filled_ += archive_format::EncodeRecord(entry.name.c_str(), entry.name.size(), fields,
                                          plain_.data() + filled_);
  const auto ready = static_cast<uint32_t>(filled_);
  // Published before the packer's wish is read, as the packer states its
  // wish before it reads this (both sequentially consistent): one of the two
  // sees the other, so a packer about to wait is always woken.
  ready_.store(ready);
  if (ready >= wanted_.load()) {
    { MutexLock lock(mutex_); }
    recordsAdded_.NotifyOne();
  }
}

uint32_t DirectoryPacking::AwaitRecords(void* context, uint32_t needed) {
  auto& self = *static_cast<DirectoryPacking*>(context);
  uint32_t ready = self.ready_.load();
  if (ready >= needed) return ready;
  const auto size = static_cast<uint32_t>(self.plain_.size());
  const uint32_t target = size - needed > WAKE_AFTER_BYTES ? needed + WAKE_AFTER_BYTES : size;
  MutexLock lock(self.mutex_);
  self.wanted_.store(target);
  for (;;) {
    ready = self.ready_.load();
    if (ready >= target || self.stop_.load()) break;
    self.recordsAdded_.Wait(self.mutex_);
  }
  self.wanted_.store(UINT32_MAX);
  return self.stop_.load() ? 0 : ready;
}

void DirectoryPacking::Pack(void* context) {
  static_cast<DirectoryPacking*>(context)->PackHere();
}

void DirectoryPacking::PackHere() {
  PackOptions options;
  options.level = level_;
  options.cancel = &stop_;
  options.awaitInput = &AwaitRecords;
  options.awaitContext = this;
  options.inputReady = ready_.load();
  packedLength_ =
      PackBlockWith(plain_.data(), packed_.data(), static_cast<uint32_t>(plain_.size()), options);
}

void DirectoryPacking::Stop() {
  if (!started()) return;
  {
    MutexLock lock(mutex_);
    stop_.store(true);
  }
  recordsAdded_.NotifyOne();
  thread_.Join();
  running_ = false;
}

bool DirectoryPacking::Finish(ByteBlock* stored, std::string_view key) {
  if (!started() || filled_ != plain_.size()) return false;
  thread_.Join();
  running_ = false;
  // As ToStoredForm keeps a packed block: only one smaller than the plain bytes.
  if (packedLength_ != 0 && packedLength_ < plain_.size()) {
    packed_.Shrink(packedLength_);
    *stored = static_cast<ByteBlock&&>(packed_);
  } else {
    *stored = static_cast<ByteBlock&&>(plain_);
  }
  return ToStoredForm(stored, false, 0, key);
}

}  // namespace quillmar::archive_internal
