// The settings record, the language choice and the texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "launcher/launcher.h"
#include "platform/fake/fake_launcher_host.h"

namespace quillmar {
namespace {

// A 50-character name field padded with blanks, then the flag letters.
std::string Record(const std::string& name, const std::string& flags) {
  // The name must not exceed NAME_FIELD_LENGTH: the subtraction is unsigned, so a 51-character
  // name would wrap to a huge count and make the string constructor throw. The padding puts the
  // first flag at index 50.
  return name + std::string(NAME_FIELD_LENGTH - name.size(), ' ') + flags;
}

LaunchSettings Read(const std::string& record) {
  // The extra 1 counts the zero that c_str() guarantees, so the capacity covers the string with
  // its terminator and no byte beyond.
  return ReadLaunchSettings(record.c_str(), record.size() + 1);
}

TEST(LaunchSettings, BuiltInRecordIsTheDefault) {
  // The name's 13 characters and 37 blanks fill the 50-character field, and the three flag letters
  // bring the text to 53.
  EXPECT_EQ(std::string(const_cast<const char*>(quillmar_launch_settings)),
            "Tolvaspin.exe" + std::string(37, ' ') + "nnn");
  const LaunchSettings settings = ReadLaunchSettings();
  EXPECT_STREQ(settings.programName, "Tolvaspin.exe");
  EXPECT_FALSE(settings.showSplash);
  EXPECT_FALSE(settings.largeSplash);
  EXPECT_FALSE(settings.deleteAfterRun);
}

struct RecordCase {
  const char* what;
  // A std::string keeps its full size when a zero byte sits inside it, so the capacity passed on
  // still spans the whole record and the reader must stop at the zero by itself.
  std::string record;
  std::string programName;
  bool showSplash, largeSplash, deleteAfterRun;
};

TEST(LaunchSettings, RecordRules) {
  const std::string fifty(50, 'a');
  std::string zeroInName = Record("Prog.exe", "jjj");
  // Index 4 is the dot of "Prog.exe". The copy loop ends there with length 4, so the three "j" at
  // indexes 50 to 52 are not reached and each flag stays false.
  zeroInName[4] = '\0';
  const RecordCase cases[] = {
      {"fifty characters", fifty + "nnn", fifty, false, false, false},
      {"leading blanks stay", Record("  Tolvaspin.exe", "nnn"), "  Tolvaspin.exe", false, false,
       false},
      {"only trailing blanks go, a tab stays", Record("a b\t", "nnn"), "a b\t", false, false,
       false},
      {"J N j", Record("A.exe", "JNj"), "A.exe", true, false, true},
      {"y y y mean no", Record("A.exe", "yyy"), "A.exe", false, false, false},
      {"n J n", Record("A.exe", "nJn"), "A.exe", false, true, false},
      {"zero byte inside the name", zeroInName, "Prog", false, false, false},
      {"51 characters", Record("A.exe", "j"), "A.exe", true, false, false},
      {"52 characters", Record("A.exe", "jj"), "A.exe", true, true, false},
      {"all blank", std::string(53, ' '), "", false, false, false},
      {"short string", "Tool.exe", "Tool.exe", false, false, false},
  };
  for (const RecordCase& c : cases) {
    const LaunchSettings s = ReadLaunchSettings(c.record.c_str(), c.record.size() + 1);
    EXPECT_EQ(std::string(s.programName), c.programName) << c.what;
    EXPECT_EQ(s.showSplash, c.showSplash) << c.what;
    EXPECT_EQ(s.largeSplash, c.largeSplash) << c.what;
    EXPECT_EQ(s.deleteAfterRun, c.deleteAfterRun) << c.what;
  }
}

TEST(LaunchSettings, CharactersPastTheRecordAreIgnored) {
  // Only 53 characters are read even when no zero byte follows them.
  const std::string record = Record("A.exe", "njn") + "jjjjjj";
  // The record has 50 + 3 + 6 = 59 characters and the capacity is 60, which the reader cuts to 53.
  // The flags come from "njn", not from the run of "j" behind it.
  const LaunchSettings s = Read(record);
  EXPECT_STREQ(s.programName, "A.exe");
  EXPECT_FALSE(s.showSplash);
  EXPECT_TRUE(s.largeSplash);
  EXPECT_FALSE(s.deleteAfterRun);
}

TEST(LaunchSettings, FlagLowerCasingFollowsTheAnsiRule) {
  EXPECT_EQ(LowerAnsi('J'), 'j');
  EXPECT_EQ(LowerAnsi('\xC4'), '\xE4');  // A umlaut
  EXPECT_EQ(LowerAnsi('\xD7'), '\xF7');  // the rule includes 0xD7
  // 0xDF lies just past the upper-case range, which ends at 0xDE.
  EXPECT_EQ(LowerAnsi('\xDF'), '\xDF');
  EXPECT_EQ(LowerAnsi('/'), '/');
  EXPECT_EQ(UpperAnsi('k'), 'K');
  // 0xFF - 0x20 = 0xDF, which LowerAnsi leaves alone, so the two functions are not inverses for
  // this byte.
  EXPECT_EQ(UpperAnsi('\xFF'), '\xDF');
  EXPECT_EQ(UpperAnsi('\xDF'), '\xDF');
}

// The whole code must match: "4" and "490" guard against prefix matching, "049" against comparing
// as numbers.
TEST(ChooseLanguage, CountryCodeTable) {
  const struct {
    const char* code;
    bool german;
  } cases[] = {{"49", true},  {"41", true},   {"43", true},  {"352", true},
               {"31", false}, {"423", false}, {"1", false},  {"049", false},
               {"", false},   {"4", false},   {"490", false}};
  for (const auto& c : cases) {
    FakeLauncherHost host;
    host.countryCode = c.code;
    EXPECT_EQ(ChooseLanguage(host), c.german) << '"' << c.code << '"';
  }
}

// ChooseLanguage fills its buffer with blanks before the query, so a buffer left untouched matches
// none of the German codes.
TEST(ChooseLanguage, FailedQueryMeansEnglish) {
  FakeLauncherHost host;
  host.countryFails = true;
  EXPECT_FALSE(ChooseLanguage(host));
}

TEST(MessageText, AnsiTextsInBothLanguages) {
  EXPECT_STREQ(MessageText(LauncherMessage::DEVELOPMENT_BUILD, true),
               "Das Programm ist in der IDE nicht lauff\xE4hig!");
  // The literal is split after \xF6 because the following "f" is a hex digit and would be read as
  // part of the escape.
  EXPECT_STREQ(MessageText(LauncherMessage::ARCHIVE_UNREADABLE, true),
               "Das Archiv kann nicht ge\xF6"
               "ffnet werden!");
  EXPECT_STREQ(MessageText(LauncherMessage::START_FAILED, true),
               "Das Programm kann nicht gestartet werden!");
  EXPECT_STREQ(MessageText(LauncherMessage::DEVELOPMENT_BUILD, false),
               "The program does not run under IDE!");
  EXPECT_STREQ(MessageText(LauncherMessage::ARCHIVE_UNREADABLE, false),
               "The archive cannot be opened!");
  EXPECT_STREQ(MessageText(LauncherMessage::START_FAILED, false),
               "The program cannot become started!");
  // 38 holds only when the umlaut is a single byte; in UTF-8 the text would take 39.
  EXPECT_EQ(std::strlen(MessageText(LauncherMessage::ARCHIVE_UNREADABLE, true)), 38u);
}

}  // namespace
}  // namespace quillmar
