// Shell services on POSIX: there are no icons and no window messages, a
// message box is printed to standard error, random numbers come from the
// kernel's generator.
#include <sys/random.h>
#include <time.h>

#include <cstdio>

#include "platform/shell.h"

namespace quillmar {
namespace {

class PosixShell final : public Shell {
 public:
  IconHandle IconForFile(const char*) override { return NO_ICON; }
  void DestroyIcon(IconHandle) override {}

  void ShowMessageBox(const char* text, const char* title, uint32_t) override {
    std::fprintf(stderr, "%s: %s\n", title, text);
  }

  bool PumpEvent() override { return false; }

  LocalTime GetLocalTime() override {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm parts;
    localtime_r(&now.tv_sec, &parts);
    return LocalTime{
        static_cast<uint16_t>(parts.tm_year + 1900), static_cast<uint16_t>(parts.tm_mon + 1),
        static_cast<uint16_t>(parts.tm_mday),        static_cast<uint16_t>(parts.tm_hour),
        static_cast<uint16_t>(parts.tm_min),         static_cast<uint16_t>(parts.tm_sec),
        static_cast<uint16_t>(now.tv_nsec / 1000000)};
  }

  uint32_t TickCount() override {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u +
                                 static_cast<uint64_t>(now.tv_nsec) / 1000000u);
  }

  uint32_t RandomUpTo(uint32_t n) override {
    if (n == UINT32_MAX) return NextWord();
    // Rejection keeps the result uniform.
    const uint64_t range = uint64_t{n} + 1;
    const uint64_t limit = (uint64_t{1} << 32) - ((uint64_t{1} << 32) % range);
    for (;;) {
      const uint32_t word = NextWord();
      if (word < limit) return static_cast<uint32_t>(word % range);
    }
  }

 private:
  uint32_t NextWord() {
    uint32_t word;
    if (getrandom(&word, sizeof word, 0) == static_cast<ssize_t>(sizeof word)) return word;
    // No kernel generator: a xorshift seeded once from the clock.
    if (!fallbackState_) fallbackState_ = TickCount() | 1u;
    fallbackState_ ^= fallbackState_ << 13;
    fallbackState_ ^= fallbackState_ >> 17;
    fallbackState_ ^= fallbackState_ << 5;
    return fallbackState_;
  }

  uint32_t fallbackState_ = 0;
};

}  // namespace

Shell& NativeShell() {
  static PosixShell shell;
  return shell;
}

}  // namespace quillmar
