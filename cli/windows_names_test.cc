// The Windows name rules pack applies for the Windows launcher.
#include "cli/windows_names.h"

#include <gtest/gtest.h>

namespace quillmar::cli {
namespace {

TEST(WindowsNamesTest, RefusesWhatWindowsCannotCreate) {
  for (const char* refused :
       {"CON", "con", "Nul.txt", "aux.tar.gz", "PRN", "COM1", "lpt9.log", "CON .txt", "a<b", "a>b",
        "a:b", "a\"b", "a|b", "a?b", "a*b", "tab\there", "name.", "name "}) {
    EXPECT_TRUE(WindowsNameProblem(refused)) << refused;
  }
  for (const char* allowed :
       {"CONSOLE", "com10", "COM0", "nul-device.txt", "xCON", "a.b.c", ".hidden",
        "Gr\xFC\xDF"
        "e.txt"}) {
    EXPECT_FALSE(WindowsNameProblem(allowed)) << allowed;
  }
}

TEST(WindowsNamesTest, FindsComponentsAndNamesThatDifferOnlyInCase) {
  const std::vector<std::string> names = {
      "empty\\",       // 0: a folder entry
      "Readme.txt",    // 1
      "README.TXT",    // 2: clashes with 1
      "docs\\a.txt",   // 3
      "Docs\\b.txt",   // 4: its folder clashes with 3's
      "sub\\nul.dat",  // 5: a device name below a folder
      "x\\what?",      // 6
      "\xE4rger.txt",  // 7: a-umlaut
      "\xC4RGER.TXT",  // 8: A-umlaut, clashes with 7
      "empty",         // 9: a file where 0 is a folder
      "fine\\ok.txt",  // 10
  };
  std::vector<size_t> flagged;
  for (const WindowsNameClash& clash : FindWindowsNameClashes(names)) {
    flagged.push_back(clash.index);
    EXPECT_FALSE(clash.reason.empty());
  }
  EXPECT_EQ(flagged, (std::vector<size_t>{2, 4, 5, 6, 8, 9}));
}

TEST(WindowsNamesTest, ReasonsReadOnFromTheEntryName) {
  // pack prints "'NAME': REASON"; a part below a folder is named in the reason.
  const std::vector<std::string> names = {"CON.txt", "sub\\nul.dat", "a?b", "x\\what?", "name."};
  std::vector<std::string> reasons;
  for (const WindowsNameClash& clash : FindWindowsNameClashes(names)) {
    reasons.push_back(clash.reason);
  }
  EXPECT_EQ(reasons, (std::vector<std::string>{
                         "is a device name on Windows",
                         "'nul.dat' is a device name on Windows",
                         "holds '?', which Windows forbids in names",
                         "'what?' holds '?', which Windows forbids in names",
                         "ends with a dot or blank, which Windows drops",
                     }));
}

}  // namespace
}  // namespace quillmar::cli
