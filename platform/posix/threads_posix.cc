// The thread layer on the C++ library's threads, locks and conditions.
#include <chrono>
#include <new>
#include <system_error>

#include "platform/threads.h"

namespace quillmar {

void Mutex::Lock() {
  mutex_.lock();
}

void Mutex::Unlock() {
  mutex_.unlock();
}

void Condition::Wait(Mutex& mutex) {
  // The lock is the caller's: adopted for the wait and handed back after it.
  std::unique_lock<std::mutex> held(mutex.mutex_, std::adopt_lock);
  condition_.wait(held);
  held.release();
}

bool Condition::WaitFor(Mutex& mutex, int32_t timeoutMs) {
  std::unique_lock<std::mutex> held(mutex.mutex_, std::adopt_lock);
  const std::cv_status status = condition_.wait_for(held, std::chrono::milliseconds(timeoutMs));
  held.release();
  return status == std::cv_status::no_timeout;
}

void Condition::NotifyOne() {
  condition_.notify_one();
}

ThreadGroup::~ThreadGroup() {
  Join();
}

int32_t ThreadGroup::Start(int32_t count, Body body, void* context) {
  if (threads_ != nullptr || count <= 0) return 0;
  threads_.reset(new (std::nothrow) std::thread[static_cast<size_t>(count)]);
  if (threads_ == nullptr) return 0;
  for (; count_ < count; ++count_) {
#if defined(__cpp_exceptions)
    try {
      threads_[count_] = std::thread(body, context);
    } catch (const std::system_error&) {
      break;
    }
#else
    threads_[count_] = std::thread(body, context);
#endif
  }
  return count_;
}

void ThreadGroup::Join() {
  for (int32_t i = 0; i < count_; ++i) threads_[i].join();
  threads_.reset();
  count_ = 0;
}

int32_t ProcessorCount() {
  const unsigned count = std::thread::hardware_concurrency();
  return count > 0 ? static_cast<int32_t>(count) : 1;
}

}  // namespace quillmar
