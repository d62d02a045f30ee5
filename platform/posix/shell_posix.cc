// Shell services on POSIX: there are no icons and no window messages, a
// message box is printed to standard error, random numbers come from the
// kernel's generator.
#include <sys/random.h>
#include <time.h>

#include <cstdio>

#include "platform/random_words.h"
#include "platform/shell.h"

namespace quillmar {
namespace {

class PosixShell final : public Shell {
 public:
  IconHandle IconForFile(const char*) override { return NO_ICON; }
  IconHandle CopyIcon(IconHandle) override { return NO_ICON; }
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
    // struct tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1; the
    // division turns nanoseconds into 0 to 999.
    return LocalTime{
        static_cast<uint16_t>(parts.tm_year + 1900), static_cast<uint16_t>(parts.tm_mon + 1),
        static_cast<uint16_t>(parts.tm_mday),        static_cast<uint16_t>(parts.tm_hour),
        static_cast<uint16_t>(parts.tm_min),         static_cast<uint16_t>(parts.tm_sec),
        static_cast<uint16_t>(now.tv_nsec / 1000000)};
  }

  uint32_t TickCount() override {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Widened to 64 bits before the multiplication, so only the final cast wraps, modulo 2^32:
    // 4294968 seconds are 4294968000 ms and come out as 704.
    return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u +
                                 static_cast<uint64_t>(now.tv_nsec) / 1000000u);
  }

  uint32_t RandomUpTo(uint32_t n) override {
    // One call may draw several words: for n = 2 the word 4294967295 is rejected, since 2^32
    // divided by 3 leaves 1 over.
    return UniformUpTo(n, [this] { return NextWord(); });
  }

 private:
  uint32_t NextWord() {
    uint32_t word;
    // A failed or short read counts as no word at all. The tick count matters only on the first
    // fallback, where it seeds fallback_.
    if (getrandom(&word, sizeof word, 0) == static_cast<ssize_t>(sizeof word)) return word;
    return fallback_.Next(TickCount());
  }

  FallbackWords fallback_;
};

}  // namespace

Shell& NativeShell() {
  static PosixShell shell;
  return shell;
}

}  // namespace quillmar
