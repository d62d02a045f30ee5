// The transform of one payload (pack, then encipher, or back) and the
// threads that run it. The transform depends only on the bytes, the level or
// the file's size, and the key, so it gives the same result on any thread
// and in any order.
#include "archive/payload_workers.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "archive/archive_format.h"
#include "archive/archive_internal.h"
#include "archive/payload_decoding.h"
#include "cipher/cipher.h"
#include "codec/codec.h"

namespace quillmar::archive_internal {
namespace {

// The record a worker keeps of its packer's reports, for the writer thread to
// pass on; its answer is the writer's give-up.
int32_t RecordReport(void* context, uint32_t consumed, uint32_t written) {
  PayloadJob& job = *static_cast<PayloadJob*>(context);
  const uint64_t report = uint64_t{consumed} << 32 | written;
  const uint64_t size = job.streamed ? job.fileSize : job.bytes.size();
  if (consumed == size) {
    job.endReport.store(report, std::memory_order_relaxed);
    job.finished.store(true, std::memory_order_release);
    return 1;
  }
  job.lastReport.store(report, std::memory_order_relaxed);
  job.reports.fetch_add(1, std::memory_order_release);
  return job.giveUp.load(std::memory_order_relaxed) ? 0 : 1;
}

}  // namespace

void TransformPayload(PayloadJob& job, std::string_view key, const std::atomic<bool>& cancel,
                      PayloadProgress progress, void* context) {
  if (job.pack && !job.bytes.empty()) {
    ByteBlock packed;
    // Without room to pack, the stored form is always sound.
    if (packed.Reset(job.bytes.size() + archive_format::UNPACK_SLACK)) {
      PackOptions options;
      options.level = job.level;
      options.cancel = &cancel;
      options.progress = progress != nullptr ? progress : &RecordReport;
      options.progressContext = progress != nullptr ? context : &job;
      const uint32_t length = PackBlockWith(job.bytes.data(), packed.data(),
                                            static_cast<uint32_t>(job.bytes.size()), options);
      if (length != 0 && length < job.bytes.size()) {
        packed.Shrink(length);
        job.bytes = static_cast<ByteBlock&&>(packed);
        job.packed = true;
      }
    }
  }
  // A cancelled job is never written: nothing more to do for it.
  if (!job.encipher || cancel.load(std::memory_order_relaxed)) return;
  CipherResult enciphered = Encipher(job.bytes.span(), key);
  if (!enciphered.ok()) {
    job.failed = true;
    return;
  }
  const size_t size = enciphered.block.size();
  job.bytes = ByteBlock::Adopt(enciphered.block.release(), size);
}

void RunPayloadJob(PayloadJob& job, std::string_view key, const std::atomic<bool>& cancel) {
  if (job.decode) {
    job.failure = DecodePayload(&job.bytes, job.fileSize, key, &job.packed);
  } else if (job.streamed) {
    PackStreamed(*job.streamed, job.level, &cancel, &RecordReport, &job);
  } else {
    TransformPayload(job, key, cancel, nullptr, nullptr);
  }
}

bool ToStoredForm(ByteBlock* block, bool pack, int32_t level, std::string_view key) {
  PayloadJob job;
  job.bytes = static_cast<ByteBlock&&>(*block);
  job.pack = pack;
  job.level = level;
  job.encipher = !key.empty();
  const std::atomic<bool> never{false};
  TransformPayload(job, key, never, nullptr, nullptr);
  *block = static_cast<ByteBlock&&>(job.bytes);
  return !job.failed;
}

PayloadWorkers::PayloadWorkers(int32_t threads, std::string_view key) : key_(key) {
  for (int32_t i = 0; i < threads; ++i) {
#if defined(__cpp_exceptions)
    // A system that will not start another thread leaves fewer workers (none:
    // the caller's thread does the work); it is no reason to fail the work.
    try {
      threads_.emplace_back(&PayloadWorkers::Work, this);
    } catch (const std::system_error&) {
      break;
    }
#else
    threads_.emplace_back(&PayloadWorkers::Work, this);
#endif
  }
}

PayloadWorkers::~PayloadWorkers() {
  Cancel();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  queued_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void PayloadWorkers::Submit(PayloadJob* job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back({job->startBy, submitted_++, job});
    std::push_heap(queue_.begin(), queue_.end());
  }
  queued_.notify_one();
}

void PayloadWorkers::Cancel() {
  cancel_.store(true, std::memory_order_relaxed);
  std::lock_guard<std::mutex> lock(mutex_);
  queue_.clear();
}

bool PayloadWorkers::WaitFor(PayloadJob* job, int32_t timeoutMs) {
  if (job->done.load(std::memory_order_acquire)) return true;
  std::unique_lock<std::mutex> lock(mutex_);
  // Counted before the job is looked at: a worker that marks it done after
  // that look sees the count and wakes this thread (both sequentially
  // consistent, so one of the two sees the other).
  waiting_.fetch_add(1);
  const bool done = ended_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                    [job] { return job->done.load(); });
  waiting_.fetch_sub(1);
  return done;
}

void PayloadWorkers::Work() {
  for (;;) {
    PayloadJob* job = nullptr;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      queued_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, nothing left
      std::pop_heap(queue_.begin(), queue_.end());
      job = queue_.back().job;
      queue_.pop_back();
    }
    // Each job's result may be taken as soon as it is done, and its slot
    // reused: the next one is found before it is marked. The caller is woken
    // only when it waits, so a batch of small jobs whose results it takes as
    // they come costs no wake-up at all.
    for (PayloadJob* next = nullptr; job != nullptr; job = next) {
      next = job->batchNext;
      RunPayloadJob(*job, key_, cancel_);
      job->done.store(true);
      if (waiting_.load() > 0) {
        // Through the lock, so a caller between its look and its wait is
        // already waiting when the wake-up comes.
        { std::lock_guard<std::mutex> lock(mutex_); }
        ended_.notify_all();
      }
    }
  }
}

}  // namespace quillmar::archive_internal
