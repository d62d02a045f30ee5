// The module on the real disk through the native platform (POSIX on the host,
// Win32 under Wine): a folder tree packed and extracted again, and on POSIX
// the link rules with real symbolic links and FIFOs.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "digest/sha256.h"

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quillmar {
namespace {

class NativeArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ConfigureDefaultArchive(ArchiveOptions());
    Text temp;
    ASSERT_TRUE(files_.TemporaryFolder(&temp));
    root_ = std::string(temp.view()) + "archive-native-" +
            std::to_string(NativeShell().RandomUpTo(1u << 30)) + PATH_SEPARATOR;
    MakeFolderPath(root_.c_str());
    ASSERT_EQ(files_.FileSizeQuery(root_.c_str()), -2);
  }
  void TearDown() override {
    CloseArchive(nullptr);
    ConfigureDefaultArchive(ArchiveOptions());
    DeleteFolderTree(files_, root_.c_str(), "*.*",
                     DELETE_TREE_RECURSE | DELETE_TREE_CLEAR_ATTRIBUTES);
  }
  std::string At(std::string relative) {
    for (char& c : relative) {
      if (c == '/') c = PATH_SEPARATOR;
    }
    return root_ + relative;
  }
  void Write(const std::string& relative, const std::string& contents) {
    MakeFolderPath(At(relative).c_str());
    File out = File::CreateForWriting(files_, At(relative).c_str());
    ASSERT_TRUE(out.is_open()) << relative;
    ASSERT_TRUE(out.Write(contents.data(), static_cast<uint32_t>(contents.size())));
  }
  std::string Read(const std::string& relative) {
    File in = File::OpenForReading(files_, At(relative).c_str());
    if (!in.is_open()) return "<missing>";
    std::string contents(static_cast<size_t>(files_.FileSizeQuery(At(relative).c_str())), '\0');
    return in.ReadExact(contents.data(), static_cast<uint32_t>(contents.size())) ? contents
                                                                                 : "<unreadable>";
  }
  static Archive& Default() { return DefaultArchive(); }
  static const ArchiveState& State() { return DefaultArchive().state(); }
  static const EntryList& Entries() { return DefaultArchive().entries(); }
  uint64_t LastWriteTime(const std::string& relative) {
    File in = File::OpenForReading(files_, At(relative).c_str());
    FileTimes times;
    return in.GetTimes(&times) ? times.lastWriteTime : 0;
  }

  FileSystem& files_ = NativeFileSystem();
  std::string root_;
};

TEST_F(NativeArchiveTest, PacksAndExtractsATreeOnDisk) {
  std::string big;
  for (int i = 0; i < 4000; ++i) big += "line " + std::to_string(i % 50) + "\n";
  Write("src/tree/big.txt", big);
  Write("src/tree/sub/small.bin", std::string("\x00\x01\x02\xFF", 4));
  Write("src/tree/sub/empty.txt", "");
  MakeFolderPath(At("src/tree/hollow/").c_str());
  for (const char* key : {"", "a-native-key-of-26-bytes!!"}) {
    SCOPED_TRACE(key);
    CreateArchive(At("tree.qar").c_str(), 0, nullptr);
    ASSERT_EQ(AddArchiveFolder(At("src/tree").c_str(), 4, 1), 1);
    Default().SetKey(key);
    ASSERT_EQ(CloseArchive(nullptr), 1);
    Default().SetKey(key);
    ASSERT_EQ(OpenArchive(At("tree.qar").c_str(), 0, nullptr), 1);
    ExtractArchive(At("out").c_str());
    EXPECT_EQ(Default().failureCount(), 0);
    EXPECT_EQ(Read("out/tree/big.txt"), big);
    EXPECT_EQ(Read("out/tree/sub/small.bin"), std::string("\x00\x01\x02\xFF", 4));
    EXPECT_EQ(Read("out/tree/sub/empty.txt"), "");
    EXPECT_EQ(files_.FileSizeQuery(At("out/tree/hollow").c_str()), -2);
    EXPECT_EQ(LastWriteTime("out/tree/big.txt"), LastWriteTime("src/tree/big.txt"));
    EXPECT_EQ(CloseArchive(nullptr), 0);
    DeleteFolderTree(files_, At("out").c_str(), "*.*", 3);
  }
}

#ifndef _WIN32
TEST_F(NativeArchiveTest, PosixExtractionNeverFollowsAPlantedLink) {
  Write("victim/precious.txt", "precious");
  Write("src/sub/planted.txt", "evil");
  Write("src/safe.txt", "safe");
  CreateArchive(At("a.qar").c_str(), 0, nullptr);
  ASSERT_EQ(AddArchiveFolder(At("src").c_str(), 4, 0), 1);
  ASSERT_EQ(CloseArchive(nullptr), 1);
  MakeFolderPath(At("out/").c_str());
  ASSERT_EQ(symlink(At("victim").c_str(), At("out/sub").c_str()), 0);
  ASSERT_EQ(OpenArchive(At("a.qar").c_str(), 0, nullptr), 1);
  ExtractArchive(At("out").c_str());
  ASSERT_EQ(Default().failureCount(), 1);
  EXPECT_EQ(Default().failureAt(0).reason, EntryFailure::LINK_ON_PATH);
  EXPECT_EQ(Read("victim/planted.txt"), "<missing>");
  EXPECT_EQ(Read("out/safe.txt"), "safe");
}

// Programs and scripts arrive runnable, everything else with the plain mode;
// the umask decides who besides the owner may run them.
TEST_F(NativeArchiveTest, PosixExtractionMakesProgramsAndScriptsExecutable) {
  Write("src/tool", std::string("\x7F"
                                "ELF\x01\x01\x01",
                                7));
  Write("src/run.sh", "#!/bin/sh\necho hi\n");
  Write("src/notes.txt", "#not a script");
  Write("src/half",
        "\x7F"
        "EL");
  CreateArchive(At("a.qar").c_str(), 0, nullptr);
  ASSERT_EQ(AddArchiveFolder(At("src").c_str(), 4, 0), 1);
  ASSERT_EQ(CloseArchive(nullptr), 1);
  struct Case {
    mode_t umask;
    mode_t program, plain;
  };
  for (const Case c : {Case{022, 0755, 0644}, Case{077, 0700, 0600}, Case{027, 0750, 0640}}) {
    SCOPED_TRACE(c.umask);
    const mode_t before = ::umask(c.umask);
    ASSERT_EQ(OpenArchive(At("a.qar").c_str(), 0, nullptr), 1);
    ExtractArchive(At("out").c_str());
    ::umask(before);
    EXPECT_EQ(Default().failureCount(), 0);
    auto modeOf = [&](const char* name) {
      struct stat info {};
      return ::stat(At(std::string("out/") + name).c_str(), &info) == 0 ? info.st_mode & 07777 : 01;
    };
    EXPECT_EQ(modeOf("tool"), c.program);
    EXPECT_EQ(modeOf("run.sh"), c.program);
    EXPECT_EQ(modeOf("notes.txt"), c.plain);
    EXPECT_EQ(modeOf("half"), c.plain);
    EXPECT_EQ(CloseArchive(nullptr), 0);
    DeleteFolderTree(files_, At("out").c_str(), "*.*", 3);
  }
}

TEST_F(NativeArchiveTest, PosixScanStoresFileLinksAndSkipsFolderLinksAndFifos) {
  static std::vector<std::string> warned;
  warned.clear();
  ArchiveOptions options;
  options.onScanWarning = [](void*, ScanWarning, const char* path) { warned.push_back(path); };
  ConfigureDefaultArchive(options);
  Write("real/data.txt", "data");
  Write("src/plain.txt", "plain");
  ASSERT_EQ(symlink(At("real/data.txt").c_str(), At("src/link.txt").c_str()), 0);
  ASSERT_EQ(symlink(At("real").c_str(), At("src/folder-link").c_str()), 0);
  ASSERT_EQ(mkfifo(At("src/pipe").c_str(), 0600), 0);
  CreateArchive(At("a.qar").c_str(), 0, nullptr);
  ASSERT_EQ(AddArchiveFolder(At("src").c_str(), 4, 0), 1);
  std::vector<std::string> names;
  for (const ArchiveEntry& entry : Entries()) names.emplace_back(entry.name.view());
  EXPECT_EQ(names, (std::vector<std::string>{"link.txt", "plain.txt"}));
  EXPECT_EQ(warned, (std::vector<std::string>{At("src/folder-link"), At("src/pipe")}));
  EXPECT_NE(Entries()[0].creationTime, 0u);
  ASSERT_EQ(CloseArchive(nullptr), 1);
  ASSERT_EQ(OpenArchive(At("a.qar").c_str(), 0, nullptr), 1);
  ExtractArchive(At("out").c_str());
  EXPECT_EQ(Read("out/link.txt"), "data");
}

// With workers the small files are opened and read on the worker threads:
// the archive is the one the caller's own reads give (one job), also for
// sources that changed after the scan: one that shrank keeps zeros at its
// end, one that grew only the bytes the scan saw, and one that vanished or
// is no regular file any more (a FIFO or a folder now, never opened as one)
// is named as unreadable, in list order.
TEST_F(NativeArchiveTest, PosixSmallFilesReadOnWorkersGiveTheCallersArchive) {
  for (int i = 0; i < 600; ++i) {
    Write("src/d" + std::to_string(i / 100) + "/f" + std::to_string(i),
          "small file " + std::to_string(i) + std::string(static_cast<size_t>(i % 7) * 9, 'x'));
  }
  Write("src/d1/shrinks", std::string(3000, 's'));
  Write("src/d2/grows", "grows");
  Write("src/d3/vanishes", "vanishes");
  Write("src/d4/becomes-fifo", "fifo");
  Write("src/d5/becomes-folder", "folder");
  // Both lists scanned before the changes, closed after them.
  std::vector<std::unique_ptr<Archive>> archives;
  for (const int32_t jobs : {1, 4}) {
    ArchiveOptions options;
    options.jobs = jobs;
    archives.push_back(std::make_unique<Archive>(options));
    // Built by appending: g++ 12's -O3 sees an overlapping copy in "j" + a temporary.
    std::string name = std::to_string(jobs);
    name.insert(0, 1, 'j');
    name += ".qar";
    archives.back()->Create(At(name).c_str(), 0);
    ASSERT_EQ(archives.back()->AddFolder(At("src").c_str(), 4, 0), 1);
  }
  Write("src/d1/shrinks", std::string(1000, 's'));
  Write("src/d2/grows", "grows and grows");
  ASSERT_EQ(unlink(At("src/d3/vanishes").c_str()), 0);
  ASSERT_EQ(unlink(At("src/d4/becomes-fifo").c_str()), 0);
  ASSERT_EQ(mkfifo(At("src/d4/becomes-fifo").c_str(), 0600), 0);
  ASSERT_EQ(unlink(At("src/d5/becomes-folder").c_str()), 0);
  MakeFolderPath(At("src/d5/becomes-folder/").c_str());
  for (const auto& archive : archives) {
    ASSERT_EQ(archive->Close(), 1);
    std::vector<std::string> unreadable;
    for (int32_t i = 0; i < archive->failureCount(); ++i) {
      EXPECT_EQ(archive->failureAt(i).reason, EntryFailure::UNREADABLE_SOURCE);
      unreadable.emplace_back(archive->entries()[archive->failureAt(i).index].name.view());
    }
    EXPECT_EQ(unreadable,
              (std::vector<std::string>{"d3\\vanishes", "d4\\becomes-fifo", "d5\\becomes-folder"}));
  }
  EXPECT_TRUE(Read("j4.qar") == Read("j1.qar"));
  ASSERT_EQ(OpenArchive(At("j4.qar").c_str(), 0, nullptr), 1);
  ExtractArchive(At("out").c_str());
  EXPECT_EQ(Read("out/d1/shrinks"), std::string(1000, 's') + std::string(2000, '\0'));
  EXPECT_EQ(Read("out/d2/grows"), "grows");
  EXPECT_EQ(Read("out/d5/f599"), "small file 599" + std::string(4 * 9, 'x'));
}

// Files written on the workers, each in a folder of its own: the folders the
// walk has left stay open only while few enough, so the extraction keeps
// within a modest limit on open files however many files are in flight.
TEST_F(NativeArchiveTest, PosixFilesOnWorkersKeepFewFoldersOpen) {
  constexpr int FILES = 700;
  for (int i = 0; i < FILES; ++i) Write("src/d" + std::to_string(i) + "/f", std::to_string(i));
  CreateArchive(At("many.qar").c_str(), 0, nullptr);
  ASSERT_EQ(AddArchiveFolder(At("src").c_str(), 4, 0), 1);
  ASSERT_EQ(CloseArchive(nullptr), 1);
  ArchiveOptions options;
  options.jobs = 8;  // 256 files in flight
  ConfigureDefaultArchive(options);
  ASSERT_EQ(OpenArchive(At("many.qar").c_str(), 0, nullptr), 1);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit lowered = saved;
  lowered.rlim_cur = 250;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  ExtractArchive(At("out").c_str());
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_EQ(Default().failureCount(), 0);
  EXPECT_EQ(Read("out/d" + std::to_string(FILES - 1) + "/f"), std::to_string(FILES - 1));
}

TEST_F(NativeArchiveTest, PosixAttachedStubStaysExecutable) {
  Write("stub", "#!/bin/sh\nexit 0\n");
  ASSERT_EQ(chmod(At("stub").c_str(), 0755), 0);
  Write("src/a.txt", "a");
  CreateArchive(At("a.qar").c_str(), 0, nullptr);
  ASSERT_EQ(AddArchiveFolder(At("src").c_str(), 4, 0), 1);
  ASSERT_EQ(CloseArchive(nullptr), 1);
  ASSERT_EQ(Default().AttachToStub(At("stub").c_str(), At("a.qar").c_str()), 1);
  struct stat info;
  ASSERT_EQ(stat(At("stub").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  EXPECT_EQ(OpenArchive(At("stub").c_str(), 0, nullptr), 1);
}

TEST_F(NativeArchiveTest, PosixTemporaryFolderIsPrivate) {
  ASSERT_EQ(Default().failureCount(), 0);
  Write("src/a.txt", "a");
  CreateArchive(At("a.qar").c_str(), 0, nullptr);
  ASSERT_EQ(AddArchiveFolder(At("src").c_str(), 4, 0), 1);
  ASSERT_EQ(CloseArchive(nullptr), 1);
  ASSERT_EQ(OpenArchive(At("a.qar").c_str(), 1, nullptr), 1);  // makes a scratch folder
  const std::string scratch(State().scratchFolder.view());
  struct stat info;
  ASSERT_EQ(stat(scratch.substr(0, scratch.rfind('/', scratch.size() - 2)).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(CloseArchive(nullptr), 0);
  EXPECT_NE(stat(scratch.c_str(), &info), 0);  // removed by the close
}

#endif

// The digest check with work beside it, on either native file system: with
// a job count set the archive is read on a thread of its own while the work
// extracts from it, and the work runs whatever the check finds (its caller
// undoes it); without one the check comes first and the work only after a
// match.
TEST_F(NativeArchiveTest, DigestCheckRunsItsWorkBesideOrAfterIt) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i % 70) + "\n";
  Write("src/tree/text.txt", text);
  Write("src/tree/sub/noise.bin", std::string(300000, '\x5A'));
  CreateArchive(At("tree.qar").c_str(), 0, nullptr);
  ASSERT_EQ(AddArchiveFolder(At("src/tree").c_str(), 4, 1), 1);
  ASSERT_EQ(CloseArchive(nullptr), 1);
  File archive = File::OpenForReading(files_, At("tree.qar").c_str());
  std::string bytes(static_cast<size_t>(files_.FileSizeQuery(At("tree.qar").c_str())), '\0');
  ASSERT_TRUE(archive.ReadExact(bytes.data(), static_cast<uint32_t>(bytes.size())));
  const digest::Sha256Digest sum =
      digest::Sha256Of(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  char matching[32];
  char wrong[32];
  const char none[32] = {};
  for (size_t i = 0; i < sum.size(); ++i) matching[i] = wrong[i] = static_cast<char>(sum[i]);
  wrong[7] ^= 1;

  struct Work {
    std::string folder;
    bool ran = false;
  };
  const struct {
    bool jobsSet;
    const char* record;
    DigestCheck want;
    bool workRuns;
  } cases[] = {
      {true, matching, DigestCheck::MATCHES, true}, {true, wrong, DigestCheck::DIFFERS, true},
      {true, none, DigestCheck::NONE, true},        {false, matching, DigestCheck::MATCHES, true},
      {false, wrong, DigestCheck::DIFFERS, false},  {false, none, DigestCheck::NONE, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.jobsSet) + " " + std::to_string(static_cast<int>(c.want)));
    ArchiveOptions options;
    if (c.jobsSet) options.jobs = 4;
    ConfigureDefaultArchive(options);
    ASSERT_EQ(OpenArchive(At("tree.qar").c_str(), 0, nullptr), 1);
    Work work{At("out")};
    const DigestCheck check = Default().CheckDigestWhile(
        c.record,
        [](void* context) {
          auto* w = static_cast<Work*>(context);
          w->ran = true;
          ExtractArchive(w->folder.c_str());
        },
        &work);
    EXPECT_EQ(check, c.want);
    EXPECT_EQ(work.ran, c.workRuns);
    if (c.workRuns) {
      EXPECT_EQ(Default().failureCount(), 0);
      EXPECT_EQ(Read("out/tree/text.txt"), text);
    }
    EXPECT_EQ(Default().CheckDigest(c.record), c.want);
    CloseArchive(nullptr);
    DeleteFolderTree(files_, At("out").c_str(), "*.*", 3);
  }
}

#ifndef _WIN32
// A check that cannot read the archive (cut short since it was opened)
// leaves the reading's cause for its message, not what the work beside it
// left on the caller's thread.
TEST_F(NativeArchiveTest, PosixDigestCheckThatCannotReadKeepsItsOwnCause) {
  Write("src/data.bin", std::string(200000, '\x33'));
  const char record[32] = {1};
  for (const bool jobsSet : {true, false}) {
    SCOPED_TRACE(jobsSet);
    ConfigureDefaultArchive(ArchiveOptions());
    CreateArchive(At("cut.qar").c_str(), 0, nullptr);
    ASSERT_EQ(AddArchiveFile(At("src/data.bin").c_str(), "data.bin", 0), 1);
    ASSERT_EQ(CloseArchive(nullptr), 1);
    ArchiveOptions options;
    if (jobsSet) options.jobs = 4;
    ConfigureDefaultArchive(options);
    ASSERT_EQ(OpenArchive(At("cut.qar").c_str(), 0, nullptr), 1);
    ASSERT_EQ(truncate(At("cut.qar").c_str(), 16), 0);
    errno = 0;
    const DigestCheck check = Default().CheckDigestWhile(
        record, [](void*) { errno = ENOENT; }, nullptr);
    EXPECT_EQ(check, DigestCheck::UNREADABLE);
    EXPECT_NE(errno, ENOENT);
    CloseArchive(nullptr);
  }
}
#endif

}  // namespace
}  // namespace quillmar
