// Folder scans: names, empty folders, the thumbnail cache, links and special
// files, and reproducible archives.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "archive/archive.h"
#include "archive/testing/archive_test_support.h"

namespace quillmar {
namespace {

using testing::ArchiveTest;
using testing::Native;

class ScanTest : public ArchiveTest {
 protected:
  static std::vector<std::pair<ScanWarning, std::string>>& Warnings() {
    static std::vector<std::pair<ScanWarning, std::string>> warnings;
    return warnings;
  }
  void SetUp() override {
    ArchiveTest::SetUp();
    fake.AddFolder("/out");
    Warnings().clear();
    Configure(WarningOptions());
  }
  // Options on the fake whose scan warnings go to Warnings().
  ArchiveOptions WarningOptions() {
    ArchiveOptions options = FakeOptions();
    options.onScanWarning = [](void*, ScanWarning warning, const char* path) {
      Warnings().emplace_back(warning, path);
    };
    return options;
  }
};

TEST_F(ScanTest, NamesAreRelativeToTheFolderOrBeginWithItsName) {
  fake.AddFile("/w/top/sub/x.txt", "x");
  fake.AddFolder("/w/top/e");
  CreateArchive("/out/a.qar", 0, nullptr);
  ASSERT_EQ(AddArchiveFolder(Native("/w/top").c_str(), 4, 0), 1);
  EXPECT_EQ(Names(), (std::vector<std::string>{"e\\", "sub\\x.txt"}));
  EXPECT_EQ(Entries()[1].sourcePath.view(), Native("/w/top/sub/x.txt"));

  CreateArchive("/out/a.qar", 0, nullptr);
  ASSERT_EQ(AddArchiveFolder("/w/top/", 4, 1), 1);
  EXPECT_EQ(Names(), (std::vector<std::string>{"top\\e\\", "top\\sub\\x.txt"}));
}

TEST_F(ScanTest, TheBaseIsCutOffTheFrontOnlyOnce) {
  // With every occurrence removed, d/x/d/f under the base d/ became x\f.
  fake.AddFile("d/x/d/f", "f");
  CreateArchive("/out/a.qar", 0, nullptr);
  ASSERT_EQ(AddArchiveFolder("d", 4, 0), 1);
  // The base "d/" is two bytes; cutting them leaves "x/d/f", whose inner d/ must survive.
  EXPECT_EQ(Names(), std::vector<std::string>{"x\\d\\f"});
}

TEST_F(ScanTest, AFilterLeavesOutItemsAndWholeFolders) {
  static std::vector<std::string> asked;
  asked.clear();
  fake.AddFile("/w/top/keep.txt", "k");
  fake.AddFile("/w/top/drop.pdb", "p");
  fake.AddFile("/w/top/.git/objects/x", "x");
  fake.AddFile("/w/top/only/y.pdb", "y");
  ArchiveOptions options = WarningOptions();
  options.excludes = [](void*, const char* name) {
    asked.emplace_back(name);
    const std::string_view n(name);
    return n == ".git\\" || (n.size() > 4 && n.substr(n.size() - 4) == ".pdb");
  };
  Configure(options);
  CreateArchive("/out/a.qar", 0, nullptr);
  ASSERT_EQ(AddArchiveFolder("/w/top", 4, 0), 1);
  // A folder left with nothing is kept as an empty folder, as when its only
  // file is a thumbnail cache.
  EXPECT_EQ(Names(), (std::vector<std::string>{"only\\", "keep.txt"}));
  for (const std::string& name : asked) {
    EXPECT_EQ(name.find(".git\\objects"), std::string::npos) << "descended into " << name;
  }
  EXPECT_NE(std::find(asked.begin(), asked.end(), "only\\y.pdb"), asked.end());
  EXPECT_TRUE(Warnings().empty());
}

TEST_F(ScanTest, ThumbnailCacheAloneMakesAnEmptyFolder) {
  fake.AddFile("/w/top/pics/Thumbs.db", "cache");
  fake.AddFile("/w/top/lower/thumbs.db", "kept");
  CreateArchive("/out/a.qar", 0, nullptr);
  ASSERT_EQ(AddArchiveFolder("/w/top", 4, 0), 1);
  EXPECT_EQ(Names(), (std::vector<std::string>{"pics\\", "lower\\thumbs.db"}));
}

TEST_F(ScanTest, NotAFolderChangesNothing) {
  fake.AddFile("/w/file", "f");
  CreateArchive("/out/a.qar", 0, nullptr);
  EXPECT_EQ(AddArchiveFolder("/w/missing", 4, 0), 0);
  EXPECT_EQ(AddArchiveFolder("/w/file", 4, 1), 0);
  EXPECT_EQ(State().modified, 0);
  EXPECT_TRUE(Entries().empty());
}

TEST_F(ScanTest, EmptyFolderIsRecordedOnlyWithItsName) {
  fake.AddFolder("/w/lonely");
  CreateArchive("/out/a.qar", 0, nullptr);
  ASSERT_EQ(AddArchiveFolder("/w/lonely", 4, 0), 1);
  EXPECT_TRUE(Entries().empty());  // it has no name of its own
  ASSERT_EQ(AddArchiveFolder("/w/lonely", 4, 1), 1);
  EXPECT_EQ(Names(), std::vector<std::string>{"lonely\\"});
}

TEST_F(ScanTest, LinksAndSpecialFiles) {
  fake.AddFile("/w/real/data.txt", "data");
  fake.AddFile("/w/top/plain.txt", "plain");
  fake.AddLink("/w/top/file-link", "/w/real/data.txt");
  fake.AddLink("/w/top/folder-link", "/w/real");
  fake.AddLink("/w/top/dangling", "/w/nothing");
  fake.AddSpecial("/w/top/pipe");
  CreateArchive("/out/a.qar", 0, nullptr);
  ASSERT_EQ(AddArchiveFolder(Native("/w/top").c_str(), 4, 0), 1);
  EXPECT_EQ(Names(), (std::vector<std::string>{"file-link", "plain.txt"}));
  EXPECT_EQ(Warnings(), (std::vector<std::pair<ScanWarning, std::string>>{
                            {ScanWarning::FOLDER_LINK, Native("/w/top/dangling")},
                            {ScanWarning::FOLDER_LINK, Native("/w/top/folder-link")},
                            {ScanWarning::SPECIAL_FILE, Native("/w/top/pipe")}}));
  ASSERT_EQ(CloseArchive(nullptr), 1);
  ASSERT_EQ(OpenArchive("/out/a.qar", 0, nullptr), 1);
  ExtractArchive("/x");
  EXPECT_EQ(fake.Contents("/x/file-link"), "data");  // stored as the file's contents
}

#ifndef _WIN32
TEST_F(ScanTest, PosixNamesConvertToWindows1252OrAreRefusedByName) {
  fake.AddFile(
      "/w/top/Gr\xC3\xBC\xC3\x9F"
      "e.txt",
      "hello");
  fake.AddFile("/w/top/snow\xE2\x98\x83.txt", "cold");
  CreateArchive("/out/a.qar", 0, nullptr);
  ASSERT_EQ(AddArchiveFolder("/w/top", 4, 0), 1);
  EXPECT_EQ(Names(), std::vector<std::string>{"Gr\xFC\xDF"
                                              "e.txt"});
  EXPECT_EQ(Warnings(), (std::vector<std::pair<ScanWarning, std::string>>{
                            {ScanWarning::UNREPRESENTABLE_NAME, "/w/top/snow\xE2\x98\x83.txt"}}));
  ASSERT_EQ(CloseArchive(nullptr), 1);
  ASSERT_EQ(OpenArchive("/out/a.qar", 0, nullptr), 1);
  ExtractArchive("/x");
  EXPECT_EQ(fake.Contents("/x/Gr\xC3\xBC\xC3\x9F"
                          "e.txt"),
            "hello");
}
#endif

TEST_F(ScanTest, PackingTheSameTreeTwiceGivesTheSameArchive) {
  fake.AddFile("/w/top/b.txt", "bee bee bee bee bee", FileTimes{1, 2});
  fake.AddFile("/w/top/A.txt", "ay", FileTimes{3, 4});
  fake.AddFile("/w/top/a/inner.txt", "inner", FileTimes{5, 6});
  fake.AddFolder("/w/top/z-empty");
  std::string first, second;
  // CreateArchive clears the key, so no random key check block enters either archive.
  for (std::string* out : {&first, &second}) {
    CreateArchive("/out/a.qar", 0, nullptr);
    ASSERT_EQ(AddArchiveFolder("/w/top", 4, 1), 1);
    ASSERT_EQ(CloseArchive(nullptr), 1);
    *out = fake.Contents("/out/a.qar");
  }
  EXPECT_EQ(first, second);
  ASSERT_EQ(OpenArchive("/out/a.qar", 0, nullptr), 1);
  // In plain byte order A.txt would precede the folder a; the expected list has the folder's file
  // first.
  EXPECT_EQ(Names(), (std::vector<std::string>{"top\\z-empty\\", "top\\a\\inner.txt", "top\\A.txt",
                                               "top\\b.txt"}));
}

}  // namespace
}  // namespace quillmar
