// The launch sequence with the real archive module, on the in-memory file
// system: extraction into the working folder, the scratch copy's removal, the
// removal switches with links inside the working folder, and the failures that
// must leave the disk as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/testing/fixture_archive.h"
#include "digest/sha256.h"
#include "launcher/launcher.h"
#include "platform/fake/fake_launcher_host.h"
#include "platform/fake/fake_platform.h"

namespace quillmar {
namespace {

using testing::BuildArchive;
using testing::FileEntry;
using testing::FixtureEntry;
using testing::FixtureOptions;

constexpr const char* OWN_PATH = "C:\\Programs\\Tolvaspin.exe";
constexpr const char* WORKING_FOLDER = "C:\\WINDOWS\\Temp\\Tolvaspin\\";
constexpr const char* TEMP_FOLDER = "C:\\Users\\tester\\Temp\\";
constexpr const char* PREFIX = "MZ launcher image";

// The recording host, answering its file questions from the fake disk: a
// program is readable and startable when it exists there, and every folder
// on the fake disk is the user's own unless a test says otherwise.
class DiskBackedHost : public FakeLauncherHost {
 public:
  explicit DiskBackedHost(FakePlatform& disk) : disk_(disk) {}
  bool CanOpenForReading(const char* path) override {
    FakeLauncherHost::CanOpenForReading(path);
    return disk_.Exists(path) && !disk_.IsFolder(path);
  }
  FolderTrust CheckFolderOwner(const char* folder) override {
    const FolderTrust recorded = FakeLauncherHost::CheckFolderOwner(folder);
    if (recorded != FolderTrust::ABSENT) return recorded;
    return disk_.Exists(folder) ? FolderTrust::TRUSTED : FolderTrust::ABSENT;
  }
  bool CreateWorkingFolder(const char* folder) override {
    if (!FakeLauncherHost::CreateWorkingFolder(folder)) return false;
    disk_.AddFolder(folder);
    return true;
  }
  bool RunProgramAndWait(const char* file, const char* parameters, const char* folder) override {
    runFails = !disk_.Exists(file);
    return FakeLauncherHost::RunProgramAndWait(file, parameters, folder);
  }

 private:
  FakePlatform& disk_;
};

std::string AsText(const testing::Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

std::string Record(const std::string& name, const std::string& flags) {
  return name + std::string(NAME_FIELD_LENGTH - name.size(), ' ') + flags;
}

class LauncherWithArchive : public ::testing::Test {
 public:
  void SetUp() override {
    ConfigureDefaultArchive(ArchiveOptions(disk.platform()));
    disk.AddFolder("C:\\WINDOWS\\Temp");
    disk.AddFolder(TEMP_FOLDER);
    host.commandLine = std::string("\"") + OWN_PATH + "\"";
    Pack({FileEntry("data\\readme.txt", "read me", 111, 222),
          FileEntry("Tolvaspin.exe", "MZ program")});
  }
  void TearDown() override { ConfigureDefaultArchive(ArchiveOptions()); }

  // The launcher's archive digest record for Start; empty: none.
  std::string digest;

  void Pack(const std::vector<FixtureEntry>& entries, FixtureOptions options = {}) {
    options.prefix = PREFIX;
    disk.AddFile(ownPath, AsText(BuildArchive(entries, options)));
  }
  int Launch(const std::string& flags = "nnn", const std::string& argument = "") {
    const std::string record = PrepareStart(flags, argument);
    return RunLauncher(host, ModuleLauncherStorage(), record.c_str());
  }
  LaunchOutcome Start(const std::string& flags = "nnn", const std::string& argument = "") {
    const std::string record = PrepareStart(flags, argument);
    return RunLaunchSequence(host, ModuleLauncherStorage(), record.c_str(),
                             digest.empty() ? nullptr : digest.data());
  }
  // Points the host at the launcher file and returns the settings record.
  std::string PrepareStart(const std::string& flags, const std::string& argument) {
    host.modulePath = ownPath;
    host.commandLine = "\"" + ownPath + "\" " + argument;
    return Record("Tolvaspin.exe", flags);
  }
  std::vector<std::string> Below(const std::string& folder) const { return disk.Paths(folder); }
  std::vector<std::string> MessageTexts() const {
    std::vector<std::string> out;
    for (const auto& m : host.messages) out.push_back(m.text);
    return out;
  }

  FakePlatform disk;
  DiskBackedHost host{disk};
  std::string ownPath = OWN_PATH;
};

TEST_F(LauncherWithArchive, FirstStartExtractsAndRunsThere) {
  EXPECT_EQ(Launch(), 0);
  EXPECT_EQ(disk.Contents("C:\\WINDOWS\\Temp\\Tolvaspin\\Tolvaspin.exe"), "MZ program");
  EXPECT_EQ(disk.Contents("C:\\WINDOWS\\Temp\\Tolvaspin\\data\\readme.txt"), "read me");
  EXPECT_EQ(disk.Times("C:\\WINDOWS\\Temp\\Tolvaspin\\data\\readme.txt").lastWriteTime, 222u);
  ASSERT_EQ(host.runs.size(), 1u);
  EXPECT_EQ(host.runs[0].folder, WORKING_FOLDER);
  EXPECT_TRUE(host.messages.empty());
  // The scratch copy was made below the temporary folder, and is gone again.
  bool scratchWritten = false;
  for (const std::string& call : disk.CallLog()) {
    scratchWritten |= call.find("03032006-090507-45") != std::string::npos &&
                      call.find("Tolvaspin.exe") != std::string::npos;
  }
  EXPECT_TRUE(scratchWritten);
  EXPECT_EQ(Below(TEMP_FOLDER).size(), 1u) << "only the temporary folder itself";
  EXPECT_EQ(disk.OpenFileCount(), 0u);
}

// The working folder is filled from the scratch copy that the icons were
// taken from: its folders and files are moved there, the program last, and
// nothing is unpacked a second time.
TEST_F(LauncherWithArchive, FirstStartMovesTheScratchCopyIntoTheWorkingFolder) {
  Pack({FileEntry("Tolvaspin.exe", "MZ program", 333, 444),
        FileEntry("data\\readme.txt", "read me", 111, 222)});
  EXPECT_EQ(Start(), LaunchOutcome::PROGRAM_ENDED);
  std::vector<std::string> moved;
  for (const std::string& call : disk.CallLog()) {
    EXPECT_EQ(call.find("OpenOutput C:/WINDOWS"), std::string::npos) << call;
    if (call.rfind("MoveFile ", 0) == 0 || call.rfind("MoveFolder ", 0) == 0) {
      moved.push_back(call.substr(call.rfind('/') + 1));
    }
  }
  EXPECT_EQ(moved, (std::vector<std::string>{"data", "Tolvaspin.exe"}));
  EXPECT_EQ(disk.Contents("C:\\WINDOWS\\Temp\\Tolvaspin\\Tolvaspin.exe"), "MZ program");
  EXPECT_EQ(disk.Times("C:\\WINDOWS\\Temp\\Tolvaspin\\Tolvaspin.exe").lastWriteTime, 444u);
  EXPECT_EQ(disk.Contents("C:\\WINDOWS\\Temp\\Tolvaspin\\data\\readme.txt"), "read me");
  EXPECT_EQ(Below(TEMP_FOLDER).size(), 1u) << "the scratch copy is gone";
}

TEST_F(LauncherWithArchive, SecondStartDoesNotExtract) {
  Launch();
  const size_t callsBefore = disk.CallLog().size();
  Launch("jjn");  // even with a splash asked for
  for (size_t i = callsBefore; i < disk.CallLog().size(); ++i) {
    EXPECT_EQ(disk.CallLog()[i].find("OpenOutput"), std::string::npos) << disk.CallLog()[i];
  }
  EXPECT_EQ(host.runs.size(), 2u);
  EXPECT_TRUE(host.windows.empty());
}

// A working folder that lost a file, or one of whose files changed its size
// or time, since it was filled is filled again before the program runs.
TEST_F(LauncherWithArchive, ChangedWorkingFolderIsFilledAgain) {
  const std::string readme = "C:\\WINDOWS\\Temp\\Tolvaspin\\data\\readme.txt";
  const struct {
    const char* what;
    void (*change)(FakePlatform& disk, const std::string& path);
  } cases[] = {
      {"a file removed", [](FakePlatform& disk, const std::string& path) { disk.Remove(path); }},
      {"a file cut short",
       [](FakePlatform& disk, const std::string& path) {
         disk.AddFile(path, "read", FileTimes{111, 222});
       }},
      {"a file given another time",
       [](FakePlatform& disk, const std::string& path) {
         disk.AddFile(path, "read me", FileTimes{111, 9});
       }},
  };
  for (const auto& c : cases) {
    Pack({FileEntry("Tolvaspin.exe", "MZ program", 333, 444),
          FileEntry("data\\readme.txt", "read me", 111, 222)});
    ASSERT_EQ(Start(), LaunchOutcome::PROGRAM_ENDED) << c.what;
    c.change(disk, readme);
    EXPECT_EQ(Start(), LaunchOutcome::PROGRAM_ENDED) << c.what;
    EXPECT_EQ(disk.Contents(readme), "read me") << c.what;
    EXPECT_EQ(disk.Times(readme).lastWriteTime, 222u) << c.what;
  }
}

// The launcher's digest record against its archive, read whole from the
// disk: the intact archive runs; one changed byte anywhere in it, in a
// stored payload (which no checksum covers), a packed one or the directory,
// runs nothing and writes nothing. Over a filled folder nothing is written
// either: its copy runs, or (where the change reaches the directory's view
// of it) the archive message comes instead of an extraction.
TEST_F(LauncherWithArchive, ArchiveDigestGuardsEveryByte) {
  FixtureEntry packed = FileEntry("data\\long.txt", std::string(3000, 'x'), 1, 2);
  packed.form = FixtureEntry::Form::PACKED;
  Pack({FileEntry("data\\readme.txt", "read me", 111, 222), packed,
        FileEntry("Tolvaspin.exe", "MZ program")});
  const std::string intact = disk.Contents(OWN_PATH);
  const size_t start = std::string_view(PREFIX).size();
  const auto sum = digest::Sha256Of(
      std::span(reinterpret_cast<const uint8_t*>(intact.data()) + start, intact.size() - start));
  digest.assign(reinterpret_cast<const char*>(sum.data()), sum.size());
  ASSERT_EQ(Start(), LaunchOutcome::PROGRAM_ENDED);

  const struct {
    const char* what;
    size_t at;
  } cases[] = {
      {"a stored payload", intact.find("read me")},
      {"a packed payload", intact.find("read me") + 10},
      {"the directory", intact.find("data\\long.txt")},
      {"the trailer", intact.size() - 2},
  };
  for (const bool filled : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (filled ? ", folder filled" : ", first start"));
      ASSERT_LT(c.at, intact.size());
      disk.Remove("C:\\WINDOWS\\Temp\\Tolvaspin");
      if (filled) {
        disk.AddFile(OWN_PATH, intact);
        ASSERT_EQ(Start(), LaunchOutcome::PROGRAM_ENDED);
      }
      std::string damaged = intact;
      damaged[c.at] ^= 0x20;
      disk.AddFile(OWN_PATH, damaged);
      const std::vector<std::string> before = disk.Paths();
      host.runs.clear();
      host.messages.clear();
      const size_t callsBefore = disk.CallLog().size();
      const LaunchOutcome outcome = Start();
      if (!filled) {
        EXPECT_EQ(outcome, LaunchOutcome::ARCHIVE_UNREADABLE);
        EXPECT_TRUE(host.runs.empty());
      } else {
        EXPECT_EQ(host.runs.size(), outcome == LaunchOutcome::PROGRAM_ENDED ? 1u : 0u);
      }
      EXPECT_EQ(disk.Paths(), before) << "nothing written";
      for (size_t i = callsBefore; i < disk.CallLog().size(); ++i) {
        EXPECT_EQ(disk.CallLog()[i].find("OpenOutput"), std::string::npos) << disk.CallLog()[i];
      }
    }
  }
}

TEST_F(LauncherWithArchive, DamagedArchiveWritesNothing) {
  FixtureOptions options;
  options.magic = 0x12345678;
  Pack({FileEntry("Tolvaspin.exe", "MZ program")}, options);
  const std::vector<std::string> before = disk.Paths();
  EXPECT_EQ(Launch("jnn"), 0);
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"The archive cannot be opened!"});
  EXPECT_EQ(disk.Paths(), before);
  EXPECT_TRUE(host.runs.empty());
}

TEST_F(LauncherWithArchive, KeyedArchiveEndsWithTheStartMessage) {
  FixtureOptions options;
  options.key = "a key of more than twenty-four characters";
  Pack({FileEntry("Tolvaspin.exe", "MZ program")}, options);
  EXPECT_EQ(Launch(), 0);
  EXPECT_FALSE(disk.Exists("C:\\WINDOWS\\Temp\\Tolvaspin\\Tolvaspin.exe"));
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"The program cannot become started!"});
}

TEST_F(LauncherWithArchive, MissingProgramEntryExtractsAndStartsNothing) {
  Pack({FileEntry("data\\readme.txt", "read me"), FileEntry("Other.exe", "MZ")});
  disk.AddFile("C:\\WINDOWS\\Temp\\Tolvaspin\\Tolvaspin.exe", "MZ left by someone");
  EXPECT_EQ(Start("nnj"), LaunchOutcome::PROGRAM_NOT_IN_ARCHIVE);
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"The archive cannot be opened!"});
  EXPECT_FALSE(disk.Exists("C:\\WINDOWS\\Temp\\Tolvaspin\\data\\readme.txt"));
  EXPECT_TRUE(host.runs.empty());
}

FixtureEntry DamagedEntry(const std::string& name) {
  const std::string contents(40, 'q');
  FixtureEntry damaged = FileEntry(name, contents);
  damaged.form = FixtureEntry::Form::PACKED;
  damaged.payload = testing::PackedBlockOf(contents);
  (*damaged.payload)[6] ^= 0x55;  // the checksum no longer matches
  return damaged;
}

// Regression: a lost entry left the folder without it, the program was
// started anyway, and every later start - of an intact launcher too - ran
// the broken folder.
TEST_F(LauncherWithArchive, FailedExtractionStartsNothingAndTheNextStartExtractsAgain) {
  const struct {
    const char* what;
    std::function<void(LauncherWithArchive&)> breakIt;
  } cases[] = {
      {"a damaged payload",
       [](LauncherWithArchive& t) {
         t.Pack({DamagedEntry("data\\readme.txt"), FileEntry("Tolvaspin.exe", "MZ program")});
       }},
      {"the program's own payload damaged",
       [](LauncherWithArchive& t) {
         t.Pack({FileEntry("data\\readme.txt", "read me"), DamagedEntry("Tolvaspin.exe")});
       }},
      // The launcher's own file is on the disk too: room for it and 8 bytes.
      {"a full disk",
       [](LauncherWithArchive& t) {
         t.disk.SetDiskCapacity(t.disk.Contents(OWN_PATH).size() + 8);
       }},
  };
  for (const auto& c : cases) {
    disk.Remove("C:\\WINDOWS\\Temp\\Tolvaspin");
    host.messages.clear();
    host.runs.clear();
    Pack({FileEntry("data\\readme.txt", "read me"), FileEntry("Tolvaspin.exe", "MZ program")});
    c.breakIt(*this);
    EXPECT_EQ(Start("nnj"), LaunchOutcome::ARCHIVE_UNREADABLE) << c.what;
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{"The archive cannot be opened!"}) << c.what;
    EXPECT_TRUE(host.runs.empty()) << c.what;
    EXPECT_FALSE(disk.Exists("C:\\WINDOWS\\Temp\\Tolvaspin\\Tolvaspin.exe")) << c.what;
    EXPECT_EQ(disk.OpenFileCount(), 0u) << c.what;

    disk.SetDiskCapacity(UINT64_MAX);
    Pack({FileEntry("data\\readme.txt", "read me"), FileEntry("Tolvaspin.exe", "MZ program")});
    EXPECT_EQ(Start(), LaunchOutcome::PROGRAM_ENDED) << c.what;
    EXPECT_EQ(disk.Contents("C:\\WINDOWS\\Temp\\Tolvaspin\\data\\readme.txt"), "read me") << c.what;
    EXPECT_EQ(host.runs.size(), 1u) << c.what;
  }
}

// Regression: the program file's presence was trusted, so a new version of a
// launcher kept starting the old program, and of two products whose programs
// share a name the second started the first one's.
TEST_F(LauncherWithArchive, AnotherProgramOfTheSameNameIsExtractedOver) {
  const struct {
    const char* what;
    const char* ownPath;
    std::string contents;
    uint64_t lastWriteTime;
  } cases[] = {
      {"a new version, same size", OWN_PATH, "MZ program", 999},
      {"a new version, same time", OWN_PATH, "MZ program 2", 500},
      {"another product", "D:\\Other\\Tolvaspin.exe", "MZ other product", 500},
  };
  for (const auto& c : cases) {
    disk.Remove("C:\\WINDOWS\\Temp\\Tolvaspin");
    Pack({FileEntry("data\\readme.txt", "read me"),
          FileEntry("Tolvaspin.exe", "MZ program", 1, 500)});
    ASSERT_EQ(Start(), LaunchOutcome::PROGRAM_ENDED);
    disk.Remove("C:\\WINDOWS\\Temp\\Tolvaspin\\data\\readme.txt");

    ownPath = c.ownPath;
    Pack({FileEntry("data\\readme.txt", "read me too"),
          FileEntry("Tolvaspin.exe", c.contents, 1, c.lastWriteTime)});
    EXPECT_EQ(Start(), LaunchOutcome::PROGRAM_ENDED) << c.what;
    EXPECT_EQ(disk.Contents("C:\\WINDOWS\\Temp\\Tolvaspin\\Tolvaspin.exe"), c.contents) << c.what;
    EXPECT_EQ(disk.Contents("C:\\WINDOWS\\Temp\\Tolvaspin\\data\\readme.txt"), "read me too")
        << c.what;

    // Now the folder holds this launcher's files: the shortcut holds again.
    const size_t callsBefore = disk.CallLog().size();
    EXPECT_EQ(Start(), LaunchOutcome::PROGRAM_ENDED) << c.what;
    for (size_t i = callsBefore; i < disk.CallLog().size(); ++i) {
      EXPECT_EQ(disk.CallLog()[i].find("OpenOutput"), std::string::npos) << c.what;
    }
    ownPath = OWN_PATH;
  }
}

// Regression: the removal followed a link inside the working folder and
// emptied what it pointed to.
TEST_F(LauncherWithArchive, RemovalNeverFollowsALink) {
  disk.AddFile("C:\\Users\\tester\\Documents\\precious.txt", "keep me");
  for (const std::string how : {"/d", "-D", "delete switch"}) {
    Launch();
    disk.AddLink("C:\\WINDOWS\\Temp\\Tolvaspin\\documents", "C:\\Users\\tester\\Documents");
    disk.AddFile("C:\\WINDOWS\\Temp\\Tolvaspin\\output.txt", "made by the program");
    disk.Remove("C:\\WINDOWS\\Temp\\Tolvaspin\\Tolvaspin.exe");  // so the next start extracts again
    if (how == "delete switch") {
      Launch("nnj");
    } else {
      Launch("nnn", how);
    }
    EXPECT_FALSE(disk.Exists(WORKING_FOLDER)) << how;
    EXPECT_EQ(disk.Contents("C:\\Users\\tester\\Documents\\precious.txt"), "keep me") << how;
    host.commandLine = std::string("\"") + OWN_PATH + "\"";
  }
}

// Regression: under Wine the working folder of a program that had just ended
// was still held, and the delete switch left it behind, empty.
TEST_F(LauncherWithArchive, DeleteSwitchRetriesAFolderThatIsStillHeld) {
  Pack({FileEntry("Tolvaspin.exe", "MZ program")});  // no subfolder: every removal is the folder's
  disk.FailCall(FakeCall::REMOVE_FOLDER, "Temp\\Tolvaspin", 1);
  disk.FailCall(FakeCall::REMOVE_FOLDER, "Temp\\Tolvaspin", 2);
  EXPECT_EQ(Start("nnj"), LaunchOutcome::PROGRAM_ENDED);
  EXPECT_FALSE(disk.Exists(WORKING_FOLDER));
  EXPECT_EQ(host.millisecondsPaused, 2 * REMOVAL_RETRY_INTERVAL_MS);
}

// Regression: an existing working folder made by another user was extracted
// into and removed by "/d"; then it was refused, and every other user was
// locked out of the program for as long as it stayed. It is left alone, and
// the user's own temporary folder holds their working folder instead.
TEST_F(LauncherWithArchive, ForeignFolderIsLeftAloneForOneOfTheUsersOwn) {
  const std::string own = std::string(TEMP_FOLDER) + "Tolvaspin\\";
  disk.AddFile("C:\\WINDOWS\\Temp\\Tolvaspin\\planted.txt", "not ours");
  host.folderTrust[WORKING_FOLDER] = FolderTrust::UNTRUSTED;
  EXPECT_EQ(Start(), LaunchOutcome::PROGRAM_ENDED);
  EXPECT_EQ(disk.Contents(own + "Tolvaspin.exe"), "MZ program");
  EXPECT_EQ(disk.Contents(own + "data\\readme.txt"), "read me");
  ASSERT_EQ(host.runs.size(), 1u);
  EXPECT_EQ(host.runs[0].file, own + "Tolvaspin.exe");
  EXPECT_EQ(host.runs[0].folder, own);
  EXPECT_EQ(Below("C:\\WINDOWS\\Temp\\Tolvaspin"),
            (std::vector<std::string>{"C:/WINDOWS/Temp/Tolvaspin",
                                      "C:/WINDOWS/Temp/Tolvaspin/planted.txt"}));

  Launch("nnn", "/d");
  EXPECT_FALSE(disk.Exists(own));
  EXPECT_EQ(disk.Contents("C:\\WINDOWS\\Temp\\Tolvaspin\\planted.txt"), "not ours");
  EXPECT_TRUE(MessageTexts().empty());
}

// What a first start leaves and how it gets there: every platform call but
// the reads of the launcher's own file (which the read-ahead gathers into
// runs), and every file of the working folder with its contents and time.
struct FirstStartTrace {
  std::vector<std::string> calls;
  std::vector<std::string> files;
  bool operator==(const FirstStartTrace&) const = default;
};

FirstStartTrace TraceFirstStart(ArchiveJobs jobs, bool privateScratchFolder) {
  FakePlatform disk;
  ArchiveOptions options(disk.platform());
  options.jobs = jobs;
  ConfigureDefaultArchive(options);
  disk.AddFolder("C:\\WINDOWS\\Temp");
  disk.AddFolder(TEMP_FOLDER);
  std::vector<FixtureEntry> entries;
  for (int i = 0; i < 40; ++i) {
    FixtureEntry entry = FileEntry(
        "data\\part" + std::to_string(i % 3) + "\\f" + std::to_string(i),
        std::string(static_cast<size_t>(50 + i), static_cast<char>('a' + i % 26)), 10 + i, 100 + i);
    entry.form = i % 4 == 0 ? FixtureEntry::Form::STORED : FixtureEntry::Form::PACKED;
    entries.push_back(entry);
  }
  entries.push_back(FileEntry("Tolvaspin.exe", "MZ program", 333, 444));
  FixtureOptions fixture;
  fixture.prefix = PREFIX;
  disk.AddFile(OWN_PATH, AsText(BuildArchive(entries, fixture)));
  // Without its private folder the scratch copy serves the icons only, and
  // the working folder is extracted from the archive again.
  if (!privateScratchFolder) disk.FailCall(FakeCall::CREATE_PRIVATE_FOLDER, "", 1, true);
  DiskBackedHost host{disk};
  host.modulePath = OWN_PATH;
  host.commandLine = std::string("\"") + OWN_PATH + "\" ";
  const std::string record = Record("Tolvaspin.exe", "nnn");
  EXPECT_EQ(RunLaunchSequence(host, ModuleLauncherStorage(), record.c_str(), nullptr),
            LaunchOutcome::PROGRAM_ENDED);
  FirstStartTrace trace;
  for (const std::string& call : disk.CallLog()) {
    if (call.find("Programs") == std::string::npos) trace.calls.push_back(call);
  }
  for (const std::string& path : disk.Paths(WORKING_FOLDER)) {
    if (disk.IsFolder(path)) continue;
    trace.files.push_back(path + " " + disk.Contents(path) + " " +
                          std::to_string(disk.Times(path).lastWriteTime));
  }
  ConfigureDefaultArchive(ArchiveOptions());
  return trace;
}

// The 64-bit launcher decodes on worker threads; its scratch copy, the
// moves into the working folder (or the second extraction), the program
// last and the files' times are those of the launcher that decodes alone.
TEST(LauncherOnWorkers, FirstStartMakesTheCallsAndFilesOfOneJob) {
  for (const bool privateScratchFolder : {true, false}) {
    SCOPED_TRACE(privateScratchFolder ? "moved from the scratch copy" : "extracted again");
    const FirstStartTrace alone = TraceFirstStart(ArchiveJobs(), privateScratchFolder);
    ASSERT_EQ(alone.files.size(), 41u);
    EXPECT_EQ(std::count_if(alone.files.begin(), alone.files.end(),
                            [](const std::string& file) {
                              return file.ends_with("Tolvaspin.exe MZ program 444");
                            }),
              1);
    const bool extractedAgain = std::any_of(
        alone.calls.begin(), alone.calls.end(),
        [](const std::string& call) { return call.starts_with("OpenOutput C:/WINDOWS"); });
    EXPECT_EQ(extractedAgain, !privateScratchFolder);
    for (const int32_t jobs : {1, 4}) {
      SCOPED_TRACE(jobs);
      EXPECT_TRUE(TraceFirstStart(ArchiveJobs(jobs), privateScratchFolder) == alone);
    }
  }
}

}  // namespace
}  // namespace quillmar
