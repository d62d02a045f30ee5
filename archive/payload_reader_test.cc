// An extraction and a check with worker threads against one without: the
// same files with the same bytes, times and modes, the same failures,
// progress and check results, and the same leftovers on disk, for sound,
// keyed and hostile archives, with calls of the platform failing, the disk
// filling up and the work given up half-way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/testing/archive_test_support.h"
#include "codec/codec.h"
#include "codec/testing/bit_writer.h"
#include "platform/fake/fake_file_views.h"

namespace quillmar {
namespace {

using testing::BuildArchive;
using testing::Compressible;
using testing::FileEntry;
using testing::FixtureEntry;
using testing::Random;

constexpr char KEY[] = "a-key-of-twenty-six-bytes!";
constexpr char ARCHIVE[] = "/a/a.qar";
constexpr uint64_t T1 = 127858104000000000ull, T2 = 127858104012345670ull;

// An archive written by the module: stored and packed files of many sizes,
// a large one that small ones follow, empty files, a program, folders.
std::string SoundArchive(const std::string& key) {
  FakePlatform maker;
  maker.AddFolder("/a");
  Archive archive{ArchiveOptions(maker.platform())};
  archive.Create(ARCHIVE, 0);
  for (uint32_t i = 0; i < 40; ++i) {
    const size_t size = (i * 7919u) % 50000;
    const std::string source = "/src/f" + std::to_string(i);
    maker.AddFile(source, i % 4 == 1 ? Random(size, i) : Compressible(size, i + 1),
                  FileTimes{T1 + i, T2 + i});
    const std::string name = (i % 3 == 0 ? "top\\" : "top\\deep\\") + std::to_string(i);
    archive.AddFile(source.c_str(), name.c_str(), static_cast<int32_t>(i % 10));
    if (i == 6) {
      maker.AddFile("/src/large", Compressible(700000, 5), FileTimes{T2, T1});
      archive.AddFile("/src/large", "large.txt", 4);
    }
  }
  maker.AddFile("/src/program", std::string("\x7F"
                                            "ELF") +
                                    Random(3000, 9));
  archive.AddFile("/src/program", "bin\\program", 4);
  maker.AddFile("/src/empty", "");
  archive.AddFile("/src/empty", "top\\empty", 4);
  archive.AddFolderEntry("nothing-inside\\");
  archive.SetKey(key);
  EXPECT_EQ(archive.Close(), 1);
  return maker.Contents(ARCHIVE);
}

// Records whose sizes contradict the archive, a damaged packed payload, a
// name that would leave the target, an unknown kind and a missing payload,
// between sound entries.
std::string HostileArchive() {
  FixtureEntry packed = FileEntry("dir\\packed.txt", std::string(300, 'p'), T1, T2);
  packed.form = FixtureEntry::Form::PACKED;
  FixtureEntry damaged = FileEntry("dir\\damaged.txt", std::string(300, 'd'), T1, T2);
  damaged.form = FixtureEntry::Form::PACKED;
  damaged.payload = testing::PackedBlockOf(std::string(300, 'd'));
  (*damaged.payload)[6] ^= 0x10;  // its checksum
  FixtureEntry tooLong = FileEntry("dir\\too-long.txt", "abc");
  tooLong.fileSize = 400;  // no packed block of 400 bytes
  FixtureEntry pastDirectory = FileEntry("dir\\past.txt", "xyz");
  pastDirectory.storedSize = 5000;
  FixtureEntry wrapping = FileEntry("dir\\wrapping.txt", "w");
  wrapping.offset = 0xFFFFFFF0u;
  FixtureEntry outside = FileEntry("..\\outside.txt", "escape");
  FixtureEntry odd = FileEntry("odd.txt", "odd");
  odd.kind = 7;
  FixtureEntry missing = FileEntry("dir\\missing.txt", "lost");
  missing.form = FixtureEntry::Form::NO_PAYLOAD;
  return [](const testing::Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
  }(BuildArchive({testing::FolderEntry("dir\\"), FileEntry("first.txt", "first", T1, T1), packed,
                  damaged, tooLong, FileEntry("dir\\stored.bin", Random(900, 3)), pastDirectory,
                  wrapping, outside, odd, missing, FileEntry("last.txt", "last", T2, T2)}));
}

struct Progress {
  int32_t index;
  uint32_t bytesDone;
  bool operator==(const Progress&) const = default;
};
std::vector<Progress> progress;
void RecordProgress(void*, int32_t index, uint32_t bytesDone) {
  progress.push_back({index, bytesDone});
}

struct Check {
  int32_t index;
  EntryCheck check;
  EntryFailure failure;
  bool operator==(const Check&) const = default;
};
std::vector<Check> checks;
void RecordCheck(void*, int32_t index, EntryCheck check, EntryFailure failure) {
  checks.push_back({index, check, failure});
}

int cancelAfter = 0;  // questions answered no before the first yes; 0: never
int cancelQuestions = 0;
bool CancelAfterSome(void*) {
  return cancelAfter != 0 && ++cancelQuestions > cancelAfter;
}

// Everything an extraction and a check show: every item on the fake's disk
// with its bytes, times and mode, and what the module reported.
struct Outcome {
  std::vector<std::string> disk;
  std::vector<std::pair<int32_t, EntryFailure>> failures;
  std::vector<Progress> progress;
  std::vector<Check> checks;
  size_t openFiles = 0, openFolders = 0;
  bool operator==(const Outcome&) const = default;
};

class PayloadReaderTest : public ::testing::Test {
 protected:
  void TearDown() override {
    cancelAfter = 0;
    workersWriteFiles = false;
    streamAbove = 0;
  }

  // On a fresh fake holding |archive| and an old file that an entry
  // replaces: opens, runs |prepare|, extracts (the whole archive, or with
  // |chosen| set those entries, ExtractEntries with |keepPath|) and
  // checks with |jobs|.
  Outcome Run(const std::string& archive, const std::string& key, int32_t jobs,
              const std::function<void(FakePlatform&)>& prepare) {
    fake = std::make_unique<FakePlatform>();
    fake->SetTakesCallsFromAnyThread(workersWriteFiles);
    fake->AddFile(ARCHIVE, archive);
    fake->AddFile("/out/top/3", "an old file that entry 3 replaces", FileTimes{1, 2});
    fake->AddFile("/out/dir/damaged.txt", "an old file the damaged entry leaves");
    ArchiveOptions options(fake->platform());
    options.key = key;
    options.jobs = jobs;
    options.onExtracted = RecordProgress;
    options.shouldCancel = CancelAfterSome;
    if (streamAbove != 0) {
      options.largePayloads = withoutScratchFiles ? LargePayloads::WithoutScratchFiles(streamAbove)
                                                  : LargePayloads(views, streamAbove);
    }
    Archive reader(options);
    EXPECT_EQ(reader.Open(ARCHIVE, 0), 1);
    prepare(*fake);
    progress.clear();
    checks.clear();
    cancelQuestions = 0;
    extractionCalls = {fake->CallLog().size(), 0};
    if (chosen.empty()) {
      reader.Extract("/out");
    } else if (oneByOne) {
      for (const int32_t index : chosen) {
        reader.ExtractEntry(index, "/out", keepPath);
        for (int32_t i = 0; i < reader.failureCount(); ++i) {
          failuresOneByOne.emplace_back(reader.failureAt(i).index, reader.failureAt(i).reason);
        }
      }
    } else {
      reader.ExtractEntries(chosen, "/out", keepPath);
    }
    extractionCalls.second = fake->CallLog().size();
    Outcome outcome;
    systemErrors.clear();
    for (int32_t i = 0; i < reader.failureCount(); ++i) {
      outcome.failures.emplace_back(reader.failureAt(i).index, reader.failureAt(i).reason);
      systemErrors.push_back(reader.failureAt(i).systemError);
    }
    if (oneByOne) outcome.failures = failuresOneByOne;
    failuresOneByOne.clear();
    reader.Verify(RecordCheck);
    for (const std::string& path : fake->Paths()) {
      const FileTimes times = fake->Times(path);
      outcome.disk.push_back(path + (fake->IsFolder(path) ? "/" : "") + " " +
                             std::to_string(times.creationTime) + " " +
                             std::to_string(times.lastWriteTime) +
                             (fake->IsExecutable(path) ? " x " : " - ") + fake->Contents(path));
    }
    outcome.progress = progress;
    outcome.checks = checks;
    outcome.openFiles = fake->OpenFileCount();
    outcome.openFolders = fake->OpenFolderCount();
    reader.Close();
    return outcome;
  }

  // The outcome of one job, which every other job count must repeat.
  Outcome SameForEveryJobCount(const std::string& archive, const std::string& key,
                               const std::function<void(FakePlatform&)>& prepare) {
    const Outcome one = Run(archive, key, 1, prepare);
    for (const int32_t jobs : {2, 3, 8}) {
      SCOPED_TRACE(jobs);
      const Outcome other = Run(archive, key, jobs, prepare);
      EXPECT_TRUE(other == one);
      if (!(other == one)) {
        EXPECT_EQ(other.disk, one.disk);
        EXPECT_EQ(other.failures, one.failures);
        EXPECT_EQ(other.progress.size(), one.progress.size());
        EXPECT_EQ(other.openFiles, one.openFiles);
        EXPECT_EQ(other.openFolders, one.openFolders);
      }
    }
    return one;
  }

  std::unique_ptr<FakePlatform> fake;
  std::pair<size_t, size_t> extractionCalls;  // where the extraction's calls lie in the log
  std::vector<int32_t> systemErrors;          // of the extraction's failures, in order
  std::vector<int32_t> chosen;                // the entries to extract; empty: all
  int32_t keepPath = 1;
  bool oneByOne = false;  // each chosen entry by ExtractEntry, the failures gathered
  std::vector<std::pair<int32_t, EntryFailure>> failuresOneByOne;
  // The fake takes calls from any thread: the workers write the files.
  bool workersWriteFiles = false;
  // Payloads whose decoding needs more are streamed, with |views| unless
  // |withoutScratchFiles|; 0: none.
  uint64_t streamAbove = 0;
  bool withoutScratchFiles = false;
  FakeFileViews views;
};

const auto nothing = [](FakePlatform&) {};

TEST_F(PayloadReaderTest, EveryJobCountExtractsAndChecksTheSameFiles) {
  for (const std::string key : {"", KEY}) {
    SCOPED_TRACE(key.empty() ? "plain" : "keyed");
    const std::string archive = SoundArchive(key);
    const Outcome one = SameForEveryJobCount(archive, key, nothing);
    EXPECT_TRUE(one.failures.empty());
    EXPECT_EQ(one.checks.size(), 44u);
    EXPECT_EQ(fake->Contents("/out/large.txt"), Compressible(700000, 5));
    EXPECT_EQ(fake->Times("/out/top/3").creationTime, T1 + 3);
    EXPECT_TRUE(fake->IsExecutable("/out/bin/program"));
    EXPECT_TRUE(fake->IsFolder("/out/nothing-inside"));
    EXPECT_EQ(one.openFiles, 0u);
    EXPECT_EQ(one.openFolders, 0u);
  }
}

TEST_F(PayloadReaderTest, HostileArchivesFailTheSameEntriesForEveryJobCount) {
  const Outcome one = SameForEveryJobCount(HostileArchive(), "", nothing);
  using F = EntryFailure;
  EXPECT_EQ(one.failures,
            (std::vector<std::pair<int32_t, EntryFailure>>{{3, F::DAMAGED_PAYLOAD},
                                                           {4, F::DAMAGED_PAYLOAD},
                                                           {6, F::PAYLOAD_OUT_OF_BOUNDS},
                                                           {7, F::PAYLOAD_OUT_OF_BOUNDS},
                                                           {8, F::UNSAFE_NAME},
                                                           {9, F::BAD_KIND},
                                                           {10, F::MISSING_PAYLOAD}}));
  // The damaged entry left the old file as it was, and nothing of its own.
  EXPECT_EQ(fake->Contents("/out/dir/damaged.txt"), "an old file the damaged entry leaves");
  EXPECT_EQ(fake->Paths("/out/dir"),
            (std::vector<std::string>{"/out/dir", "/out/dir/damaged.txt", "/out/dir/packed.txt",
                                      "/out/dir/stored.bin"}));
  EXPECT_EQ(fake->Contents("/out/last.txt"), "last");
  EXPECT_EQ(one.checks[2].check, EntryCheck::VERIFIED);
  EXPECT_EQ(one.checks[3].check, EntryCheck::DAMAGED);
}

// The archive file cut short after the open: every payload past the cut
// fails to read, the ones before it are written.
TEST_F(PayloadReaderTest, TruncatedArchiveFailsTheSameEntriesForEveryJobCount) {
  const std::string archive = SoundArchive("");
  const Outcome one = SameForEveryJobCount(archive, "", [&](FakePlatform& fake) {
    fake.AddFile(ARCHIVE, archive.substr(0, archive.size() / 2));
  });
  ASSERT_FALSE(one.failures.empty());
  EXPECT_GT(one.failures.front().first, 1);
  for (const auto& [index, reason] : one.failures) {
    EXPECT_EQ(reason, EntryFailure::UNREADABLE_ARCHIVE) << index;
  }
}

// The Nth call of each kind the extraction makes fails: whatever it costs,
// it costs the same for every job count, and no partial file is left.
TEST_F(PayloadReaderTest, AFailingPlatformCallCostsTheSameForEveryJobCount) {
  const std::string sound = SoundArchive(KEY), hostile = HostileArchive();
  for (const auto& [archive, key] : {std::pair{sound, KEY}, std::pair{hostile, ""}})
    for (const FakeCall call :
         {FakeCall::OPEN_FOR_READING, FakeCall::SEEK, FakeCall::READ, FakeCall::OPEN_FOLDER,
          FakeCall::CREATE_FOLDER, FakeCall::OPEN_OUTPUT, FakeCall::WRITE, FakeCall::SET_TIMES,
          FakeCall::COMMIT_OUTPUT}) {
      for (const int nth : {1, 2, 7, 30}) {
        SCOPED_TRACE(std::string(FakeCallName(call)) + " #" + std::to_string(nth));
        const Outcome one = SameForEveryJobCount(
            archive, key, [&](FakePlatform& fake) { fake.FailCall(call, "", nth); });
        for (const std::string& item : one.disk) {
          EXPECT_EQ(item.find(OUTPUT_TEMPORARY_PREFIX), std::string::npos) << item;
        }
      }
    }
}

TEST_F(PayloadReaderTest, AFullDiskAndGivingUpCostTheSameForEveryJobCount) {
  const std::string archive = SoundArchive("");
  const Outcome full = SameForEveryJobCount(
      archive, "", [&](FakePlatform& fake) { fake.SetDiskCapacity(archive.size() + 500000); });
  EXPECT_FALSE(full.failures.empty());
  cancelAfter = 9;
  const Outcome cancelled = SameForEveryJobCount(archive, "", nothing);
  cancelAfter = 0;
  EXPECT_EQ(cancelled.progress.size(), 9u);
}

// Chosen entries, with their folders and without: the same for every job
// count, and the same as ExtractEntry gives one entry at a time (except for
// the progress, which counts the bytes of all entries so far).
TEST_F(PayloadReaderTest, ChosenEntriesAreTheSameForEveryJobCountAndOneByOne) {
  const std::string sound = SoundArchive(KEY), hostile = HostileArchive();
  for (const auto& [archive, key] : {std::pair{sound, KEY}, std::pair{hostile, ""}}) {
    for (const int32_t path : {1, 0}) {
      SCOPED_TRACE(std::string(key).empty() ? "hostile" : "sound");
      SCOPED_TRACE(path);
      chosen.clear();
      // Every other entry, and one outside the list.
      for (int32_t i = 1; i < (archive == sound ? 44 : 12); i += 2) chosen.push_back(i);
      chosen.push_back(50);
      keepPath = path;
      for (const int nth : {0, 3}) {
        const auto prepare = [&](FakePlatform& fake) {
          if (nth > 0) fake.FailCall(FakeCall::READ, ARCHIVE, nth);
        };
        Outcome batch = SameForEveryJobCount(archive, key, prepare);
        oneByOne = true;
        Outcome single = Run(archive, key, 1, prepare);
        oneByOne = false;
        batch.progress = single.progress = {};
        EXPECT_TRUE(batch == single);
        if (archive == sound) {
          EXPECT_EQ(batch.failures.empty(), nth == 0);
        }
      }
    }
  }
  chosen.clear();
}

// The workers read ahead of the writes, by as much as the list and the sizes
// allow and never more; the order of the platform's calls is fixed for each
// job count. Small payloads that lie one behind the other are read in runs:
// far fewer reads of the archive than payloads, for every job count.
TEST_F(PayloadReaderTest, ReadAheadIsBoundedAndTheCallOrderFixed) {
  const std::string archive = SoundArchive("");
  for (const int32_t jobs : {1, 2, 8}) {
    SCOPED_TRACE(jobs);
    Run(archive, "", jobs, nothing);
    const std::vector<std::string> log = fake->CallLog();
    Run(archive, "", jobs, nothing);
    EXPECT_EQ(fake->CallLog(), log);
    // The reads not yet followed by an output, at the most.
    int ahead = 0, most = 0, reads = 0, outputs = 0;
    const std::string read = std::string("Read ") + ARCHIVE;
    for (size_t i = extractionCalls.first; i < extractionCalls.second; ++i) {
      if (log[i] == read) {
        most = std::max(most, ++ahead);
        ++reads;
      }
      // An empty file's output follows no read.
      if (log[i].rfind("OpenOutput ", 0) == 0) {
        ahead = std::max(ahead - 1, 0);
        ++outputs;
      }
    }
    EXPECT_EQ(outputs, 43);
    EXPECT_LE(reads, 6);
    EXPECT_GE(most, 1);
    EXPECT_LE(most, 16 * jobs + 1);
  }
}

// Payloads streamed through the decoder's window give what decoding them
// in memory gives: the same files, failures and checks, for every job
// count, with scratch files or without them; a block this packer wrote
// needs none of the scratch regions, which may all fail.
TEST_F(PayloadReaderTest, StreamedPayloadsGiveWhatPayloadsInMemoryGive) {
  const std::string plain = SoundArchive(""), keyed = SoundArchive(KEY), hostile = HostileArchive();
  views.FailRegions(true);
  for (const auto& [archive, key] :
       {std::pair{plain, ""}, std::pair{keyed, KEY}, std::pair{hostile, ""}}) {
    SCOPED_TRACE(std::string(key).empty() ? (archive == plain ? "plain" : "hostile") : "keyed");
    streamAbove = 0;
    const Outcome inMemory = Run(archive, key, 1, nothing);
    streamAbove = 200;  // all but the smallest files
    for (const bool without : {false, true}) {
      withoutScratchFiles = without;
      for (const int32_t jobs : {1, 4}) {
        SCOPED_TRACE(jobs);
        EXPECT_TRUE(Run(archive, key, jobs, nothing) == inMemory);
      }
    }
    EXPECT_EQ(views.live(), 0u);
  }
  streamAbove = 0;
  withoutScratchFiles = false;
}

// Giving up inside a large file, stored or packed, read back in pieces:
// that file fails as given up and is not left on disk, and nothing after it
// is extracted.
TEST_F(PayloadReaderTest, GivingUpStopsInsideALargeFile) {
  for (const FixtureEntry::Form form : {FixtureEntry::Form::STORED, FixtureEntry::Form::PACKED}) {
    SCOPED_TRACE(form == FixtureEntry::Form::STORED ? "stored" : "packed");
    const std::string contents = Compressible(uint32_t{3} << 20, 7);
    FixtureEntry large = FileEntry("large.bin", contents, T1, T2);
    large.form = form;
    if (form == FixtureEntry::Form::PACKED) {
      large.payload = testing::Bytes(contents.size() + 8);
      large.payload->resize(PackBlock(contents.data(), large.payload->data(),
                                      static_cast<uint32_t>(contents.size())));
    }
    const testing::Bytes built = BuildArchive(
        {FileEntry("first.txt", "first", T1, T2), large, FileEntry("after.txt", "after", T1, T2)});
    streamAbove = 1000;
    cancelAfter = 3;  // before each of the first two entries, then the first piece
    const Outcome outcome = Run(std::string(built.begin(), built.end()), "", 1, nothing);
    EXPECT_EQ(outcome.failures,
              (std::vector<std::pair<int32_t, EntryFailure>>{{1, EntryFailure::GIVEN_UP}}));
    EXPECT_EQ(fake->Contents("/out/first.txt"), "first");
    EXPECT_FALSE(fake->Exists("/out/large.bin"));
    EXPECT_FALSE(fake->Exists("/out/after.txt"));
    EXPECT_EQ(outcome.progress.size(), 2u);
  }
}

// A block that copies from farther back than the reading window keeps (no
// block this packer writes does), and a file larger than that window.
struct FarArchive {
  std::string archive, farContents, largeContents;
};

FarArchive MakeFarArchive() {
  constexpr uint32_t DISTANCE = (uint32_t{9} << 20) + 4096;
  std::vector<uint8_t> bytes(DISTANCE);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 131 + (i >> 12));
  testing::BitWriter stream;
  stream.LiteralMode(8).RawRun(bytes).FarMatch(DISTANCE, 60000, 8).End();
  for (size_t i = 0; i < 60003; ++i) bytes.push_back(bytes[bytes.size() - DISTANCE]);
  FarArchive made;
  made.farContents.assign(bytes.begin(), bytes.end());
  FixtureEntry far = FileEntry("far.bin", made.farContents, T1, T2);
  far.form = FixtureEntry::Form::PACKED;
  far.payload = stream.Block(static_cast<uint32_t>(bytes.size()),
                             BlockChecksum(bytes.data(), static_cast<uint32_t>(bytes.size())));

  made.largeContents = Compressible(uint32_t{20} << 20, 3);
  FixtureEntry large = FileEntry("large.txt", made.largeContents, T1, T2);
  large.form = FixtureEntry::Form::PACKED;
  large.payload = testing::Bytes(made.largeContents.size() + 8);
  large.payload->resize(PackBlock(made.largeContents.data(), large.payload->data(),
                                  static_cast<uint32_t>(made.largeContents.size())));
  const testing::Bytes built = BuildArchive({far, large});
  made.archive.assign(built.begin(), built.end());
  return made;
}

// A file larger than the decoder's window comes out whole. The far block is
// decoded again where every byte stays readable, in scratch files or,
// without them, in memory: it comes out whole as well, and checks as sound.
TEST_F(PayloadReaderTest, PayloadsPastTheStreamingWindowComeOutWhole) {
  const FarArchive made = MakeFarArchive();
  streamAbove = 1000;
  for (const bool without : {false, true}) {
    SCOPED_TRACE(without);
    withoutScratchFiles = without;
    const int32_t scratchFilesBefore = views.scratchFiles();
    const Outcome outcome = Run(made.archive, "", 1, nothing);
    EXPECT_EQ(outcome.failures, (std::vector<std::pair<int32_t, EntryFailure>>{}));
    EXPECT_TRUE(fake->Contents("/out/far.bin") == made.farContents);
    EXPECT_TRUE(fake->Contents("/out/large.txt") == made.largeContents);
    ASSERT_EQ(outcome.checks.size(), 2u);
    EXPECT_EQ(outcome.checks[0].check, EntryCheck::VERIFIED);
    EXPECT_EQ(outcome.checks[1].check, EntryCheck::VERIFIED);
    // The far block's copy and its output, in the extraction and in the
    // check; none without scratch files.
    EXPECT_EQ(views.scratchFiles() - scratchFilesBefore, without ? 0 : 4);
    EXPECT_EQ(views.live(), 0u);
  }
  withoutScratchFiles = false;
  streamAbove = 0;
}

// The far block decoded again without its regions lacks memory; without
// room for its scratch files (a full temporary folder) it says so, with the
// cause (where the system leaves one: the Windows services leave none, so
// there both read as a lack of memory). The file within the window needs
// neither and comes out.
TEST_F(PayloadReaderTest, AStreamedPayloadWithoutItsRegionsSaysWhatWasMissing) {
  const FarArchive made = MakeFarArchive();
  struct Case {
    bool noRegions;
    int scratchError;
    EntryFailure reason;
    int32_t systemError;
  };
#ifdef _WIN32
  const Case noRoom{false, ENOSPC, EntryFailure::OUT_OF_MEMORY, 0};
#else
  const Case noRoom{false, ENOSPC, EntryFailure::NO_SCRATCH_SPACE, ENOSPC};
#endif
  for (const Case& c : {Case{true, 0, EntryFailure::OUT_OF_MEMORY, 0}, noRoom}) {
    SCOPED_TRACE(EntryFailureText(c.reason));
    streamAbove = 1000;
    views.FailRegions(c.noRegions);
    views.FailScratchFiles(c.scratchError);
    const Outcome outcome = Run(made.archive, "", 4, nothing);
    views.FailRegions(false);
    views.FailScratchFiles(0);
    EXPECT_EQ(outcome.failures, (std::vector<std::pair<int32_t, EntryFailure>>{{0, c.reason}}));
    EXPECT_EQ(systemErrors.front(), c.systemError);
    EXPECT_TRUE(fake->Contents("/out/large.txt") == made.largeContents);
  }
  streamAbove = 0;
}

// Where the file system takes calls from any thread, the workers write the
// files: what is left on disk, the failures and the progress are still those
// of one job, for sound, keyed, hostile and cut archives, with payloads
// streamed on the caller's thread between them, a failing call on one file,
// and the work given up half-way.
TEST_F(PayloadReaderTest, FilesWrittenOnTheWorkersAreThoseOfOneJob) {
  workersWriteFiles = true;
  const std::string plain = SoundArchive(""), keyed = SoundArchive(KEY), hostile = HostileArchive();
  for (const auto& [archive, key] :
       {std::pair{plain, ""}, std::pair{keyed, KEY}, std::pair{hostile, ""}}) {
    SCOPED_TRACE(std::string(key).empty() ? (archive == plain ? "plain" : "hostile") : "keyed");
    const Outcome one = SameForEveryJobCount(archive, key, nothing);
    EXPECT_EQ(one.failures.empty(), archive != hostile);
    streamAbove = 20000;
    SameForEveryJobCount(archive, key, nothing);
    streamAbove = 0;
  }
  SameForEveryJobCount(plain, "", [&](FakePlatform& fake) {
    fake.AddFile(ARCHIVE, plain.substr(0, plain.size() / 2));
  });
  // Every call of a kind on the files of one folder fails: which call comes
  // first depends on the threads, what fails does not.
  for (const FakeCall call : {FakeCall::OPEN_OUTPUT, FakeCall::WRITE, FakeCall::SET_TIMES,
                              FakeCall::COMMIT_OUTPUT, FakeCall::QUERY_PATH_KIND}) {
    SCOPED_TRACE(FakeCallName(call));
    const Outcome one = SameForEveryJobCount(
        plain, "", [&](FakePlatform& fake) { fake.FailCall(call, "/out/top/deep/", 1, true); });
    EXPECT_EQ(one.failures.empty(), call == FakeCall::QUERY_PATH_KIND);
    for (const std::string& item : one.disk) {
      EXPECT_EQ(item.find(OUTPUT_TEMPORARY_PREFIX), std::string::npos) << item;
    }
  }
  cancelAfter = 9;
  EXPECT_EQ(SameForEveryJobCount(plain, "", nothing).progress.size(), 9u);
}

// Entries that are one file on disk are written in list order, whatever the
// workers do: a later entry of a name (in any case) replaces the earlier
// one, and a folder or a file below a name that a file took earlier fails.
TEST_F(PayloadReaderTest, EntriesOfOneNameOnTheWorkersKeepTheirOrder) {
  workersWriteFiles = true;
  std::vector<FixtureEntry> entries;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 20; ++i) {
      entries.push_back(FileEntry("d\\f" + std::to_string(i), Random(40, round * 100 + i), T1, T2));
    }
    entries.push_back(FileEntry("same", "round " + std::to_string(round), T1, T2 + round));
  }
  entries.push_back(FileEntry("taken", "a file", T1, T2));
  entries.push_back(FileEntry("taken\\below", "never written", T1, T2));
  entries.push_back(testing::FolderEntry("taken\\"));
  entries.push_back(FileEntry("D\\F3", "last of d/f3 in another case", T1, T2));
  const testing::Bytes built = BuildArchive(entries);
  const Outcome one = SameForEveryJobCount(std::string(built.begin(), built.end()), "", nothing);
  EXPECT_EQ(fake->Contents("/out/same"), "round 2");
  EXPECT_EQ(fake->Contents("/out/taken"), "a file");
  EXPECT_EQ(one.failures.size(), 2u);
}

}  // namespace
}  // namespace quillmar
