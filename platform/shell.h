// Shell and user-interface services of the platform layer that the archive
// module uses: entry icons, the message box, the event pump, the local time,
// the tick count and random numbers. On POSIX icons are empty handles, the
// pump does nothing and a message box goes to standard error.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quillmar {

using IconHandle = intptr_t;
inline constexpr IconHandle NO_ICON = 0;

struct LocalTime {
  uint16_t year;
  uint16_t month;  // 1..12
  uint16_t day;    // 1..31
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
  uint16_t milliseconds;
};

// Message box flags (the Windows values).
inline constexpr uint32_t MESSAGE_BOX_OK = 0x00;
inline constexpr uint32_t MESSAGE_BOX_EXCLAMATION = 0x30;

// IconForFile gives no icon for a path of this many bytes or more: the
// Windows shell works on MAX_PATH internally and overruns its buffers on a
// longer one.
inline constexpr size_t ICON_PATH_LIMIT = 260;

class Shell {
 public:
  // The shell icon associated with the file at |path|, or NO_ICON (always
  // for a path of ICON_PATH_LIMIT bytes or more).
  virtual IconHandle IconForFile(const char* path) = 0;
  // A copy of |icon| with the same image that the caller owns and destroys
  // on its own, or NO_ICON when none can be made (always for NO_ICON).
  virtual IconHandle CopyIcon(IconHandle icon) = 0;
  virtual void DestroyIcon(IconHandle icon) = 0;

  // Shows a modal message box and returns when it is dismissed.
  virtual void ShowMessageBox(const char* text, const char* title, uint32_t flags) = 0;

  // Takes one pending window message without waiting, translates and
  // dispatches it. Returns true when there was one.
  virtual bool PumpEvent() = 0;

  virtual LocalTime GetLocalTime() = 0;
  // Milliseconds since the system started (wraps after 49 days).
  virtual uint32_t TickCount() = 0;

  // A uniform random integer from 0 to |n| inclusive, from a generator seeded
  // once from the system's entropy source (the tick count where none exists).
  virtual uint32_t RandomUpTo(uint32_t n) = 0;

 protected:
  ~Shell() = default;
};

// The build's native shell services; lives until exit.
Shell& NativeShell();

}  // namespace quillmar
