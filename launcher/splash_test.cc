// The please-wait window's texts, geometry and fonts, recorded by the fake
// host.
#include <gtest/gtest.h>

#include <string>

#include "launcher/launcher.h"
#include "platform/fake/fake_launcher_host.h"

namespace quillmar {
namespace {

using Control = FakeLauncherHost::Control;

// Keeps the fake host and the window state together, so a new Splash in a test or loop starts with
// empty records. Answers such as dotsPerInch or windowFails must be set on host before Open,
// because OpenSplashWindow asks for them during that call.
struct Splash {
  FakeLauncherHost host;
  SplashWindow splash;
  bool opened = false;
  void Open(bool german, bool large) {
    // Has to run before the open call: it sets the height that OpenSplashWindow centres with and
    // passes to the host.
    PrepareSplash(splash, german, "Tolvaspin.exe", large);
    opened = OpenSplashWindow(splash, host);
  }
};

TEST(Splash, SmallLayout) {
  Splash s;
  s.Open(false, false);
  ASSERT_TRUE(s.opened);
  ASSERT_EQ(s.host.windows.size(), 1u);
  const auto& w = s.host.windows[0];
  // The fake's default screen is 1024x768, so the left edge is 1024 / 2 - 300 / 2 = 362 and the
  // top is 768 / 2 - 100 / 2 = 334.
  EXPECT_EQ(w.left, 362);
  EXPECT_EQ(w.top, 334);
  EXPECT_EQ(w.width, 300);
  EXPECT_EQ(w.height, 100);
  EXPECT_EQ(w.classIcon, FakeLauncherHost::OWN_ICON);
  ASSERT_EQ(s.host.controls.size(), 3u);
  const char* texts[] = {">>> Please wait a moment <<<", "Tolvaspin.exe",
                         "     will be started....."};
  const int32_t tops[] = {20, 40, 60};
  for (int i = 0; i < 3; ++i) {
    const Control& c = s.host.controls[i];
    EXPECT_EQ(c.id, i + 1);
    EXPECT_FALSE(c.isIcon);
    EXPECT_EQ(c.left, 0);
    EXPECT_EQ(c.top, tops[i]);
    EXPECT_EQ(c.width, 300);
    EXPECT_EQ(c.height, 20);
    EXPECT_EQ(c.text, texts[i]);
  }
  // The host gets one timer; first is its id and second its interval.
  ASSERT_EQ(s.host.timers.size(), 1u);
  EXPECT_EQ(s.host.timers[0].first, 1u);
  EXPECT_EQ(s.host.timers[0].second, 100u);
}

TEST(Splash, TallLayoutInGerman) {
  Splash s;
  s.Open(true, true);
  ASSERT_TRUE(s.opened);
  const auto& w = s.host.windows.at(0);
  EXPECT_EQ(w.left, 362);
  // The extra height moves the top edge up: 768 / 2 - 150 / 2 = 309.
  EXPECT_EQ(w.top, 309);
  EXPECT_EQ(w.height, 150);
  ASSERT_EQ(s.host.controls.size(), 4u);
  EXPECT_EQ(s.host.controls[0].text, ">>> Bitte etwas Geduld <<<");
  EXPECT_EQ(s.host.controls[2].text, "     wird gestartet.....");
  EXPECT_EQ(s.host.controls[0].top, 20);
  // Texts 2 and 3 sit lower than in the small layout, which leaves pixels 50 to 81 free for the
  // icon.
  EXPECT_EQ(s.host.controls[1].top, 90);
  EXPECT_EQ(s.host.controls[2].top, 110);
  // The icon comes after text 3.
  const Control& icon = s.host.controls[3];
  EXPECT_TRUE(icon.isIcon);
  EXPECT_EQ(icon.id, 4);
  // Centred across the window: (300 - 32) / 2 = 134.
  EXPECT_EQ(icon.left, 134);
  EXPECT_EQ(icon.top, 50);
  EXPECT_EQ(icon.width, 32);
  EXPECT_EQ(icon.height, 32);
  EXPECT_EQ(icon.icon, FakeLauncherHost::OWN_ICON);
}

TEST(Splash, FontsFollowTheDisplayResolution) {
  // At 72 dots per inch a point is one pixel, so the last case shows the point sizes themselves,
  // 11 and 10. At 96 the title gives (11 * 96 + 36) / 72 = 15 after truncation, which is then
  // negated.
  const struct {
    int32_t dotsPerInch, title, text;
  } cases[] = {{96, -15, -13}, {120, -18, -17}, {144, -22, -20}, {72, -11, -10}};
  for (const auto& c : cases) {
    Splash s;
    s.host.dotsPerInch = c.dotsPerInch;
    s.Open(false, false);
    ASSERT_EQ(s.host.fonts.size(), 2u);
    EXPECT_EQ(s.host.fonts[0].height, c.title) << c.dotsPerInch;
    EXPECT_EQ(s.host.fonts[0].weight, 700);
    EXPECT_EQ(s.host.fonts[0].face, "Arial");
    EXPECT_EQ(s.host.fonts[1].height, c.text) << c.dotsPerInch;
    EXPECT_EQ(s.host.fonts[1].weight, 400);
    // Window and controls stay in pixels.
    EXPECT_EQ(s.host.windows.at(0).width, 300);
    EXPECT_EQ(s.host.controls.at(0).height, 20);
  }
  // Title font on text 1, text font on texts 2 and 3, set in that order.
  Splash s;
  s.Open(false, false);
  // The fake returns a new handle for each font it makes, so comparing handles shows which font a
  // control received.
  EXPECT_NE(s.host.controls[0].font, s.host.controls[1].font);
  EXPECT_EQ(s.host.controls[1].font, s.host.controls[2].font);
  EXPECT_NE(s.host.controls[0].font, nullptr);
}

TEST(Splash, CentringOnOtherScreens) {
  // Each half is truncated separately, which matters for odd sizes: 1023 / 2 - 300 / 2 = 511 - 150
  // = 361. On a 200-pixel-wide screen the window counts as 200 wide, giving 100 - 100 = 0 instead
  // of a negative edge.
  const struct {
    int32_t width, height;
    bool large;
    int32_t left, top;
  } cases[] = {
      {1920, 1080, false, 810, 490}, {1023, 767, false, 361, 333}, {1023, 767, true, 361, 308},
      {200, 120, true, 0, 0},  // a screen smaller than the window: top-left corner
      {299, 99, false, 0, 0},
  };
  for (const auto& c : cases) {
    Splash s;
    s.host.screenWidth = c.width;
    s.host.screenHeight = c.height;
    s.Open(false, c.large);
    EXPECT_EQ(s.host.windows.at(0).left, c.left) << c.width << "x" << c.height;
    EXPECT_EQ(s.host.windows.at(0).top, c.top) << c.width << "x" << c.height;
  }
}

TEST(Splash, MissingPartsAreLeftOut) {
  {
    Splash s;
    s.host.windowFails = true;
    s.Open(false, true);
    EXPECT_FALSE(s.opened);
    // OpenSplashWindow returns as soon as the window is refused, before it adds controls or starts
    // the timer.
    EXPECT_TRUE(s.host.controls.empty());
    EXPECT_TRUE(s.host.timers.empty());
  }
  {
    // Without fonts the texts keep the stock font.
    Splash s;
    s.host.fontFails = true;
    s.Open(false, false);
    EXPECT_TRUE(s.opened);
    for (const Control& c : s.host.controls) EXPECT_EQ(c.font, nullptr);
  }
  {
    // Without the icon the tall window has no icon control.
    Splash s;
    s.host.iconFails = true;
    s.Open(false, true);
    EXPECT_TRUE(s.opened);
    // Only the three texts remain; the timer is still started, so a later wait has something to
    // wait for.
    EXPECT_EQ(s.host.controls.size(), 3u);
    EXPECT_EQ(s.host.timers.size(), 1u);
  }
}

TEST(Splash, WaitAndClose) {
  Splash s;
  s.Open(false, false);
  WaitForFirstTick(s.splash, s.host);
  EXPECT_EQ(s.host.ticksWaited, 1);
  // Sets the stored window to null, which is why the repeated call returns before reaching the
  // host and the count stays at 1.
  CloseSplashWindow(s.splash, s.host);
  CloseSplashWindow(s.splash, s.host);  // a second close does nothing
  EXPECT_EQ(s.host.windowsDestroyed, 1);
}

}  // namespace
}  // namespace quillmar
