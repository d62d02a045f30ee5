// Worker threads for the payloads of an archive, in both directions: a close
// that writes has them turn the payloads its thread has read into their
// stored form (packed when that pays, enciphered under the key); an
// extraction or a check has them turn stored payloads back into the files'
// bytes (deciphered, unpacked, checksum verified). Meanwhile the caller's
// thread goes on reading and uses the results in list order. A worker
// touches nothing but the job it was given and the codec and cipher, so
// every platform call stays on the caller's thread, but for the files an
// extraction has the workers write where the file system takes calls from
// any thread (files_on_workers.cc).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string_view>

#include "archive/archive.h"
#include "archive/payload_stream.h"
#include "platform/byte_block.h"
#include "platform/text.h"
#include "platform/threads.h"

namespace quillmar::archive_internal {

// Called with the packer's reports, as a PackCallProgress is (see codec.h).
using PayloadProgress = int32_t (*)(void* context, uint32_t consumed, uint32_t written);

// One payload between its reading and its use. The caller's thread fills
// the first part and reads the rest only once the job is done (or while it
// waits, the atomics).
struct PayloadJob {
  ByteBlock bytes;        // the bytes read; once done, the payload to write or the file's bytes
  int32_t level = 0;      // packing level
  bool pack = false;      // an added file: pack it; else a carried-over payload
  bool encipher = false;  // encipher the result under the key
  // The reading direction (RunReadJob): the file's size, which |bytes|
  // deciphered (under the key) and unpacked must have.
  uint32_t fileSize = 0;
  // An added file that the worker reads first from |sourcePath|, into
  // |bytes| (already of the file's size); when it cannot, |failure| says
  // UNREADABLE_SOURCE and nothing is packed.
  FileSystem* readFrom = nullptr;
  const char* sourcePath = nullptr;
  // A large added file packed between scratch files instead of |bytes|
  // (fileSize its length); the writer's own, which outlives the job.
  StreamedPack* streamed = nullptr;
  // When the job is due to start, in bytes of work done by all workers: a
  // free worker takes the queued job with the lowest. Only the time the
  // work takes depends on it, never its results.
  int64_t startBy = 0;

  // Results.
  bool failed = false;  // enciphering failed (memory): the payload cannot be written
  bool packed = false;  // |bytes| holds a packed block (enciphered when asked), or held one
  EntryFailure failure = EntryFailure::NONE;  // why decoding failed

  // The next job of the same batch: a worker given the first runs them all
  // in turn (none of them is queued by itself).
  PayloadJob* batchNext = nullptr;
  // The first job of the next batch queued for the workers (theirs).
  PayloadJob* queueNext = nullptr;

  // Between a worker and the writer thread.
  std::atomic<bool> done{false};
  std::atomic<bool> giveUp{false};      // the caller's progress answered 0: store the file
  std::atomic<uint32_t> reports{0};     // periodic reports the packer made so far
  std::atomic<uint64_t> lastReport{0};  // the latest: consumed << 32 | written
  std::atomic<bool> finished{false};    // the packer reached its end report
  std::atomic<uint64_t> endReport{0};   // that report, as above
};

// What a worker does with each job it takes. Each direction has its own, so
// that a program which only reads links none of the packer or the cipher.
using PayloadRunner = void (*)(PayloadJob& job, std::string_view key,
                               const std::atomic<bool>& cancel);

// Does |job| on the calling thread: packs and enciphers it as
// TransformPayload does (without progress), or packs it between its scratch
// files when it is streamed.
void RunWriteJob(PayloadJob& job, std::string_view key, const std::atomic<bool>& cancel);
// Decodes |job| on the calling thread (DecodePayload).
void RunReadJob(PayloadJob& job, std::string_view key, const std::atomic<bool>& cancel);

// Packs and enciphers |job| on the calling thread. |cancel| stops the packer
// (the job is then left stored and not enciphered); |progress| with |context|,
// when given, hears the packer's reports in place of the job's own record.
void TransformPayload(PayloadJob& job, std::string_view key, const std::atomic<bool>& cancel,
                      PayloadProgress progress, void* context);

// |block| in its stored form on the calling thread: packed at |level| when
// that pays (with |pack|), then enciphered under |key| unless it is empty.
// False when enciphering failed (memory).
bool ToStoredForm(ByteBlock* block, bool pack, int32_t level, std::string_view key);

// Runs jobs on worker threads, each through |run| with a copy of |key|; with
// 0 threads (or when none could be started, or the copy could not be made)
// it runs none itself and threads() says 0, so the caller's thread runs each
// job when it needs it. Destroying it cancels what is running and waits for
// every worker. Submit, Cancel and WaitFor belong to one thread. Nothing it
// does allocates but its threads and the key's copy.
class PayloadWorkers {
 public:
  PayloadWorkers(int32_t threads, std::string_view key, PayloadRunner run);
  ~PayloadWorkers();
  PayloadWorkers(const PayloadWorkers&) = delete;
  PayloadWorkers& operator=(const PayloadWorkers&) = delete;

  int32_t threads() const { return started_; }
  // The key to run the jobs with (the copy, or the caller's own key when
  // no copy could be made).
  std::string_view key() const { return key_.ok() ? key_.view() : callersKey_; }
  const std::atomic<bool>& cancelled() const { return cancel_; }

  // Queues |job| and the jobs chained behind it by batchNext, which must
  // stay where they are until they are done; of the queued batches the one
  // whose first job has the lowest startBy (the earlier queued among equals)
  // goes to the next free worker. Its jobs are done one after the other,
  // with one wake-up of the caller for the batch.
  void Submit(PayloadJob* job);
  // Makes every packer give up at its next report and drops what is queued.
  void Cancel();
  // Waits up to |timeoutMs| for |job|; true when it is done (a job that is
  // takes no lock).
  bool WaitFor(PayloadJob* job, int32_t timeoutMs);

 private:
  static void Work(void* self);
  void Work();
  // Chains |job| into the queue in its place; with |mutex_| held.
  void Enqueue(PayloadJob* job);

  const std::string_view callersKey_;
  Text key_;  // what the workers use
  const PayloadRunner run_;
  std::atomic<bool> cancel_{false};
  Mutex mutex_;
  Condition queued_;                 // a job was queued, or the workers are to stop
  Condition ended_;                  // a job is done
  std::atomic<int32_t> waiting_{0};  // callers waiting for ended_
  // The job they wait for: the others of a batch end without waking them.
  std::atomic<PayloadJob*> awaited_{nullptr};
  // The queued batches by their first jobs, chained by queueNext in the
  // order they are to run: by startBy, the earlier queued among equals.
  PayloadJob* queueFirst_ = nullptr;
  PayloadJob* queueLast_ = nullptr;
  bool stopping_ = false;
  ThreadGroup threads_;
  int32_t started_ = 0;  // the threads of |threads_| that run
};

// Small jobs gathered into one batch for the workers, so that a worker takes
// them all at one wake-up: the batch goes to them once it holds |maxJobs|
// jobs or MAX_WORK bytes of work, or when the caller calls Submit because it
// needs one of them. Belongs to the thread that submits.
class JobBatch {
 public:
  static constexpr uint64_t MAX_WORK = 256 * 1024;
  static constexpr int32_t MAX_JOBS = 64;

  explicit JobBatch(PayloadWorkers& workers, int32_t maxJobs = MAX_JOBS)
      : workers_(workers), maxJobs_(maxJobs) {}

  void Add(PayloadJob* job, uint64_t work) {
    if (last_ != nullptr) {
      last_->batchNext = job;
    } else {
      first_ = job;
    }
    last_ = job;
    work_ += work;
    if (++jobs_ >= maxJobs_ || work_ >= MAX_WORK) Submit();
  }

  void Submit() {
    if (first_ == nullptr) return;
    workers_.Submit(first_);
    first_ = last_ = nullptr;
    work_ = 0;
    jobs_ = 0;
  }

 private:
  PayloadWorkers& workers_;
  const int32_t maxJobs_;
  PayloadJob* first_ = nullptr;  // chained by batchNext
  PayloadJob* last_ = nullptr;
  uint64_t work_ = 0;
  int32_t jobs_ = 0;
};

// With workers, the jobs in flight may always hold this many bytes together,
// however small the largest one is: enough for the batches of many small
// files to fill and keep every worker busy.
inline constexpr uint64_t JOB_WINDOW_FLOOR = 8 * 1024 * 1024;

// The jobs between their reading and their use, first in, first out: at most
// a given number per worker (one without workers), together needing at most
// the workers times the largest single job's need in bytes, or
// JOB_WINDOW_FLOOR when that is more (an empty window takes any job). What it
// admits depends only on the needs it is given, never on timing, so the
// caller's platform calls come in a fixed order.
template <class Slot>
class JobWindow {
 public:
  // False when the ring's memory cannot be had.
  bool Start(int32_t threads, int32_t jobsPerWorker, uint64_t largestNeed) {
    capacity_ = threads > 0 ? jobsPerWorker * threads : 1;
    budget_ = largestNeed * static_cast<uint64_t>(threads > 0 ? threads : 1);
    if (threads > 0 && budget_ < JOB_WINDOW_FLOOR) budget_ = JOB_WINDOW_FLOOR;
    held_.reset(new (std::nothrow) Held[static_cast<size_t>(capacity_)]);
    return held_ != nullptr;
  }
  bool Admits(uint64_t need) const {
    return count_ == 0 || (count_ < capacity_ && bytes_ + need <= budget_);
  }
  bool empty() const { return count_ == 0; }
  // A fresh slot behind the others for a job of |need| bytes (Admits said yes).
  Slot& Push(uint64_t need) {
    Held& held = held_[(first_ + count_) % capacity_];
    held.need = need;
    bytes_ += need;
    ++count_;
    return held.slot;
  }
  Slot& Front() { return held_[first_].slot; }
  // The slot |offset| places behind the front one (below size()).
  Slot& At(int32_t offset) { return held_[(first_ + offset) % capacity_].slot; }
  int32_t size() const { return count_; }
  // Frees the front slot (and whatever its job still holds).
  void Pop() {
    Held& held = held_[first_];
    bytes_ -= held.need;
    std::destroy_at(&held.slot);  // the atomics rule out assigning a fresh one
    std::construct_at(&held.slot);
    first_ = (first_ + 1) % capacity_;
    --count_;
  }

 private:
  struct Held {
    Slot slot;
    uint64_t need = 0;
  };
  std::unique_ptr<Held[]> held_;
  int32_t capacity_ = 1;
  int32_t first_ = 0;
  int32_t count_ = 0;
  uint64_t bytes_ = 0;
  uint64_t budget_ = 0;
};

}  // namespace quillmar::archive_internal
