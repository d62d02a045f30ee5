// Win32 window services for the please-wait window: its class and popup
// window, the static text and icon controls, fonts, the timer and the short
// message loop that lets the window paint once.
#include <windows.h>

#include "platform/win32/launcher_host_win32.h"

namespace quillmar {
namespace {

constexpr const char* SPLASH_CLASS_NAME = "QuillmarSplash";

// A close request (Alt+F4) must not destroy the window while we extract.
LRESULT CALLBACK SplashProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CLOSE) return 0;
  return DefWindowProcA(window, message, wParam, lParam);
}

HWND AsWindow(void* handle) {
  return static_cast<HWND>(handle);
}

}  // namespace

void Win32LauncherHost::GetScreenSize(int32_t* width, int32_t* height) {
  *width = GetSystemMetrics(SM_CXSCREEN);
  *height = GetSystemMetrics(SM_CYSCREEN);
}

int32_t Win32LauncherHost::GetDisplayDpiY() {
  HDC display = CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
  if (display == nullptr) return 96;
  const int dotsPerInch = GetDeviceCaps(display, LOGPIXELSY);
  DeleteDC(display);
  return dotsPerInch > 0 ? dotsPerInch : 96;
}

HostFont Win32LauncherHost::CreateSplashFont(int32_t height, int32_t weight, const char* face) {
  return CreateFontA(height, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, PROOF_QUALITY,
                     DEFAULT_PITCH | FF_DONTCARE, face);
}

IconHandle Win32LauncherHost::LoadOwnIcon() {
  return reinterpret_cast<IconHandle>(LoadIconA(GetModuleHandleA(nullptr), "#1"));
}

HostWindow Win32LauncherHost::OpenPopupWindow(int32_t left, int32_t top, int32_t width,
                                              int32_t height, IconHandle classIcon) {
  const HINSTANCE instance = GetModuleHandleA(nullptr);
  WNDCLASSA windowClass = {};
  windowClass.style = CS_DBLCLKS;
  windowClass.lpfnWndProc = SplashProcedure;
  windowClass.hInstance = instance;
  windowClass.hIcon = reinterpret_cast<HICON>(classIcon);
  windowClass.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  windowClass.lpszClassName = SPLASH_CLASS_NAME;
  if (RegisterClassA(&windowClass) == 0) return nullptr;
  HWND window = CreateWindowExA(0, SPLASH_CLASS_NAME, "", WS_POPUP | WS_VISIBLE, left, top, width,
                                height, nullptr, nullptr, instance, nullptr);
  if (window == nullptr) UnregisterClassA(SPLASH_CLASS_NAME, instance);
  return window;
}

HostControl Win32LauncherHost::AddTextControl(HostWindow window, int32_t id, int32_t left,
                                              int32_t top, int32_t width, int32_t height,
                                              const char* text) {
  HWND control = CreateWindowExA(0, "STATIC", text, WS_CHILD | WS_VISIBLE | WS_GROUP | SS_CENTER,
                                 left, top, width, height, AsWindow(window),
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                 GetModuleHandleA(nullptr), nullptr);
  if (control != nullptr) {
    SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)),
                 TRUE);
  }
  return control;
}

HostControl Win32LauncherHost::AddIconControl(HostWindow window, int32_t id, int32_t left,
                                              int32_t top, int32_t width, int32_t height,
                                              IconHandle icon) {
  // SS_ICON sizes the control to the icon and draws it at the top-left.
  HWND control = CreateWindowExA(0, "STATIC", nullptr, WS_CHILD | WS_VISIBLE | SS_NOTIFY | SS_ICON,
                                 left, top, width, height, AsWindow(window),
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                 GetModuleHandleA(nullptr), nullptr);
  if (control != nullptr) SendMessageA(control, STM_SETICON, static_cast<WPARAM>(icon), 0);
  return control;
}

void Win32LauncherHost::SetControlFont(HostControl control, HostFont font) {
  SendMessageA(AsWindow(control), WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
}

void Win32LauncherHost::StartWindowTimer(HostWindow window, uint32_t id, uint32_t intervalMs) {
  SetTimer(AsWindow(window), id, intervalMs, nullptr);
}

void Win32LauncherHost::WaitForWindowTimer(HostWindow window, uint32_t id) {
  MSG message;
  // Paint messages come before timer messages, so by the first tick the
  // window and its controls have been drawn. GetMessageA ends the loop too
  // on WM_QUIT (0) or an error (-1), so it cannot spin forever.
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
    if (message.message == WM_TIMER && message.wParam == id) break;
  }
  KillTimer(AsWindow(window), id);
}

void Win32LauncherHost::DestroyPopupWindow(HostWindow window) {
  DestroyWindow(AsWindow(window));
  UnregisterClassA(SPLASH_CLASS_NAME, GetModuleHandleA(nullptr));
}

}  // namespace quillmar
