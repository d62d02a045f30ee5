// The Win32 launcher host: every service with the "A" functions, as the
// launcher's contract in platform/launcher_host.h describes it. Split over
// launcher_host_win32.cc (process, files, guards, messages) and
// splash_win32.cc (window, controls, fonts, timer).
#pragma once

#include <windows.h>

#include "platform/launcher_host.h"
#include "platform/win32/private_folder_win32.h"

namespace quillmar {

class Win32LauncherHost final : public LauncherHost {
 public:
  char PathSeparator() const override { return '\\'; }
  bool GetTempFolder(std::span<char> out) override;
  IconHandle GetFolderIcon(const char* folder) override;
  WorkingFolderLayout GetWorkingFolderLayout() const override {
    return WorkingFolderLayout::WINDOWS_TEMP;
  }
  bool GetWorkingFolderBase(std::span<char> out) override;
  bool GetOwnModulePath(std::span<char> out) override;
  void GetFirstArgument(std::span<char> out) override;
  void GetUserCountryCode(std::span<char> out) override;
  bool EnsureSingleInstance(const char* name) override;
  FolderTrust CheckFolderOwner(const char* folder) override;
  bool CreateWorkingFolder(const char* folder) override;
  bool CanOpenForReading(const char* path) override;
  bool RunProgramAndWait(const char* file, const char* parameters, const char* folder) override;
  void ShowMessage(const char* title, const char* text, uint32_t flags) override;
  void Pause(uint32_t milliseconds) override { Sleep(milliseconds); }

  void GetScreenSize(int32_t* width, int32_t* height) override;
  int32_t GetDisplayDpiY() override;
  HostFont CreateSplashFont(int32_t height, int32_t weight, const char* face) override;
  IconHandle LoadOwnIcon() override;
  HostWindow OpenPopupWindow(int32_t left, int32_t top, int32_t width, int32_t height,
                             IconHandle classIcon) override;
  HostControl AddTextControl(HostWindow window, int32_t id, int32_t left, int32_t top,
                             int32_t width, int32_t height, const char* text) override;
  HostControl AddIconControl(HostWindow window, int32_t id, int32_t left, int32_t top,
                             int32_t width, int32_t height, IconHandle icon) override;
  void SetControlFont(HostControl control, HostFont font) override;
  void StartWindowTimer(HostWindow window, uint32_t id, uint32_t intervalMs) override;
  void WaitForWindowTimer(HostWindow window, uint32_t id) override;
  void DestroyPopupWindow(HostWindow window) override;
};

}  // namespace quillmar
