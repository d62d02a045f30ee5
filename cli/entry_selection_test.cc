// Choosing entries by name, glob and index, on a small list of names.
#include "cli/entry_selection.h"

#include <gtest/gtest.h>

namespace quillmar::cli {
namespace {

const std::vector<std::string> NAMES = {
    "empty/",          // 0: an empty folder's entry
    "readme.txt",      // 1
    "bin/tool.dll",    // 2
    "bin/TOOL.DLL",    // 3
    "data/a.txt",      // 4
    "data/sub/b.txt",  // 5
    "data2/c.txt",     // 6
    "7",               // 7: a file named like an index
    "[x].txt",         // 8
};

std::vector<int32_t> Chosen(std::vector<std::string> selectors) {
  const EntrySelection selection = SelectEntries(NAMES, selectors);
  EXPECT_TRUE(selection.unmatched.empty()) << selection.unmatched.front();
  return selection.indices;
}

TEST(SelectEntries, ByNameGlobFolderAndIndex) {
  struct Case {
    std::vector<std::string> selectors;
    std::vector<int32_t> indices;
  };
  const Case cases[] = {
      {{"readme.txt"}, {1}},
      {{"*.dll"}, {2}},  // '*' crosses '/'; case counts
      {{"*.[dD][lL][lL]"}, {2, 3}},
      {{"data"}, {4, 5}},  // a folder takes its tree, not data2
      {{"data/"}, {4, 5}},
      {{"data/*"}, {4, 5}},
      {{"data\\sub\\b.txt"}, {5}},  // the archive's own separator
      {{"./data/a.txt"}, {4}},
      {{"empty"}, {0}},
      {{"d?ta2/c.txt", "readme.txt", "*.txt"}, {1, 4, 5, 6, 8}},  // each once, archive order
      {{"2"}, {2}},                                               // no such name: the index
      {{"7"}, {7}},                                               // the name wins over the index
      {{"[[]x].txt"}, {8}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Chosen(c.selectors), c.indices) << c.selectors.front();
  }
}

TEST(SelectEntries, NamesWhatChoseNothing) {
  const std::vector<std::string> selectors = {"readme.txt", "missing.txt", "dat", "9", "", "-1"};
  const EntrySelection selection = SelectEntries(NAMES, selectors);
  EXPECT_EQ(selection.indices, std::vector<int32_t>{1});
  EXPECT_EQ(selection.unmatched, (std::vector<std::string>{"missing.txt", "dat", "9", "", "-1"}));
}

TEST(Excludes, LastPartAnywhereWholeNameFromTheTopFoldersOnly) {
  const std::vector<std::string> patterns = {".git/", "*.pdb", "build/*.o"};
  struct Case {
    const char* name;
    bool excluded;
  };
  const Case cases[] = {
      {".git/", true},          {"sub/.git/", true},        // a folder at any depth
      {".git", false},                                      // a file of that name stays
      {"app.pdb", true},        {"deep/er/app.pdb", true},  // the last part anywhere
      {"app.pdb.txt", false},   {"pdb/", false},
      {"build/x.o", true},      {"build/sub/x.o", true},  // '*' crosses '/'
      {"src/build/x.o", false},                           // anchored at the top
      {"readme.txt", false},
  };
  for (const Case& c : cases) EXPECT_EQ(Excludes(patterns, c.name), c.excluded) << c.name;
  EXPECT_FALSE(Excludes({}, "anything"));
}

}  // namespace
}  // namespace quillmar::cli
