// Shell services on Windows: associated icons, the message box, the event
// pump, the local time and random numbers from the system's generator.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
// shellapi.h needs the types of windows.h.
#include <shellapi.h>

#include <cstdlib>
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

  // Copies of one icon are made from its bitmaps, read back once: under
  // Wine reading them (as CopyIcon does for every copy) costs more than the
  // shell's whole lookup of an icon, and making an icon from them half that.
  IconHandle CopyIcon(IconHandle icon) override {
    if (icon == NO_ICON) return NO_ICON;
    if (const KeptImage* kept = Keep(icon)) {
      ICONINFO info = kept->info;
      return reinterpret_cast<IconHandle>(CreateIconIndirect(&info));
    }
    return reinterpret_cast<IconHandle>(::CopyIcon(reinterpret_cast<HICON>(icon)));
  }

  void DestroyIcon(IconHandle icon) override {
    if (icon == NO_ICON) return;
    for (int i = 0; kept_ && i < KEPT_IMAGES; ++i) {
      KeptImage& kept = kept_[i];
      if (kept.icon != icon) continue;
      DeleteObject(kept.info.hbmMask);
      if (kept.info.hbmColor) DeleteObject(kept.info.hbmColor);
      kept.icon = NO_ICON;
    }
    ::DestroyIcon(reinterpret_cast<HICON>(icon));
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

  // An icon that copies have been made of, with its bitmaps, until the icon
  // is destroyed.
  struct KeptImage {
    IconHandle icon;
    ICONINFO info;
  };
  // The kept image of |icon|, read now if need be; null when it cannot be
  // read or no place is free (the copy is then made the usual way).
  const KeptImage* Keep(IconHandle icon) {
    // From the heap on first use: a zero-filled member would be stored whole
    // in the launcher's file, with the shell object in its data.
    if (!kept_) kept_ = static_cast<KeptImage*>(std::calloc(KEPT_IMAGES, sizeof(KeptImage)));
    if (!kept_) return nullptr;
    KeptImage* free = nullptr;
    for (int i = 0; i < KEPT_IMAGES; ++i) {
      KeptImage& kept = kept_[i];
      if (kept.icon == icon) return &kept;
      if (kept.icon == NO_ICON && !free) free = &kept;
    }
    if (!free || !GetIconInfo(reinterpret_cast<HICON>(icon), &free->info)) return nullptr;
    free->icon = icon;
    return free;
  }

  static constexpr int KEPT_IMAGES = 32;

  FallbackWords fallback_;
  KeptImage* kept_ = nullptr;
};

}  // namespace

Shell& NativeShell() {
  static Win32Shell shell;
  return shell;
}

}  // namespace quillmar
