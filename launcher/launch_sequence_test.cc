// The launch sequence against the recording host and a recording archive: the
// order of the start-up steps, the switches, the already-extracted shortcut,
// the failure paths and the refusals that protect the shared Temp folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "launcher/launcher.h"
#include "platform/fake/fake_launcher_host.h"

namespace quillmar {
namespace {

// Records the archive and removal calls into the host's call log, so one log
// shows the whole order. Extraction makes the program readable and its
// entry's file, like a real one that writes it last.
class RecordingStorage : public LauncherStorage {
 public:
  explicit RecordingStorage(FakeLauncherHost& host) : host_(host) {}

  int32_t openResult = 1;
  std::string extractedProgram;  // the program ExtractArchive was to write last
  bool extractionWritesProgram = true;
  bool extractionComplete = true;       // what ExtractArchive answers
  bool extractionLackedMemory = false;  // and ExtractionLackedMemory
  bool programEntry = true;             // the archive holds the program's entry
  std::set<std::string> matchingFiles;  // files that have their entry's size and time
  // Working folders where a file other than the program lacks its entry's
  // size or time.
  std::set<std::string> foldersWithAnotherFileChanged;
  ArchiveDigest digestResult = ArchiveDigest::MATCHES;  // what CheckArchiveDigest answers
  std::string digestChecked;                            // the record it was given

  void SetSharedValues(const char* tempPath, IconHandle folderIcon) override {
    host_.calls.push_back(std::string("SetSharedValues(") + tempPath + "," +
                          std::to_string(folderIcon) + ")");
  }
  bool scratchCopy = false;  // an open with icons made one, and no close removed it yet
  int32_t OpenArchive(const char* path, int32_t withIcons) override {
    host_.calls.push_back(std::string("OpenArchive(") + path + "," + std::to_string(withIcons) +
                          ")");
    if (withIcons && openResult == 1) scratchCopy = true;
    return openResult;
  }
  bool ExtractArchive(const char* folder, const char* programName) override {
    extractedProgram = programName;
    host_.calls.push_back(std::string("ExtractArchive(") + folder + ")");
    extractedFolder_ = folder;
    foldersWithAnotherFileChanged.erase(folder);  // written anew
    return extractionComplete;
  }
  bool ExtractionLackedMemory() override { return extractionLackedMemory; }
  ProgramFileState CompareProgramFile(const char* programName, const char* path) {
    host_.calls.push_back(std::string("CompareProgramFile(") + programName + "," + path + ")");
    if (!programEntry) return ProgramFileState::NO_ENTRY;
    // The program that extraction wrote into its folder.
    if (extractionWritesProgram && !extractedFolder_.empty() &&
        std::string(path).rfind(extractedFolder_, 0) == 0) {
      host_.readableFiles.insert(path);
      matchingFiles.insert(path);
    }
    return matchingFiles.count(path) ? ProgramFileState::MATCHES : ProgramFileState::DIFFERS;
  }
  ArchiveDigest CheckArchiveDigest(const volatile char* digest) override {
    host_.calls.push_back("CheckArchiveDigest");
    digestChecked.assign(const_cast<const char*>(digest), DIGEST_RECORD_BYTES);
    return digestResult;
  }
  // Whether the digest is read beside the work (an archive module with
  // threads: the work runs whatever the digest says, and the verdict comes
  // after it) or first (one thread: the work only after a match).
  bool digestBesideWork = false;
  ArchiveDigest CheckArchiveDigestWhile(const volatile char* digest, void (*work)(void*),
                                        void* context) override {
    if (!digestBesideWork) return LauncherStorage::CheckArchiveDigestWhile(digest, work, context);
    host_.calls.push_back("CheckArchiveDigest begins");
    work(context);
    return CheckArchiveDigest(digest);
  }
  ProgramFileState CompareWorkingFolder(const char* folder, const char* programName) override {
    const ProgramFileState program =
        CompareProgramFile(programName, (std::string(folder) + programName).c_str());
    if (program == ProgramFileState::MATCHES && foldersWithAnotherFileChanged.count(folder)) {
      return ProgramFileState::DIFFERS;
    }
    return program;
  }
  void CloseArchive() override {
    host_.calls.push_back("CloseArchive");
    scratchCopy = false;
    extractedFolder_.clear();
  }
  void RemoveFile(const char* path) override {
    host_.calls.push_back(std::string("RemoveFile(") + path + ")");
    host_.readableFiles.erase(path);
    matchingFiles.erase(path);
  }
  int removalsThatLeaveTheFolder = 0;  // the folder stays after this many removals
  FolderTrust folderAfterAFailedRemoval = FolderTrust::TRUSTED;
  bool DeleteFolderTree(const char* folder, const char* pattern, uint32_t flags) override {
    host_.calls.push_back(std::string("DeleteFolderTree(") + folder + "," + pattern + "," +
                          std::to_string(flags) + ")");
    if (removalsThatLeaveTheFolder == 0) return true;
    --removalsThatLeaveTheFolder;
    host_.folderTrust[folder] = folderAfterAFailedRemoval;
    return false;
  }

 private:
  FakeLauncherHost& host_;
  std::string extractedFolder_;
};

std::string Record(const std::string& name, const std::string& flags = "nnn") {
  return name + std::string(NAME_FIELD_LENGTH - name.size(), ' ') + flags;
}

constexpr const char* WORKING_FOLDER = "C:\\WINDOWS\\Temp\\Tolvaspin\\";
constexpr const char* TARGET = "C:\\WINDOWS\\Temp\\Tolvaspin\\Tolvaspin.exe";
constexpr const char* OWN_PATH = "C:\\Programs\\Tolvaspin.exe";
// The working folder in the user's own temporary folder, for when another
// user's stands in the shared one.
constexpr const char* OWN_FOLDER = "C:\\Users\\tester\\Temp\\Tolvaspin\\";
constexpr const char* OWN_TARGET = "C:\\Users\\tester\\Temp\\Tolvaspin\\Tolvaspin.exe";

struct Launch {
  FakeLauncherHost host;
  RecordingStorage storage{host};
  std::string record = Record("Tolvaspin.exe");
  std::string digest = std::string(DIGEST_RECORD_BYTES, '\x5A');  // the archive digest record

  void WithArgument(const std::string& argument) {
    host.commandLine = std::string("\"") + OWN_PATH + "\" " + argument;
  }
  int Run() { return RunLauncher(host, storage, record.c_str(), digest.data()); }
  LaunchOutcome Start() { return RunLaunchSequence(host, storage, record.c_str(), digest.data()); }

  bool Called(const std::string& call) const {
    return std::find(host.calls.begin(), host.calls.end(), call) != host.calls.end();
  }
  bool CalledStartingWith(const std::string& prefix) const {
    return std::any_of(host.calls.begin(), host.calls.end(),
                       [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
  }
  // The calls that matter for the order, without the splash details.
  std::vector<std::string> MainCalls() const {
    std::vector<std::string> out;
    for (const std::string& c : host.calls) {
      if (c.rfind("Add", 0) == 0 || c.rfind("SetControlFont", 0) == 0 || c == "CreateSplashFont" ||
          c == "GetWorkingFolderBase") {
        continue;
      }
      out.push_back(c);
    }
    return out;
  }
  std::vector<std::string> MessageTexts() const {
    std::vector<std::string> out;
    for (const auto& m : host.messages) out.push_back(m.text);
    return out;
  }
};

const std::string ARCHIVE_MESSAGE = "The archive cannot be opened!";
const std::string START_MESSAGE = "The program cannot become started!";

// With one thread the archive is read against its digest before the scratch
// copy is made; with threads the copy is made while it is read. Either way
// the working folder is made and filled only after the verdict.
TEST(LaunchSequence, FirstStartRunsEveryStepInOrder) {
  for (const bool beside : {false, true}) {
    SCOPED_TRACE(beside ? "digest beside the scratch copy" : "digest first");
    Launch launch;
    launch.storage.digestBesideWork = beside;
    EXPECT_EQ(launch.Run(), 0);
    std::vector<std::string> expected = {
        "GetUserCountryCode",
        "GetOwnModulePath",
        "EnsureSingleInstance(QuillmarEntpackerTest)",
        "GetFirstArgument",
        std::string("CheckFolderOwner(") + WORKING_FOLDER + ")",
        std::string("OpenArchive(") + OWN_PATH + ",0)",
        std::string("CompareProgramFile(Tolvaspin.exe,") + TARGET + ")",
        "CloseArchive",
        "GetTempFolder",
        "GetFolderIcon(C:\\Users\\tester\\Temp\\)",
        "SetSharedValues(C:\\Users\\tester\\Temp\\," +
            std::to_string(FakeLauncherHost::FOLDER_ICON) + ")",
        std::string("OpenArchive(") + OWN_PATH + ",0)",
    };
    const std::vector<std::string> scratchCopyAndVerdict =
        beside ? std::vector<std::string>{"CheckArchiveDigest begins",
                                          std::string("OpenArchive(") + OWN_PATH + ",1)",
                                          "CheckArchiveDigest"}
               : std::vector<std::string>{"CheckArchiveDigest",
                                          std::string("OpenArchive(") + OWN_PATH + ",1)"};
    expected.insert(expected.end(), scratchCopyAndVerdict.begin(), scratchCopyAndVerdict.end());
    const std::vector<std::string> fill = {
        std::string("CreateWorkingFolder(") + WORKING_FOLDER + ")",
        // Another user may have made it since the first check.
        std::string("CheckFolderOwner(") + WORKING_FOLDER + ")",
        std::string("ExtractArchive(") + WORKING_FOLDER + ")",
        std::string("CompareProgramFile(Tolvaspin.exe,") + TARGET + ")",
        "CloseArchive",
        std::string("RunProgramAndWait(") + TARGET + ",," + WORKING_FOLDER + ")",
    };
    expected.insert(expected.end(), fill.begin(), fill.end());
    EXPECT_EQ(launch.MainCalls(), expected);
    EXPECT_EQ(launch.storage.digestChecked, launch.digest) << "the launcher's own digest record";
    EXPECT_EQ(launch.storage.extractedProgram, "Tolvaspin.exe") << "the program is written last";
    EXPECT_TRUE(launch.host.messages.empty());
    EXPECT_TRUE(launch.host.fonts.empty()) << "no display work without the window";
  }
}

TEST(LaunchSequence, AlreadyExtractedProgramStartsAtOnce) {
  Launch launch;
  launch.record = Record("Tolvaspin.exe", "jjn");  // a splash would be asked for
  launch.host.readableFiles.insert(TARGET);
  launch.storage.matchingFiles.insert(TARGET);
  launch.host.folderTrust[WORKING_FOLDER] = FolderTrust::TRUSTED;
  EXPECT_EQ(launch.Start(), LaunchOutcome::PROGRAM_ENDED);
  EXPECT_TRUE(launch.Called(std::string("OpenArchive(") + OWN_PATH + ",0)"))
      << "the directory alone says whether the program is this launcher's";
  EXPECT_FALSE(launch.Called(std::string("OpenArchive(") + OWN_PATH + ",1)"));
  EXPECT_FALSE(launch.CalledStartingWith("ExtractArchive"));
  EXPECT_FALSE(launch.CalledStartingWith("CreateWorkingFolder"));
  EXPECT_FALSE(launch.Called("OpenPopupWindow"));
  EXPECT_FALSE(launch.CalledStartingWith("GetFolderIcon"))
      << "a shell icon costs time and is not needed";
  ASSERT_EQ(launch.host.runs.size(), 1u);
  EXPECT_EQ(launch.host.runs[0].file, TARGET);
  EXPECT_EQ(launch.host.runs[0].parameters, "");
  EXPECT_EQ(launch.host.runs[0].folder, WORKING_FOLDER);
}

TEST(LaunchSequence, SwitchTable) {
  enum Effect { LAUNCH, END, REMOVE };
  const struct {
    const char* argument;
    Effect effect;
  } cases[] = {
      {"-P", END},        {"/P", END},    {"-p", END},    {"/p:12", END},   {"-c", END},
      {"/C", END},        {"/c:12", END}, {"-d", REMOVE}, {"/D", REMOVE},   {"-Dx", REMOVE},
      {"\"/d\"", REMOVE}, {"/s", LAUNCH}, {"x", LAUNCH},  {"/e", LAUNCH},   {"", LAUNCH},
      {"   ", LAUNCH},    {"p", LAUNCH},  {"-", LAUNCH},  {"\t/d", LAUNCH},
  };
  for (const auto& c : cases) {
    Launch launch;
    launch.WithArgument(c.argument);
    EXPECT_EQ(launch.Run(), 0) << c.argument;
    const bool launched = launch.CalledStartingWith("RunProgramAndWait");
    const bool removed = launch.CalledStartingWith("DeleteFolderTree");
    EXPECT_EQ(launched, c.effect == LAUNCH) << c.argument;
    EXPECT_EQ(removed, c.effect == REMOVE) << c.argument;
    if (c.effect != LAUNCH) {
      EXPECT_FALSE(launch.CalledStartingWith("OpenArchive")) << c.argument;
    }
    if (c.effect == END) {
      // "/p" and "/c" end before the settings are used: no working folder is looked at.
      EXPECT_FALSE(launch.CalledStartingWith("CheckFolderOwner")) << c.argument;
    }
    if (c.effect == REMOVE) {
      EXPECT_TRUE(launch.Called(std::string("DeleteFolderTree(") + WORKING_FOLDER + ",*.*,3)"))
          << c.argument;
    }
  }
}

TEST(ArgumentSplit, Table) {
  const struct {
    const char* commandLine;
    const char* first;
  } cases[] = {
      {"prog.exe /d", "/d"},
      {"\"C:\\a b\\prog.exe\" /d", "/d"},
      {"\"C:\\a b\\prog.exe\"/d", "/d"},  // glued to the closing quote
      {"prog.exe \"/d\" x", "/d"},
      {"prog.exe \"/d x", "/d x"},  // an open quote runs to the end
      {"prog.exe a\"b c", "a\"b"},  // a quote inside a token is ordinary
      {"prog.exe   -p   ", "-p"},
      {"prog.exe   ", ""},  // trailing blanks: no argument
      {"prog.exe", ""},
      {"", ""},
      {"prog.exe\t/d", ""},      // a tab does not separate
      {"prog.exe \"\" /d", ""},  // an empty quoted argument
  };
  for (const auto& c : cases) {
    char out[64];
    SplitFirstArgument(c.commandLine, out);
    EXPECT_STREQ(out, c.first) << c.commandLine;
  }
  char small[3];
  EXPECT_EQ(SplitFirstArgument("p /p:12", small), 2u);
  EXPECT_STREQ(small, "/p");
}

TEST(LaunchSequence, GuardOrder) {
  {
    // A development build never reaches the single-instance guard.
    Launch launch;
    launch.host.modulePath = "C:\\Programs\\korvandelTest.exe";
    EXPECT_EQ(launch.Run(), 0);
    EXPECT_EQ(launch.MessageTexts(),
              std::vector<std::string>{"The program does not run under IDE!"});
    EXPECT_TRUE(launch.host.semaphores.empty());
  }
  {
    // A second instance ends silently before the switch is read.
    Launch launch;
    launch.host.otherInstanceRunning = true;
    launch.WithArgument("/d");
    EXPECT_EQ(launch.Run(), 0);
    EXPECT_TRUE(launch.host.messages.empty());
    EXPECT_FALSE(launch.Called("GetFirstArgument"));
    EXPECT_FALSE(launch.CalledStartingWith("DeleteFolderTree"));
  }
  {
    // The language is known before the first message.
    Launch launch;
    launch.host.countryCode = "41";
    launch.host.modulePath = "C:\\KORVANDEL1";
    launch.Run();
    EXPECT_EQ(launch.MessageTexts(),
              std::vector<std::string>{"Das Programm ist in der IDE nicht lauff\xE4hig!"});
  }
}

TEST(LaunchSequence, DevelopmentBuildPrefix) {
  const struct {
    const char* fileName;
    bool refused;
  } cases[] = {
      {"KORVANDEL", false},  // exactly nine characters
      {"KORVANDEL.", true},    {"korvandel.exe", true},   {"KorVandelX", true},
      {"KORVANDE.exe", false}, {"XKORVANDEL.exe", false},
  };
  for (const auto& c : cases) {
    Launch launch;
    launch.host.modulePath = std::string("C:\\dev\\") + c.fileName;
    launch.Run();
    EXPECT_EQ(!launch.host.messages.empty(), c.refused) << c.fileName;
    EXPECT_EQ(launch.host.semaphores.empty(), c.refused) << c.fileName;
  }
}

TEST(LaunchSequence, FailureTable) {
  {
    // An unreadable archive: message, nothing extracted or started.
    Launch launch;
    launch.storage.openResult = 0;
    EXPECT_EQ(launch.Run(), 0);
    EXPECT_EQ(launch.MessageTexts(), std::vector<std::string>{ARCHIVE_MESSAGE});
    EXPECT_FALSE(launch.CalledStartingWith("ExtractArchive"));
    EXPECT_TRUE(launch.host.runs.empty());
    EXPECT_EQ(launch.host.messages[0].title, " QuillmarPacker");
    EXPECT_EQ(launch.host.messages[0].flags, 0x30u);
  }
  {
    // A keyed archive (-1) cannot be read without its key, so a program in
    // the folder cannot be told apart from another's: the start message,
    // nothing extracted or started.
    Launch launch;
    launch.storage.openResult = -1;
    launch.host.readableFiles.insert(TARGET);
    EXPECT_EQ(launch.Start(), LaunchOutcome::START_FAILED);
    EXPECT_FALSE(launch.CalledStartingWith("ExtractArchive"));
    EXPECT_TRUE(launch.host.runs.empty());
    EXPECT_EQ(launch.MessageTexts(), std::vector<std::string>{START_MESSAGE});
  }
  {
    // A failed start keeps the files even with the delete switch set.
    Launch launch;
    launch.record = Record("Tolvaspin.exe", "nnj");
    launch.host.runFails = true;
    launch.host.countryCode = "49";
    launch.Run();
    EXPECT_EQ(launch.MessageTexts(),
              std::vector<std::string>{"Das Programm kann nicht gestartet werden!"});
    EXPECT_FALSE(launch.CalledStartingWith("DeleteFolderTree"));
  }
  {
    // The delete switch removes the folder after the run.
    Launch launch;
    launch.record = Record("Tolvaspin.exe", "nnJ");
    launch.Run();
    ASSERT_FALSE(launch.host.calls.empty());
    EXPECT_EQ(launch.host.calls.back(),
              std::string("DeleteFolderTree(") + WORKING_FOLDER + ",*.*,3)");
  }
}

TEST(LaunchSequence, SplashPath) {
  Launch launch;
  launch.record = Record("Tolvaspin.exe", "jnn");
  launch.Run();
  const std::vector<std::string>& calls = launch.host.calls;
  auto at = [&](const std::string& c) {
    return std::find(calls.begin(), calls.end(), c) - calls.begin();
  };
  EXPECT_LT(at("OpenPopupWindow"), at("WaitForWindowTimer"));
  EXPECT_LT(at("WaitForWindowTimer"), at(std::string("OpenArchive(") + OWN_PATH + ",1)"));
  EXPECT_LT(at("CloseArchive"), at("DestroyPopupWindow"));
  EXPECT_LT(at("DestroyPopupWindow"),
            at(std::string("RunProgramAndWait(") + TARGET + ",," + WORKING_FOLDER + ")"));
  EXPECT_EQ(launch.host.windowsDestroyed, 1);
}

// A file too large for the launcher's memory is said to be that, in either
// language, and nothing of the extraction runs.
TEST(LaunchSequence, ExtractionThatLacksMemorySaysSo) {
  for (const bool german : {false, true}) {
    Launch launch;
    launch.host.countryCode = german ? "49" : "1";
    launch.storage.extractionComplete = false;
    launch.storage.extractionLackedMemory = true;
    EXPECT_EQ(launch.Start(), LaunchOutcome::ARCHIVE_UNREADABLE);
    EXPECT_EQ(launch.MessageTexts(),
              std::vector<std::string>{german ? "Nicht genug Arbeitsspeicher, um das Programm zu "
                                                "entpacken!"
                                              : "Not enough memory to unpack the program!"});
    EXPECT_TRUE(launch.Called(std::string("RemoveFile(") + TARGET + ")"));
    EXPECT_TRUE(launch.host.runs.empty());
  }
}

TEST(LaunchSequence, ArchiveMessageShowsOverTheSplash) {
  for (const bool openFails : {true, false}) {
    Launch launch;
    launch.record = Record("Tolvaspin.exe", "jnn");
    if (openFails) {
      launch.storage.openResult = 0;
    } else {
      launch.storage.extractionComplete = false;
    }
    launch.Run();
    EXPECT_EQ(launch.MessageTexts(), std::vector<std::string>{ARCHIVE_MESSAGE}) << openFails;
    EXPECT_TRUE(launch.Called("OpenPopupWindow")) << openFails;
    EXPECT_EQ(launch.host.windowsDestroyed, 0) << "the window stays until the process ends";
  }
}

// Regression: under Wine a just-ended program's folder was still held, and the
// delete switch left it behind. While our folder stays, the removal is tried
// again, for less than a second in all.
TEST(LaunchSequence, RemovalAfterTheRunIsRetriedWhileTheFolderStays) {
  const struct {
    const char* what;
    int failures;
    FolderTrust folderAfterAFailure;
    int removals;
  } cases[] = {
      {"gone at once", 0, FolderTrust::TRUSTED, 1},
      {"held for a moment", 3, FolderTrust::TRUSTED, 4},
      {"held for good (a leftover process)", 1000, FolderTrust::TRUSTED, REMOVAL_ATTEMPTS},
      {"removed by someone else", 1000, FolderTrust::ABSENT, 1},
      {"replaced by someone else's", 1000, FolderTrust::UNTRUSTED, 1},
  };
  for (const auto& c : cases) {
    Launch launch;
    launch.record = Record("Tolvaspin.exe", "nnj");
    launch.storage.removalsThatLeaveTheFolder = c.failures;
    launch.storage.folderAfterAFailedRemoval = c.folderAfterAFailure;
    EXPECT_EQ(launch.Start(), LaunchOutcome::PROGRAM_ENDED) << c.what;
    const auto removals = std::count_if(
        launch.host.calls.begin(), launch.host.calls.end(),
        [](const std::string& call) { return call.rfind("DeleteFolderTree", 0) == 0; });
    EXPECT_EQ(removals, c.removals) << c.what;
    EXPECT_EQ(launch.host.millisecondsPaused, (c.removals - 1) * REMOVAL_RETRY_INTERVAL_MS)
        << c.what;
    EXPECT_LT(launch.host.millisecondsPaused, 1000u) << c.what;
  }
}

// Regression: an extraction that lost an entry (a damaged payload, a full
// disk) still started the program, and every later start trusted the broken
// folder because the program file was there.
TEST(LaunchSequence, IncompleteExtractionStartsNothingAndIsNotTrustedLater) {
  const struct {
    const char* what;
    bool complete, writesProgram;
    const char* flags;
  } cases[] = {
      {"another entry failed", false, true, "nnj"},
      {"another entry failed, behind the window", false, true, "jnj"},
      {"the program's own entry failed", false, false, "nnn"},
      {"no failure recorded, but no program written", true, false, "nnn"},
  };
  for (const auto& c : cases) {
    Launch launch;
    launch.record = Record("Tolvaspin.exe", c.flags);
    launch.storage.extractionComplete = c.complete;
    launch.storage.extractionWritesProgram = c.writesProgram;
    launch.host.countryCode = "43";
    EXPECT_EQ(launch.Start(), LaunchOutcome::ARCHIVE_UNREADABLE) << c.what;
    EXPECT_EQ(launch.MessageTexts(), std::vector<std::string>{"Das Archiv kann nicht ge\xF6"
                                                              "ffnet werden!"})
        << c.what;
    EXPECT_TRUE(launch.host.runs.empty()) << c.what;
    EXPECT_FALSE(launch.CalledStartingWith("DeleteFolderTree")) << c.what;
    EXPECT_TRUE(launch.Called(std::string("RemoveFile(") + TARGET + ")")) << c.what;
    ASSERT_GE(launch.host.calls.size(), 2u);
    EXPECT_EQ(launch.host.calls[launch.host.calls.size() - 2],
              std::string("RemoveFile(") + TARGET + ")")
        << c.what << ": nothing happens after the removal but the message";

    // The next start (an intact launcher, say) extracts again and runs.
    launch.host.messages.clear();
    launch.host.calls.clear();
    launch.storage.extractionComplete = true;
    launch.storage.extractionWritesProgram = true;
    EXPECT_EQ(launch.Start(), LaunchOutcome::PROGRAM_ENDED) << c.what;
    EXPECT_TRUE(launch.CalledStartingWith("ExtractArchive")) << c.what;
    EXPECT_EQ(launch.host.runs.size(), 1u) << c.what;
  }
}

// Regression: the program file's presence alone was trusted, so another
// product's program of the same name, or an older version's, was started.
TEST(LaunchSequence, OnlyTheLaunchersOwnProgramSkipsExtraction) {
  const struct {
    const char* what;
    bool readable, matching, extracts;
  } cases[] = {
      {"this launcher's program", true, true, false},
      {"another program of that name", true, false, true},
      {"this launcher's program, locked", false, true, true},
      {"nothing there", false, false, true},
  };
  for (const auto& c : cases) {
    Launch launch;
    if (c.readable) launch.host.readableFiles.insert(TARGET);
    if (c.matching) launch.storage.matchingFiles.insert(TARGET);
    EXPECT_EQ(launch.Start(), LaunchOutcome::PROGRAM_ENDED) << c.what;
    EXPECT_EQ(launch.CalledStartingWith("ExtractArchive"), c.extracts) << c.what;
    EXPECT_EQ(launch.Called(std::string("OpenArchive(") + OWN_PATH + ",1)"), c.extracts) << c.what;
    EXPECT_EQ(launch.host.runs.size(), 1u) << c.what;
    EXPECT_TRUE(launch.host.messages.empty()) << c.what;
  }
}

// An archive changed since its launcher was made (a damaged download, a
// flipped byte in a stored payload that no checksum covers) puts nothing in
// the working folder and runs nothing: with one thread it is refused before
// anything is written; with threads the scratch copy made meanwhile is
// removed before the message. A launcher made without a digest passes as
// before. A filled folder is its copy and runs without the archive being
// read whole (nothing is written from it).
TEST(LaunchSequence, ArchiveThatFailsItsDigestWritesAndRunsNothing) {
  const struct {
    const char* what;
    ArchiveDigest digest;
    bool filledFolder;
    bool runs;
  } cases[] = {
      {"changed archive, first start", ArchiveDigest::DIFFERS, false, false},
      {"unreadable archive", ArchiveDigest::UNREADABLE, false, false},
      {"no digest recorded", ArchiveDigest::NONE, false, true},
      {"changed archive, filled folder", ArchiveDigest::DIFFERS, true, true},
  };
  for (const bool beside : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (beside ? ", digest beside the copy" : ", digest first"));
      Launch launch;
      launch.record = Record("Tolvaspin.exe", "jnn");
      launch.storage.digestResult = c.digest;
      launch.storage.digestBesideWork = beside;
      if (c.filledFolder) {
        launch.host.readableFiles.insert(TARGET);
        launch.storage.matchingFiles.insert(TARGET);
      }
      EXPECT_EQ(launch.Start(),
                c.runs ? LaunchOutcome::PROGRAM_ENDED : LaunchOutcome::ARCHIVE_UNREADABLE);
      EXPECT_EQ(launch.host.runs.size(), c.runs ? 1u : 0u);
      EXPECT_EQ(launch.Called("CheckArchiveDigest"), !c.filledFolder);
      EXPECT_FALSE(launch.storage.scratchCopy) << "the scratch copy is removed either way";
      if (c.runs) continue;
      EXPECT_EQ(launch.MessageTexts(), std::vector<std::string>{ARCHIVE_MESSAGE});
      EXPECT_EQ(launch.Called(std::string("OpenArchive(") + OWN_PATH + ",1)"), beside)
          << "a scratch copy only beside the reading";
      EXPECT_FALSE(launch.CalledStartingWith("CreateWorkingFolder"));
      EXPECT_FALSE(launch.CalledStartingWith("ExtractArchive"));
      EXPECT_FALSE(launch.CalledStartingWith("RemoveFile"));
      const auto& calls = launch.host.calls;
      ASSERT_GE(calls.size(), 2u);
      EXPECT_EQ(calls[calls.size() - 2], "CloseArchive") << "the copy goes before the message";
      EXPECT_EQ(calls.back().rfind("ShowMessage", 0), 0u);
    }
  }
}

// A folder whose program is intact but another file of which was changed
// since it was filled is filled again before the program runs.
TEST(LaunchSequence, FolderWithAnotherChangedFileIsExtractedAgain) {
  Launch launch;
  launch.host.readableFiles.insert(TARGET);
  launch.storage.matchingFiles.insert(TARGET);
  launch.storage.foldersWithAnotherFileChanged.insert(WORKING_FOLDER);
  EXPECT_EQ(launch.Start(), LaunchOutcome::PROGRAM_ENDED);
  EXPECT_TRUE(launch.CalledStartingWith("ExtractArchive"));
  EXPECT_EQ(launch.host.runs.size(), 1u);
}

TEST(LaunchSequence, ArchiveWithoutTheProgramStartsNothing) {
  for (const bool planted : {false, true}) {
    Launch launch;
    launch.storage.programEntry = false;
    if (planted) launch.host.readableFiles.insert(TARGET);
    EXPECT_EQ(launch.Start(), LaunchOutcome::PROGRAM_NOT_IN_ARCHIVE);
    EXPECT_EQ(launch.MessageTexts(), std::vector<std::string>{ARCHIVE_MESSAGE});
    EXPECT_FALSE(launch.CalledStartingWith("ExtractArchive"));
    EXPECT_FALSE(launch.Called("OpenPopupWindow"));
    EXPECT_TRUE(launch.host.runs.empty());
  }
}

// The outcome a host turns into its exit status, one case per way to end.
TEST(LaunchSequence, OutcomeTable) {
  const struct {
    const char* what;
    std::function<void(Launch&)> arrange;
    LaunchOutcome outcome;
  } cases[] = {
      {"program ran", [](Launch&) {}, LaunchOutcome::PROGRAM_ENDED},
      {"/p", [](Launch& l) { l.WithArgument("/p"); }, LaunchOutcome::ENDED_QUIETLY},
      {"/d", [](Launch& l) { l.WithArgument("/d"); }, LaunchOutcome::ENDED_QUIETLY},
      {"no folder name", [](Launch& l) { l.record = Record(".exe"); },
       LaunchOutcome::ENDED_QUIETLY},
      {"second instance", [](Launch& l) { l.host.otherInstanceRunning = true; },
       LaunchOutcome::ANOTHER_INSTANCE},
      {"development build", [](Launch& l) { l.host.modulePath = "C:\\korvandel.exe"; },
       LaunchOutcome::DEVELOPMENT_BUILD},
      {"unreadable archive", [](Launch& l) { l.storage.openResult = 0; },
       LaunchOutcome::ARCHIVE_UNREADABLE},
      {"no base", [](Launch& l) { l.host.baseFails = true; },
       LaunchOutcome::WORKING_FOLDER_UNUSABLE},
      {"foreign folders in the shared and the user's own temporary folder",
       [](Launch& l) {
         l.host.folderTrust[WORKING_FOLDER] = FolderTrust::UNTRUSTED;
         l.host.folderTrust[OWN_FOLDER] = FolderTrust::UNTRUSTED;
       },
       LaunchOutcome::WORKING_FOLDER_UNUSABLE},
      {"folder cannot be made", [](Launch& l) { l.host.createFolderFails = true; },
       LaunchOutcome::WORKING_FOLDER_UNUSABLE},
      {"start failed", [](Launch& l) { l.host.runFails = true; }, LaunchOutcome::START_FAILED},
  };
  for (const auto& c : cases) {
    Launch launch;
    c.arrange(launch);
    EXPECT_EQ(launch.Start(), c.outcome) << c.what;
  }
}

// Regression: a splash window that could not be opened used to skip the
// extraction, so a first start always ended with the start message.
TEST(LaunchSequence, SplashThatCannotOpenStillExtracts) {
  Launch launch;
  launch.record = Record("Tolvaspin.exe", "jjn");
  launch.host.windowFails = true;
  launch.Run();
  EXPECT_TRUE(launch.CalledStartingWith("ExtractArchive"));
  EXPECT_FALSE(launch.Called("WaitForWindowTimer"));
  EXPECT_FALSE(launch.Called("DestroyPopupWindow"));
  EXPECT_EQ(launch.host.runs.size(), 1u);
  EXPECT_TRUE(launch.host.messages.empty());
}

// A record naming |name| must end the launcher before it extracts into,
// runs from, removes or even inspects any folder, with or without "/d".
void ExpectNameTouchesNothing(const std::string& name) {
  for (const std::string argument : {"", "/d"}) {
    Launch launch;
    launch.record = Record(name, "jnj");
    launch.WithArgument(argument);
    EXPECT_EQ(launch.Run(), 0);
    EXPECT_FALSE(launch.CalledStartingWith("DeleteFolderTree")) << '"' << name << '"';
    EXPECT_FALSE(launch.CalledStartingWith("OpenArchive")) << '"' << name << '"';
    EXPECT_FALSE(launch.CalledStartingWith("RunProgramAndWait")) << '"' << name << '"';
    EXPECT_FALSE(launch.CalledStartingWith("CheckFolderOwner")) << '"' << name << '"';
  }
}

// Regression: the working folder was made by the extraction and took on the
// rights of the shared Temp folder, where every user may create files. Now
// the launcher makes it private before anything goes into it, and a folder
// it cannot make so is not extracted into.
TEST(LaunchSequence, WorkingFolderIsMadePrivateBeforeExtraction) {
  {
    Launch launch;
    launch.Run();
    EXPECT_EQ(launch.host.createdFolders, std::vector<std::string>{WORKING_FOLDER});
    const auto& calls = launch.host.calls;
    const auto made = std::find(calls.begin(), calls.end(),
                                std::string("CreateWorkingFolder(") + WORKING_FOLDER + ")");
    const auto extracted = std::find(calls.begin(), calls.end(),
                                     std::string("ExtractArchive(") + WORKING_FOLDER + ")");
    EXPECT_LT(made, extracted);
  }
  {
    Launch launch;
    launch.record = Record("Tolvaspin.exe", "jnn");
    launch.host.createFolderFails = true;
    launch.Run();
    EXPECT_EQ(launch.MessageTexts(), std::vector<std::string>{START_MESSAGE});
    EXPECT_FALSE(launch.CalledStartingWith("ExtractArchive"));
    EXPECT_EQ(launch.host.calls[launch.host.calls.size() - 2], "CloseArchive")
        << "the archive (and its scratch copy) is closed before the message";
    EXPECT_TRUE(launch.host.runs.empty());
  }
}

// Regression: a name of four characters or fewer made the shared Temp folder
// the working folder, which "/d" and the delete switch would then empty.
TEST(LaunchSequence, ShortProgramNameTouchesNothing) {
  for (const std::string name : {"a.ex", ".exe", "", "    ", "x"}) ExpectNameTouchesNothing(name);
  Launch fiveCharacters;
  fiveCharacters.record = Record("a.exe");
  fiveCharacters.Run();
  EXPECT_TRUE(fiveCharacters.Called("ExtractArchive(C:\\WINDOWS\\Temp\\a\\)"));
}

// Regression: "..exe" gave the working folder Temp\.\ and "...exe" gave
// Temp\..\, the Windows folder itself, which "/d" would then empty.
TEST(LaunchSequence, DotsOnlyFolderOrPathComponentTouchesNothing) {
  for (const std::string name :
       {"..exe", "...exe", ". ..exe", "x\\..\\..\\tool.exe", "../up.exe", "a\\.\\b.exe"}) {
    ExpectNameTouchesNothing(name);
  }
  Launch dotsInsideAName;
  dotsInsideAName.record = Record("my..tool.exe");
  dotsInsideAName.Run();
  EXPECT_TRUE(dotsInsideAName.Called("ExtractArchive(C:\\WINDOWS\\Temp\\my..tool\\)"));
}

TEST(LaunchSequence, WorkingFolderKeepsLeadingBlanksAndCutsFourCharacters) {
  Launch launch;
  launch.record = Record("  Tool.bin");
  launch.Run();
  EXPECT_TRUE(launch.Called("ExtractArchive(C:\\WINDOWS\\Temp\\  Tool\\)"));
  EXPECT_TRUE(
      launch.CalledStartingWith("RunProgramAndWait(C:\\WINDOWS\\Temp\\  Tool\\  Tool.bin,"));
}

// Regression: paths beyond MAX_PATH were cut or overran; now the launcher
// refuses with the archive message before writing or removing anything.
TEST(LaunchSequence, PathsBeyondMaxPathAreRefused) {
  // Working folder: base + "Temp\\" + (name - 4) + "\\"; target: folder + name.
  const struct {
    size_t baseLength, nameLength;
    size_t folderLength, targetLength;
    bool refused;
  } cases[] = {
      {205, 26, 233, 259, false},                             // the target just fits
      {205, 27, 234, 261, true},  {204, 27, 233, 260, true},  // 260 needs no room for the zero byte
      {230, 27, 259, 286, true},  // the folder fits, its target does not
      {230, 28, 260, 288, true},
  };
  for (const auto& c : cases) {
    for (const std::string argument : {"", "/d"}) {
      Launch launch;
      launch.host.windowsFolder = "C:\\" + std::string(c.baseLength - 4, 'w') + "\\";
      const std::string name = std::string(c.nameLength - 4, 'n') + ".exe";
      ASSERT_EQ(launch.host.windowsFolder.size() + 5 + name.size() - 4 + 1, c.folderLength);
      launch.record = Record(name);
      launch.WithArgument(argument);
      launch.Run();
      const std::string what = std::to_string(c.targetLength) + " " + argument;
      EXPECT_EQ(launch.MessageTexts().size(), c.refused ? 1u : 0u) << what;
      if (c.refused) {
        EXPECT_EQ(launch.MessageTexts()[0], ARCHIVE_MESSAGE) << what;
        EXPECT_FALSE(launch.CalledStartingWith("DeleteFolderTree")) << what;
        EXPECT_FALSE(launch.CalledStartingWith("OpenArchive")) << what;
        EXPECT_FALSE(launch.CalledStartingWith("CheckFolderOwner")) << what;
      } else if (argument.empty()) {
        ASSERT_EQ(launch.host.runs.size(), 1u);
        EXPECT_EQ(launch.host.runs[0].file.size(), c.targetLength);
      }
    }
  }
}

// Regression: the working folder lies where every user can write, so a folder
// another user planted there was trusted: its program was started, or "/d"
// removed what it held. Then it was refused, which locked every other user
// out for as long as it stayed. Now it is left alone, and the user's own
// temporary folder holds their working folder, under the same rules: the
// shortcut, the delete switch and "/d" all work on that one.
TEST(LaunchSequence, ForeignWorkingFolderIsLeftForOneOfTheUsersOwn) {
  enum class Shared { ABSENT, OURS, ANOTHERS, ANOTHERS_APPEARING };
  const struct {
    const char* what;
    Shared shared;
    const char* folder;  // where the program runs
    const char* target;
  } cases[] = {
      {"absent", Shared::ABSENT, WORKING_FOLDER, TARGET},
      {"ours", Shared::OURS, WORKING_FOLDER, TARGET},
      {"another user's", Shared::ANOTHERS, OWN_FOLDER, OWN_TARGET},
      {"another user's, made after the first check", Shared::ANOTHERS_APPEARING, OWN_FOLDER,
       OWN_TARGET},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto arrange = [&](Launch& launch) {
      if (c.shared == Shared::OURS) launch.host.folderTrust[WORKING_FOLDER] = FolderTrust::TRUSTED;
      if (c.shared == Shared::ANOTHERS) {
        launch.host.folderTrust[WORKING_FOLDER] = FolderTrust::UNTRUSTED;
        launch.host.readableFiles.insert(TARGET);  // a planted program
      }
      if (c.shared == Shared::ANOTHERS_APPEARING) {
        launch.host.madeByOthersFirst.insert(WORKING_FOLDER);
      }
    };
    {
      // A first start with the delete switch: extracted, run and removed there.
      Launch launch;
      arrange(launch);
      launch.record = Record("Tolvaspin.exe", "nnj");
      EXPECT_EQ(launch.Start(), LaunchOutcome::PROGRAM_ENDED);
      EXPECT_TRUE(launch.host.messages.empty());
      EXPECT_TRUE(launch.Called(std::string("ExtractArchive(") + c.folder + ")"));
      EXPECT_FALSE(launch.CalledStartingWith("ExtractArchive(C:\\WINDOWS") &&
                   c.folder == OWN_FOLDER);
      ASSERT_EQ(launch.host.runs.size(), 1u);
      EXPECT_EQ(launch.host.runs[0].file, c.target);
      EXPECT_EQ(launch.host.runs[0].folder, c.folder);
      EXPECT_TRUE(launch.Called(std::string("DeleteFolderTree(") + c.folder + ",*.*,3)"));
      EXPECT_FALSE(launch.Called(std::string("DeleteFolderTree(") + WORKING_FOLDER + ",*.*,3)") &&
                   c.folder == OWN_FOLDER);
    }
    {
      // The program already there: started at once, from that folder.
      Launch launch;
      arrange(launch);
      launch.host.readableFiles.insert(c.target);
      launch.storage.matchingFiles.insert(c.target);
      launch.Start();
      if (c.shared != Shared::ANOTHERS_APPEARING) {
        EXPECT_FALSE(launch.CalledStartingWith("ExtractArchive"));
      }
      ASSERT_EQ(launch.host.runs.size(), 1u);
      EXPECT_EQ(launch.host.runs[0].file, c.target);
    }
    {
      // "/d" removes that folder, and only that one.
      Launch launch;
      arrange(launch);
      launch.WithArgument("/d");
      launch.Start();
      EXPECT_TRUE(launch.host.messages.empty());
      const std::string removed = c.shared == Shared::ANOTHERS ? OWN_FOLDER : WORKING_FOLDER;
      EXPECT_TRUE(launch.Called("DeleteFolderTree(" + removed + ",*.*,3)"));
      EXPECT_EQ(launch.CalledStartingWith("DeleteFolderTree(" + std::string(WORKING_FOLDER)),
                removed == WORKING_FOLDER);
      EXPECT_TRUE(launch.host.runs.empty());
    }
  }
  {
    // Another user's in both places: the start message, and nothing touched.
    for (const std::string argument : {"", "/d"}) {
      Launch launch;
      launch.host.folderTrust[WORKING_FOLDER] = FolderTrust::UNTRUSTED;
      launch.host.folderTrust[OWN_FOLDER] = FolderTrust::UNTRUSTED;
      launch.WithArgument(argument);
      EXPECT_EQ(launch.Run(), 0);
      EXPECT_EQ(launch.MessageTexts(), std::vector<std::string>{START_MESSAGE}) << argument;
      EXPECT_TRUE(launch.host.runs.empty());
      EXPECT_FALSE(launch.CalledStartingWith("DeleteFolderTree"));
      EXPECT_FALSE(launch.CalledStartingWith("OpenArchive"));
    }
    // And one appearing in the user's own folder as well: nothing extracted.
    Launch launch;
    launch.host.folderTrust[WORKING_FOLDER] = FolderTrust::UNTRUSTED;
    launch.host.madeByOthersFirst.insert(OWN_FOLDER);
    launch.Run();
    EXPECT_EQ(launch.MessageTexts(), std::vector<std::string>{START_MESSAGE});
    EXPECT_FALSE(launch.CalledStartingWith("ExtractArchive"));
    EXPECT_TRUE(launch.host.runs.empty());
  }
  {
    // A host whose working folders are private has no second place to go.
    Launch launch;
    launch.host.layout = WorkingFolderLayout::PRIVATE_FOLDER;
    launch.host.separator = '/';
    launch.host.windowsFolder = "/run/user/1000/quillmar/";
    launch.host.folderTrust["/run/user/1000/quillmar/Tolvaspin/"] = FolderTrust::UNTRUSTED;
    EXPECT_EQ(launch.Start(), LaunchOutcome::WORKING_FOLDER_UNUSABLE);
    EXPECT_FALSE(launch.CalledStartingWith("GetTempFolder"));
  }
}

TEST(LaunchSequence, PrivateFolderLayoutCutsTheExtension) {
  const struct {
    const char* name;
    const char* folder;  // empty: refused
  } cases[] = {
      {"run.sh", "/run/user/1000/quillmar/run/"},
      {"hello", "/run/user/1000/quillmar/hello/"},
      {"app.tar.gz", "/run/user/1000/quillmar/app.tar/"},
      {".profile", "/run/user/1000/quillmar/.profile/"},
      {"", ""},
  };
  for (const auto& c : cases) {
    Launch launch;
    launch.host.layout = WorkingFolderLayout::PRIVATE_FOLDER;
    launch.host.separator = '/';
    launch.host.windowsFolder = "/run/user/1000/quillmar/";
    launch.host.modulePath = "/home/u/hello.run";
    launch.record = Record(c.name);
    launch.Run();
    if (*c.folder == '\0') {
      EXPECT_TRUE(launch.host.runs.empty()) << c.name;
    } else {
      ASSERT_EQ(launch.host.runs.size(), 1u) << c.name;
      EXPECT_EQ(launch.host.runs[0].folder, c.folder);
      EXPECT_EQ(launch.host.runs[0].file, std::string(c.folder) + c.name);
    }
  }
}

TEST(LaunchSequence, MissingWorkingFolderBaseEndsWithTheStartMessage) {
  Launch launch;
  launch.host.baseFails = true;
  launch.WithArgument("/d");
  launch.Run();
  EXPECT_EQ(launch.MessageTexts(), std::vector<std::string>{START_MESSAGE});
  EXPECT_FALSE(launch.CalledStartingWith("DeleteFolderTree"));
}

}  // namespace
}  // namespace quillmar
