// The services the launcher needs from its host beyond plain files: where it
// lives and how it was started, the user's country, the single-instance guard,
// starting a program and waiting for it, message boxes, the trust check of an
// existing working folder, and the handful of window, control, font, timer and
// icon calls that make up the please-wait window.
//
// The launch sequence (launcher/) drives everything through this interface, so
// the same sequence runs on Windows (platform/win32/), on POSIX (platform/posix/)
// and against the recording fake in unit tests (platform/fake/). This header
// includes no OS header and is usable on the launcher's lean path: no
// std::string, no exceptions. Text goes out through caller buffers
// (std::span<char>), always zero-terminated when the call succeeds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/shell.h"

namespace quillmar {

// Paths the launcher handles must fit MAX_PATH: 259 characters and the
// terminating zero.
inline constexpr size_t HOST_MAX_PATH = 260;
// Buffer sizes the host services fill: the Windows folder and the module file
// name are fetched into 1000 characters, the temporary folder into 1024.
inline constexpr size_t HOST_FOLDER_BUFFER = 1000;
inline constexpr size_t HOST_TEMP_BUFFER = 1024;
// Buffer for the user's country code (GetLocaleInfoA's answer).
inline constexpr size_t HOST_COUNTRY_BUFFER = 256;

// Opaque handles of the host's window system. Null means "none" or "failed";
// icons are the shell's IconHandle (NO_ICON for none).
using HostWindow = void*;
using HostControl = void*;
using HostFont = void*;

// How the working folder of a packed program is formed on this host.
enum class WorkingFolderLayout {
  // The Windows folder, "Temp\", the program name without its last four
  // characters, a backslash: C:\WINDOWS\Temp\Tolvaspin\.
  WINDOWS_TEMP,
  // A private per-user folder (GetWorkingFolderBase), then the program name
  // without its extension, then the separator: .../quillmar/run/ for run.sh.
  PRIVATE_FOLDER,
};

// What the owner check found for an existing working folder.
enum class FolderTrust {
  ABSENT,     // nothing exists under the path; extraction will create it
  TRUSTED,    // a folder owned by the current user (or, for an administrator,
              // by the Administrators group)
  UNTRUSTED,  // anything else: another owner, a file, or an owner that cannot
              // be read; the launcher must not start, extract into or remove it
};

// Splits a command line the way the launcher reads it and copies its second
// token (the first argument after the program path) into |out|:
//   - blanks (0x20 only; a tab is an ordinary character) separate tokens;
//   - a token that begins with a double quote runs to the next double quote or
//     the end; the quotes are not part of it and scanning resumes right after
//     the closing quote, so characters glued to it begin the next token;
//   - otherwise a token runs to the next blank; a quote inside is ordinary.
// Trailing blanks give an empty token, the same as no argument. Returns the
// token's length; a token longer than |out| can hold is cut to fit (the
// launcher only looks at its first two characters). |out| must hold at least
// one character.
size_t SplitFirstArgument(std::string_view commandLine, std::span<char> out);

// The launcher's host. Every call happens on the launcher's one thread. Calls
// that fill a buffer return false (and leave an empty string) when the service
// fails or the answer does not fit.
class LauncherHost {
 public:
  virtual ~LauncherHost() = default;

  // ---- Where the launcher lives and how it was started -------------------

  // The path separator of the host's paths: '\\' on Windows, '/' on POSIX.
  virtual char PathSeparator() const = 0;

  // The user's temporary folder as the system gives it (GetTempPathA),
  // normally ending in the separator. The archive module makes its scratch
  // folder below it.
  virtual bool GetTempFolder(std::span<char> out) = 0;

  // The shell icon of |folder| (ExtractAssociatedIconA on a writable copy of
  // the path), or NO_ICON. The archive module gives it to folder entries; the
  // launcher never destroys it.
  virtual IconHandle GetFolderIcon(const char* folder) = 0;

  // How working folders are formed here, and their base: for WINDOWS_TEMP the
  // Windows folder with its final separator (GetWindowsDirectoryA), for
  // PRIVATE_FOLDER the private per-user folder with its final separator
  // (created if missing; false when it cannot be made or another user owns it).
  virtual WorkingFolderLayout GetWorkingFolderLayout() const = 0;
  virtual bool GetWorkingFolderBase(std::span<char> out) = 0;

  // The full path of the launcher's own executable (GetModuleFileNameA), which
  // is also the archive file. Its folder part runs up to and including the last
  // separator, its file part is the rest.
  virtual bool GetOwnModulePath(std::span<char> out) = 0;

  // The first argument after the program path (SplitFirstArgument of
  // GetCommandLineA on Windows, argv[1] on POSIX), "" when there is none.
  virtual void GetFirstArgument(std::span<char> out) = 0;

  // The country code of the user's default locale (GetLocaleInfoA with
  // LOCALE_USER_DEFAULT and LOCALE_ICOUNTRY), written over |out|
  // zero-terminated. When the query fails |out| is left as it was (the
  // launcher fills it with blanks beforehand, which match no code). |out|
  // holds HOST_COUNTRY_BUFFER characters.
  virtual void GetUserCountryCode(std::span<char> out) = 0;

  // ---- Guards -----------------------------------------------------------

  // Creates the named single-instance object (CreateSemaphoreA(NULL, 0, 1,
  // name), never released or closed; on POSIX a lock the system drops when the
  // process ends). Returns false only when another launcher process already
  // holds it; a failure to create it returns true (the launch goes on).
  virtual bool EnsureSingleInstance(const char* name) = 0;

  // Whether |folder| (a folder path ending with the separator) may be used as
  // a working folder: see FolderTrust. A link or junction in its place is never
  // trusted unless the link itself is owned as above.
  virtual FolderTrust CheckFolderOwner(const char* folder) = 0;

  // ---- Files and programs -----------------------------------------------

  // Creates the working folder |folder| (a path ending with the separator)
  // and every missing folder on its way so that no other user can put
  // anything into them: on Windows with an explicit DACL, protected from the
  // parent's inheritable entries, that grants full control to the current
  // user, the Administrators group and SYSTEM, inherited by everything made
  // inside; on POSIX with mode 0700. Folders that exist are left as they are.
  // False when a folder could not be made.
  virtual bool CreateWorkingFolder(const char* folder) = 0;

  // Whether |path| can be opened for reading, shared for reading (CreateFileA
  // with GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING); the handle is closed at
  // once. A locked or unreadable file counts as absent.
  virtual bool CanOpenForReading(const char* path) = 0;

  // Starts |file| with |parameters| and |folder| as its current directory
  // (ShellExecuteExA, verb "Open", SW_SHOWNORMAL, SEE_MASK_NOCLOSEPROCESS) and
  // waits without limit for the process when there is one. Returns false when
  // the start failed, true after the program ended or when the start gave no
  // process to wait for.
  virtual bool RunProgramAndWait(const char* file, const char* parameters, const char* folder) = 0;

  // A modal message box (MessageBoxA). Its owner is the foreground window when
  // that belongs to this process (the splash window, when it is in front),
  // otherwise none; while it is up, the process's other visible and enabled
  // top-level windows are disabled, and enabled again afterwards. Returns when
  // the user has dismissed it. POSIX prints "title: text" to standard error.
  virtual void ShowMessage(const char* title, const char* text, uint32_t flags) = 0;

  // Waits |milliseconds| without serving window messages (Sleep).
  virtual void Pause(uint32_t milliseconds) = 0;

  // ---- The please-wait window -------------------------------------------
  // A host without windows returns null from OpenPopupWindow; the launcher
  // then extracts without the window.

  // The primary screen's size in pixels (GetSystemMetrics SM_CXSCREEN and
  // SM_CYSCREEN).
  virtual void GetScreenSize(int32_t* width, int32_t* height) = 0;

  // The display's LOGPIXELSY (GetDeviceCaps on CreateDCA("DISPLAY", ...),
  // deleted at once); 96 when it cannot be read.
  virtual int32_t GetDisplayDpiY() = 0;

  // CreateFontA(height, 0, 0, 0, weight, not italic, not underlined, not
  // struck out, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
  // PROOF_QUALITY, DEFAULT_PITCH | FF_DONTCARE, face); null on failure. Fonts
  // live until the process ends.
  virtual HostFont CreateSplashFont(int32_t height, int32_t weight, const char* face) = 0;

  // The launcher's own icon, resource 1 (LoadIconA(GetModuleHandleA(NULL),
  // "#1")), shared and never destroyed; NO_ICON when there is none.
  virtual IconHandle LoadOwnIcon() = 0;

  // Registers the window class (CS_DBLCLKS, arrow cursor, |classIcon|,
  // COLOR_BTNFACE + 1 background, a procedure that swallows WM_CLOSE) and
  // creates a borderless, captionless top-level popup (WS_POPUP | WS_VISIBLE,
  // no owner, no menu, empty title) with this outer rectangle. Null on failure,
  // and then nothing stays registered.
  virtual HostWindow OpenPopupWindow(int32_t left, int32_t top, int32_t width, int32_t height,
                                     IconHandle classIcon) = 0;

  // A centred static text child (WS_CHILD | WS_VISIBLE | WS_GROUP | SS_CENTER)
  // with control identifier |id|, created with the stock DEFAULT_GUI_FONT.
  virtual HostControl AddTextControl(HostWindow window, int32_t id, int32_t left, int32_t top,
                                     int32_t width, int32_t height, const char* text) = 0;

  // A static icon child (WS_CHILD | WS_VISIBLE | SS_NOTIFY, SS_ICON) showing
  // |icon| at its top-left corner in the icon's own size.
  virtual HostControl AddIconControl(HostWindow window, int32_t id, int32_t left, int32_t top,
                                     int32_t width, int32_t height, IconHandle icon) = 0;

  // WM_SETFONT with redraw on.
  virtual void SetControlFont(HostControl control, HostFont font) = 0;

  // SetTimer(window, id, intervalMs, no procedure).
  virtual void StartWindowTimer(HostWindow window, uint32_t id, uint32_t intervalMs) = 0;

  // Serves every message of the thread (GetMessageA, TranslateMessage,
  // DispatchMessageA) until a WM_TIMER for |id| has been taken, then
  // KillTimer(window, id). Close requests and clicks do not end the wait.
  virtual void WaitForWindowTimer(HostWindow window, uint32_t id) = 0;

  // Destroys the window with its controls and unregisters its class.
  virtual void DestroyPopupWindow(HostWindow window) = 0;
};

// The build's native launcher host (Win32 or POSIX); lives until exit.
LauncherHost& NativeLauncherHost();

}  // namespace quillmar
