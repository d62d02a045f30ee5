// The paths a Windows launcher makes for each entry, at and just past each
// of the limits, in the working folder C:\Windows\Temp\Tool\ (21 characters).
#include "cli/windows_paths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmar::cli {
namespace {

using Part = LongWindowsPath::Part;

TEST(WindowsPaths, AssumedFolders) {
  const AssumedFolder working = AssumedWindowsFolder(WindowsPlace::WORKING_FOLDER, "Tool");
  EXPECT_EQ(working.shown, "C:\\Windows\\Temp\\Tool\\");
  EXPECT_EQ(working.length, working.shown.size());
  // C:\Users\ + 20 characters + \AppData\Local\Temp\ (49), then the folder.
  const AssumedFolder own = AssumedWindowsFolder(WindowsPlace::OWN_TEMP_WORKING_FOLDER, "Tool");
  EXPECT_EQ(own.shown, "C:\\Users\\<user>\\AppData\\Local\\Temp\\Tool\\");
  EXPECT_EQ(own.length, 49u + 5u);
  // The scratch folder's name at its longest (19 characters), then test\.
  const AssumedFolder scratch = AssumedWindowsFolder(WindowsPlace::SCRATCH_COPY, "Tool");
  EXPECT_EQ(scratch.length, 49u + 19u + 1u + 5u);
}

TEST(WindowsPaths, EachLimitAtAndPastItsEnd) {
  const size_t folder = AssumedWindowsFolder(WindowsPlace::WORKING_FOLDER, "Tool").length;
  ASSERT_EQ(folder, 21u);
  const struct {
    std::string name;
    size_t excess;  // 0: fits
    Part part;
  } cases[] = {
      // A file at the top: 21 + 238 + the terminating zero = 260.
      {std::string(238, 'f'), 0, Part::FILE},
      {std::string(239, 'f'), 1, Part::FILE},
      // A file in a folder is written through a temporary name of 18
      // characters beside it first: with a short name, that is the longer path.
      {std::string(219, 'd') + "\\x", 0, Part::FILE},
      {std::string(220, 'd') + "\\x", 1, Part::TEMPORARY_FILE},
      // A long name in a short folder: its own path is the longer one.
      {"d\\" + std::string(236, 'f'), 0, Part::FILE},
      {"d\\" + std::string(237, 'f'), 1, Part::FILE},
      // An empty folder: 21 + 226 + the terminating zero = 248.
      {std::string(226, 'e') + "\\", 0, Part::FOLDER},
      {std::string(227, 'e') + "\\", 1, Part::FOLDER},
      {"a\\" + std::string(229, 'e') + "\\", 5, Part::FOLDER},
      // Short names fit whatever their depth.
      {"a\\b\\c\\d\\e\\f\\g.txt", 0, Part::FILE},
  };
  std::vector<std::string> names;
  for (const auto& c : cases) names.push_back(c.name);
  const std::vector<LongWindowsPath> found = FindLongWindowsPaths(names, folder);
  size_t next = 0;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    if (c.excess == 0) {
      EXPECT_TRUE(next == found.size() || found[next].index != i) << "fits: case " << i;
      continue;
    }
    ASSERT_LT(next, found.size()) << "case " << i;
    EXPECT_EQ(found[next].index, i);
    EXPECT_EQ(found[next].Excess(), c.excess) << "case " << i;
    EXPECT_EQ(found[next].part, c.part) << "case " << i;
    ++next;
  }
  EXPECT_EQ(next, found.size());
}

TEST(WindowsPaths, MessagesNameThePlaceThePathAndTheExcess) {
  const AssumedFolder folder = AssumedWindowsFolder(WindowsPlace::WORKING_FOLDER, "Tool");
  const std::vector<std::string> names = {std::string(250, 'f'),
                                          "sub\\" + std::string(230, 'e') + "\\"};
  const std::vector<LongWindowsPath> found = FindLongWindowsPaths(names, folder.length);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(DescribeLongWindowsPath(found[0], folder),
            "12 characters too long for Windows in C:\\Windows\\Temp\\Tool\\: its path there "
            "would have 272 characters with the terminating zero, of the 260 that Windows "
            "allows (MAX_PATH)");
  const std::string folderText = DescribeLongWindowsPath(found[1], folder);
  EXPECT_NE(folderText.find("its folder 'sub/" + std::string(230, 'e') + "' would have 256"),
            std::string::npos)
      << folderText;
  EXPECT_NE(folderText.find("of the 248"), std::string::npos);
}

}  // namespace
}  // namespace quillmar::cli
