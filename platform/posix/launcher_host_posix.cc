// POSIX launcher services: what the shared launch sequence asks of its host,
// on this system, and what the host launcher's own entry takes from it (its
// own path, the user's country). What differs from Windows is where working
// folders live (a private per-user folder instead of the shared Windows Temp
// folder), the guard (a lock instead of a named semaphore, so a launcher that
// crashed never blocks the next one) and that nothing here opens a window.
#include "platform/posix/launcher_host_posix.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/code_page.h"
#include "platform/posix/private_folder_posix.h"
#include "platform/posix/program_run_posix.h"

namespace quillmar {
namespace {

int launcherArgc = 0;
char** launcherArgv = nullptr;

bool Deliver(std::string_view text, std::span<char> out) {
  if (out.empty()) return false;
  if (text.size() + 1 > out.size()) {
    out[0] = '\0';
    return false;
  }
  std::memcpy(out.data(), text.data(), text.size());
  out[text.size()] = '\0';
  return true;
}

bool Fail(std::span<char> out) {
  if (!out.empty()) out[0] = '\0';
  return false;
}

// The country calling code of the locale's territory ("de_CH.UTF-8" gives
// "41"), for the few territories whose code decides anything; others read as
// no answer.
const char* CountryCodeOfLocale(std::string_view locale) {
  struct Territory {
    const char* name;
    const char* code;
  };
  static constexpr Territory TERRITORIES[] = {
      {"DE", "49"}, {"CH", "41"}, {"AT", "43"}, {"LU", "352"}, {"LI", "423"},
      {"NL", "31"}, {"US", "1"},  {"GB", "44"}, {"FR", "33"},  {"IT", "39"},
  };
  const size_t underscore = locale.find('_');
  if (underscore == std::string_view::npos || locale.size() < underscore + 3) return nullptr;
  const std::string_view territory = locale.substr(underscore + 1, 2);
  for (const Territory& t : TERRITORIES) {
    if (territory == t.name) return t.code;
  }
  return nullptr;
}

class PosixLauncherHost final : public LauncherHost {
 public:
  char PathSeparator() const override { return '/'; }

  // The archive module's scratch folder goes below the private folder too,
  // never below the shared temporary folder.
  bool GetTempFolder(std::span<char> out) override { return GetWorkingFolderBase(out); }

  IconHandle GetFolderIcon(const char*) override { return NO_ICON; }

  WorkingFolderLayout GetWorkingFolderLayout() const override {
    return WorkingFolderLayout::PRIVATE_FOLDER;
  }

  bool GetWorkingFolderBase(std::span<char> out) override {
    std::string folder;
    if (!PrivateLauncherFolder(&folder)) return Fail(out);
    return Deliver(folder, out);
  }

  bool GetOwnModulePath(std::span<char> out) override {
    char buffer[HOST_FOLDER_BUFFER];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
    // A full buffer means the path was cut.
    if (length <= 0 || static_cast<size_t>(length) >= sizeof buffer) return Fail(out);
    return Deliver(std::string_view(buffer, static_cast<size_t>(length)), out);
  }

  void GetFirstArgument(std::span<char> out) override {
    if (out.empty()) return;
    const char* argument = launcherArgc > 1 && launcherArgv ? launcherArgv[1] : "";
    // Cut to fit: the launcher only looks at the first two characters.
    const size_t length = std::min(std::strlen(argument), out.size() - 1);
    std::memcpy(out.data(), argument, length);
    out[length] = '\0';
  }

  void GetUserCountryCode(std::span<char> out) override {
    const char* locale = nullptr;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
      locale = std::getenv(name);
      if (locale != nullptr && locale[0] != '\0') break;
    }
    if (const char* code = locale ? CountryCodeOfLocale(locale) : nullptr) Deliver(code, out);
  }

  bool EnsureSingleInstance(const char* name) override {
    std::string path;
    if (!PrivateLauncherFolder(&path)) return true;  // no guard: the launch goes on
    path += name;
    path += ".lock";
    // The descriptor stays open until the process ends, and the system drops
    // the lock then, however the process ends. Close-on-exec keeps a program
    // that leaves processes behind from holding it.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return true;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const bool held = errno == EWOULDBLOCK;
      close(fd);
      return !held;
    }
    return true;
  }

  FolderTrust CheckFolderOwner(const char* folder) override {
    const std::string path = WithoutTrailingSlashes(folder);
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) {
      return errno == ENOENT ? FolderTrust::ABSENT : FolderTrust::UNTRUSTED;
    }
    const bool ours = S_ISDIR(info.st_mode) && info.st_uid == geteuid();
    // Others who may write into it may have planted files there.
    return ours && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0 ? FolderTrust::TRUSTED
                                                             : FolderTrust::UNTRUSTED;
  }

  // Each level below the base is opened from its parent, made with mode
  // 0700 when missing, and must be the user's own.
  bool CreateWorkingFolder(const char* folder) override {
    std::string problem;
    PosixFolder parent = OpenLauncherBase(&problem);
    std::string_view rest(folder);
    if (!parent.fd.valid() || rest.substr(0, parent.path.size()) != parent.path) return false;
    rest.remove_prefix(parent.path.size());
    while (!rest.empty()) {
      const size_t slash = rest.find('/');
      const std::string_view name = rest.substr(0, slash);
      if (!name.empty()) {
        parent = OpenPrivateFolderAt(parent, name, true, &problem);
        if (!parent.fd.valid()) return false;
      }
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 1);
    }
    return true;
  }

  bool CanOpenForReading(const char* path) override {
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat info {};
    const bool file = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    close(fd);
    return file;
  }

  bool RunProgramAndWait(const char* file, const char* parameters, const char* folder) override {
    MakeRunnable(file);
    std::vector<std::string> arguments;
    if (parameters != nullptr && parameters[0] != '\0') arguments.emplace_back(parameters);
    return RunProgram(file, arguments, {}, folder).started;
  }

  void ShowMessage(const char* title, const char* text, uint32_t) override {
    // The texts are in the Windows code page; terminals speak UTF-8.
    std::string_view name = title;
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    const std::string line = AnsiToUtf8(name) + ": " + AnsiToUtf8(text) + "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
  }

  // No windows on this host: OpenPopupWindow fails, so the launcher never
  // calls the window services and extracts without a please-wait window.
  void Pause(uint32_t milliseconds) override {
    timespec rest{static_cast<time_t>(milliseconds / 1000),
                  static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
    }
  }

  void GetScreenSize(int32_t* width, int32_t* height) override { *width = *height = 0; }
  int32_t GetDisplayDpiY() override { return 96; }
  HostFont CreateSplashFont(int32_t, int32_t, const char*) override { return nullptr; }
  IconHandle LoadOwnIcon() override { return NO_ICON; }
  HostWindow OpenPopupWindow(int32_t, int32_t, int32_t, int32_t, IconHandle) override {
    return nullptr;
  }
  HostControl AddTextControl(HostWindow, int32_t, int32_t, int32_t, int32_t, int32_t,
                             const char*) override {
    return nullptr;
  }
  HostControl AddIconControl(HostWindow, int32_t, int32_t, int32_t, int32_t, int32_t,
                             IconHandle) override {
    return nullptr;
  }
  void SetControlFont(HostControl, HostFont) override {}
  void StartWindowTimer(HostWindow, uint32_t, uint32_t) override {}
  void WaitForWindowTimer(HostWindow, uint32_t) override {}
  void DestroyPopupWindow(HostWindow) override {}

 private:
  // Archives keep no file modes, so an extracted program is not executable
  // yet. It lies in our private folder and is ours: let its owner run it.
  static void MakeRunnable(const char* file) {
    struct stat info {};
    if (stat(file, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == getuid() &&
        (info.st_mode & S_IXUSR) == 0) {
      chmod(file, (info.st_mode & 07777) | S_IXUSR);
    }
  }
};

PosixLauncherHost nativeHost;

}  // namespace

void SetLauncherArguments(int argc, char** argv) {
  launcherArgc = argc;
  launcherArgv = argv;
}

bool PrivateLauncherFolder(std::string* folder) {
  std::string problem;
  const PosixFolder base = OpenLauncherBase(&problem);
  if (!base.fd.valid()) return false;
  *folder = base.path;
  return true;
}

LauncherHost& NativeLauncherHost() {
  return nativeHost;
}

}  // namespace quillmar
