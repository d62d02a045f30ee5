// The thread layer on the real system: locks that exclude, waits that wake
// on notice and end on time, groups of threads that run and are joined.
#include "platform/threads.h"

#include <gtest/gtest.h>

namespace quillmar {
namespace {

struct Shared {
  Mutex mutex;
  Condition changed;
  int64_t counter = 0;   // under |mutex|
  int32_t finished = 0;  // under |mutex|
};

constexpr int32_t THREADS = 4;
constexpr int64_t ROUNDS = 20000;

void CountUnderLock(void* context) {
  Shared& shared = *static_cast<Shared*>(context);
  for (int64_t i = 0; i < ROUNDS; ++i) {
    MutexLock lock(shared.mutex);
    ++shared.counter;
  }
  MutexLock lock(shared.mutex);
  ++shared.finished;
  shared.changed.NotifyOne();  // only the test's thread waits
}

TEST(ThreadsTest, ThreadsCountUnderOneLockAndTheWaiterWakesWhenAllAreDone) {
  Shared shared;
  ThreadGroup threads;
  ASSERT_EQ(threads.Start(THREADS, &CountUnderLock, &shared), THREADS);
  {
    MutexLock lock(shared.mutex);
    while (shared.finished < THREADS) shared.changed.Wait(shared.mutex);
    // No increment was lost to another thread's at the same time.
    EXPECT_EQ(shared.counter, THREADS * ROUNDS);
  }
  threads.Join();
}

TEST(ThreadsTest, AGroupThatRunsStartsNoMoreAndMayStartAgainOnceJoined) {
  Shared shared;
  ThreadGroup threads;
  ASSERT_EQ(threads.Start(1, &CountUnderLock, &shared), 1);
  EXPECT_EQ(threads.Start(1, &CountUnderLock, &shared), 0);
  threads.Join();
  threads.Join();
  EXPECT_EQ(shared.counter, ROUNDS);
  EXPECT_EQ(threads.Start(0, &CountUnderLock, &shared), 0);
  // Joined, it starts again; the destructor joins these.
  EXPECT_EQ(threads.Start(2, &CountUnderLock, &shared), 2);
}

TEST(ThreadsTest, AWaitWithoutNoticeEndsWhenItsTimeRunsOut) {
  Shared shared;
  MutexLock lock(shared.mutex);
  // A wake without a notice may come early and says true; the time out says false.
  bool timedOut = false;
  for (int32_t i = 0; i < 100 && !timedOut; ++i)
    timedOut = !shared.changed.WaitFor(shared.mutex, 5);
  EXPECT_TRUE(timedOut);
}

TEST(ThreadsTest, ProcessorCountIsAtLeastOne) {
  EXPECT_GE(ProcessorCount(), 1);
}

}  // namespace
}  // namespace quillmar
