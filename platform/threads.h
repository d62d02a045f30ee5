// Threads, locks and waits for the work that runs in parallel (the archive's
// payload workers), the same interface on every system. On Windows they are
// the system's own (its threads, slim locks and condition variables): the
// C++ thread runtime there brings a threading library several times the
// Windows launcher's whole size. Elsewhere they are the C++ library's.
#pragma once

#include <cstdint>

#if !defined(_WIN32)
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#endif

namespace quillmar {

// A lock, not recursive, free when made. Neither copied nor moved.
class Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock();
  void Unlock();

 private:
  friend class Condition;
#if defined(_WIN32)
  void* lock_ = nullptr;  // an SRWLOCK: all zero is a free one
#else
  std::mutex mutex_;
#endif
};

// Holds |mutex| for its own lifetime.
class MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) : mutex_(mutex) { mutex_.Lock(); }
  ~MutexLock() { mutex_.Unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mutex_;
};

// What threads wait on under a Mutex until another says that something
// changed. A waiter may wake without a notice, so it looks again at what
// it waits for.
class Condition {
 public:
  Condition() = default;
  Condition(const Condition&) = delete;
  Condition& operator=(const Condition&) = delete;

  // Called with |mutex| held: lets it go while waiting and holds it again
  // on return.
  void Wait(Mutex& mutex);
  // As Wait, for at most |timeoutMs| milliseconds: false when the time ran
  // out first.
  bool WaitFor(Mutex& mutex, int32_t timeoutMs);
  // Wakes one waiting thread (if any waits).
  void NotifyOne();

 private:
#if defined(_WIN32)
  void* condition_ = nullptr;  // a CONDITION_VARIABLE: all zero is a fresh one
#else
  std::condition_variable condition_;
#endif
};

// Threads that all run one body with one context, started together and
// joined together; each ends when its body returns. Neither copied nor
// moved, since the threads may still read it.
class ThreadGroup {
 public:
  using Body = void (*)(void* context);

  ThreadGroup() = default;
  // Joins the threads first.
  ~ThreadGroup();
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;

  // Starts up to |count| threads, each running |body(context)|, and returns
  // how many run: fewer when the system would not start more (0 when it
  // starts none, and when the group's threads run already).
  int32_t Start(int32_t count, Body body, void* context);
  // Waits for the end of every thread; afterwards the group may start anew.
  void Join();

 private:
#if defined(_WIN32)
  friend struct ThreadEntry;
  void** handles_ = nullptr;  // |count_| thread HANDLEs
  Body body_ = nullptr;
  void* context_ = nullptr;
#else
  std::unique_ptr<std::thread[]> threads_;
#endif
  int32_t count_ = 0;
};

// The number of processors the system runs threads on, at least 1.
int32_t ProcessorCount();

}  // namespace quillmar
