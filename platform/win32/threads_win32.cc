// The thread layer on the system's own threads, slim reader/writer locks
// (taken exclusively) and condition variables, which need neither a runtime
// library nor any setting up: all zero is a free lock and a fresh condition.
#include <windows.h>

#include <cstdlib>

#include "platform/threads.h"

namespace quillmar {

static_assert(sizeof(SRWLOCK) == sizeof(void*) && sizeof(CONDITION_VARIABLE) == sizeof(void*),
              "the lock and the condition are kept as one pointer each");

namespace {

PSRWLOCK SystemLock(void** lock) {
  return reinterpret_cast<PSRWLOCK>(lock);
}

PCONDITION_VARIABLE SystemCondition(void** condition) {
  return reinterpret_cast<PCONDITION_VARIABLE>(condition);
}

}  // namespace

// The system starts a thread on a function of its own calling convention,
// on 32-bit Windows with the stack aligned to 4 bytes only; the bodies may
// keep SSE values on it.
struct ThreadEntry {
#if !defined(_WIN64)
  __attribute__((force_align_arg_pointer))
#endif
  static DWORD WINAPI
  Run(void* group) {
    const ThreadGroup& threads = *static_cast<const ThreadGroup*>(group);
    threads.body_(threads.context_);
    return 0;
  }
};

void Mutex::Lock() {
  AcquireSRWLockExclusive(SystemLock(&lock_));
}

void Mutex::Unlock() {
  ReleaseSRWLockExclusive(SystemLock(&lock_));
}

void Condition::Wait(Mutex& mutex) {
  (void)WaitFor(mutex, -1);
}

bool Condition::WaitFor(Mutex& mutex, int32_t timeoutMs) {
  const DWORD wait = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
  return SleepConditionVariableSRW(SystemCondition(&condition_), SystemLock(&mutex.lock_), wait,
                                   0) != FALSE;
}

void Condition::NotifyOne() {
  WakeConditionVariable(SystemCondition(&condition_));
}

ThreadGroup::~ThreadGroup() {
  Join();
}

int32_t ThreadGroup::Start(int32_t count, Body body, void* context) {
  if (handles_ != nullptr || count <= 0) return 0;
  void** handles = static_cast<void**>(calloc(static_cast<size_t>(count), sizeof(HANDLE)));
  handles_ = handles;
  body_ = body;
  context_ = context;
  while (handles != nullptr && count_ < count &&
         (handles[count_] = CreateThread(nullptr, 0, &ThreadEntry::Run, this, 0, nullptr))) {
    ++count_;
  }
  return count_;
}

void ThreadGroup::Join() {
  for (int32_t i = 0; i < count_; ++i) {
    WaitForSingleObject(handles_[i], INFINITE);
    CloseHandle(handles_[i]);
  }
  free(handles_);
  handles_ = nullptr;
  count_ = 0;
}

int32_t ProcessorCount() {
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  // The system counts at least the processor this runs on.
  return static_cast<int32_t>(system.dwNumberOfProcessors);
}

}  // namespace quillmar
