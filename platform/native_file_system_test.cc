// The native file system (POSIX on the host, Win32 under Wine) against the
// contracts of file_system.h, on a real folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"

#ifndef _WIN32
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/posix/file_times_posix.h"
#else
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace quillmar {
namespace {

class NativeFileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Text temp;
    ASSERT_TRUE(files_.TemporaryFolder(&temp));
    root_ = std::string(temp.view()) + "native-test-" + std::to_string(shell_.RandomUpTo(1u << 30));
    ASSERT_TRUE(MakeFolder(root_));
    root_ += PATH_SEPARATOR;
  }
  void TearDown() override { DeleteFolderTree(files_, root_.c_str(), "*.*", 3); }

  std::string At(const std::string& name) { return root_ + name; }
  // The item calls on a path's last item, its folder opened first.
  PathKind Kind(const std::string& path) {
    const PathInFolder item(files_, path.c_str());
    return files_.QueryPathKindAt(item.handle(), item.name());
  }
  bool MakeFolder(const std::string& path) {
    const PathInFolder item(files_, path.c_str());
    return files_.CreateFolderAt(item.handle(), item.name());
  }
  bool RemoveFile(const std::string& path) {
    const PathInFolder item(files_, path.c_str());
    return files_.RemoveFileAt(item.handle(), item.name());
  }
  void Write(const std::string& name, const std::string& contents) {
    File out = File::CreateForWriting(files_, At(name).c_str());
    ASSERT_TRUE(out.is_open());
    ASSERT_TRUE(out.Write(contents.data(), static_cast<uint32_t>(contents.size())));
    ASSERT_TRUE(out.Close());
  }

  FileSystem& files_ = NativeFileSystem();
  Shell& shell_ = NativeShell();
  std::string root_;
};

TEST_F(NativeFileSystemTest, WritesReadsAndQueriesSizes) {
  Write("a.bin", "0123456789");
  EXPECT_EQ(files_.FileSizeQuery(At("a.bin").c_str()), 10);
  EXPECT_EQ(files_.FileSizeQuery(root_.c_str()), -2);
  EXPECT_EQ(files_.FileSizeQuery(At("none").c_str()), -1);
  EXPECT_EQ(Kind(At("a.bin")), PathKind::FILE);

  {
    File in = File::OpenForReading(files_, At("a.bin").c_str());
    ASSERT_TRUE(in.is_open());
    char buffer[16] = {};
    ASSERT_TRUE(in.Seek(7));
    EXPECT_EQ(in.Read(buffer, 16), 3);
    EXPECT_STREQ(buffer, "789");
  }
  EXPECT_FALSE(File::OpenForReading(files_, At("none").c_str()).is_open());
  EXPECT_FALSE(File::OpenForReading(files_, root_.c_str()).is_open());

  Write("a.bin", "x");  // replaces
  EXPECT_EQ(files_.FileSizeQuery(At("a.bin").c_str()), 1);
}

// A range of a file through the native file system's digest (on Windows the
// one the launchers use): the published examples, one across many reads, and a
// range past the end refused.
TEST_F(NativeFileSystemTest, DigestsARangeOfAFile) {
  Write("d.bin", "xxabc" + std::string(1000000, 'a') + "yy");
  File file = File::OpenForReading(files_, At("d.bin").c_str());
  ASSERT_TRUE(file.is_open());
  const auto hex = [](const uint8_t* digest) {
    std::string text;
    for (int i = 0; i < 32; ++i) {
      text += "0123456789abcdef"[digest[i] >> 4];
      text += "0123456789abcdef"[digest[i] & 15];
    }
    return text;
  };
  uint8_t digest[32];
  ASSERT_TRUE(files_.DigestFileRange(file.handle(), 2, 3, digest));
  EXPECT_EQ(hex(digest), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  ASSERT_TRUE(files_.DigestFileRange(file.handle(), 5, 1000000, digest));
  EXPECT_EQ(hex(digest), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  EXPECT_FALSE(files_.DigestFileRange(file.handle(), 5, 1000003, digest));
}

TEST_F(NativeFileSystemTest, LastWriteTimeRoundTripsAndCreationTimeIsReported) {
  const uint64_t aDay2006 = 127858104000000000ull;  // 2006-03-03, 100 ns steps
  {
    File out = File::CreateForWriting(files_, At("t").c_str());
    // The offset is 12345670 steps of 100 ns, or 1.234567 seconds, so a conversion that dropped
    // the fraction of a second would show up below.
    ASSERT_TRUE(out.SetTimes(FileTimes{aDay2006, aDay2006 + 12345670}));
  }
  File in = File::OpenForReading(files_, At("t").c_str());
  FileTimes times;
  ASSERT_TRUE(in.GetTimes(&times));
  EXPECT_EQ(times.lastWriteTime, aDay2006 + 12345670);
  // Only checked for being set: POSIX cannot store a creation time and reports the birth time or,
  // without one, the last-write time.
  EXPECT_NE(times.creationTime, 0u);
}

TEST_F(NativeFileSystemTest, ListsInNameOrderAndMovesOver) {
  Write("b", "");
  Write("C", "");
  Write("a", "");
  ASSERT_TRUE(MakeFolder(At("dir")));
  EXPECT_FALSE(MakeFolder(At("dir")));
  std::vector<std::string> names;
  Listing listing(files_, Folder::Open(files_, root_.c_str()));
  FolderItem item;
  while (listing.Next(&item)) names.push_back(item.name);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "C", "dir"}));

  Write("new", "fresh");
  ASSERT_TRUE(files_.MoveOver(At("new").c_str(), At("a").c_str()));
  EXPECT_EQ(files_.FileSizeQuery(At("a").c_str()), 5);
  EXPECT_EQ(files_.FileSizeQuery(At("new").c_str()), -1);
}

#ifndef _WIN32
// A listing tells a file's size and times (through a link, the file's it
// leads to) as the queries of the file would, so a scan need not ask them.
TEST_F(NativeFileSystemTest, PosixListingDetailsAreWhatTheFileGives) {
  Write("data", "twelve bytes");
  ASSERT_EQ(symlink(At("data").c_str(), At("link").c_str()), 0);
  File data = File::OpenForReading(files_, At("data").c_str());
  FileTimes times;
  ASSERT_TRUE(data.GetTimes(&times));
  Listing listing(files_, Folder::Open(files_, root_.c_str()));
  FolderItem item;
  int seen = 0;
  while (listing.Next(&item)) {
    SCOPED_TRACE(item.name);
    ASSERT_EQ(item.kind, PathKind::FILE);
    ASSERT_TRUE(item.detailed);
    EXPECT_EQ(item.size, 12u);
    EXPECT_EQ(item.times.lastWriteTime, times.lastWriteTime);
    EXPECT_EQ(item.times.creationTime, times.creationTime);
    ++seen;
  }
  EXPECT_EQ(seen, 2);
}
#endif

// The names in the folder, in listing order.
std::vector<std::string> Names(FileSystem& files, const std::string& folder) {
  std::vector<std::string> names;
  Listing listing(files, Folder::Open(files, folder.c_str()));
  FolderItem item;
  while (listing.Next(&item)) names.push_back(item.name);
  return names;
}

// Regression: the temporary name used to be the target's name with a suffix,
// too long for names of 243 bytes and more, and the target itself was then
// opened and truncated in its place.
TEST_F(NativeFileSystemTest, OutputTakesThePlaceOfItsTargetOnlyWhenCommitted) {
#ifdef _WIN32
  // The ANSI functions limit the whole path to MAX_PATH.
  const size_t lengths[] = {1, 120};
#else
  const size_t lengths[] = {1, 243, 250, 255};
#endif
  for (const size_t length : lengths) {
    SCOPED_TRACE(length);
    const std::string name(length, 'n');
    Write(name, "old");
    File output = File::OpenOutput(files_, At(name).c_str(), 0);
    ASSERT_TRUE(output.is_open());
    ASSERT_TRUE(output.Write("new contents", 12));
    File reader = File::OpenForReading(files_, At(name).c_str());
    char buffer[16] = {};
    EXPECT_EQ(reader.Read(buffer, sizeof buffer), 3);  // the old file, whole, until the commit
    reader.Close();
    ASSERT_TRUE(output.CommitOutput(true));
    EXPECT_EQ(files_.FileSizeQuery(At(name).c_str()), 12);

    // Dropped without a commit, an output changes nothing and leaves nothing.
    File dropped = File::OpenOutput(files_, At(name).c_str(), 0);
    ASSERT_TRUE(dropped.Write("x", 1));
    dropped.Close();
    EXPECT_EQ(files_.FileSizeQuery(At(name).c_str()), 12);
    EXPECT_EQ(Names(files_, root_), std::vector<std::string>{name});
    ASSERT_TRUE(RemoveFile(At(name)));
  }
  // A new file appears only when committed.
  File fresh = File::OpenOutput(files_, At("fresh").c_str(), 0);
  ASSERT_TRUE(fresh.Write("f", 1));
  EXPECT_EQ(files_.FileSizeQuery(At("fresh").c_str()), -1);
  ASSERT_TRUE(fresh.CommitOutput(false));
  EXPECT_EQ(files_.FileSizeQuery(At("fresh").c_str()), 1);
  // No output for a folder or inside a missing one.
  EXPECT_FALSE(File::OpenOutput(files_, root_.c_str(), 0).is_open());
  EXPECT_FALSE(
      File::OpenOutput(files_, At("none" + std::string(1, PATH_SEPARATOR) + "x").c_str(), 0)
          .is_open());
}

// In a folder the caller has just made, a free name is written in place
// (visible before the commit, gone when dropped) and a taken one is still
// replaced only by a whole file.
TEST_F(NativeFileSystemTest, OutputsInAFreshFolderAreWrittenInPlace) {
  const Folder root = Folder::Open(files_, root_.c_str());
  ASSERT_TRUE(files_.CreateFolderAt(root.handle(), "fresh"));
  const Folder fresh = root.OpenAt("fresh");
  Write("fresh/taken", "old contents");
  {
    File out(files_, files_.OpenOutputAt(fresh.handle(), "new", OUTPUT_IN_FRESH_FOLDER));
    ASSERT_TRUE(out.Write("whole", 5));
    EXPECT_EQ(files_.FileSizeQuery(At("fresh/new").c_str()), 5) << "no temporary name";
    ASSERT_TRUE(out.CommitOutput(false));
  }
  EXPECT_EQ(files_.FileSizeQuery(At("fresh/new").c_str()), 5);
  {
    File dropped(files_, files_.OpenOutputAt(fresh.handle(), "dropped", OUTPUT_IN_FRESH_FOLDER));
    ASSERT_TRUE(dropped.Write("x", 1));
  }
  EXPECT_EQ(Kind(At("fresh/dropped")), PathKind::MISSING);
  {
    File over(files_, files_.OpenOutputAt(fresh.handle(), "taken", OUTPUT_IN_FRESH_FOLDER));
    ASSERT_TRUE(over.Write("new", 3));
    EXPECT_EQ(files_.FileSizeQuery(At("fresh/taken").c_str()), 12) << "until the commit";
    ASSERT_TRUE(over.CommitOutput(false));
  }
  EXPECT_EQ(files_.FileSizeQuery(At("fresh/taken").c_str()), 3);
  EXPECT_EQ(Names(files_, At("fresh")), (std::vector<std::string>{"new", "taken"}));
}

TEST_F(NativeFileSystemTest, FolderHandleCallsWorkOnTheItemsOfTheFolder) {
  const Folder root = Folder::Open(files_, root_.c_str());
  ASSERT_TRUE(root.is_open());
  ASSERT_TRUE(files_.CreateFolderAt(root.handle(), "dir"));
  EXPECT_FALSE(files_.CreateFolderAt(root.handle(), "dir"));
  const Folder dir = root.OpenAt("dir");
  ASSERT_TRUE(dir.is_open());
  Write("dir/old", "old contents");
  {
    File out(files_, files_.OpenOutputAt(dir.handle(), "old", 0));
    ASSERT_TRUE(out.Write("fresh", 5));
    EXPECT_EQ(files_.FileSizeQuery(At("dir/old").c_str()), 12);  // until the commit
#ifdef _WIN32
    EXPECT_TRUE(files_.OutputNeedsTimesAgain(out.handle())) << "it replaces a file";
#else
    EXPECT_FALSE(files_.OutputNeedsTimesAgain(out.handle())) << "a rename keeps the times";
#endif
    ASSERT_TRUE(out.CommitOutput(false));
  }
  EXPECT_EQ(files_.FileSizeQuery(At("dir/old").c_str()), 5);
#ifdef _WIN32
  // The replaced file's times are set again under its name (Windows only: a
  // rename elsewhere keeps them).
  const FileTimes times{130000000000000000ull, 131000000000000000ull};
  ASSERT_TRUE(files_.SetReplacedFileTimesAt(dir.handle(), "old", times));
  FileTimes read;
  ASSERT_TRUE(File::OpenForReading(files_, At("dir/old").c_str()).GetTimes(&read));
  EXPECT_EQ(read.lastWriteTime, times.lastWriteTime);
  EXPECT_FALSE(files_.SetReplacedFileTimesAt(dir.handle(), "none", times));
  // A read-only, hidden or system item is made deletable; a plain one needs nothing.
  for (const DWORD attributes : {DWORD{FILE_ATTRIBUTE_READONLY}, DWORD{FILE_ATTRIBUTE_HIDDEN},
                                 DWORD{FILE_ATTRIBUTE_SYSTEM}, DWORD{FILE_ATTRIBUTE_ARCHIVE}}) {
    Write("dir/marked", "x");
    ASSERT_TRUE(SetFileAttributesA(At("dir/marked").c_str(), attributes));
    EXPECT_TRUE(files_.ClearAttributesAt(dir.handle(), "marked")) << attributes;
    EXPECT_EQ(GetFileAttributesA(At("dir/marked").c_str()) &
                  (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM),
              0u)
        << attributes;
    EXPECT_TRUE(files_.RemoveFileAt(dir.handle(), "marked")) << attributes;
  }
  EXPECT_FALSE(files_.ClearAttributesAt(dir.handle(), "none"));
#endif
  EXPECT_EQ(files_.QueryPathKindAt(root.handle(), "dir"), PathKind::FOLDER);
  EXPECT_EQ(files_.QueryPathKindAt(dir.handle(), "none"), PathKind::MISSING);
  std::vector<std::string> names;
  Listing listing(files_, dir);
  FolderItem item;
  while (listing.Next(&item)) names.push_back(item.name);
  EXPECT_EQ(names, std::vector<std::string>{"old"});

  // Only single names: nothing reaches above or below the folder.
  for (const char* name : {"", ".", "..", "dir/old", "../x"}) {
    EXPECT_EQ(files_.QueryPathKindAt(dir.handle(), name), PathKind::MISSING) << name;
    EXPECT_FALSE(root.OpenAt(name).is_open()) << name;
    EXPECT_EQ(files_.OpenOutputAt(root.handle(), name, 0), INVALID_FILE) << name;
  }
  EXPECT_FALSE(files_.RemoveFolderAt(root.handle(), "dir"));  // not empty
  EXPECT_FALSE(files_.RemoveFileAt(root.handle(), "dir"));    // a folder
  ASSERT_TRUE(files_.RemoveFileAt(dir.handle(), "old"));
  EXPECT_TRUE(files_.RemoveFolderAt(root.handle(), "dir"));
  EXPECT_FALSE(Folder::Open(files_, At("none").c_str()).is_open());
}

// The move that fills a working folder from a scratch copy: only the file it
// was told about, never a byte copied, never over anything but a file.
TEST_F(NativeFileSystemTest, MoveFileAtMovesOnlyTheExpectedFileOntoAFreeNameOrAFile) {
  ASSERT_TRUE(MakeFolder(At("from")));
  ASSERT_TRUE(MakeFolder(At("to")));
  ASSERT_TRUE(MakeFolder(At("to/taken")));
  const FileTimes times{130000000000000000ull, 131000000000000000ull};
  const auto put = [&](const std::string& name, const std::string& contents) {
    File file = File::CreateForWriting(files_, At(name).c_str());
    ASSERT_TRUE(file.Write(contents.data(), static_cast<uint32_t>(contents.size())));
    ASSERT_TRUE(file.SetTimes(times));
    ASSERT_TRUE(file.Close());
  };
  put("from/a", "12345");
  put("to/old", "an older file");
  const Folder from = Folder::Open(files_, At("from").c_str());
  const Folder to = Folder::Open(files_, At("to").c_str());
  const uint64_t written = times.lastWriteTime;

  // Another size or time, a missing file, a folder in the way: nothing moves.
  EXPECT_EQ(files_.MoveFileAt(from.handle(), "a", to.handle(), "a", 4, written),
            MoveResult::NOT_MOVED);
  EXPECT_EQ(files_.MoveFileAt(from.handle(), "a", to.handle(), "a", 5, written + 1),
            MoveResult::NOT_MOVED);
  EXPECT_EQ(files_.MoveFileAt(from.handle(), "none", to.handle(), "a", 5, written),
            MoveResult::NOT_MOVED);
  EXPECT_EQ(files_.MoveFileAt(from.handle(), "a", to.handle(), "taken", 5, written),
            MoveResult::NOT_MOVED);
  EXPECT_EQ(files_.MoveFileAt(from.handle(), "a", to.handle(), "../x", 5, written),
            MoveResult::NOT_MOVED);
  EXPECT_EQ(files_.FileSizeQuery(At("from/a").c_str()), 5);

  EXPECT_EQ(files_.MoveFileAt(from.handle(), "a", to.handle(), "a", 5, written), MoveResult::MOVED);
  EXPECT_EQ(Kind(At("from/a")), PathKind::MISSING);
  FileTimes read;
  ASSERT_TRUE(File::OpenForReading(files_, At("to/a").c_str()).GetTimes(&read));
  EXPECT_EQ(read.lastWriteTime, written);
  // Over a file: replaced.
  EXPECT_EQ(files_.MoveFileAt(to.handle(), "a", to.handle(), "old", 5, written),
            MoveResult::REPLACED);
  EXPECT_EQ(files_.FileSizeQuery(At("to/old").c_str()), 5);
  EXPECT_EQ(Kind(At("to/a")), PathKind::MISSING);
#ifndef _WIN32
  // A link is neither moved nor moved over.
  ASSERT_EQ(symlink(At("to/old").c_str(), At("from/link").c_str()), 0);
  EXPECT_EQ(files_.MoveFileAt(from.handle(), "link", to.handle(), "l", 5, written),
            MoveResult::NOT_MOVED);
  ASSERT_EQ(symlink(At("elsewhere").c_str(), At("to/dangling").c_str()), 0);
  EXPECT_EQ(files_.MoveFileAt(to.handle(), "old", to.handle(), "dangling", 5, written),
            MoveResult::NOT_MOVED);
  EXPECT_EQ(Kind(At("to/dangling")), PathKind::LINK);
  EXPECT_EQ(Kind(At("elsewhere")), PathKind::MISSING);
#endif
}

// A folder of a scratch copy moved whole: only onto a free name, with all
// it holds, and never a file or a link taken for a folder; the files are
// then checked where they landed.
TEST_F(NativeFileSystemTest, MoveFolderAtTakesAFolderWholeOntoAFreeNameOnly) {
  for (const char* folder : {"from", "from/tree", "from/tree/sub", "to", "to/taken"}) {
    ASSERT_TRUE(MakeFolder(At(folder))) << folder;
  }
  const FileTimes times{130000000000000000ull, 131000000000000000ull};
  File file = File::CreateForWriting(files_, At("from/tree/sub/a").c_str());
  ASSERT_TRUE(file.Write("12345", 5));
  ASSERT_TRUE(file.SetTimes(times));
  ASSERT_TRUE(file.Close());
  Write("from/plain", "x");
  const Folder from = Folder::Open(files_, At("from").c_str());
  const Folder to = Folder::Open(files_, At("to").c_str());

  EXPECT_FALSE(files_.MoveFolderAt(from.handle(), "tree", to.handle(), "taken"));
  EXPECT_FALSE(files_.MoveFolderAt(from.handle(), "plain", to.handle(), "plain"));
  EXPECT_FALSE(files_.MoveFolderAt(from.handle(), "none", to.handle(), "none"));
  EXPECT_FALSE(files_.MoveFolderAt(from.handle(), "tree", to.handle(), "../x"));
  EXPECT_EQ(Kind(At("to/taken")), PathKind::FOLDER);
  ASSERT_TRUE(files_.MoveFolderAt(from.handle(), "tree", to.handle(), "tree"));
  EXPECT_EQ(Kind(At("from/tree")), PathKind::MISSING);

  const Folder sub = Folder::Open(files_, At("to/tree/sub").c_str());
  const uint64_t written = times.lastWriteTime;
  EXPECT_TRUE(files_.FileMatchesAt(sub.handle(), "a", 5, written));
  EXPECT_FALSE(files_.FileMatchesAt(sub.handle(), "a", 4, written));
  EXPECT_FALSE(files_.FileMatchesAt(sub.handle(), "a", 5, written + 1));
  EXPECT_FALSE(files_.FileMatchesAt(sub.handle(), "none", 0, written));
  EXPECT_FALSE(files_.FileMatchesAt(to.handle(), "tree", 0, written));
#ifndef _WIN32
  ASSERT_EQ(symlink(At("to/tree").c_str(), At("from/link").c_str()), 0);
  EXPECT_FALSE(files_.MoveFolderAt(from.handle(), "link", to.handle(), "link"));
  ASSERT_EQ(symlink(At("to/tree/sub/a").c_str(), At("to/tree/sub/b").c_str()), 0);
  EXPECT_FALSE(files_.FileMatchesAt(sub.handle(), "b", 5, written));
#endif
}

TEST_F(NativeFileSystemTest, PrivateFolderIsNewAndOnlyTheUsers) {
  ASSERT_TRUE(files_.CreatePrivateFolder(At("private").c_str()));
  EXPECT_FALSE(files_.CreatePrivateFolder(At("private").c_str())) << "it exists";
  EXPECT_EQ(Kind(At("private")), PathKind::FOLDER);
  Write("private/inside", "x");
  EXPECT_EQ(files_.FileSizeQuery(At("private/inside").c_str()), 1);
#ifndef _WIN32
  struct stat info;
  ASSERT_EQ(stat(At("private").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
#endif
}

TEST_F(NativeFileSystemTest, SameFileIsOneFileUnderAnyName) {
  Write("a", "a");
  Write("b", "b");
  EXPECT_TRUE(files_.IsSameFile(At("a").c_str(), At("a").c_str()));
  EXPECT_FALSE(files_.IsSameFile(At("a").c_str(), At("b").c_str()));
  EXPECT_FALSE(files_.IsSameFile(At("a").c_str(), At("missing").c_str()));
#ifndef _WIN32
  ASSERT_EQ(link(At("a").c_str(), At("hard").c_str()), 0);
  ASSERT_EQ(symlink(At("a").c_str(), At("soft").c_str()), 0);
  EXPECT_TRUE(files_.IsSameFile(At("hard").c_str(), At("soft").c_str()));
#endif
}

#ifndef _WIN32
TEST_F(NativeFileSystemTest, PosixLinksAndSpecialFiles) {
  Write("target", "t");
  ASSERT_EQ(symlink(At("target").c_str(), At("file-link").c_str()), 0);
  ASSERT_TRUE(MakeFolder(At("folder")));
  ASSERT_EQ(symlink(At("folder").c_str(), At("folder-link").c_str()), 0);
  ASSERT_EQ(mkfifo(At("fifo").c_str(), 0600), 0);

  std::vector<std::pair<std::string, PathKind>> seen;
  Listing listing(files_, Folder::Open(files_, root_.c_str()));
  FolderItem item;
  while (listing.Next(&item)) seen.emplace_back(item.name, item.kind);
  const std::vector<std::pair<std::string, PathKind>> expected = {{"fifo", PathKind::OTHER},
                                                                  {"file-link", PathKind::FILE},
                                                                  {"folder", PathKind::FOLDER},
                                                                  {"folder-link", PathKind::LINK},
                                                                  {"target", PathKind::FILE}};
  EXPECT_EQ(seen, expected);

  EXPECT_EQ(Kind(At("folder-link")), PathKind::LINK);
  EXPECT_FALSE(File::OpenForReading(files_, At("fifo").c_str()).is_open());
  // Creating over a link must not write through it.
  EXPECT_FALSE(File::CreateForWriting(files_, At("file-link").c_str()).is_open());
  EXPECT_EQ(files_.FileSizeQuery(At("target").c_str()), 1);
}

TEST_F(NativeFileSystemTest, PosixFolderHandlesFollowTheFolderNotItsName) {
  ASSERT_TRUE(MakeFolder(At("dir")));
  ASSERT_TRUE(MakeFolder(At("elsewhere")));
  const Folder root = Folder::Open(files_, root_.c_str());
  const Folder dir = root.OpenAt("dir");
  ASSERT_TRUE(dir.is_open());
  // Another process moves the folder away and puts a link in its place.
  ASSERT_EQ(rename(At("dir").c_str(), At("moved").c_str()), 0);
  ASSERT_EQ(symlink(At("elsewhere").c_str(), At("dir").c_str()), 0);
  {
    File out(files_, files_.OpenOutputAt(dir.handle(), "f", 0));
    ASSERT_TRUE(out.CommitOutput(false));
  }
  EXPECT_EQ(Kind(At("moved/f")), PathKind::FILE);
  EXPECT_EQ(Kind(At("elsewhere/f")), PathKind::MISSING);

  EXPECT_FALSE(root.OpenAt("dir").is_open());  // the link is never opened as a folder
  EXPECT_EQ(files_.QueryPathKindAt(root.handle(), "dir"), PathKind::LINK);
  ASSERT_EQ(symlink(At("moved/f").c_str(), At("file-link").c_str()), 0);
  EXPECT_EQ(files_.OpenOutputAt(root.handle(), "file-link", 0), INVALID_FILE);
  EXPECT_FALSE(files_.ClearAttributesAt(root.handle(), "dir"));
  EXPECT_TRUE(files_.RemoveFolderAt(root.handle(), "dir"));  // the link only
  EXPECT_EQ(Kind(At("elsewhere")), PathKind::FOLDER);

  // A folder its owner has locked can still be made deletable.
  ASSERT_EQ(chmod(At("moved").c_str(), 0), 0);
  EXPECT_TRUE(files_.ClearAttributesAt(root.handle(), "moved"));
  struct stat info;
  ASSERT_EQ(stat(At("moved").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0700, 0700u);
}

TEST_F(NativeFileSystemTest, PosixNewPermissionsFollowTheUmaskAndExecutableAddsRun) {
  // The expected modes are 0777 for an executable or 0666 otherwise, less the umask: 0777 without
  // 027 is 0750, and 0666 without 022 is 0644.
  const struct {
    mode_t umask;
    uint32_t flags;
    mode_t expected;
  } cases[] = {
      {022, OUTPUT_EXECUTABLE | OUTPUT_NEW_PERMISSIONS, 0755},
      {077, OUTPUT_EXECUTABLE | OUTPUT_NEW_PERMISSIONS, 0700},
      {027, OUTPUT_EXECUTABLE | OUTPUT_NEW_PERMISSIONS, 0750},
      {022, OUTPUT_NEW_PERMISSIONS, 0644},
  };
  for (const auto& c : cases) {
    Write("prog", "old");
    ASSERT_EQ(chmod(At("prog").c_str(), 0601), 0);  // not what the new file should get
    // The umask belongs to the whole process, so it is changed only while the output is made and
    // put back before anything else is created.
    const mode_t before = umask(c.umask);
    {
      const Folder root = Folder::Open(files_, root_.c_str());
      File out(files_, files_.OpenOutputAt(root.handle(), "prog", c.flags));
      ASSERT_TRUE(out.CommitOutput(false));
    }
    umask(before);
    struct stat info;
    ASSERT_EQ(stat(At("prog").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, c.expected) << std::oct << c.umask;
  }
}

// Another user's thread swaps a folder of the tree for a link to a folder
// outside, as fast as it can, while the tree is removed: what lies behind
// the link must survive every round.
TEST_F(NativeFileSystemTest, PosixFolderRemovalNeverFollowsAFolderSwappedForALink) {
  constexpr int FILES = 50;
  ASSERT_TRUE(MakeFolder(At("victim")));
  for (int i = 0; i < FILES; ++i) Write("victim/v" + std::to_string(i), "keep");
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(MakeFolder(At("tree")));
    ASSERT_TRUE(MakeFolder(At("tree/sub")));
    for (int i = 0; i < FILES; ++i) Write("tree/sub/v" + std::to_string(i), "");
    ASSERT_EQ(symlink(At("victim").c_str(), At("tree/swap").c_str()), 0);
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
      const std::string sub = At("tree/sub"), swap = At("tree/swap");
      while (!stop) renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE);
    });
    DeleteFolderTree(files_, At("tree").c_str(), "*.*", 3);
    stop = true;
    swapper.join();
    DeleteFolderTree(files_, At("tree").c_str(), "*.*", 3);  // what the race left
    int left = 0;
    for (int i = 0; i < FILES; ++i) {
      left += Kind(At("victim/v" + std::to_string(i))) == PathKind::FILE;
    }
    ASSERT_EQ(left, FILES);
  }
}

TEST_F(NativeFileSystemTest, PosixTemporaryFolderIsPrivate) {
  Text temp;
  ASSERT_TRUE(files_.TemporaryFolder(&temp));
  struct stat info;
  ASSERT_EQ(lstat(temp.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_NE(temp.view().find("quillmar-"), std::string_view::npos);
}

TEST(FileTimesTest, FileTimeAndTimespecConvertBothWays) {
  struct Case {
    struct timespec time;
    uint64_t fileTime;
  };
  // For the second case, 1141376707 + 11644473600 seconds since 1601 make 12785850307. Times ten
  // million, plus 450000000 ns / 100 = 4500000, that is 127858503074500000.
  const Case cases[] = {
      {{0, 0}, 116444736000000000ull},                   // 1970-01-01
      {{1141376707, 450000000}, 127858503074500000ull},  // 2006-03-03 09:05:07.45
      {{-11644473600, 0}, 0},                            // 1601-01-01, the first FILETIME
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TimespecToFileTime(c.time), c.fileTime);
    const struct timespec back = FileTimeToTimespec(c.fileTime);
    EXPECT_EQ(back.tv_sec, c.time.tv_sec);
    EXPECT_EQ(back.tv_nsec, c.time.tv_nsec);
  }
  // Below 100 ns is lost; before 1601 there is no FILETIME.
  EXPECT_EQ(TimespecToFileTime({0, 99}), 116444736000000000ull);
  // One second before the first FILETIME gives 0 and does not wrap round to a huge unsigned
  // number.
  EXPECT_EQ(TimespecToFileTime({-11644473601, 0}), 0u);
}

TEST(NamesTest, ConvertBetweenArchiveNamesAndPosixPaths) {
  Text native, back;
  ASSERT_TRUE(
      ArchiveNameToNative("dir\\Gr\xFC\xDF"
                          "e.txt",
                          &native));
  EXPECT_EQ(native.view(), "dir/Grüße.txt");
  ASSERT_TRUE(NativeNameToArchive(native.view(), &back));
  EXPECT_EQ(back.view(),
            "dir\\Gr\xFC\xDF"
            "e.txt");
  EXPECT_FALSE(NativeNameToArchive("snow\xE2\x98\x83", &back));  // no Windows-1252 form
  EXPECT_FALSE(NativeNameToArchive("a\\b", &back));              // would split in two
}
#endif

#ifdef _WIN32
// Copies of an icon are icons of their own with its image, whichever of
// them is destroyed first.
TEST(ShellTest, CopiesOfAnIconAreIconsOfTheirOwn) {
  Shell& shell = NativeShell();
  char program[MAX_PATH];
  ASSERT_GT(GetSystemDirectoryA(program, MAX_PATH), 0u);
  std::strcat(program, "\\notepad.exe");
  const IconHandle icon = shell.IconForFile(program);
  if (icon == NO_ICON) GTEST_SKIP() << "the shell has no icon for " << program;
  const auto size = [](IconHandle of) {
    ICONINFO info;
    if (!GetIconInfo(reinterpret_cast<HICON>(of), &info)) return std::string("none");
    BITMAP mask;
    GetObjectA(info.hbmMask, sizeof mask, &mask);
    DeleteObject(info.hbmMask);
    if (info.hbmColor) DeleteObject(info.hbmColor);
    return std::to_string(mask.bmWidth) + "x" + std::to_string(mask.bmHeight);
  };
  const IconHandle first = shell.CopyIcon(icon);
  const IconHandle second = shell.CopyIcon(icon);
  ASSERT_NE(first, NO_ICON);
  ASSERT_NE(second, NO_ICON);
  EXPECT_NE(first, icon);
  EXPECT_NE(second, first);
  EXPECT_EQ(size(first), size(icon));
  shell.DestroyIcon(icon);
  EXPECT_EQ(size(second), size(first)) << "the copies outlive their original";
  const IconHandle third = shell.CopyIcon(first);
  EXPECT_EQ(size(third), size(first));
  for (const IconHandle copy : {first, second, third}) {
    shell.DestroyIcon(copy);
    EXPECT_EQ(size(copy), "none");
  }
  EXPECT_EQ(shell.CopyIcon(NO_ICON), NO_ICON);
}
#endif

TEST(ShellTest, RandomStaysInRange) {
  Shell& shell = NativeShell();
  // The bound is inclusive: RandomUpTo(107) may return 107 itself.
  for (int i = 0; i < 200; ++i) EXPECT_LE(shell.RandomUpTo(107), 107u);
  const LocalTime now = shell.GetLocalTime();
  EXPECT_GE(now.year, 2020);
  EXPECT_LE(now.milliseconds, 999);
}

}  // namespace
}  // namespace quillmar
