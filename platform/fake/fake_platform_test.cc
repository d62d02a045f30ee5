// The fake platform keeps the file-system contracts the real ones keep, and fails
// the calls a test names.
#include "platform/fake/fake_platform.h"

#include <gtest/gtest.h>

namespace quillmar {
namespace {

TEST(FakePlatformTest, FilesRoundTripWithTimes) {
  FakePlatform fake;
  fake.AddFolder("/work");
  File out = File::CreateForWriting(fake, "/work/a.bin");
  ASSERT_TRUE(out.is_open());
  ASSERT_TRUE(out.Write("hello", 5));
  ASSERT_TRUE(out.SetTimes(FileTimes{111, 222}));
  ASSERT_TRUE(out.Close());
  // Close keeps what was written, so a query by path now gives the five bytes of "hello".
  EXPECT_EQ(fake.FileSizeQuery("/work/a.bin"), 5);
  // The trailing separator is ignored, so this asks about the folder itself and gets -2, while a
  // name that was never added gets -1.
  EXPECT_EQ(fake.FileSizeQuery("/work/"), -2);
  EXPECT_EQ(fake.FileSizeQuery("/work/missing"), -1);

  File in = File::OpenForReading(fake, "\\work\\a.bin");  // either separator
  char buffer[8] = {};
  ASSERT_TRUE(in.Seek(1));
  // Eight bytes are asked for, but from position 1 only four of the five remain. The zeroed buffer
  // supplies the terminator that the string comparison below needs.
  EXPECT_EQ(in.Read(buffer, 8), 4);
  EXPECT_STREQ(buffer, "ello");
  FileTimes times;
  ASSERT_TRUE(in.GetTimes(&times));
  EXPECT_EQ(times.creationTime, 111u);
  EXPECT_EQ(times.lastWriteTime, 222u);
}

TEST(FakePlatformTest, CreateNeedsAnExistingFolderAndNeverReplacesALink) {
  FakePlatform fake;
  EXPECT_EQ(fake.CreateForWriting("/nowhere/x"), INVALID_FILE);
  fake.AddLink("/d/link", "/elsewhere/target");
  EXPECT_EQ(fake.CreateForWriting("/d/link"), INVALID_FILE);
  EXPECT_EQ(fake.KindOf("/d/link"), PathKind::LINK);
  // Still missing, which shows that the refused create did not write through the link either.
  EXPECT_FALSE(fake.Exists("/elsewhere/target"));
}

// Outputs keep the native contract: the target changes only at the commit,
// a link is written through when asked, a special file is appended to.
TEST(FakePlatformTest, OutputsReplaceOnlyAtTheCommit) {
  FakePlatform fake;
  fake.AddFile("/d/target", "old");
  fake.AddLink("/d/link", "/d/target");
  fake.AddSpecial("/d/fifo");
  // The name opened is the link, yet the new bytes must end up in /d/target. Until the commit they
  // sit in a separate new file, which the path count below includes.
  File output = File::OpenOutput(fake, "/d/link", OUTPUT_FOLLOW_LINK);
  ASSERT_TRUE(output.Write("new", 3));
  EXPECT_EQ(fake.Contents("/d/target"), "old");
  EXPECT_EQ(fake.Paths("/d").size(), 5u);  // the folder, three items, the new file
  ASSERT_TRUE(output.CommitOutput(true));
  EXPECT_EQ(fake.Contents("/d/target"), "new");
  EXPECT_EQ(fake.KindOf("/d/link"), PathKind::LINK);

  // With no flags set, neither a link nor a special file is accepted as a target.
  EXPECT_FALSE(File::OpenOutput(fake, "/d/link", 0).is_open());
  EXPECT_FALSE(File::OpenOutput(fake, "/d/fifo", 0).is_open());
  File stream = File::OpenOutput(fake, "/d/fifo", OUTPUT_STREAM_SPECIAL);
  ASSERT_TRUE(stream.Write("piped", 5));
  ASSERT_TRUE(stream.CommitOutput(false));
  // A regular file here would mean that the commit had replaced the FIFO instead of only closing
  // the stream.
  EXPECT_EQ(fake.KindOf("/d/fifo"), PathKind::OTHER);

  File dropped = File::OpenOutput(fake, "/d/target", 0);
  ASSERT_TRUE(dropped.Write("lost", 4));
  // Close without CommitOutput abandons the output: the target keeps "new", and the count falls
  // back to the folder and its three items.
  dropped.Close();
  EXPECT_EQ(fake.Contents("/d/target"), "new");
  EXPECT_EQ(fake.Paths("/d").size(), 4u);
  EXPECT_TRUE(fake.IsSameFile("/d/link", "/d/target"));
  EXPECT_FALSE(fake.IsSameFile("/d/target", "/d/missing"));
}

TEST(FakePlatformTest, FailsTheNthMatchingCallOnceOrForGood) {
  FakePlatform fake;
  fake.AddFile("/a/x", "1");
  // The count of 2 lets the first open through and fails the second. Without the last argument the
  // rule is then spent, so the third open succeeds.
  fake.FailCall(FakeCall::OPEN_FOR_READING, "/a/x", 2);
  EXPECT_NE(fake.OpenForReading("/a/x"), INVALID_FILE);
  EXPECT_EQ(fake.OpenForReading("/a/x"), INVALID_FILE);
  EXPECT_NE(fake.OpenForReading("/a/x"), INVALID_FILE);

  // With true the rule stays in force after its first hit. It covers different names below /a,
  // while the same name "b" made through the root handle is untouched.
  fake.FailCall(FakeCall::CREATE_FOLDER, "/a/", 1, true);
  const Folder a = Folder::Open(fake, "/a");
  const Folder root = Folder::Open(fake, "/");
  EXPECT_FALSE(fake.CreateFolderAt(a.handle(), "b"));
  EXPECT_FALSE(fake.CreateFolderAt(a.handle(), "c"));
  EXPECT_TRUE(fake.CreateFolderAt(root.handle(), "b"));
}

TEST(FakePlatformTest, DiskFillsAfterCapacity) {
  FakePlatform fake;
  fake.AddFile("/old", "1234");
  fake.SetDiskCapacity(10);
  File out = File::CreateForWriting(fake, "/new");
  EXPECT_TRUE(out.Write("abc", 3));
  EXPECT_FALSE(out.Write("defgh", 5));  // 4 + 3 + 5 > 10: only 3 fit
  out.Close();
  // The failed write still leaves the part that fitted: 10 - 4 - 3 = 3 bytes, so "def" follows
  // "abc".
  EXPECT_EQ(fake.Contents("/new"), "abcdef");
}

TEST(FakePlatformTest, ListingIsSortedAndClassifiesItems) {
  FakePlatform fake;
  fake.AddFile("/t/b.txt", "");
  fake.AddFile("/t/B.txt", "");
  fake.AddFile("/t/a.txt", "");
  fake.AddFolder("/t/Sub");
  fake.AddFile("/t/Sub/inner", "");
  fake.AddLink("/t/to-file", "/t/a.txt");
  fake.AddLink("/t/to-folder", "/t/Sub");
  fake.AddSpecial("/t/fifo");
  // The temporary Folder closes its handle at the end of this statement, before the first Next, so
  // the loop also relies on a listing outliving its folder handle.
  Listing listing(fake, Folder::Open(fake, "/t/"));
  std::vector<std::pair<std::string, PathKind>> seen;
  FolderItem item;
  while (listing.Next(&item)) seen.emplace_back(item.name, item.kind);
  // Both b.txt names are equal in upper case, so the plain name decides and 'B' (66) precedes 'b'
  // (98). A link to a file counts as FILE, a link to a folder stays LINK, and Sub/inner is absent
  // because a listing covers one level.
  const std::vector<std::pair<std::string, PathKind>> expected = {
      {"a.txt", PathKind::FILE},     {"B.txt", PathKind::FILE}, {"b.txt", PathKind::FILE},
      {"fifo", PathKind::OTHER},     {"Sub", PathKind::FOLDER}, {"to-file", PathKind::FILE},
      {"to-folder", PathKind::LINK},
  };
  EXPECT_EQ(seen, expected);
}

TEST(FakePlatformTest, HookCanRemoveASourceBeforeItIsOpened) {
  FakePlatform fake;
  fake.AddFile("/src/f", "data");
  // The hook runs before the call takes effect, so removing the file here makes that same open
  // fail, as if it had vanished just in time.
  fake.SetBeforeCall([&](FakeCall call, const std::string& path) {
    if (call == FakeCall::OPEN_FOR_READING && path == "/src/f") fake.Remove("/src/f");
  });
  EXPECT_EQ(fake.OpenForReading("/src/f"), INVALID_FILE);
}

}  // namespace
}  // namespace quillmar
