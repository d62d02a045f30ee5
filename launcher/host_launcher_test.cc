// The host launcher's run and removal against the recording services and an
// archive that extracts into their tree: the order of locks, checks and
// extraction; what another user may have planted (another owner, a link);
// other launchers that hold the folder's lock or change the folder while
// this one waits; and the remains of an extraction that broke half way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "launcher/host_launcher.h"
#include "launcher/host_launcher_internal.h"
#include "launcher/launcher.h"
#include "platform/fake/fake_host_launcher_services.h"
#include "platform/fake/fake_launcher_host.h"

namespace quillmar {
namespace {

constexpr char BASE[] = "/home/tester/.cache/quillmar";
constexpr char FOLDER[] = "/home/tester/.cache/quillmar/tool";
constexpr char PROGRAM[] = "/home/tester/.cache/quillmar/tool/tool.sh";
// Where an extraction unpacks before the archive's digest is known, and as
// the call log shows it.
constexpr char UNPACKING[] =
    "/home/tester/.cache/quillmar/tool.unpacking-while-the-launcher-checks-its-own-archive";
constexpr char UNPACKING_SHOWN[] = "tool.unpacking-while-the-launcher-checks-its-own-archive";
constexpr char OWN_PATH[] = "/opt/tools/tool.run";
constexpr char PROGRAM_CONTENTS[] = "#!/bin/sh\necho v2\n";

using Item = FakeHostLauncherServices::Item;
using OtherHolder = FakeHostLauncherServices::OtherHolder;

// The launcher's archive, extracted into the services' tree: a file there
// matches its entry when it has the entry's contents. Its calls go into the
// services' log, so one log shows the whole order; an extraction records the
// lock held on the working folder.
class FolderStorage : public LauncherStorage {
 public:
  explicit FolderStorage(FakeHostLauncherServices& services) : services_(services) {}

  // The files in the order they are extracted: the program last, as packed.
  std::vector<std::pair<std::string, std::string>> files = {{"data.txt", "the program's data"},
                                                            {"lib/helper", "a helper"},
                                                            {"tool.sh", PROGRAM_CONTENTS}};
  int32_t openResult = 1;
  // The extraction writes this many files and then fails (-1: it completes).
  int filesBeforeFailure = -1;
  bool removalLeavesAFile = false;
  ArchiveDigest digestResult = ArchiveDigest::MATCHES;  // what CheckArchiveDigest answers
  // Whether the archive could be opened for the check, so that the work
  // beside it runs.
  bool digestOpens = true;

  void SetSharedValues(const char*, IconHandle) override {}
  int32_t OpenArchive(const char* path, int32_t withIcons) override {
    services_.calls.push_back(std::string("OpenArchive(") + path + ", " +
                              std::to_string(withIcons) + ")");
    return openResult;
  }
  bool ExtractArchive(const char* folder, const char*) override {
    services_.calls.push_back("ExtractArchive(" + services_.Shown(folder) + ") " +
                              services_.LockHeldOn(FOLDER));
    int written = 0;
    for (const auto& [name, contents] : files) {
      if (written++ == filesBeforeFailure) return false;
      services_.AddFile(std::string(folder) + name, contents);
    }
    errno = ENOENT;  // as the lookups of a real extraction leave it
    return filesBeforeFailure < 0;
  }
  bool ExtractionLackedMemory() override { return false; }

  ProgramFileState CompareProgramFile(const char* programName, const char* path) {
    services_.calls.push_back("CompareProgramFile(" + services_.Shown(path) + ")");
    const auto entry = std::find_if(files.begin(), files.end(),
                                    [&](const auto& file) { return file.first == programName; });
    if (entry == files.end()) return ProgramFileState::NO_ENTRY;
    const Item* file = services_.Find(path);
    return file != nullptr && file->kind == FakeHostLauncherServices::ItemKind::FILE &&
                   file->contents == entry->second
               ? ProgramFileState::MATCHES
               : ProgramFileState::DIFFERS;
  }
  ArchiveDigest CheckArchiveDigest(const volatile char*) override {
    services_.calls.push_back("CheckArchiveDigest");
    return digestResult;
  }
  // As with threads: the work runs while the archive is read, whatever it
  // finds; a read that fails leaves its cause (EIO).
  ArchiveDigest CheckArchiveDigestWhile(const volatile char*, void (*work)(void*),
                                        void* context) override {
    services_.calls.push_back("CheckArchiveDigest begins");
    if (digestOpens) work(context);
    services_.calls.push_back("CheckArchiveDigest ends");
    if (digestResult == ArchiveDigest::UNREADABLE) errno = EIO;
    return digestResult;
  }
  ProgramFileState CompareWorkingFolder(const char* folder, const char* programName) override {
    const ProgramFileState program =
        CompareProgramFile(programName, (std::string(folder) + programName).c_str());
    if (program != ProgramFileState::MATCHES) return program;
    for (const auto& [name, contents] : files) {
      const Item* file = services_.Find(std::string(folder) + name);
      if (file == nullptr || file->contents != contents) return ProgramFileState::DIFFERS;
    }
    return ProgramFileState::MATCHES;
  }
  void CloseArchive() override { services_.calls.push_back("CloseArchive"); }
  void RemoveFile(const char* path) override {
    services_.calls.push_back("RemoveFile(" + services_.Shown(path) + ")");
    services_.Remove(path);
  }
  bool DeleteFolderTree(const char* folder, const char* pattern, uint32_t flags) override {
    services_.calls.push_back("DeleteFolderTree(" + services_.Shown(folder) + ", " + pattern +
                              ", " + std::to_string(flags) + ") " + services_.LockHeldOn(folder));
    if (removalLeavesAFile) {
      services_.AddFile(std::string(folder) + "busy", "");
      return false;
    }
    services_.Remove(folder);
    return true;
  }

 private:
  FakeHostLauncherServices& services_;
};

std::string Record(const std::string& name, const std::string& flags) {
  return name + std::string(NAME_FIELD_LENGTH - name.size(), ' ') + flags;
}

// The log line of an extraction under the working folder's exclusive lock.
const std::string EXTRACTION = std::string("ExtractArchive(") + UNPACKING_SHOWN + ") EXCLUSIVE";

class HostLaunchTest : public ::testing::Test {
 protected:
  HostLaunchTest() {
    host.separator = '/';
    host.layout = WorkingFolderLayout::PRIVATE_FOLDER;
    host.modulePath = OWN_PATH;
  }

  // Runs the launcher with |arguments| after its name; stderr lands in said.
  int Run(std::vector<std::string> arguments = {}) {
    services.calls.clear();
    arguments.insert(arguments.begin(), "tool.run");
    std::vector<const char*> argv;
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    const HostArguments parsed = ParseHostArguments(static_cast<int>(argv.size()), argv.data());
    HostLaunch launch(HostLaunchPlatform{host, storage, services, record.c_str()}, "tool.run");
    ::testing::internal::CaptureStderr();
    const int status = launch.Run(parsed);
    said = ::testing::internal::GetCapturedStderr();
    return status;
  }

  bool Called(const std::string& prefix) const {
    return std::any_of(services.calls.begin(), services.calls.end(),
                       [&](const std::string& call) { return call.rfind(prefix, 0) == 0; });
  }
  // The calls that begin with one of |prefixes|, in order.
  std::vector<std::string> CallsOf(std::initializer_list<const char*> prefixes) const {
    std::vector<std::string> out;
    for (const std::string& call : services.calls) {
      for (const char* prefix : prefixes) {
        if (call.rfind(prefix, 0) == 0) {
          out.push_back(call);
          break;
        }
      }
    }
    return out;
  }
  // The working folder as an extraction leaves it, with |contents| for the program.
  void AddProgram(const std::string& contents = PROGRAM_CONTENTS) {
    for (const auto& [name, fileContents] : storage.files) {
      services.AddFile(std::string(FOLDER) + "/" + name,
                       std::string(FOLDER) + "/" + name == PROGRAM ? contents : fileContents);
    }
  }
  bool Said(const std::string& text) const { return said.find(text) != std::string::npos; }

  FakeLauncherHost host;
  FakeHostLauncherServices services;
  FolderStorage storage{services};
  std::string record = Record("tool.sh", "nnn");
  std::string said;
};

TEST_F(HostLaunchTest, FirstStartExtractsAloneThenRunsBesideOthers) {
  services.runResult.status = 3;
  EXPECT_EQ(Run({"a b", "--launcher-list"}), 3);
  const std::vector<std::string> expected = {
      "OpenArchive(/opt/tools/tool.run, 0)",
      "OpenBaseFolder",
      "OpenFolderAt(tool, create)",
      "LockFolder(tool, SHARED)",
      "StillNamedAt(tool)",
      "CheckOwnRegularFile(tool/tool.sh)",
      "CompareProgramFile(tool/tool.sh)",
      // Missing: the folder is taken alone, and checked again under that lock.
      "LockFolder(tool, EXCLUSIVE)",
      "StillNamedAt(tool)",
      "CheckOwnRegularFile(tool/tool.sh)",
      "CompareProgramFile(tool/tool.sh)",
      // Unpacked into a fresh folder beside it (what a killed start left
      // there removed first) while the archive's digest is checked, and
      // moved in, the program last, only once the digest matched.
      std::string("DeleteFolderTree(") + UNPACKING_SHOWN + ", *.*, 3) none",
      std::string("MakeFolderAt(") + UNPACKING_SHOWN + ")",
      "CheckArchiveDigest begins",
      std::string("ExtractArchive(") + UNPACKING_SHOWN + ") EXCLUSIVE",
      "CheckArchiveDigest ends",
      std::string("MoveEntriesInto(") + UNPACKING_SHOWN + ", tool, tool.sh) EXCLUSIVE",
      std::string("CloseFolder(") + UNPACKING_SHOWN + ")",
      std::string("DeleteFolderTree(") + UNPACKING_SHOWN + ", *.*, 3) none",
      "CompareProgramFile(tool/tool.sh)",
      // Back to a shared lock, on the folder opened anew, before the run.
      "OpenFolderAt(tool, create)",
      "CloseFolder(tool)",
      "LockFolder(tool, SHARED)",
      "StillNamedAt(tool)",
      "CheckOwnRegularFile(tool/tool.sh)",
      "CompareProgramFile(tool/tool.sh)",
      "CloseArchive",
      "MakeRunnableForOwner(tool/tool.sh)",
      "RunProgram(tool/tool.sh) SHARED",
      "CloseFolder(tool)",
      "CloseFolder(base)",
  };
  EXPECT_EQ(services.calls, expected);
  EXPECT_EQ(said, "");
  EXPECT_TRUE(services.Find(PROGRAM)->runnable);
  EXPECT_TRUE(services.Exists(std::string(FOLDER) + "/lib/helper"));
  EXPECT_FALSE(services.Exists(UNPACKING));

  ASSERT_EQ(services.runs.size(), 1u);
  EXPECT_EQ(services.runs[0].program, PROGRAM);
  EXPECT_EQ(services.runs[0].arguments, (std::vector<std::string>{"a b", "--launcher-list"}));
  const std::vector<std::pair<std::string, std::string>> environment = {
      {"QUILLMAR_WORKING_FOLDER", FOLDER}, {"QUILLMAR_LAUNCHER", OWN_PATH}};
  EXPECT_EQ(services.runs[0].environment, environment);

  // The next start finds its program and neither locks alone nor extracts.
  EXPECT_EQ(Run(), 3);
  EXPECT_FALSE(Called("LockFolder(tool, EXCLUSIVE)"));
  EXPECT_FALSE(Called("ExtractArchive"));
  EXPECT_TRUE(Called("RunProgram(tool/tool.sh) SHARED"));
  EXPECT_EQ(services.OpenHandles(), 0);
}

// What another user may have put in the launcher's way is refused before
// anything is extracted into it or run from it.
TEST_F(HostLaunchTest, RefusesWhatAnotherUserMayHavePlanted) {
  struct Case {
    const char* what;
    void (*plant)(FakeHostLauncherServices&);
    const char* problem;
    bool startMessage;  // the start-failed message comes first
  };
  const Case cases[] = {
      {"a base folder of another user",
       [](FakeHostLauncherServices& s) { s.AddFolder(BASE).othersOwn = true; },
       "/home/tester/.cache/quillmar: owned by another user", false},
      {"a working folder of another user",
       [](FakeHostLauncherServices& s) { s.AddFolder(FOLDER).othersOwn = true; },
       "/home/tester/.cache/quillmar/tool: owned by another user", false},
      {"a working folder others may write into",
       [](FakeHostLauncherServices& s) { s.AddFolder(FOLDER).othersMayWrite = true; },
       "/home/tester/.cache/quillmar/tool: writable by other users (it should have mode 0700)",
       false},
      {"a working folder others may open (and so hold open, with its lock)",
       [](FakeHostLauncherServices& s) { s.AddFolder(FOLDER).othersMayOpen = true; },
       "/home/tester/.cache/quillmar/tool: open to other users, who may hold it open (it should "
       "have mode 0700; remove it to start afresh)",
       false},
      {"a link in the working folder's place",
       [](FakeHostLauncherServices& s) { s.AddLink(FOLDER); },
       "/home/tester/.cache/quillmar/tool: not a folder (a link or a file stands there)", false},
      {"a link in the program's place", [](FakeHostLauncherServices& s) { s.AddLink(PROGRAM); },
       "/home/tester/.cache/quillmar/tool/tool.sh: a symbolic link, not the program", true},
      {"a program file of another user",
       [](FakeHostLauncherServices& s) { s.AddFile(PROGRAM, "old").othersOwn = true; },
       "/home/tester/.cache/quillmar/tool/tool.sh: owned by another user", true},
      {"a FIFO in the program's place", [](FakeHostLauncherServices& s) { s.AddSpecial(PROGRAM); },
       "/home/tester/.cache/quillmar/tool/tool.sh: not a regular file", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    services = FakeHostLauncherServices();
    c.plant(services);
    EXPECT_EQ(Run(), HOST_EXIT_LAUNCHER_FAILED);
    EXPECT_TRUE(Said(std::string("tool.run: ") + c.problem + "\n")) << said;
    EXPECT_EQ(Said("The program cannot become started!"), c.startMessage) << said;
    EXPECT_FALSE(Called("ExtractArchive"));
    EXPECT_FALSE(Called("MakeRunnableForOwner"));
    EXPECT_TRUE(services.runs.empty());
  }
}

// A link planted while this launcher waited for the exclusive lock is found
// by the check under that lock: nothing is extracted through it.
TEST_F(HostLaunchTest, ChecksTheProgramAgainUnderTheExclusiveLock) {
  AddProgram("an older version");
  services.otherLocks[FOLDER] = OtherHolder{FolderLockMode::SHARED, [this] {
                                              services.Remove(PROGRAM);
                                              services.AddLink(PROGRAM);
                                            }};
  EXPECT_EQ(Run(), HOST_EXIT_LAUNCHER_FAILED);
  EXPECT_TRUE(Said("tool.run: waiting for the other instances that use " + std::string(FOLDER) +
                   " to end\n"))
      << said;
  EXPECT_TRUE(Said("tool.sh: a symbolic link, not the program")) << said;
  EXPECT_FALSE(Called("ExtractArchive"));
  EXPECT_TRUE(services.runs.empty());
}

TEST_F(HostLaunchTest, WaitsForAnotherInstanceThatExtracts) {
  // It holds the folder alone and leaves the program there when it is done.
  services.otherLocks[FOLDER] = OtherHolder{FolderLockMode::EXCLUSIVE, [this] { AddProgram(); }};
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(said,
            "tool.run: waiting for another instance to finish with " + std::string(FOLDER) + "\n");
  EXPECT_EQ(CallsOf({"LockFolder", "waited", "Extract", "RunProgram"}),
            (std::vector<std::string>{"LockFolder(tool, SHARED)", "waited",
                                      "RunProgram(tool/tool.sh) SHARED"}));
}

// A holder that never lets go (a hung instance, an older version's program
// that keeps running) is waited for up to a limit, then named.
TEST_F(HostLaunchTest, GivesUpOnAHolderThatKeepsTheFolderPastTheLimit) {
  struct Case {
    const char* what;
    FolderLockMode held;
    bool olderProgram;
    const char* waitSaid;
  };
  const Case cases[] = {
      {"an extraction that never ends", FolderLockMode::EXCLUSIVE, false,
       "waiting for another instance to finish with "},
      {"an older version that keeps running", FolderLockMode::SHARED, true,
       "waiting for the other instances that use "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    services = FakeHostLauncherServices();
    if (c.olderProgram) AddProgram("an older version");
    services.otherLocks[FOLDER] = OtherHolder{c.held, nullptr, true};
    EXPECT_EQ(Run(), HOST_EXIT_LAUNCHER_FAILED);
    EXPECT_TRUE(Said(std::string("tool.run: ") + c.waitSaid + FOLDER)) << said;
    EXPECT_TRUE(Said(std::string("tool.run: ") + FOLDER +
                     ": another instance still holds it after 60 seconds; giving up (try "
                     "again once it ends)\n"))
        << said;
    EXPECT_EQ(services.lastLockLimitMs, 60000);
    EXPECT_TRUE(Called("gave up"));
    EXPECT_FALSE(Called("ExtractArchive"));
    EXPECT_TRUE(services.runs.empty());
    EXPECT_EQ(services.OpenHandles(), 0);
  }
}

TEST_F(HostLaunchTest, ReplacesAnOlderVersionOnlyWhenNoOtherRunsIt) {
  AddProgram("an older version");
  bool othersEnded = false;
  services.otherLocks[FOLDER] =
      OtherHolder{FolderLockMode::SHARED, [&othersEnded] { othersEnded = true; }};
  EXPECT_EQ(Run(), 0);
  EXPECT_TRUE(othersEnded);
  EXPECT_EQ(said, "tool.run: waiting for the other instances that use " + std::string(FOLDER) +
                      " to end\n");
  EXPECT_EQ(CallsOf({"LockFolder", "waited", "Extract", "RunProgram"}),
            (std::vector<std::string>{"LockFolder(tool, SHARED)", "LockFolder(tool, EXCLUSIVE)",
                                      "waited", EXTRACTION, "LockFolder(tool, SHARED)",
                                      "RunProgram(tool/tool.sh) SHARED"}));
  EXPECT_EQ(services.Find(PROGRAM)->contents, PROGRAM_CONTENTS);
}

// Another launcher removed the folder while this one waited: the handle it
// holds is of a folder that is gone, so it starts again on a new one.
TEST_F(HostLaunchTest, StartsAgainWhenTheFolderWasRemovedMeanwhile) {
  AddProgram();
  services.otherLocks[FOLDER] =
      OtherHolder{FolderLockMode::EXCLUSIVE, [this] { services.Remove(FOLDER); }};
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(CallsOf({"OpenFolderAt", "StillNamedAt", "Extract", "RunProgram"}),
            (std::vector<std::string>{
                "OpenFolderAt(tool, create)", "StillNamedAt(tool)",  // gone
                "OpenFolderAt(tool, create)", "StillNamedAt(tool)",  // a new one, empty
                "StillNamedAt(tool)", EXTRACTION, "OpenFolderAt(tool, create)",
                "StillNamedAt(tool)", "RunProgram(tool/tool.sh) SHARED"}));
}

TEST_F(HostLaunchTest, GivesUpWhenOtherLaunchersKeepChangingTheFolder) {
  std::function<void()> removeAgain = [&] {
    services.Remove(FOLDER);
    services.otherLocks[FOLDER] = OtherHolder{FolderLockMode::EXCLUSIVE, removeAgain};
  };
  services.otherLocks[FOLDER] = OtherHolder{FolderLockMode::EXCLUSIVE, removeAgain};
  EXPECT_EQ(Run(), HOST_EXIT_LAUNCHER_FAILED);
  EXPECT_TRUE(Said(std::string(FOLDER) + ": other launchers keep changing it; try again\n"))
      << said;
  EXPECT_EQ(CallsOf({"OpenFolderAt"}).size(), 8u);
  EXPECT_FALSE(Called("ExtractArchive"));
  EXPECT_TRUE(services.runs.empty());
}

// A launcher that crashed while it extracted leaves a half-filled folder and
// no lock: the next start extracts again before it runs anything.
TEST_F(HostLaunchTest, ExtractsAgainOverWhatACrashedExtractionLeft) {
  struct Case {
    const char* what;
    bool programCutShort;
  };
  for (const Case c :
       {Case{"the program not yet written", false}, Case{"the program cut short", true}}) {
    SCOPED_TRACE(c.what);
    services = FakeHostLauncherServices();
    services.AddFile(std::string(FOLDER) + "/data.txt", "the program's da");
    if (c.programCutShort) AddProgram("#!/bin/sh\nec");
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(CallsOf({"Extract", "RunProgram"}),
              (std::vector<std::string>{EXTRACTION, "RunProgram(tool/tool.sh) SHARED"}));
    EXPECT_EQ(services.Find(PROGRAM)->contents, PROGRAM_CONTENTS);
  }
}

// An extraction that fails half way runs nothing and leaves the working
// folder as it was (an older version's program there, which the next start
// replaces): its files never leave the folder they were unpacked into.
TEST_F(HostLaunchTest, AnExtractionThatBreaksHalfWayRunsNothing) {
  for (const int filesBeforeFailure : {1, 3}) {
    SCOPED_TRACE(filesBeforeFailure);
    services = FakeHostLauncherServices();
    AddProgram("an older version");
    services.Remove(std::string(FOLDER) + "/lib");
    storage.filesBeforeFailure = filesBeforeFailure;
    EXPECT_EQ(Run(), HOST_EXIT_LAUNCHER_FAILED);
    EXPECT_TRUE(Said("tool.run: The archive cannot be opened!\n")) << said;
    EXPECT_FALSE(Called("MoveEntriesInto"));
    EXPECT_FALSE(Called("RunProgram"));
    EXPECT_EQ(services.Find(PROGRAM)->contents, "an older version");
    EXPECT_FALSE(services.Exists(std::string(FOLDER) + "/lib"));
    EXPECT_FALSE(services.Exists(UNPACKING));

    storage.filesBeforeFailure = -1;
    EXPECT_EQ(Run(), 0);
    EXPECT_TRUE(Called(EXTRACTION));
    EXPECT_TRUE(Called("RunProgram(tool/tool.sh) SHARED"));
    EXPECT_EQ(services.Find(PROGRAM)->contents, PROGRAM_CONTENTS);
  }
}

// An archive changed since it was written (or one that cannot be read to
// check it) runs nothing and puts nothing in the working folder, nor leaves
// what it unpacked beside it; the check option names it and ends with 1; a
// launcher made without a digest runs. A filled folder runs without the
// archive being read whole.
TEST_F(HostLaunchTest, ArchiveThatFailsItsDigestIsRefused) {
  const struct {
    ArchiveDigest digest;
    bool opens;  // the archive could be opened to be read: the extraction ran beside
    int run, check;
  } cases[] = {
      {ArchiveDigest::DIFFERS, true, HOST_EXIT_LAUNCHER_FAILED, 1},
      {ArchiveDigest::UNREADABLE, true, HOST_EXIT_LAUNCHER_FAILED, 1},
      {ArchiveDigest::UNREADABLE, false, HOST_EXIT_LAUNCHER_FAILED, 1},
      {ArchiveDigest::NONE, true, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.digest));
    services.Remove(FOLDER);
    storage.digestResult = c.digest;
    storage.digestOpens = c.opens;
    EXPECT_EQ(Run(), c.run);
    EXPECT_TRUE(Called("CheckArchiveDigest ends"));
    EXPECT_EQ(Called("ExtractArchive"), c.opens);
    EXPECT_EQ(Called("MoveEntriesInto"), c.run == 0);
    EXPECT_EQ(services.runs.size(), c.run == 0 ? 1u : 0u);
    EXPECT_FALSE(services.Exists(UNPACKING));
    services.runs.clear();
    if (c.run != 0) {
      EXPECT_TRUE(Said("tool.run: The archive cannot be opened!")) << said;
      // The check's own cause, not what the extraction beside it left.
      if (c.digest == ArchiveDigest::UNREADABLE) {
        EXPECT_TRUE(Said(std::string("to check its digest: ") + std::strerror(EIO))) << said;
      }
      for (const auto& [name, contents] : storage.files) {
        EXPECT_FALSE(services.Exists(std::string(FOLDER) + "/" + name)) << name;
      }
      EXPECT_EQ(Run({"--launcher-extract", "/tmp/out"}), c.run);
      EXPECT_FALSE(Called("ExtractArchive"));
    }
    EXPECT_EQ(Run({"--launcher-check"}), c.check);
  }
  // Filled: the copy runs, the archive is not read whole.
  AddProgram();
  storage.digestResult = ArchiveDigest::DIFFERS;
  EXPECT_EQ(Run(), 0);
  EXPECT_FALSE(Called("CheckArchiveDigest"));
  EXPECT_FALSE(Called("ExtractArchive"));
}

// A start killed while it unpacked or moved leaves nothing that a later
// start trusts: what it unpacked is removed before anything is unpacked
// again (never moved in, never run), and a working folder that only some of
// the moves reached is filled again.
TEST_F(HostLaunchTest, AKilledStartLeavesNothingALaterStartTrusts) {
  struct Case {
    const char* what;
    std::vector<std::string> unpacked;  // left beside the working folder
    std::vector<std::string> moved;     // already moved into it
  };
  const Case cases[] = {
      {"killed while it unpacked", {"data.txt", "tool.sh"}, {}},
      {"killed after some moves", {"lib/helper", "tool.sh"}, {"data.txt"}},
      {"killed before the program's move", {"tool.sh"}, {"data.txt", "lib/helper"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const ArchiveDigest digest : {ArchiveDigest::DIFFERS, ArchiveDigest::MATCHES}) {
      services = FakeHostLauncherServices();
      services.AddFolder(FOLDER);
      for (const std::string& name : c.unpacked) {
        services.AddFile(std::string(UNPACKING) + "/" + name, "left by the killed start");
      }
      for (const auto& [name, contents] : storage.files) {
        if (std::find(c.moved.begin(), c.moved.end(), name) != c.moved.end()) {
          services.AddFile(std::string(FOLDER) + "/" + name, contents);
        }
      }
      storage.digestResult = digest;
      const bool intact = digest == ArchiveDigest::MATCHES;
      EXPECT_EQ(Run(), intact ? 0 : HOST_EXIT_LAUNCHER_FAILED);
      EXPECT_EQ(CallsOf({"DeleteFolderTree", "MakeFolderAt"}).front(),
                std::string("DeleteFolderTree(") + UNPACKING_SHOWN + ", *.*, 3) none");
      EXPECT_EQ(services.runs.size(), intact ? 1u : 0u);
      EXPECT_FALSE(services.Exists(UNPACKING));
      if (intact) {
        for (const auto& [name, contents] : storage.files) {
          EXPECT_EQ(services.Find(std::string(FOLDER) + "/" + name)->contents, contents) << name;
        }
      } else {
        EXPECT_FALSE(services.Exists(PROGRAM));
      }
    }
  }
}

// What stands in the way of a move (a link, or a file where a folder
// belongs) stops the start before its program is moved: nothing runs.
TEST_F(HostLaunchTest, AMoveThatIsRefusedRunsNothing) {
  struct Case {
    const char* what;
    void (*plant)(FakeHostLauncherServices&);
    const char* problem;
  };
  const Case cases[] = {
      {"a link where a folder belongs",
       [](FakeHostLauncherServices& s) { s.AddLink(std::string(FOLDER) + "/lib"); },
       "/home/tester/.cache/quillmar/tool/lib: a symbolic link stands in the way"},
      {"a file where a folder belongs",
       [](FakeHostLauncherServices& s) { s.AddFile(std::string(FOLDER) + "/lib", "x"); },
       "/home/tester/.cache/quillmar/tool/lib: a file stands where a folder belongs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    services = FakeHostLauncherServices();
    c.plant(services);
    EXPECT_EQ(Run(), HOST_EXIT_LAUNCHER_FAILED);
    EXPECT_TRUE(Said("tool.run: The program cannot become started!\n")) << said;
    EXPECT_TRUE(Said(std::string("tool.run: ") + c.problem + "\n")) << said;
    EXPECT_FALSE(services.Exists(PROGRAM));
    EXPECT_FALSE(services.Exists(UNPACKING));
    EXPECT_TRUE(services.runs.empty());
  }
}

TEST_F(HostLaunchTest, ReportsAProgramThatIsMissingOrCannotRun) {
  const auto files = storage.files;
  storage.files.pop_back();  // no entry for the program
  EXPECT_EQ(Run(), HOST_EXIT_NOT_IN_ARCHIVE);
  EXPECT_TRUE(Said("tool.run: the archive holds no program named 'tool.sh'\n")) << said;
  EXPECT_FALSE(Called("ExtractArchive"));

  storage.files = files;
  services.failing.insert("RunProgram");
  EXPECT_EQ(Run(), HOST_EXIT_CANNOT_RUN);
  EXPECT_TRUE(Said("tool.run: The program cannot become started!\n")) << said;
  EXPECT_TRUE(Said(std::string("tool.run: ") + PROGRAM + ": No such file or directory\n")) << said;

  // The program is started from the folder's handle: a link put in its
  // place after the checks is not followed.
  services.failing.clear();
  services.runs.clear();
  struct Replacing : FolderStorage {
    using FolderStorage::FolderStorage;
    FakeHostLauncherServices* tree = nullptr;
    void CloseArchive() override {
      FolderStorage::CloseArchive();
      tree->Remove(PROGRAM);
      tree->AddLink(PROGRAM);
    }
  } replacing(services);
  replacing.tree = &services;
  HostLaunch launch(HostLaunchPlatform{host, replacing, services, record.c_str()}, "tool.run");
  const char* argv[] = {"tool.run"};
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(launch.Run(ParseHostArguments(1, argv)), HOST_EXIT_CANNOT_RUN);
  said = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(Said(std::string("tool.run: ") + PROGRAM + ": Permission denied\n")) << said;

  services.failing = {"LockFolder"};
  services.runs.clear();
  EXPECT_EQ(Run(), HOST_EXIT_LAUNCHER_FAILED);
  EXPECT_TRUE(Said(std::string(FOLDER) + ": cannot be locked\n")) << said;
  EXPECT_TRUE(services.runs.empty());

  services.failing.clear();
  services.baseProblem = "no home folder (set HOME or XDG_CACHE_HOME)";
  EXPECT_EQ(Run(), HOST_EXIT_LAUNCHER_FAILED);
  EXPECT_EQ(said, "tool.run: no home folder (set HOME or XDG_CACHE_HOME)\n");
  EXPECT_EQ(services.calls, (std::vector<std::string>{"OpenArchive(/opt/tools/tool.run, 0)",
                                                      "OpenBaseFolder", "CloseArchive"}));
}

// Only the last instance removes the folder after its run, and only while it
// holds the folder alone.
TEST_F(HostLaunchTest, RemovesTheFolderAfterTheRunOnlyWhenNoOtherUsesIt) {
  record = Record("tool.sh", "nnj");
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(CallsOf({"RunProgram", "TryLock", "StillNamedAt", "DeleteFolderTree"}).back(),
            "DeleteFolderTree(tool, *.*, 3) EXCLUSIVE");
  EXPECT_FALSE(services.Exists(FOLDER));

  // Another instance runs from the folder this one finds filled.
  AddProgram();
  services.otherLocks[FOLDER] = OtherHolder{FolderLockMode::SHARED, nullptr};
  services.runResult.status = 4;
  EXPECT_EQ(Run(), 4);
  EXPECT_FALSE(Called("DeleteFolderTree"));
  EXPECT_TRUE(Said(std::string(FOLDER) + " is in use by another instance: left in place\n"))
      << said;
  EXPECT_TRUE(services.Exists(PROGRAM));
}

TEST_F(HostLaunchTest, LauncherRemoveTakesTheFolderAloneOrLeavesIt) {
  EXPECT_EQ(Run({"--launcher-remove"}), 0) << "nothing to remove";
  EXPECT_FALSE(Called("DeleteFolderTree"));
  EXPECT_FALSE(services.Exists(FOLDER)) << "a removal makes nothing";

  AddProgram();
  services.otherLocks[FOLDER] = OtherHolder{FolderLockMode::SHARED, nullptr};
  EXPECT_EQ(Run({"--launcher-remove"}), HOST_EXIT_LAUNCHER_FAILED);
  EXPECT_TRUE(Said(std::string(FOLDER) + " is in use by another instance: left in place\n"))
      << said;
  EXPECT_TRUE(services.Exists(PROGRAM));

  services.otherLocks.clear();
  storage.removalLeavesAFile = true;
  EXPECT_EQ(Run({"--launcher-remove"}), HOST_EXIT_LAUNCHER_FAILED);
  EXPECT_TRUE(Said(std::string(FOLDER) + ": could not be removed whole\n")) << said;

  storage.removalLeavesAFile = false;
  EXPECT_EQ(Run({"--launcher-remove"}), 0);
  EXPECT_EQ(services.calls,
            (std::vector<std::string>{
                "OpenBaseFolder", "OpenFolderAt(tool)", "TryLockFolderExclusive(tool)",
                "StillNamedAt(tool)",
                std::string("DeleteFolderTree(") + UNPACKING_SHOWN + ", *.*, 3) none",
                "DeleteFolderTree(tool, *.*, 3) EXCLUSIVE", "StillNamedAt(tool)",
                "CloseFolder(tool)", "CloseFolder(base)"}));
  EXPECT_FALSE(services.Exists(FOLDER));
  EXPECT_FALSE(Called("OpenArchive")) << "a removal reads no archive";
}

}  // namespace
}  // namespace quillmar
