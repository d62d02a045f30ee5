// Win32 launcher services: start-up values, the guards, starting the program
// and waiting for it, message boxes, and the owner check of an existing
// working folder.
#include "platform/win32/launcher_host_win32.h"

#include <aclapi.h>
#include <shellapi.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "platform/file_system.h"

namespace quillmar {
namespace {

// Copies |text| of |length| characters into |out| when it fits with its zero.
bool Deliver(const char* text, size_t length, std::span<char> out) {
  if (out.empty()) return false;
  if (length + 1 > out.size()) {
    out[0] = '\0';
    return false;
  }
  std::memcpy(out.data(), text, length);
  out[length] = '\0';
  return true;
}

bool Fail(std::span<char> out) {
  if (!out.empty()) out[0] = '\0';
  return false;
}

// Owns a kernel handle for the length of one call.
class ScopedHandle {
 public:
  explicit ScopedHandle(HANDLE handle) : handle_(handle) {}
  ~ScopedHandle() {
    if (valid()) CloseHandle(handle_);
  }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// Whether |owner| is the Administrators group and the current user belongs to
// it. Membership counts also when it is only for denying (an administrator
// running without elevation), since the folder is then one that this user,
// elevated, or another administrator made.
bool IsAdministratorsAndWeAreAdmin(PSID owner) {
  SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
  PSID administrators = nullptr;
  if (!AllocateAndInitializeSid(&ntAuthority, 2, SECURITY_BUILTIN_DOMAIN_RID,
                                DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &administrators)) {
    return false;
  }
  bool member = false;
  HANDLE token = nullptr;
  if (EqualSid(owner, administrators) &&
      OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    ScopedHandle owned(token);
    DWORD size = 0;
    GetTokenInformation(token, TokenGroups, nullptr, 0, &size);
    auto* groups = size > 0 ? static_cast<TOKEN_GROUPS*>(std::malloc(size)) : nullptr;
    if (groups != nullptr && GetTokenInformation(token, TokenGroups, groups, size, &size)) {
      for (DWORD i = 0; i < groups->GroupCount && !member; ++i) {
        member = EqualSid(groups->Groups[i].Sid, administrators) != FALSE;
      }
    }
    std::free(groups);
  }
  FreeSid(administrators);
  return member;
}

// Top-level windows of this thread that a message box disables.
struct WindowList {
  HWND windows[16];
  int count;
  HWND owner;
};

BOOL CALLBACK CollectEnabledWindow(HWND window, LPARAM context) {
  auto* list = reinterpret_cast<WindowList*>(context);
  if (window != list->owner && IsWindowVisible(window) && IsWindowEnabled(window) &&
      list->count < static_cast<int>(sizeof list->windows / sizeof list->windows[0])) {
    list->windows[list->count++] = window;
  }
  return TRUE;
}

}  // namespace

bool Win32LauncherHost::GetTempFolder(std::span<char> out) {
  char buffer[HOST_TEMP_BUFFER];
  const DWORD length = GetTempPathA(sizeof buffer, buffer);
  if (length == 0 || length >= sizeof buffer) return Fail(out);
  return Deliver(buffer, length, out);
}

IconHandle Win32LauncherHost::GetFolderIcon(const char* folder) {
  // ExtractAssociatedIconA may write a path into its argument, and works on
  // MAX_PATH internally: a longer path would overrun it.
  if (std::strlen(folder) >= MAX_PATH) return NO_ICON;
  char buffer[HOST_TEMP_BUFFER] = {};
  std::strncpy(buffer, folder, sizeof buffer - 1);
  WORD index = 0;
  return reinterpret_cast<IconHandle>(ExtractAssociatedIconA(nullptr, buffer, &index));
}

bool Win32LauncherHost::GetWorkingFolderBase(std::span<char> out) {
  char buffer[HOST_FOLDER_BUFFER];
  UINT length = GetWindowsDirectoryA(buffer, sizeof buffer - 1);
  if (length == 0 || length >= sizeof buffer - 1) return Fail(out);
  if (buffer[length - 1] != '\\') buffer[length++] = '\\';
  return Deliver(buffer, length, out);
}

bool Win32LauncherHost::GetOwnModulePath(std::span<char> out) {
  char buffer[HOST_FOLDER_BUFFER];
  const DWORD length = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
  // A full buffer means the name was cut.
  if (length == 0 || length >= sizeof buffer) return Fail(out);
  return Deliver(buffer, length, out);
}

void Win32LauncherHost::GetFirstArgument(std::span<char> out) {
  const char* commandLine = GetCommandLineA();
  SplitFirstArgument(commandLine ? commandLine : "", out);
}

void Win32LauncherHost::GetUserCountryCode(std::span<char> out) {
  const size_t size = out.size() < HOST_COUNTRY_BUFFER ? out.size() : HOST_COUNTRY_BUFFER;
  GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_ICOUNTRY, out.data(), static_cast<int>(size));
}

bool Win32LauncherHost::EnsureSingleInstance(const char* name) {
  // The handle stays open until the process ends: that is the guard.
  const HANDLE semaphore = CreateSemaphoreA(nullptr, 0, 1, name);
  return !(semaphore != nullptr && GetLastError() == ERROR_ALREADY_EXISTS);
}

FolderTrust Win32LauncherHost::CheckFolderOwner(const char* folder) {
  char bare[HOST_MAX_PATH];
  size_t length = std::strlen(folder);
  if (length == 0 || length >= sizeof bare) return FolderTrust::UNTRUSTED;
  std::memcpy(bare, folder, length + 1);
  if (length > 3 && bare[length - 1] == '\\') bare[--length] = '\0';

  const DWORD attributes = GetFileAttributesA(bare);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? FolderTrust::ABSENT
                                                                          : FolderTrust::UNTRUSTED;
  }
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return FolderTrust::UNTRUSTED;

  // The owner of the folder itself, not of what a junction in its place
  // leads to.
  ScopedHandle handle(CreateFileA(
      bare, READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle.valid()) return FolderTrust::UNTRUSTED;
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(handle.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                      nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return FolderTrust::UNTRUSTED;
  }
  alignas(8) unsigned char userBuffer[256];
  PSID user = nullptr;
  const bool trusted =
      owner != nullptr &&
      ((CurrentUserSid(userBuffer, sizeof userBuffer, &user) && EqualSid(owner, user)) ||
       IsAdministratorsAndWeAreAdmin(owner));
  LocalFree(descriptor);
  return trusted ? FolderTrust::TRUSTED : FolderTrust::UNTRUSTED;
}

bool Win32LauncherHost::CreateWorkingFolder(const char* folder) {
  char path[HOST_MAX_PATH];
  const size_t length = std::strlen(folder);
  if (length == 0 || length >= sizeof path) return false;
  std::memcpy(path, folder, length + 1);
  // Each level after the drive ("C:\"), the last one included: the folder
  // path ends with its separator.
  for (size_t at = 3; at < length; ++at) {
    if (path[at] != '\\') continue;
    path[at] = '\0';
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      if (!NativeFileSystem().CreatePrivateFolder(path)) return false;
    } else if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return false;
    }
    path[at] = '\\';
  }
  return true;
}

bool Win32LauncherHost::CanOpenForReading(const char* path) {
  ScopedHandle file(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  return file.valid();
}

bool Win32LauncherHost::RunProgramAndWait(const char* file, const char* parameters,
                                          const char* folder) {
  SHELLEXECUTEINFOA info;
  std::memset(&info, 0, sizeof info);
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS;
  info.lpVerb = "Open";
  info.lpFile = file;
  info.lpParameters = parameters;
  info.lpDirectory = folder;
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExA(&info)) return false;
  // The process handle is left open until the launcher ends.
  if (info.hProcess != nullptr) WaitForSingleObject(info.hProcess, INFINITE);
  return true;
}

void Win32LauncherHost::ShowMessage(const char* title, const char* text, uint32_t flags) {
  HWND owner = GetForegroundWindow();
  DWORD ownerProcess = 0;
  if (owner != nullptr) GetWindowThreadProcessId(owner, &ownerProcess);
  if (ownerProcess != GetCurrentProcessId()) owner = nullptr;

  WindowList disabled{{}, 0, owner};
  EnumThreadWindows(GetCurrentThreadId(), CollectEnabledWindow,
                    reinterpret_cast<LPARAM>(&disabled));
  for (int i = 0; i < disabled.count; ++i) EnableWindow(disabled.windows[i], FALSE);
  MessageBoxA(owner, text, title, flags);
  for (int i = 0; i < disabled.count; ++i) EnableWindow(disabled.windows[i], TRUE);
}

namespace {
// At namespace scope, so no guard variable (and no threading support) is needed.
Win32LauncherHost nativeHost;
}  // namespace

LauncherHost& NativeLauncherHost() {
  return nativeHost;
}

}  // namespace quillmar
