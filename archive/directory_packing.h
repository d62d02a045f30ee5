// The directory of an archive being written, packed on a thread of its own
// while the payloads are still being written: record i is final once entry i
// is written, and the packer reads no byte of it before then, so the block is
// the one that packing the whole directory at the end gives. A large
// directory (tens of thousands of small files) then costs the close no time
// of its own after the last payload.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "archive/archive_internal.h"
#include "platform/byte_block.h"
#include "platform/threads.h"

namespace quillmar::archive_internal {

class DirectoryPacking {
 public:
  // Directories smaller than this are packed at the end: a thread would cost
  // more than it saves.
  static constexpr uint64_t SMALLEST = 64 * 1024;
  // Nor larger ones (about 160,000 entries): packed beside the jobs, its
  // bytes, the block and the packer's work areas would add to the memory
  // the jobs hold; at the end the jobs' memory is free again.
  static constexpr uint64_t LARGEST = 8 * 1024 * 1024;

  DirectoryPacking() = default;
  // Stops the packer (a close given up) and waits for it.
  ~DirectoryPacking();
  DirectoryPacking(const DirectoryPacking&) = delete;
  DirectoryPacking& operator=(const DirectoryPacking&) = delete;

  // Starts packing the directory of |entries| at |level|, when it is large
  // enough and its memory and thread can be had; false otherwise (the
  // directory is then packed at the end, as without this).
  bool Start(const EntryList& entries, int32_t level);
  bool started() const { return running_; }

  // The record of |entry|, the next in list order, is final.
  void Add(const ArchiveEntry& entry);

  // Waits for the packer once every record was added: the directory in its
  // stored form, packed when that pays and enciphered under |key| unless it
  // is empty, as ToStoredForm gives it. False when not all records were
  // added or enciphering failed.
  bool Finish(ByteBlock* stored, std::string_view key);

 private:
  static uint32_t AwaitRecords(void* context, uint32_t needed);
  static void Pack(void* context);
  void PackHere();
  void Stop();

  ByteBlock plain_;
  ByteBlock packed_;
  int32_t level_ = 0;
  size_t filled_ = 0;  // bytes of plain_ written by Add (the caller's thread)
  uint32_t packedLength_ = 0;
  // Between the caller and the packer.
  std::atomic<uint32_t> ready_{0};            // bytes of plain_ that are final
  std::atomic<uint32_t> wanted_{UINT32_MAX};  // what the waiting packer waits for
  std::atomic<bool> stop_{false};
  Mutex mutex_;
  Condition recordsAdded_;
  ThreadGroup thread_;    // the packer's one thread
  bool running_ = false;  // until it is joined
};

}  // namespace quillmar::archive_internal
