// A recording LauncherHost for tests: every call is logged in order (calls),
// the answers are plain fields a test sets beforehand, and each window-system
// call can be made to fail. It keeps what a test wants to check - message
// boxes, program starts, semaphore names, fonts, window and control geometry -
// in typed records as well.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/launcher_host.h"

namespace quillmar {

class FakeLauncherHost : public LauncherHost {
 public:
  struct Message {
    std::string title, text;
    uint32_t flags;
  };
  struct Run {
    std::string file, parameters, folder;
  };
  struct Font {
    int32_t height, weight;
    std::string face;
  };
  struct Window {
    int32_t left, top, width, height;
    IconHandle classIcon;
  };
  struct Control {
    int32_t id;
    bool isIcon;
    int32_t left, top, width, height;
    std::string text;  // text controls
    IconHandle icon;   // icon controls
    HostFont font = nullptr;
  };

  // ---- Answers (set by the test) ----
  char separator = '\\';
  WorkingFolderLayout layout = WorkingFolderLayout::WINDOWS_TEMP;
  std::string tempFolder = "C:\\Users\\tester\\Temp\\";
  std::string windowsFolder = "C:\\WINDOWS\\";  // the working-folder base
  bool baseFails = false;
  std::string modulePath = "C:\\Programs\\Tolvaspin.exe";
  std::string commandLine = "\"C:\\Programs\\Tolvaspin.exe\"";
  bool countryFails = false;
  std::string countryCode = "1";
  bool otherInstanceRunning = false;
  std::set<std::string> readableFiles;
  std::map<std::string, FolderTrust> folderTrust;  // absent from the map: ABSENT
  bool runFails = false;
  bool createFolderFails = false;
  // Working folders that another user makes just before CreateWorkingFolder
  // would: it finds them there and leaves them theirs (UNTRUSTED).
  std::set<std::string> madeByOthersFirst;
  int32_t screenWidth = 1024, screenHeight = 768;
  int32_t dotsPerInch = 96;
  bool windowFails = false, fontFails = false, iconFails = false, controlsFail = false;

  // ---- Records ----
  std::vector<std::string> calls;  // "Name(arguments)" in call order
  std::vector<Message> messages;
  std::vector<Run> runs;
  std::vector<std::string> semaphores;
  std::vector<std::string> createdFolders;  // working folders made private
  std::vector<Font> fonts;
  std::vector<Window> windows;
  std::vector<Control> controls;                      // of the current (or last) window
  std::vector<std::pair<uint32_t, uint32_t>> timers;  // id, interval
  int ticksWaited = 0;
  uint32_t millisecondsPaused = 0;
  int windowsDestroyed = 0;

  char PathSeparator() const override { return separator; }
  bool GetTempFolder(std::span<char> out) override;
  IconHandle GetFolderIcon(const char* folder) override;
  WorkingFolderLayout GetWorkingFolderLayout() const override { return layout; }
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
  void Pause(uint32_t milliseconds) override;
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

  // Handles the fake gives out.
  static constexpr IconHandle OWN_ICON = 0x1001;
  static constexpr IconHandle FOLDER_ICON = 0x1002;

 private:
  bool Copy(const std::string& text, std::span<char> out);
  // Fonts and windows are numbered from 1 in creation order.
  int fontCount_ = 0;
  HostWindow window_ = nullptr;
};

}  // namespace quillmar
