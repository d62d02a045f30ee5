// The recording launcher host for tests: it records every message box, start,
// splash call and guard, and answers as the test tells it.
#include "platform/fake/fake_launcher_host.h"

#include <cstring>

namespace quillmar {
namespace {

// Plays the launcher's host from plain fields and containers, with no real window, file or program
// behind it. Most calls first append a line to the shared call log and only then choose their
// answer, so a call told to fail is logged too; the screen size and dpi queries leave no line. The
// handles given out are made-up numbers: a window's carries its creation number and a control's
// its index in the list of the current window, which opening a new window empties.
HostWindow WindowHandleFor(size_t count) {
  return reinterpret_cast<HostWindow>(0x2000 + count);
}
// SetControlFont subtracts the same 0x3000 to get the index back, so the two must change together:
// the third control is 0x3002 and maps to index 2.
HostControl ControlHandleFor(size_t index) {
  return reinterpret_cast<HostControl>(0x3000 + index);
}
HostFont FontHandleFor(int index) {
  return reinterpret_cast<HostFont>(0x4000 + index);
}

}  // namespace

// Gives the whole text with its terminator or none of it. "abc" needs 4 chars; with room for 3 the
// caller gets an empty string and false, never a cut path.
bool FakeLauncherHost::Copy(const std::string& text, std::span<char> out) {
  if (out.empty()) return false;
  if (text.size() + 1 > out.size()) {
    out[0] = '\0';
    return false;
  }
  std::memcpy(out.data(), text.c_str(), text.size() + 1);
  return true;
}

bool FakeLauncherHost::GetTempFolder(std::span<char> out) {
  calls.push_back("GetTempFolder");
  return Copy(tempFolder, out);
}

IconHandle FakeLauncherHost::GetFolderIcon(const char* folder) {
  calls.push_back(std::string("GetFolderIcon(") + folder + ")");
  return FOLDER_ICON;
}

bool FakeLauncherHost::GetWorkingFolderBase(std::span<char> out) {
  calls.push_back("GetWorkingFolderBase");
  if (baseFails) {
    if (!out.empty()) out[0] = '\0';
    return false;
  }
  return Copy(windowsFolder, out);
}

bool FakeLauncherHost::GetOwnModulePath(std::span<char> out) {
  calls.push_back("GetOwnModulePath");
  return Copy(modulePath, out);
}

void FakeLauncherHost::GetFirstArgument(std::span<char> out) {
  calls.push_back("GetFirstArgument");
  SplitFirstArgument(commandLine, out);
}

void FakeLauncherHost::GetUserCountryCode(std::span<char> out) {
  calls.push_back("GetUserCountryCode");
  // A failing country query leaves |out| untouched, unlike GetWorkingFolderBase, which empties it:
  // the caller then reads whatever it put there beforehand.
  if (!countryFails) Copy(countryCode, out);
}

bool FakeLauncherHost::EnsureSingleInstance(const char* name) {
  calls.push_back(std::string("EnsureSingleInstance(") + name + ")");
  semaphores.push_back(name);
  return !otherInstanceRunning;
}

FolderTrust FakeLauncherHost::CheckFolderOwner(const char* folder) {
  calls.push_back(std::string("CheckFolderOwner(") + folder + ")");
  // The match is by exact spelling: the same folder with and without a final separator makes two
  // different keys.
  const auto found = folderTrust.find(folder);
  return found == folderTrust.end() ? FolderTrust::ABSENT : found->second;
}

bool FakeLauncherHost::CreateWorkingFolder(const char* folder) {
  calls.push_back(std::string("CreateWorkingFolder(") + folder + ")");
  if (createFolderFails) return false;
  // The call still succeeds when another user was first. The caller learns of it only from a later
  // CheckFolderOwner of the same path, and the folder stays out of createdFolders.
  if (madeByOthersFirst.count(folder) != 0) {
    folderTrust[folder] = FolderTrust::UNTRUSTED;
    return true;
  }
  // folderTrust is not changed here, so a test whose code checks the owner after creating the
  // folder has to set that entry itself.
  createdFolders.push_back(folder);
  return true;
}

bool FakeLauncherHost::CanOpenForReading(const char* path) {
  calls.push_back(std::string("CanOpenForReading(") + path + ")");
  return readableFiles.count(path) != 0;
}

bool FakeLauncherHost::RunProgramAndWait(const char* file, const char* parameters,
                                         const char* folder) {
  calls.push_back(std::string("RunProgramAndWait(") + file + "," + parameters + "," + folder + ")");
  runs.push_back({file, parameters, folder});
  return !runFails;
}

void FakeLauncherHost::Pause(uint32_t milliseconds) {
  calls.push_back("Pause(" + std::to_string(milliseconds) + ")");
  // No time really passes; the waits are only added up, so pauses of 50 and 100 leave 150.
  millisecondsPaused += milliseconds;
}

void FakeLauncherHost::ShowMessage(const char* title, const char* text, uint32_t flags) {
  calls.push_back(std::string("ShowMessage(") + text + ")");
  messages.push_back({title, text, flags});
}

void FakeLauncherHost::GetScreenSize(int32_t* width, int32_t* height) {
  *width = screenWidth;
  *height = screenHeight;
}

int32_t FakeLauncherHost::GetDisplayDpiY() {
  return dotsPerInch;
}

HostFont FakeLauncherHost::CreateSplashFont(int32_t height, int32_t weight, const char* face) {
  calls.push_back("CreateSplashFont");
  fonts.push_back({height, weight, face});
  // The counter moves only when a font is really given out: after any number of failures the first
  // good font is still 0x4001. The request itself is recorded in both cases.
  return fontFails ? nullptr : FontHandleFor(++fontCount_);
}

IconHandle FakeLauncherHost::LoadOwnIcon() {
  calls.push_back("LoadOwnIcon");
  return iconFails ? NO_ICON : OWN_ICON;
}

HostWindow FakeLauncherHost::OpenPopupWindow(int32_t left, int32_t top, int32_t width,
                                             int32_t height, IconHandle classIcon) {
  calls.push_back("OpenPopupWindow");
  // A failed open leaves the window records, the controls and the current window as they were.
  if (windowFails) return nullptr;
  windows.push_back({left, top, width, height, classIcon});
  // Control handles start again at 0x3000 for the new window, so one kept from an earlier window
  // would now name a control of this one.
  controls.clear();
  window_ = WindowHandleFor(windows.size());
  return window_;
}

HostControl FakeLauncherHost::AddTextControl(HostWindow window, int32_t id, int32_t left,
                                             int32_t top, int32_t width, int32_t height,
                                             const char* text) {
  calls.push_back("AddTextControl(" + std::to_string(id) + ")");
  // Controls go only into the current window; the handle of an earlier or destroyed one gets
  // nullptr, and no control is recorded.
  if (controlsFail || window != window_) return nullptr;
  controls.push_back({id, false, left, top, width, height, text, NO_ICON});
  return ControlHandleFor(controls.size() - 1);
}

HostControl FakeLauncherHost::AddIconControl(HostWindow window, int32_t id, int32_t left,
                                             int32_t top, int32_t width, int32_t height,
                                             IconHandle icon) {
  calls.push_back("AddIconControl(" + std::to_string(id) + ")");
  if (controlsFail || window != window_) return nullptr;
  controls.push_back({id, true, left, top, width, height, "", icon});
  return ControlHandleFor(controls.size() - 1);
}

void FakeLauncherHost::SetControlFont(HostControl control, HostFont font) {
  // A handle that was not given out here, nullptr included, yields an index beyond the list, and
  // at() throws instead of changing some other control.
  const auto index = reinterpret_cast<uintptr_t>(control) - 0x3000;
  calls.push_back("SetControlFont(" + std::to_string(controls.at(index).id) + ")");
  controls.at(index).font = font;
}

void FakeLauncherHost::StartWindowTimer(HostWindow, uint32_t id, uint32_t intervalMs) {
  calls.push_back("StartWindowTimer");
  timers.emplace_back(id, intervalMs);
}

void FakeLauncherHost::WaitForWindowTimer(HostWindow, uint32_t) {
  // Returns at once; a test reads from ticksWaited how often the splash waited.
  calls.push_back("WaitForWindowTimer");
  ++ticksWaited;
}

void FakeLauncherHost::DestroyPopupWindow(HostWindow window) {
  calls.push_back("DestroyPopupWindow");
  // Destroying an older window does not touch the current one. The controls stay listed, so a test
  // can still check them afterwards.
  if (window == window_) window_ = nullptr;
  ++windowsDestroyed;
}

}  // namespace quillmar
