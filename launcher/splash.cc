// The please-wait window: a borderless 300-pixel-wide window in the middle of
// the screen, painted once before extraction and closed after it. Extraction
// serves no window messages, so the window keeps its first picture.
#include "launcher/launcher.h"

namespace quillmar {
namespace {

constexpr int32_t TEXT_LINE_HEIGHT = 20;
constexpr int32_t TEXT_TOPS_SMALL[3] = {20, 40, 60};
constexpr int32_t TEXT_TOPS_LARGE[3] = {20, 90, 110};
constexpr int32_t ICON_SIZE = 32;
constexpr int32_t ICON_TOP = 50;
constexpr int32_t ICON_CONTROL_ID = 4;
constexpr int32_t DEFAULT_DOTS_PER_INCH = 96;

int32_t Min(int32_t a, int32_t b) {
  return a < b ? a : b;
}

}  // namespace

int32_t FontHeightForPoints(int32_t points, int32_t dotsPerInch) {
  if (dotsPerInch <= 0) dotsPerInch = DEFAULT_DOTS_PER_INCH;
  // MulDiv rounds half away from zero; both factors are positive here. In
  // 32-bit arithmetic (a 64-bit division would link a runtime routine into
  // the 32-bit launcher), exact while points * dpi fits: at the window's 11
  // points, for every resolution below 390 million dots per inch.
  const uint32_t product = static_cast<uint32_t>(points) * static_cast<uint32_t>(dotsPerInch);
  return -static_cast<int32_t>((product + 36) / 72);
}

int32_t CentredEdge(int32_t screen, int32_t size) {
  return screen / 2 - Min(size, screen) / 2;
}

SplashRect SplashTextRect(int line, bool large) {
  const int32_t top = large ? TEXT_TOPS_LARGE[line] : TEXT_TOPS_SMALL[line];
  return {0, top, SPLASH_WIDTH, TEXT_LINE_HEIGHT};
}

SplashRect SplashIconRect() {
  return {(SPLASH_WIDTH - ICON_SIZE) / 2, ICON_TOP, ICON_SIZE, ICON_SIZE};
}

void PrepareSplash(SplashWindow& splash, bool useGerman, const char* programName,
                   bool largeSplash) {
  splash.lines[0] = useGerman ? ">>> Bitte etwas Geduld <<<" : ">>> Please wait a moment <<<";
  splash.lines[1] = programName;
  splash.lines[2] = useGerman ? "     wird gestartet....." : "     will be started.....";
  splash.large = largeSplash;
  splash.height = largeSplash ? SPLASH_HEIGHT_LARGE : SPLASH_HEIGHT_SMALL;
}

bool OpenSplashWindow(SplashWindow& splash, LauncherHost& host) {
  splash.icon = host.LoadOwnIcon();
  int32_t screenWidth = 0;
  int32_t screenHeight = 0;
  host.GetScreenSize(&screenWidth, &screenHeight);
  splash.window = host.OpenPopupWindow(CentredEdge(screenWidth, SPLASH_WIDTH),
                                       CentredEdge(screenHeight, splash.height), SPLASH_WIDTH,
                                       splash.height, splash.icon);
  if (splash.window == nullptr) return false;

  // The fonts are made here, not when the texts are chosen: reading the
  // display's resolution loads the display driver, which costs a third of a
  // process start, and a launch without the window needs neither.
  const int32_t dotsPerInch = host.GetDisplayDpiY();
  splash.titleFont = host.CreateSplashFont(FontHeightForPoints(TITLE_FONT_POINTS, dotsPerInch),
                                           TITLE_FONT_WEIGHT, SPLASH_FONT_FACE);
  splash.textFont = host.CreateSplashFont(FontHeightForPoints(TEXT_FONT_POINTS, dotsPerInch),
                                          TEXT_FONT_WEIGHT, SPLASH_FONT_FACE);

  HostControl texts[3] = {};
  for (int line = 0; line < 3; ++line) {
    const SplashRect r = SplashTextRect(line, splash.large);
    texts[line] = host.AddTextControl(splash.window, line + 1, r.left, r.top, r.width, r.height,
                                      splash.lines[line]);
  }
  if (splash.large && splash.icon != NO_ICON) {
    const SplashRect r = SplashIconRect();
    host.AddIconControl(splash.window, ICON_CONTROL_ID, r.left, r.top, r.width, r.height,
                        splash.icon);
  }
  // A control or font that could not be made is simply left out: the text
  // then keeps the stock GUI font.
  const HostFont fonts[3] = {splash.titleFont, splash.textFont, splash.textFont};
  for (int line = 0; line < 3; ++line) {
    if (texts[line] != nullptr && fonts[line] != nullptr)
      host.SetControlFont(texts[line], fonts[line]);
  }
  host.StartWindowTimer(splash.window, SPLASH_TIMER_ID, SPLASH_TIMER_INTERVAL);
  return true;
}

void WaitForFirstTick(SplashWindow& splash, LauncherHost& host) {
  if (splash.window != nullptr) host.WaitForWindowTimer(splash.window, SPLASH_TIMER_ID);
}

void CloseSplashWindow(SplashWindow& splash, LauncherHost& host) {
  if (splash.window == nullptr) return;
  host.DestroyPopupWindow(splash.window);
  splash.window = nullptr;
}

}  // namespace quillmar
