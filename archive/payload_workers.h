// Worker threads for a close that writes: they turn payloads that the writer
// thread has read into their stored form (packed when that pays, enciphered
// under the key), while the writer thread goes on reading and writes the
// results in list order. A worker touches nothing but the job it was given
// and the codec and cipher, so every platform call stays on the writer thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/byte_block.h"

namespace quillmar::archive_internal {

// Called with the packer's reports, as a PackCallProgress is (see codec.h).
using PayloadProgress = int32_t (*)(void* context, uint32_t consumed, uint32_t written);

// One payload between its reading and its writing. The writer thread fills
// the first part and reads the rest only once the job is done (or while it
// waits, the atomics).
struct PayloadJob {
  ByteBlock bytes;         // the bytes read; once done, the payload to write
  int32_t level = 0;       // packing level
  bool pack = false;       // an added file: pack it; else a carried-over payload
  bool encipher = false;   // encipher the result under the key
  uint64_t need = 0;         // the most memory the job holds at once, for the budget
  // When the job is due to start, in bytes of work done by all workers: a
  // free worker takes the queued job with the lowest. Only the time the
  // close takes depends on it, never what it writes.
  int64_t startBy = 0;

  // Results.
  bool failed = false;  // enciphering failed (memory): the payload cannot be written
  bool packed = false;  // |bytes| holds a packed block (enciphered when asked)

  // Between a worker and the writer thread.
  std::atomic<bool> done{false};
  std::atomic<bool> giveUp{false};      // the caller's progress answered 0: store the file
  std::atomic<uint32_t> reports{0};     // periodic reports the packer made so far
  std::atomic<uint64_t> lastReport{0};  // the latest: consumed << 32 | written
  std::atomic<bool> finished{false};    // the packer reached its end report
  std::atomic<uint64_t> endReport{0};   // that report, as above
};

// Packs and enciphers |job| on the calling thread. |cancel| stops the packer
// (the job is then left stored and not enciphered); |progress| with |context|,
// when given, hears the packer's reports in place of the job's own record.
void TransformPayload(PayloadJob& job, std::string_view key, const std::atomic<bool>& cancel,
                      PayloadProgress progress, void* context);

// |block| in its stored form on the calling thread: packed at |level| when
// that pays (with |pack|), then enciphered under |key| unless it is empty.
// False when enciphering failed (memory).
bool ToStoredForm(ByteBlock* block, bool pack, int32_t level, std::string_view key);

// Runs jobs on worker threads; with 0 threads (or when none could be
// started) it runs none itself and threads() says 0, so the writer runs
// each job when it needs it. Destroying it cancels what is running and
// waits for every worker. Submit, Cancel and WaitFor belong to one thread.
class PayloadWorkers {
 public:
  PayloadWorkers(int32_t threads, std::string_view key);
  ~PayloadWorkers();
  PayloadWorkers(const PayloadWorkers&) = delete;
  PayloadWorkers& operator=(const PayloadWorkers&) = delete;

  int32_t threads() const { return static_cast<int32_t>(threads_.size()); }
  std::string_view key() const { return key_; }
  const std::atomic<bool>& cancelled() const { return cancel_; }

  // Queues |job|, which must stay where it is until it is done; of the
  // queued jobs the one with the lowest startBy (the earlier queued among
  // equals) goes to the next free worker.
  void Submit(PayloadJob* job);
  // Makes every packer give up at its next report and drops what is queued.
  void Cancel();
  // Waits up to |timeoutMs| for |job|; true when it is done.
  bool WaitFor(PayloadJob* job, int32_t timeoutMs);

 private:
  void Work();

  struct Queued {
    int64_t startBy;
    uint64_t sequence;  // the order of Submit, among equal startBy
    PayloadJob* job;
    // Heap order: the job to run next is the one that ranks highest.
    bool operator<(const Queued& other) const {
      if (startBy != other.startBy) return startBy > other.startBy;
      return sequence > other.sequence;
    }
  };

  std::string key_;
  std::atomic<bool> cancel_{false};
  std::mutex mutex_;
  std::condition_variable queued_;  // a job was queued, or the workers are to stop
  std::condition_variable ended_;   // a job is done
  std::vector<Queued> queue_;  // a heap
  uint64_t submitted_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace quillmar::archive_internal
