// Shell services on Windows: associated icons, the message box, the event
// pump, the local time and random numbers from the system's generator.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
// shellapi.h needs the types of windows.h.
#include <shellapi.h>

#include <cstring>

#include "platform/random_words.h"
#include "platform/shell.h"

// The system's random generator (RtlGenRandom), exported under this name.
extern "C" BOOLEAN WINAPI SystemFunction036(PVOID buffer, ULONG length);

namespace quillmar {
namespace {

class Win32Shell final : public Shell {
 public:
  IconHandle IconForFile(const char* path) override {
    // The call may write the icon's source path back into the buffer.
    char buffer[1024];
    const size_t length = std::strlen(path);
    // The shell works on MAX_PATH internally: a longer path overruns its
    // buffers (under Wine it crashes the launcher), so it has no icon.
    static_assert(ICON_PATH_LIMIT == MAX_PATH);
    if (length >= ICON_PATH_LIMIT) return NO_ICON;
    std::memcpy(buffer, path, length + 1);
    WORD index = 0;
    return reinterpret_cast<IconHandle>(ExtractAssociatedIconA(nullptr, buffer, &index));
  }

  IconHandle CopyIcon(IconHandle icon) override {
    if (icon == NO_ICON) return NO_ICON;
    return reinterpret_cast<IconHandle>(::CopyIcon(reinterpret_cast<HICON>(icon)));
  }

  void DestroyIcon(IconHandle icon) override {
    if (icon != NO_ICON) ::DestroyIcon(reinterpret_cast<HICON>(icon));
  }

  void ShowMessageBox(const char* text, const char* title, uint32_t flags) override {
    MessageBoxA(nullptr, text, title, flags);
  }

  bool PumpEvent() override {
    MSG message;
    if (!PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) return false;
    TranslateMessage(&message);
    DispatchMessageA(&message);
    return true;
  }

  LocalTime GetLocalTime() override {
    SYSTEMTIME now;
    ::GetLocalTime(&now);
    return LocalTime{now.wYear,   now.wMonth,  now.wDay,         now.wHour,
                     now.wMinute, now.wSecond, now.wMilliseconds};
  }

  uint32_t TickCount() override { return GetTickCount(); }

  uint32_t RandomUpTo(uint32_t n) override {
    return UniformUpTo(n, [this] { return NextWord(); });
  }

 private:
  uint32_t NextWord() {
    uint32_t word;
    if (SystemFunction036(&word, sizeof word)) return word;
    return fallback_.Next(GetTickCount());
  }

  FallbackWords fallback_;
};

}  // namespace

Shell& NativeShell() {
  static Win32Shell shell;
  return shell;
}

}  // namespace quillmar
