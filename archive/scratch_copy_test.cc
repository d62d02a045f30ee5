// The scratch copy of an open with icons: the extraction that follows moves
// its files into place instead of unpacking the archive again, with the same
// files as a plain extraction whatever stands in the way, never two copies
// of a file on the disk, and one shell call per kind of file for the icons.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/testing/archive_test_support.h"
#include "digest/sha256.h"

namespace quillmar {
namespace {

using testing::BuildArchive;
using testing::Bytes;
using testing::FileEntry;
using testing::FixtureEntry;
using testing::FolderEntry;

constexpr uint64_t T1 = 127858104000000000ull, T2 = 127858104012345670ull;
constexpr char ARCHIVE[] = "/a/app.qar";
constexpr char SCRATCH[] = "/tmp/user/03032006-090507-45";
constexpr char COPIES[] = "/tmp/user/03032006-090507-45/test";

std::vector<FixtureEntry> AppEntries() {
  FixtureEntry packed = FileEntry("data\\b.txt", std::string(300, 'b'), T1, T2);
  packed.form = FixtureEntry::Form::PACKED;
  return {FolderEntry("empty\\"), FileEntry("a.txt", "first file", T2, T1), packed,
          FileEntry("data\\zero.txt", "", T1, T1), FileEntry("app.exe", "MZ the program", T1, T2)};
}

// What a tree holds, relative to its root: each file with its bytes and
// times, each folder and link by kind.
std::map<std::string, std::string> Snapshot(FakePlatform& fake, const std::string& root) {
  std::map<std::string, std::string> items;
  for (const std::string& path : fake.Paths(root)) {
    const std::string name = path.substr(root.size());
    const PathKind kind = fake.KindOf(path.c_str());
    if (kind != PathKind::FILE) {
      items[name] = kind == PathKind::FOLDER ? "folder" : "other";
    } else {
      const FileTimes times = fake.Times(path);
      items[name] = fake.Contents(path) + " @" + std::to_string(times.creationTime) + "/" +
                    std::to_string(times.lastWriteTime);
    }
  }
  return items;
}

std::vector<std::pair<int32_t, EntryFailure>> FailuresOf(const Archive& archive) {
  std::vector<std::pair<int32_t, EntryFailure>> failures;
  for (int32_t i = 0; i < archive.failureCount(); ++i) {
    failures.emplace_back(archive.failureAt(i).index, archive.failureAt(i).reason);
  }
  return failures;
}

// Where in the call log the first call beginning with |prefix| is; -1 if none.
long FirstCall(const FakePlatform& fake, const std::string& prefix) {
  const auto& log = fake.CallLog();
  for (size_t i = 0; i < log.size(); ++i) {
    if (log[i].rfind(prefix, 0) == 0) return static_cast<long>(i);
  }
  return -1;
}
long CountCalls(const FakePlatform& fake, const std::string& prefix) {
  long count = 0;
  for (const std::string& call : fake.CallLog()) count += call.rfind(prefix, 0) == 0;
  return count;
}

// One side of a comparison: a fake disk holding the archive, an archive on it.
struct Disk {
  explicit Disk(const std::vector<FixtureEntry>& entries) {
    const Bytes bytes = BuildArchive(entries);
    archiveBytes = bytes.size();
    fake.AddFile(ARCHIVE, std::string(bytes.begin(), bytes.end()));
    fake.AddFolder("/tmp/user");
    options.tempPath = "/tmp/user/";
  }
  FakePlatform fake;
  ArchiveOptions options{fake.platform()};
  size_t archiveBytes = 0;
};

// The fill against a plain extraction, in each situation that keeps a copy
// from being moved: the same files, times and failures, every copy gone from
// the scratch folder (a copy that is not moved is removed before its entry is
// extracted), and the disk never holding more than the archive, one copy of
// the files and what was there before.
TEST(ScratchCopyTest, FillingFromTheCopyGivesWhatAnExtractionGives) {
  struct Case {
    const char* what;
    // Applied to the target of both sides before the extraction.
    std::function<void(FakePlatform&)> onTarget;
    // Applied to the filling side only, after its open with icons.
    std::function<void(FakePlatform&)> onCopies;
    std::vector<std::string> notMoved;  // the entries extracted instead
  };
  const auto none = [](FakePlatform&) {};
  const std::vector<Case> cases = {
      {"every copy moves", none, none, {}},
      {"a move the system refuses",
       none,
       [](FakePlatform& fake) { fake.FailCall(FakeCall::MOVE_FILE, "a.txt"); },
       {"a.txt"}},
      {"a folder's move the system refuses, then one of its files'",
       none,
       [](FakePlatform& fake) {
         fake.FailCall(FakeCall::MOVE_FOLDER, "data");
         fake.FailCall(FakeCall::MOVE_FILE, "b.txt");
       },
       {"data/b.txt"}},
      {"a copy that changed its size in a folder moved whole",
       none,
       [](FakePlatform& fake) {
         fake.AddFile(std::string(COPIES) + "/data/zero.txt", "not empty", {T1, T1});
       },
       {"data/zero.txt"}},
      {"the target on another volume",
       [](FakePlatform& fake) { fake.AddFolder("/out"); },
       [](FakePlatform& fake) { fake.AddVolume("/out"); },
       {"a.txt", "data/b.txt", "data/zero.txt", "app.exe"}},
      {"a copy that changed its size",
       none,
       [](FakePlatform& fake) {
         fake.AddFile(std::string(COPIES) + "/a.txt", "first file, longer", {T2, T1});
       },
       {"a.txt"}},
      {"a copy written at another time",
       none,
       [](FakePlatform& fake) {
         fake.AddFile(std::string(COPIES) + "/a.txt", "first file", {T2, T2});
       },
       {"a.txt"}},
      {"a copy that went missing",
       none,
       [](FakePlatform& fake) { fake.Remove(std::string(COPIES) + "/data/b.txt"); },
       {"data/b.txt"}},
      {"a copy swapped for a link",
       none,
       [](FakePlatform& fake) {
         fake.Remove(std::string(COPIES) + "/a.txt");
         fake.AddLink(std::string(COPIES) + "/a.txt", ARCHIVE);
       },
       {"a.txt"}},
      {"a name taken by an older file",
       [](FakePlatform& fake) {
         fake.AddFile("/out/data/b.txt", "an older version", {T2, T2});
         fake.SetTunnelsCreationTimes(true);
       },
       none,
       {}},
      {"a name taken by a folder",
       [](FakePlatform& fake) { fake.AddFolder("/out/a.txt/inside"); },
       none,
       {"a.txt"}},
      {"a name taken by a link",
       [](FakePlatform& fake) { fake.AddLink("/out/data/b.txt", "/elsewhere/b.txt"); },
       none,
       {"data/b.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Disk plain(AppEntries());
    c.onTarget(plain.fake);
    Archive reference(plain.options);
    ASSERT_EQ(reference.Open(ARCHIVE, 0), 1);
    reference.Extract("/out");

    Disk filled(AppEntries());
    c.onTarget(filled.fake);
    // The archive, one copy of its files and what the target held.
    uint64_t before = 0;
    for (const auto& [path, item] : Snapshot(filled.fake, "/out")) {
      before += filled.fake.Contents("/out" + path).size();
    }
    filled.fake.SetDiskCapacity(filled.archiveBytes + 10 + 300 + 14 + before);
    Archive archive(filled.options);
    ASSERT_EQ(archive.Open(ARCHIVE, 1), 1);
    c.onCopies(filled.fake);
    archive.Extract("/out");

    EXPECT_EQ(Snapshot(filled.fake, "/out"), Snapshot(plain.fake, "/out"));
    EXPECT_EQ(FailuresOf(archive), FailuresOf(reference));
    for (const std::string& left : filled.fake.Paths(COPIES)) {
      EXPECT_TRUE(filled.fake.IsFolder(left)) << left << " left in the scratch copy";
    }
    for (const char* file : {"a.txt", "data/b.txt", "data/zero.txt", "app.exe"}) {
      const bool extracted =
          std::find(c.notMoved.begin(), c.notMoved.end(), file) != c.notMoved.end();
      const long output = FirstCall(filled.fake, std::string("OpenOutput /out/") + file);
      EXPECT_EQ(output >= 0, extracted) << file;
      const long removal = FirstCall(filled.fake, std::string("RemoveFile ") + COPIES + "/" + file);
      if (extracted && removal >= 0) {
        EXPECT_LT(removal, output) << file << ": the copy goes first";
      }
    }
    EXPECT_TRUE(filled.fake.IsFolder("/out/empty"));
    archive.Close();
    EXPECT_FALSE(filled.fake.Exists(SCRATCH));
    EXPECT_EQ(filled.fake.OpenFileCount(), 0u);
  }
}

// Without the move, the scratch copy and the working folder together held
// two copies of everything: more than this disk can take.
TEST(ScratchCopyTest, TheDiskNeverHoldsTwoCopies) {
  const std::string program = testing::Random(4000, 7);
  Disk disk(
      {FileEntry("app.exe", program, T1, T2), FileEntry("lib\\one.dll", std::string(3000, '1'))});
  disk.fake.SetDiskCapacity(disk.archiveBytes + 7000 + 100);
  Archive archive(disk.options);
  ASSERT_EQ(archive.Open(ARCHIVE, 1), 1);
  archive.Extract("/out");
  EXPECT_EQ(archive.failureCount(), 0);
  EXPECT_EQ(disk.fake.Contents("/out/app.exe"), program);
  EXPECT_EQ(disk.fake.Contents("/out/lib/one.dll"), std::string(3000, '1'));

  // A plain second extraction beside it does not fit: the point of the move.
  archive.Extract("/second");
  EXPECT_GT(archive.failureCount(), 0);
}

TEST(ScratchCopyTest, TheEntryNamedLastComesAfterAllOthersEitherWay) {
  const std::vector<FixtureEntry> entries = {
      FileEntry("app.exe", "MZ program"), FileEntry("data\\x.txt", "x"), FileEntry("y.txt", "y")};
  for (const int32_t withIcons : {1, 0}) {
    SCOPED_TRACE(withIcons);
    Disk disk(entries);
    Archive archive(disk.options);
    ASSERT_EQ(archive.Open(ARCHIVE, withIcons), 1);
    const size_t start = disk.fake.CallLog().size();
    archive.Extract("/out", 0);
    EXPECT_EQ(archive.failureCount(), 0);
    // The calls that put a file or a folder of files in place, by what they put.
    std::vector<std::string> order;
    const auto& log = disk.fake.CallLog();
    for (size_t i = start; i < log.size(); ++i) {
      for (const char* call : {"MoveFile ", "MoveFolder ", "OpenOutput "}) {
        if (log[i].rfind(call, 0) == 0) order.push_back(log[i].substr(log[i].rfind(' ') + 1));
      }
    }
    EXPECT_EQ(order, (std::vector<std::string>{withIcons ? "/out/data" : "/out/data/x.txt",
                                               "/out/y.txt", "/out/app.exe"}));
  }
}

// A top folder of the copy moves whole when the target lacks it, except
// the one that holds the program (which must come last) and any where a
// path below the target could be longer than it was in the copy. Whatever
// moves, the files are those of a plain extraction.
TEST(ScratchCopyTest, TopFoldersMoveWholeUnlessTheyHoldTheProgram) {
  const struct {
    const char* what;
    std::vector<FixtureEntry> entries;
    int32_t lastIndex;
    const char* target;
    std::vector<std::string> foldersMoved;
    std::vector<std::string> filesExtracted;
  } cases[] = {
      {"the program's folder, in another case",
       {FolderEntry("Bin\\"), FileEntry("bin\\app.exe", "MZ program"),
        FileEntry("Bin\\lib.dll", "MZ library"), FileEntry("data\\a\\x.txt", "x")},
       1,
       "/out",
       {"data"},
       {}},
      {"a folder's entries apart from the run of its first (tried again, in vain)",
       {FileEntry("data\\x.txt", "x"), FileEntry("y.txt", "y"), FileEntry("other\\y.txt", "y"),
        FileEntry("data\\z.txt", "z"), FileEntry("app.exe", "MZ program")},
       4,
       "/out",
       {"data", "other", "data"},
       {"data/z.txt"}},
      {"a target deeper than the copy",
       {FileEntry("data\\x.txt", "x"), FileEntry("app.exe", "MZ program")},
       1,
       "/out/a/target/folder/deeper/than/the/copy",
       {},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Disk plain(c.entries);
    Archive reference(plain.options);
    ASSERT_EQ(reference.Open(ARCHIVE, 0), 1);
    reference.Extract(c.target, c.lastIndex);

    Disk filled(c.entries);
    Archive archive(filled.options);
    ASSERT_EQ(archive.Open(ARCHIVE, 1), 1);
    const size_t start = filled.fake.CallLog().size();
    archive.Extract(c.target, c.lastIndex);
    EXPECT_EQ(Snapshot(filled.fake, c.target), Snapshot(plain.fake, c.target));
    EXPECT_EQ(archive.failureCount(), 0);
    std::vector<std::string> foldersMoved, filesExtracted;
    const std::string copies = std::string("MoveFolder ") + COPIES + "/";
    const std::string output = std::string("OpenOutput ") + c.target + "/";
    const auto& log = filled.fake.CallLog();
    for (size_t i = start; i < log.size(); ++i) {
      if (log[i].rfind(copies, 0) == 0) {
        foldersMoved.push_back(
            log[i].substr(copies.size(), log[i].find(' ', copies.size()) - copies.size()));
      }
      if (log[i].rfind(output, 0) == 0) filesExtracted.push_back(log[i].substr(output.size()));
    }
    EXPECT_EQ(foldersMoved, c.foldersMoved);
    EXPECT_EQ(filesExtracted, c.filesExtracted);
  }
}

TEST(ScratchCopyTest, TheCopyIsPrivateAndTakenOnce) {
  Disk disk(AppEntries());
  Archive archive(disk.options);
  ASSERT_EQ(archive.Open(ARCHIVE, 1), 1);
  EXPECT_TRUE(disk.fake.IsPrivate(SCRATCH));
  archive.Extract("/out");
  // a.txt and app.exe one by one, the folder data whole.
  EXPECT_EQ(CountCalls(disk.fake, "MoveFile "), 2);
  EXPECT_EQ(CountCalls(disk.fake, "MoveFolder "), 1);
  EXPECT_EQ(CountCalls(disk.fake, "OpenOutput /out"), 0) << "nothing unpacked a second time";
  // A second extraction has no copy left to take: it unpacks.
  archive.Extract("/again");
  EXPECT_EQ(archive.failureCount(), 0);
  EXPECT_EQ(CountCalls(disk.fake, "MoveFile "), 2);
  EXPECT_EQ(CountCalls(disk.fake, "MoveFolder "), 1);
  EXPECT_EQ(Snapshot(disk.fake, "/again"), Snapshot(disk.fake, "/out"));
}

// The copy made while the archive is read against its digest on a thread of
// the check's own (the archive opened again with icons as the check's work):
// on a match it fills the target as any copy does; on a mismatch it stood
// only in its private folder, which the close removes.
TEST(ScratchCopyTest, TheCopyMadeBesideTheDigestCheckGoesWithAMismatch) {
  for (const bool matching : {true, false}) {
    SCOPED_TRACE(matching ? "matching digest" : "changed archive");
    Disk disk(AppEntries());
    const std::string bytes = disk.fake.Contents(ARCHIVE);
    const digest::Sha256Digest sum =
        digest::Sha256Of(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    char record[32];
    for (size_t i = 0; i < sum.size(); ++i) record[i] = static_cast<char>(sum[i]);
    if (!matching) record[31] ^= 1;
    disk.options.jobs = 2;
    Archive archive(disk.options);
    ASSERT_EQ(archive.Open(ARCHIVE, 0), 1);
    struct Work {
      Archive& archive;
      FakePlatform& fake;
      int32_t opened = 0;
      bool copyMade = false;
    } work{archive, disk.fake};
    const DigestCheck check = archive.CheckDigestWhile(
        record,
        [](void* context) {
          auto* w = static_cast<Work*>(context);
          w->opened = w->archive.Open(ARCHIVE, 1);
          w->copyMade = w->fake.IsFolder(COPIES);
        },
        &work);
    EXPECT_EQ(check, matching ? DigestCheck::MATCHES : DigestCheck::DIFFERS);
    EXPECT_EQ(work.opened, 1);
    EXPECT_TRUE(work.copyMade);
    if (matching) {
      archive.Extract("/out");
      EXPECT_EQ(archive.failureCount(), 0);
      EXPECT_EQ(CountCalls(disk.fake, "OpenOutput /out"), 0) << "filled from the copy";
      EXPECT_EQ(disk.fake.Contents("/out/app.exe"), "MZ the program");
    }
    archive.Close();
    EXPECT_FALSE(disk.fake.Exists(SCRATCH));
    EXPECT_EQ(disk.fake.Exists("/out"), matching);
  }
}

// The copy fills a target only when it is known to be whole and the list is
// the one it was made from; otherwise the archive is unpacked as before.
TEST(ScratchCopyTest, NoMovesFromACopyThatCannotBeTrusted) {
  const struct {
    const char* what;
    std::vector<FixtureEntry> entries;
    std::function<void(FakePlatform&)> before;
    std::function<void(Archive&)> afterOpen;
  } cases[] = {
      {"a scratch folder that could not be made private", AppEntries(),
       [](FakePlatform& fake) { fake.FailCall(FakeCall::CREATE_PRIVATE_FOLDER); }, [](Archive&) {}},
      {"a scratch folder that was there already", AppEntries(),
       [](FakePlatform& fake) { fake.AddFolder(SCRATCH); }, [](Archive&) {}},
      {"two entries of one name",
       {FileEntry("same.txt", "first"), FileEntry("other.txt", "o"),
        FileEntry("same.txt", "second")},
       [](FakePlatform&) {},
       [](Archive&) {}},
      {"an entry removed since the open", AppEntries(), [](FakePlatform&) {},
       [](Archive& archive) { archive.Remove(1); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Disk plain(c.entries);
    Archive reference(plain.options);
    ASSERT_EQ(reference.Open(ARCHIVE, 0), 1);
    c.afterOpen(reference);
    reference.Extract("/out");

    Disk disk(c.entries);
    c.before(disk.fake);
    Archive archive(disk.options);
    ASSERT_EQ(archive.Open(ARCHIVE, 1), 1);
    c.afterOpen(archive);
    archive.Extract("/out");
    EXPECT_EQ(CountCalls(disk.fake, "MoveFile"), 0);
    EXPECT_EQ(Snapshot(disk.fake, "/out"), Snapshot(plain.fake, "/out"));
    EXPECT_EQ(FailuresOf(archive), FailuresOf(reference));
    for (const ArchiveEntry& entry : archive.entries()) {
      if (entry.kind == ENTRY_KIND_FILE) {
        EXPECT_NE(entry.icon, NO_ICON) << entry.name.view();
      }
    }
  }
}

// Every entry holds an icon of its own with the image the shell gives for
// its copy; the shell is asked once per kind of file whose copies it draws
// alike, and for each file that may carry an icon of its own.
TEST(ScratchCopyTest, IconsAreAskedForOncePerKindAndCopiedForTheRest) {
  const std::string longName = std::string(240, 'n') + ".txt";
  Disk disk({FolderEntry("folder\\"), FileEntry("a.txt", "a"), FileEntry("sub\\b.TXT", "b"),
             FileEntry("c.dat", "c"), FileEntry("sub\\c2.DAT", "c2"),
             FileEntry("d", "no extension"), FileEntry("e", "another"),
             FileEntry("f.txt", "MZ a program in disguise"), FileEntry("g.exe", "not MZ"),
             FileEntry("h.exe", "not MZ either"), FileEntry("i.ico", std::string("\0\0\1\0", 4)),
             FileEntry("j.txt.", "trailing dot"), FileEntry(longName, "far too long a path"),
             FileEntry("k.txt", "k")});
  disk.options.folderIcon = 0x77;
  // The shell has no icon for this kind: neither has any other file of it.
  disk.fake.FailCall(FakeCall::ICON_FOR_FILE, "c.dat");
  size_t liveIcons = 0;
  {
    Archive archive(disk.options);
    ASSERT_EQ(archive.Open(ARCHIVE, 1), 1);
    // .txt, .dat, no extension; two .exe, the MZ .txt, the .ico, the trailing dot each alone.
    EXPECT_EQ(disk.fake.IconCallCount(), 3u + 5u + 1u) << "the long path asks too, and gets none";
    EXPECT_EQ(archive.entries()[3].icon, NO_ICON);
    EXPECT_EQ(archive.entries()[4].icon, NO_ICON);
    std::set<IconHandle> seen;
    for (const ArchiveEntry& entry : archive.entries()) {
      SCOPED_TRACE(std::string(entry.name.view()));
      if (entry.kind == ENTRY_KIND_FOLDER) {
        EXPECT_EQ(entry.icon, 0x77);
        continue;
      }
      std::string copy = std::string(COPIES) + "/" + std::string(entry.name.view());
      for (char& c : copy) c = c == '\\' ? '/' : c;
      if (copy.size() >= ICON_PATH_LIMIT || copy.find(".dat") != std::string::npos ||
          copy.find(".DAT") != std::string::npos) {
        EXPECT_EQ(entry.icon, NO_ICON);
        continue;
      }
      const bool own = disk.fake.Contents(copy).rfind("MZ", 0) == 0;
      std::string kind = copy.substr(copy.rfind('/') + 1);
      kind = kind.find('.') == std::string::npos ? "" : kind.substr(kind.rfind('.') + 1);
      for (char& c : kind) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      EXPECT_EQ(disk.fake.IconImage(entry.icon), own ? "own " + copy : "kind " + kind);
      EXPECT_TRUE(seen.insert(entry.icon).second) << "an icon of its own";
    }
    liveIcons = disk.fake.LiveIconCount();
    EXPECT_EQ(liveIcons, seen.size());
  }
  EXPECT_EQ(disk.fake.LiveIconCount(), 0u) << "every icon destroyed once";

  // An icon that cannot be copied is asked for.
  Disk failing({FileEntry("a.txt", "a"), FileEntry("b.txt", "b"), FileEntry("c.txt", "c")});
  failing.fake.FailCall(FakeCall::COPY_ICON);
  Archive archive(failing.options);
  ASSERT_EQ(archive.Open(ARCHIVE, 1), 1);
  EXPECT_EQ(failing.fake.IconCallCount(), 2u);
  for (const ArchiveEntry& entry : archive.entries()) {
    EXPECT_EQ(failing.fake.IconImage(entry.icon), "kind txt");
  }
}

}  // namespace
}  // namespace quillmar
