// Plants a data race on a path that then ends with status 1, the tool's "the
// work failed": "race" has two threads write one variable with nothing
// between them; "none" has them take turns under a lock. Built only in the
// ThreadSanitizer build, where the race must end the program with the
// sanitizer's own status instead.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

// volatile: each write stays a write to memory.
volatile int shared = 0;
std::mutex turns;

void Write(bool locked, int value) {
  if (locked) {
    const std::lock_guard<std::mutex> hold(turns);
    shared = value;
  } else {
    shared = value;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const char* fault = argc == 2 ? argv[1] : "";
  const bool race = std::strcmp(fault, "race") == 0;
  if (!race && std::strcmp(fault, "none") != 0) {
    std::fputs("usage: race_probe race|none\n", stderr);
    return 2;
  }
  std::thread other(Write, !race, 1);
  Write(!race, 2);
  other.join();
  std::fputs("race_probe: the work failed\n", stderr);
  return 1;
}
