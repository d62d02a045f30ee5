// The threads that run the payload jobs, and the job of the reading
// direction. The pool knows nothing of what a job does: it is handed the
// function for that, so a program that only reads (the Windows launcher)
// links none of the packer or the cipher.
#include "archive/payload_workers.h"

#include "archive/archive_internal.h"
#include "archive/payload_decoding.h"

namespace quillmar::archive_internal {

void RunReadJob(PayloadJob& job, std::string_view key, const std::atomic<bool>&) {
  job.failure = DecodePayload(&job.bytes, job.fileSize, key, &job.packed);
}

PayloadWorkers::PayloadWorkers(int32_t threads, std::string_view key, PayloadRunner run)
    : callersKey_(key), key_(key), run_(run) {
  if (!key_.ok()) return;
  // A system that will not start another thread leaves fewer workers (none:
  // the caller's thread does the work); it is no reason to fail the work.
  started_ = threads_.Start(threads, &PayloadWorkers::Work, this);
}

PayloadWorkers::~PayloadWorkers() {
  // As Cancel does, and the workers told to stop, under one lock.
  cancel_.store(true, std::memory_order_relaxed);
  {
    MutexLock lock(mutex_);
    queueFirst_ = queueLast_ = nullptr;
    stopping_ = true;
  }
  // One wake-up for each worker: a woken one ends, and one that was busy
  // sees |stopping_| before it would wait again.
  for (int32_t i = 0; i < started_; ++i) queued_.NotifyOne();
  threads_.Join();
}

void PayloadWorkers::Submit(PayloadJob* job) {
  {
    MutexLock lock(mutex_);
    Enqueue(job);
  }
  queued_.NotifyOne();
}

void PayloadWorkers::Enqueue(PayloadJob* job) {
  job->queueNext = nullptr;
  // Jobs mostly come in the order they are due: behind the last one.
  if (queueLast_ == nullptr || queueLast_->startBy <= job->startBy) {
    (queueLast_ != nullptr ? queueLast_->queueNext : queueFirst_) = job;
    queueLast_ = job;
    return;
  }
  // Else behind every queued job due no later (the list is as long as the
  // jobs the caller holds in flight at most).
  PayloadJob** at = &queueFirst_;
  while ((*at)->startBy <= job->startBy) at = &(*at)->queueNext;
  job->queueNext = *at;
  *at = job;
}

void PayloadWorkers::Cancel() {
  cancel_.store(true, std::memory_order_relaxed);
  MutexLock lock(mutex_);
  queueFirst_ = queueLast_ = nullptr;
}

bool PayloadWorkers::WaitFor(PayloadJob* job, int32_t timeoutMs) {
  if (job->done.load(std::memory_order_acquire)) return true;
  MutexLock lock(mutex_);
  // Named and counted before the job is looked at: a worker that marks it
  // done after that look sees both and wakes this thread (all sequentially
  // consistent, so one of the two sees the other).
  awaited_.store(job);
  waiting_.fetch_add(1);
  bool done = job->done.load();
  // One wait: the callers wait again while their job is not done.
  if (!done) {
    (void)ended_.WaitFor(mutex_, timeoutMs);
    done = job->done.load();
  }
  waiting_.fetch_sub(1);
  return done;
}

void PayloadWorkers::Work(void* self) {
  static_cast<PayloadWorkers*>(self)->Work();
}

void PayloadWorkers::Work() {
  for (;;) {
    PayloadJob* job = nullptr;
    {
      MutexLock lock(mutex_);
      while (!stopping_ && queueFirst_ == nullptr) queued_.Wait(mutex_);
      if (queueFirst_ == nullptr) return;  // stopping, nothing left
      job = queueFirst_;
      queueFirst_ = job->queueNext;
      if (queueFirst_ == nullptr) queueLast_ = nullptr;
    }
    // Each job's result may be taken as soon as it is done, and its slot
    // reused: the next one is found before it is marked. The caller is woken
    // only when it waits, so a batch of small jobs whose results it takes as
    // they come costs no wake-up at all.
    for (PayloadJob* next = nullptr; job != nullptr; job = next) {
      next = job->batchNext;
      run_(*job, key_.view(), cancel_);
      job->done.store(true);
      if (waiting_.load() > 0 && awaited_.load() == job) {
        // Through the lock, so a caller between its look and its wait is
        // already waiting when the wake-up comes.
        { MutexLock lock(mutex_); }
        ended_.NotifyOne();  // only the caller's thread waits
      }
    }
  }
}

}  // namespace quillmar::archive_internal
