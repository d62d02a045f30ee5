// The writer: creating archives, adding files and folder trees, the
// write-out in both variants, rewriting an opened archive (removal, rekey,
// stub), progress, and an unreadable source.
#include <gtest/gtest.h>

#include <string>

#include "archive/archive.h"
#include "archive/testing/archive_test_support.h"

namespace quillmar {
namespace {

using testing::ArchiveTest;
using testing::BuildArchive;
using testing::Bytes;
using testing::FileEntry;
using testing::Random;

constexpr char KEY[] = "a-key-of-twenty-six-bytes!";
constexpr char OTHER_KEY[] = "yet another key, 28 bytes!!";

std::string Compressible(size_t size) {
  std::string text;
  while (text.size() < size)
    text += "the quick brown fox " + std::to_string(text.size() % 97) + "\n";
  text.resize(size);
  return text;
}

class WriterTest : public ArchiveTest {
 protected:
  void SetUp() override {
    ArchiveTest::SetUp();
    fake.AddFolder("/out");
  }
  // Creates /out/a.qar from the files given as (source, name), keyed when |key| is set.
  void CreateFrom(const std::vector<std::pair<std::string, std::string>>& files,
                  const std::string& key = "") {
    CreateArchive("/out/a.qar", 0, nullptr);
    for (const auto& [source, name] : files)
      ASSERT_EQ(AddArchiveFile(source.c_str(), name.c_str(), 4), 1);
    if (!key.empty()) Default().SetKey(key);
    ASSERT_EQ(CloseArchive(nullptr), 1);
  }
  int32_t Reopen(const std::string& key = "") {
    Default().SetKey(key);
    return OpenArchive("/out/a.qar", 0, nullptr);
  }
  std::string FileBytes() { return fake.Contents("/out/a.qar"); }
};

TEST_F(WriterTest, RoundTripsInBothVariants) {
  fake.AddFolder("/out");
  fake.AddFile("/src/text.txt", Compressible(5000), FileTimes{111, 222});
  fake.AddFile("/src/noise.bin", Random(3000, 7), FileTimes{333, 444});
  fake.AddFile("/src/empty", "", FileTimes{555, 666});
  fake.AddFile("/src/tail.txt", "tail", FileTimes{777, 888});
  for (const std::string key : {"", KEY}) {
    SCOPED_TRACE(key);
    CreateFrom({{"/src/text.txt", "docs\\text.txt"},
                {"/src/noise.bin", "noise.bin"},
                {"/src/empty", "empty"},
                {"/src/tail.txt", "tail.txt"}},
               key);
    const uint32_t lead = key.empty() ? 0 : 4;
    EXPECT_LT(Entries()[0].storedSize, 5000u);         // packed
    EXPECT_EQ(Entries()[1].storedSize, 3000u + lead);  // random bytes are stored
    EXPECT_EQ(Entries()[2].storedSize, 0u);            // no payload for an empty file
    EXPECT_EQ(Entries()[2].offset, 0u);
    EXPECT_EQ(Entries()[3].offset, Entries()[1].offset + Entries()[1].storedSize);
    EXPECT_EQ(FileBytes().size() >= 144, true);
    EXPECT_EQ(static_cast<uint8_t>(FileBytes().back()), key.empty() ? 0x6B : 0x0C);

    ASSERT_EQ(Reopen(key), 1);
    ExtractArchive("/x");
    EXPECT_EQ(Default().failureCount(), 0);
    EXPECT_EQ(fake.Contents("/x/docs/text.txt"), Compressible(5000));
    EXPECT_EQ(fake.Contents("/x/noise.bin"), Random(3000, 7));
    EXPECT_TRUE(fake.Exists("/x/empty"));
    EXPECT_EQ(fake.Contents("/x/tail.txt"), "tail");
    EXPECT_EQ(fake.Times("/x/noise.bin").creationTime, 333u);
    EXPECT_EQ(fake.Times("/x/noise.bin").lastWriteTime, 444u);
    EXPECT_EQ(CloseArchive(nullptr), 0);
    fake.Remove("/x");
  }
}

TEST_F(WriterTest, ListOrderPutsFolderEntriesInFrontAndKeepsDuplicates) {
  fake.AddFile("/src/a", "A");
  fake.AddFile("/src/b", "B");
  CreateArchive("/out/a.qar", 0, nullptr);
  AddArchiveFile("/src/a", "A", 4);
  AddArchiveFile("/src/b", "B", 4);
  AddArchiveFolderEntry("F");
  AddArchiveFolderEntry("G\\");
  AddArchiveFile("/src/a", "A", 4);
  EXPECT_EQ(Names(), (std::vector<std::string>{"G\\", "F\\", "A", "B", "A"}));
  EXPECT_EQ(AddArchiveFile("/src/missing", "M", 4), 0);
  EXPECT_EQ(Entries().size(), 5);
  ASSERT_EQ(CloseArchive(nullptr), 1);
  ASSERT_EQ(Reopen(), 1);
  EXPECT_EQ(Names(), (std::vector<std::string>{"G\\", "F\\", "A", "B", "A"}));
}

TEST_F(WriterTest, CreatedArchiveExistsOnlyAfterASuccessfulClose) {
  fake.AddFile("/src/a", "A");
  CreateArchive("/out/a.qar", 0, nullptr);
  AddArchiveFile("/src/a", "A", 4);
  EXPECT_FALSE(fake.Exists("/out/a.qar"));
  CreateArchive("/out/empty.qar", 0, nullptr);
  EXPECT_EQ(CloseArchive(nullptr), 1);  // nothing to write
  EXPECT_FALSE(fake.Exists("/out/empty.qar"));
}

TEST_F(WriterTest, ClosingAClosedArchiveAgainWritesNothing) {
  fake.AddFile("/src/a", "A");
  CreateFrom({{"/src/a", "a"}});
  const std::string written = FileBytes();
  fake.Remove("/src/a");  // a second write-out would find the source gone
  EXPECT_EQ(CloseArchive(nullptr), 0);
  EXPECT_EQ(FileBytes(), written);
  EXPECT_TRUE(fake.MessageBoxes().empty());
}

// Regression: an add or remove after a close went into the list and was
// dropped by the next close without any result saying so.
TEST_F(WriterTest, EditsAfterACloseFailAndChangeNothing) {
  fake.AddFile("/src/a", "A");
  fake.AddFile("/src/b", "B");
  fake.AddFolder("/src/tree");
  fake.AddFile("/src/tree/c", "C");
  CreateFrom({{"/src/a", "a"}, {"/src/b", "b"}});
  const std::string written = FileBytes();
  for (const bool closedByWriting : {true, false}) {
    SCOPED_TRACE(closedByWriting ? "after a close that wrote" : "after a close that wrote nothing");
    if (!closedByWriting) {
      ASSERT_EQ(Reopen(), 1);
      ASSERT_EQ(CloseArchive(nullptr), 0);  // nothing to write
    }
    EXPECT_EQ(AddArchiveFile("/src/b", "again", 4), 0);
    EXPECT_EQ(AddArchiveFolderEntry("empty"), -1);
    EXPECT_EQ(AddArchiveFolder("/src/tree", 4, 0), 0);
    EXPECT_EQ(RemoveArchiveEntry(0), -1);
    EXPECT_EQ(Entries().size(), 2);
    EXPECT_EQ(CloseArchive(nullptr), 0);
    EXPECT_EQ(FileBytes(), written);
  }
}

TEST_F(WriterTest, ShortKeyIsRefusedBeforeAnythingIsWritten) {
  fake.AddFile("/src/a", "A");
  fake.AddFile("/out/a.qar", "old contents");
  CreateArchive("/out/a.qar", 0, nullptr);
  AddArchiveFile("/src/a", "A", 4);
  Default().SetKey("twenty-three bytes long");
  EXPECT_EQ(CloseArchive(nullptr), 0);
  EXPECT_EQ(State().mode, ARCHIVE_MODE_CLOSED);
  EXPECT_EQ(fake.Contents("/out/a.qar"), "old contents");
  EXPECT_EQ(fake.Paths("/out"), (std::vector<std::string>{"/out", "/out/a.qar"}));
}

TEST_F(WriterTest, UnreadableSourceAtCloseIsReportedAndLeftWithoutPayload) {
  fake.AddFile("/src/a", "AAAA");
  fake.AddFile("/src/gone", "soon gone");
  CreateArchive("/out/a.qar", 0, nullptr);
  AddArchiveFile("/src/gone", "gone", 4);
  AddArchiveFile("/src/a", "a", 4);
  fake.Remove("/src/gone");
  ASSERT_EQ(CloseArchive(nullptr), 1);
  ASSERT_EQ(fake.MessageBoxes().size(), 1u);
  EXPECT_EQ(fake.MessageBoxes()[0].title, "Error");
  EXPECT_EQ(fake.MessageBoxes()[0].text, "Can't read file: \r\n/src/gone");
  EXPECT_EQ(Failures(),
            (std::vector<std::pair<int32_t, EntryFailure>>{{0, EntryFailure::UNREADABLE_SOURCE}}));
  ASSERT_EQ(Reopen(), 1);
  EXPECT_EQ(Entries()[0].fileSize, 9u);
  EXPECT_EQ(Entries()[0].storedSize, 0u);
  EXPECT_EQ(Entries()[1].offset, 0u);
  ExtractArchive("/x");
  EXPECT_FALSE(fake.Exists("/x/gone"));  // no stand-in of 9 zero bytes
  EXPECT_EQ(fake.Contents("/x/a"), "AAAA");
}

TEST_F(WriterTest, ProgressReportsEveryEntryAndCanMakePackingGiveUp) {
  static std::vector<std::pair<int32_t, int32_t>> calls;
  static int32_t answer;
  calls.clear();
  fake.AddFile("/src/long.txt", Compressible(200000));
  CreateArchive("/out/a.qar", 0, nullptr);
  AddArchiveFile("/src/long.txt", "long.txt", 4);
  AddArchiveFolderEntry("dir");
  answer = 1;
  ASSERT_EQ(CloseArchive([](int32_t first, int32_t second) {
              calls.emplace_back(first, second);
              return answer;
            }),
            1);
  ASSERT_GE(calls.size(), 5u);
  EXPECT_EQ(calls.front(), std::make_pair(PROGRESS_ENTRY_START, 0));  // the folder entry
  EXPECT_EQ(calls[1], std::make_pair(PROGRESS_ENTRY_DONE, 0));
  EXPECT_EQ(calls[2], std::make_pair(PROGRESS_ENTRY_START, 0));
  EXPECT_GE(calls[3].first, 0);
  EXPECT_EQ(calls.back(), std::make_pair(PROGRESS_ENTRY_DONE, 200000));
  EXPECT_LT(Entries()[1].storedSize, 200000u);

  answer = 0;  // give up: the file is stored
  CreateArchive("/out/a.qar", 0, nullptr);
  AddArchiveFile("/src/long.txt", "long.txt", 4);
  ASSERT_EQ(CloseArchive([](int32_t, int32_t) { return answer; }), 1);
  EXPECT_EQ(Entries()[0].storedSize, 200000u);
}

TEST_F(WriterTest, RekeyingCarriesPayloadsIntoTheNewVariant) {
  fake.AddFile("/src/t", Compressible(4000));
  fake.AddFile("/src/r", Random(500, 3));
  CreateFrom({{"/src/t", "t"}, {"/src/r", "r"}});
  const uint32_t plainPacked = Entries()[0].storedSize;
  struct Step {
    std::string from, to;
    int32_t lead;  // 4 for a keyed result
  };
  for (const Step& step : {Step{"", KEY, 4}, Step{KEY, OTHER_KEY, 4}, Step{OTHER_KEY, "", 0}}) {
    SCOPED_TRACE(step.to);
    ASSERT_EQ(Reopen(step.from), 1);
    ASSERT_EQ(Default().Rekey(step.to), 1);
    ASSERT_EQ(CloseArchive(nullptr), 1);
    EXPECT_EQ(Entries()[0].storedSize, plainPacked + step.lead);
    EXPECT_EQ(Entries()[1].storedSize, 500u + step.lead);
    if (!step.from.empty()) {
      EXPECT_EQ(Reopen(step.from), step.to.empty() ? 1 : -1);  // the old key no longer opens it
    }
    ASSERT_EQ(Reopen(step.to), 1);
    ExtractArchive("/x");
    EXPECT_EQ(fake.Contents("/x/t"), Compressible(4000));
    EXPECT_EQ(fake.Contents("/x/r"), Random(500, 3));
    CloseArchive(nullptr);
  }
  EXPECT_EQ(Default().Rekey("too short"), 0);
  // A plain archive has no key-check block: the directory ends 16 bytes before the end.
  ASSERT_EQ(Reopen(), 1);
  EXPECT_EQ(State().archiveSize, static_cast<int32_t>(FileBytes().size()));
}

TEST_F(WriterTest, RemovingAnEntryRewritesBehindTheSameStub) {
  testing::FixtureOptions options;
  options.prefix = std::string(300, 'S');
  Put("/out/a.qar", BuildArchive({FileEntry("first", "11111", 1, 2),
                                  FileEntry("second", "22", 3, 4), FileEntry("third", "333", 5, 6)},
                                 options));
  ASSERT_EQ(Reopen(), 1);
  const uint32_t thirdOffset = Entries()[2].offset;
  RemoveArchiveEntry(0);
  EXPECT_EQ(State().totalSize, 5u);
  RemoveArchiveEntry(7);  // outside the list: nothing
  // Before the rewrite, extraction still finds each entry's own bytes.
  ExtractArchive("/before");
  EXPECT_EQ(fake.Contents("/before/second"), "22");
  EXPECT_EQ(fake.Contents("/before/third"), "333");
  ASSERT_EQ(CloseArchive(nullptr), 1);

  EXPECT_EQ(FileBytes().substr(0, 300), std::string(300, 'S'));
  ASSERT_EQ(Reopen(), 1);
  EXPECT_EQ(State().startOffset, 300u);
  EXPECT_EQ(Names(), (std::vector<std::string>{"second", "third"}));
  EXPECT_EQ(Entries()[0].offset, 300u);
  EXPECT_EQ(Entries()[1].offset, thirdOffset - 5);
  EXPECT_EQ(Entries()[1].creationTime, 5u);
  EXPECT_EQ(Entries()[1].lastWriteTime, 6u);
  ExtractArchive("/after");
  EXPECT_EQ(fake.Contents("/after/third"), "333");
  EXPECT_EQ(fake.Paths("/tmp/private"), std::vector<std::string>{"/tmp/private"});  // scratch gone
}

// A launcher made in one pass: the archive created behind a stub is byte for
// byte the archive attached to that stub, and its close writes nothing but
// the output, each byte once, with no scratch copies on the way.
TEST_F(WriterTest, AnArchiveCreatedBehindAStubIsTheAttachedOneWrittenOnce) {
  const std::string stub = "MZ" + Random(3000, 5);
  fake.AddFile("/src/text.txt", Compressible(5000), FileTimes{1, 2});
  fake.AddFile("/src/random.bin", Random(3000, 6), FileTimes{3, 4});
  fake.AddFile("/src/empty", "", FileTimes{5, 6});
  auto addAll = [] {
    ASSERT_EQ(AddArchiveFile("/src/text.txt", "text.txt", 4), 1);
    ASSERT_EQ(AddArchiveFile("/src/random.bin", "sub\\random.bin", 9), 1);
    ASSERT_EQ(AddArchiveFile("/src/empty", "empty", 4), 1);
    AddArchiveFolderEntry("nothing-inside");
  };
  CreateArchive("/out/a.qar", 0, nullptr);
  addAll();
  ASSERT_EQ(CloseArchive(nullptr), 1);
  fake.AddFile("/out/stub.exe", stub);
  ASSERT_EQ(Default().AttachToStub("/out/stub.exe", "/out/a.qar", "/out/attached.exe"), 1);

  const size_t logged = fake.CallLog().size();
  const std::span<const uint8_t> stubBytes(reinterpret_cast<const uint8_t*>(stub.data()),
                                           stub.size());
  ASSERT_EQ(Default().CreateBehindStub("/out/one-pass.exe", stubBytes), 0);
  addAll();
  ASSERT_EQ(CloseArchive(nullptr), 1);
  EXPECT_EQ(fake.Contents("/out/one-pass.exe"), fake.Contents("/out/attached.exe"));
  EXPECT_TRUE(fake.IsExecutable("/out/one-pass.exe"));
  EXPECT_EQ(State().startOffset, stub.size());
  EXPECT_TRUE(State().prefixBytes.empty());  // released by the close
  size_t writes = 0;
  for (size_t i = logged; i < fake.CallLog().size(); ++i) {
    const std::string& call = fake.CallLog()[i];
    EXPECT_NE(call.rfind("CreateForWriting ", 0), 0u) << call;
    if (call.rfind("Write ", 0) != 0) continue;
    ++writes;
    EXPECT_NE(call.find(std::string("/out/") + OUTPUT_TEMPORARY_PREFIX), std::string::npos) << call;
  }
  // Launcher, payloads, directory and trailer reach the file as one write.
  EXPECT_EQ(writes, 1u);
  // The disk needs room for the sources and the launcher alone.
  const size_t launcherSize = fake.Contents("/out/one-pass.exe").size();
  fake.Remove("/out");
  fake.AddFolder("/out");
  fake.SetDiskCapacity(5000 + 3000 + launcherSize);
  ASSERT_EQ(Default().CreateBehindStub("/out/one-pass.exe", stubBytes), 0);
  addAll();
  EXPECT_EQ(CloseArchive(nullptr), 1);
  fake.SetDiskCapacity(UINT64_MAX);

  // Without a stub there is nothing to be behind.
  EXPECT_EQ(Default().CreateBehindStub("/out/none.exe", {}), -1);
  EXPECT_EQ(AddArchiveFile("/src/text.txt", "text.txt", 4), 0);
  EXPECT_EQ(CloseArchive(nullptr), 1);
  EXPECT_FALSE(fake.Exists("/out/none.exe"));
}

// Every failing call of a rewrite leaves the old archive exactly as it was,
// with no temporary file beside it and no scratch folder behind; a failure
// that does not matter (closing a file that was only read) still gives a
// sound archive.
class WriterJobsTest : public WriterTest, public ::testing::WithParamInterface<int32_t> {
 protected:
  void SetUp() override {
    WriterTest::SetUp();
    ConfigureJobs(GetParam());
  }
};
INSTANTIATE_TEST_SUITE_P(Jobs, WriterJobsTest, ::testing::Values(1, 2, 3, 8));

TEST_P(WriterJobsTest, EveryFailedWriteLeavesTheOldArchiveIntact) {
  Put("/out/a.qar", BuildArchive({FileEntry("one", Compressible(3000)), FileEntry("two", "2")}));
  fake.AddFile("/src/new", Compressible(2000));
  const std::string original = FileBytes();
  auto rewrite = [&] {
    EXPECT_EQ(Reopen(), 1);
    AddArchiveFile("/src/new", "new", 4);
    return CloseArchive(nullptr);
  };
  auto expectUntouched = [&] {
    EXPECT_EQ(FileBytes(), original);
    EXPECT_EQ(fake.Paths("/out"), (std::vector<std::string>{"/out", "/out/a.qar"}));
    EXPECT_EQ(fake.Paths("/tmp/private"), std::vector<std::string>{"/tmp/private"});
    EXPECT_EQ(fake.OpenFileCount(), 0u);
  };
  const FakeCall calls[] = {FakeCall::OPEN_OUTPUT,
                            FakeCall::WRITE,
                            FakeCall::FLUSH,
                            FakeCall::CLOSE,
                            FakeCall::COMMIT_OUTPUT,
                            FakeCall::READ,
                            FakeCall::OPEN_FOR_READING,
                            FakeCall::SEEK,
                            FakeCall::CREATE_FOLDER};
  for (FakeCall call : calls) {
    // Count the calls of this kind that one close makes, then fail each in turn.
    ASSERT_EQ(Reopen(), 1);
    AddArchiveFile("/src/new", "new", 4);
    const size_t logged = fake.CallLog().size();
    ASSERT_EQ(CloseArchive(nullptr), 1);
    fake.Remove("/out/a.qar");
    fake.AddFile("/out/a.qar", original);
    int count = 0;
    for (size_t i = logged; i < fake.CallLog().size(); ++i) {
      count += fake.CallLog()[i].rfind(std::string(FakeCallName(call)) + " ", 0) == 0;
    }
    ASSERT_GT(count, 0) << FakeCallName(call);
    for (int nth = 1; nth <= count; ++nth) {
      SCOPED_TRACE(::testing::Message() << FakeCallName(call) << " #" << nth);
      EXPECT_EQ(Reopen(), 1);
      AddArchiveFile("/src/new", "new", 4);
      fake.FailCall(call, "", nth);
      const int32_t result = CloseArchive(nullptr);
      fake.ClearFaults();
      if (result == 1) {
        ASSERT_EQ(Reopen(), 1);
        EXPECT_EQ(Names(), (std::vector<std::string>{"one", "two", "new"}));
        ExtractArchive("/check");
        EXPECT_EQ(fake.Contents("/check/one"), Compressible(3000));
        EXPECT_EQ(fake.Contents("/check/two"), "2");
        CloseArchive(nullptr);
        fake.Remove("/check");
        fake.Remove("/out/a.qar");
        fake.AddFile("/out/a.qar", original);
      } else {
        expectUntouched();
      }
    }
  }
  // A disk that fills on the way.
  for (uint64_t room : {uint64_t{0}, uint64_t{100}, uint64_t{original.size()}}) {
    fake.SetDiskCapacity(original.size() + Compressible(2000).size() + room);
    EXPECT_EQ(rewrite(), 0) << room;
    expectUntouched();
    fake.SetDiskCapacity(UINT64_MAX);
  }
}

// The cancel check answers true from its |cancelAt|-th question on (never
// when 0) and counts the questions.
int cancelQuestions = 0;
int cancelAt = 0;
bool CancelFromNthQuestion(void*) {
  ++cancelQuestions;
  return cancelAt != 0 && cancelQuestions >= cancelAt;
}

class CancelTest : public WriterTest {
 protected:
  void SetUp() override {
    WriterTest::SetUp();
    cancelQuestions = 0;
    cancelAt = 0;
    Configure(CancelOptions(1));
  }
  // Options on the fake with the cancel check and |jobs|.
  ArchiveOptions CancelOptions(int32_t jobs) {
    ArchiveOptions options = FakeOptions();
    options.shouldCancel = CancelFromNthQuestion;
    options.jobs = jobs;
    return options;
  }
};

class CancelJobsTest : public CancelTest, public ::testing::WithParamInterface<int32_t> {
 protected:
  void SetUp() override {
    CancelTest::SetUp();
    Configure(CancelOptions(GetParam()));
  }
};
INSTANTIATE_TEST_SUITE_P(Jobs, CancelJobsTest, ::testing::Values(1, 2, 3, 8));

// Wherever the check says stop - copying the kept payloads aside, between
// entries, inside a large file being packed (or, with workers, while waiting
// for one), just before the commit - the close gives up with 0: the old
// archive byte for byte, no temporary file beside it, no scratch folder, no
// open file. A new archive is not created.
TEST_P(CancelJobsTest, CancelledCloseLeavesTheOldArchiveAndNothingElse) {
  Put("/out/a.qar", BuildArchive({FileEntry("one", Compressible(3000)), FileEntry("two", "2")}));
  fake.AddFile("/src/large", Compressible(300000));
  const std::string original = FileBytes();
  for (const bool rewrite : {true, false}) {
    SCOPED_TRACE(rewrite ? "rewrite" : "create");
    auto start = [&] {
      if (rewrite) {
        ASSERT_EQ(Reopen(), 1);
      } else {
        fake.Remove("/out/a.qar");
        CreateArchive("/out/a.qar", 0, nullptr);
      }
      ASSERT_EQ(AddArchiveFile("/src/large", "large", 9), 1);
      AddArchiveFolderEntry("empty");
    };
    // An uncancelled close counts the questions it asks.
    cancelAt = 0;
    cancelQuestions = 0;
    start();
    ASSERT_EQ(CloseArchive(nullptr), 1);
    const int questions = cancelQuestions;
    // Outside the packer a new archive asks five times (before each entry,
    // after the file, after the last entry, before the commit): the packer
    // must ask as well, or a large file could not be interrupted.
    if (GetParam() == 1) {
      ASSERT_GT(questions, 5);
    }
    for (int nth = 1; nth <= questions; ++nth) {
      SCOPED_TRACE(nth);
      fake.Remove("/out/a.qar");
      fake.AddFile("/out/a.qar", original);
      start();
      cancelQuestions = 0;
      cancelAt = nth;
      const int32_t result = CloseArchive(nullptr);
      // A writer waiting for its workers asks as often as the wait takes, so
      // a run may end before the nth question; then it simply succeeds.
      if (GetParam() > 1 && cancelQuestions < nth) {
        EXPECT_EQ(result, 1);
        continue;
      }
      EXPECT_EQ(result, 0);
      EXPECT_EQ(State().mode, ARCHIVE_MODE_CLOSED);
      if (rewrite) {
        EXPECT_EQ(FileBytes(), original);
        EXPECT_EQ(fake.Paths("/out"), (std::vector<std::string>{"/out", "/out/a.qar"}));
      } else {
        EXPECT_EQ(fake.Paths("/out"), std::vector<std::string>{"/out"});
      }
      EXPECT_EQ(fake.Paths("/tmp/private"), std::vector<std::string>{"/tmp/private"});
      EXPECT_EQ(fake.OpenFileCount(), 0u);
    }
    fake.Remove("/out/a.qar");
    fake.AddFile("/out/a.qar", original);
  }
  // Attaching goes through the same close: the stub stays as it was.
  fake.AddFile("/out/stub", "STUB");
  cancelQuestions = 0;
  cancelAt = 1;
  EXPECT_EQ(Default().AttachToStub("/out/stub", "/out/a.qar"), 0);
  EXPECT_EQ(fake.Contents("/out/stub"), "STUB");
  EXPECT_EQ(fake.Paths("/out"), (std::vector<std::string>{"/out", "/out/a.qar", "/out/stub"}));
}

// Cancelled among thousands of small files, while the workers pack them and
// their directory is packed beside them, the close gives up the same way.
TEST_P(CancelJobsTest, CancelAmongThousandsOfSmallFilesLeavesNothing) {
  constexpr int FILES = 3000;
  for (int i = 0; i < FILES; ++i) {
    fake.AddFile("/src/many/f" + std::to_string(i), "a small file, number " + std::to_string(i));
  }
  for (const int nth : {2, FILES / 2, FILES - 1, FILES + 1}) {
    SCOPED_TRACE(nth);
    cancelAt = 0;
    CreateArchive("/out/a.qar", 0, nullptr);
    ASSERT_EQ(AddArchiveFolder("/src/many", 4, 0), 1);
    ASSERT_EQ(Default().entries().size(), FILES);
    cancelQuestions = 0;
    cancelAt = nth;
    const int32_t result = CloseArchive(nullptr);
    if (GetParam() > 1 && cancelQuestions < nth) {
      EXPECT_EQ(result, 1);
      fake.Remove("/out/a.qar");
      continue;
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(fake.Paths("/out"), std::vector<std::string>{"/out"});
    EXPECT_EQ(fake.OpenFileCount(), 0u);
  }
}

// A scan that is cancelled adds no more entries: a large tree is not read to
// its end only to be thrown away.
TEST_F(CancelTest, CancelledScanStopsAddingEntries) {
  for (const char* name : {"/src/a", "/src/b", "/src/sub/c"}) fake.AddFile(name, "x");
  CreateArchive("/out/a.qar", 0, nullptr);
  cancelAt = 2;  // asked before each item
  EXPECT_EQ(AddArchiveFolder("/src", 4, 0), 1);
  EXPECT_EQ(Names(), std::vector<std::string>{"a"});
  EXPECT_EQ(CloseArchive(nullptr), 0);
  EXPECT_FALSE(fake.Exists("/out/a.qar"));
}

// A cancelled extraction stops after the entry at hand: the files before it
// are whole, the rest absent, and no temporary copy is left anywhere.
TEST_F(CancelTest, CancelledExtractionStopsBetweenWholeFiles) {
  Put("/out/a.qar", BuildArchive({FileEntry("one", Compressible(3000)), FileEntry("two", "2"),
                                  FileEntry("three", "3")}));
  ASSERT_EQ(Reopen(), 1);
  cancelAt = 3;  // asked before each entry
  EXPECT_EQ(ExtractArchive("/x"), 0);
  EXPECT_EQ(fake.Paths("/x"), (std::vector<std::string>{"/x", "/x/one", "/x/two"}));
  EXPECT_EQ(fake.Contents("/x/one"), Compressible(3000));
  EXPECT_EQ(Default().failureCount(), 0);
}

// Giving up an edit writes nothing: an opened archive stays byte for byte
// with its scratch copies gone, a created one never appears.
TEST_F(WriterTest, CancelledEditLeavesTheArchiveAsItWas) {
  Put("/out/a.qar", BuildArchive({FileEntry("one", Compressible(3000)), FileEntry("two", "2")}));
  fake.AddFile("/src/new", "new");
  const std::string original = FileBytes();
  const std::vector<std::string> tree = fake.Paths();
  ASSERT_EQ(Reopen(), 1);
  AddArchiveFile("/src/new", "new", 4);
  RemoveArchiveEntry(0);
  ASSERT_EQ(Default().Rekey(KEY), 1);
  EXPECT_EQ(Default().Cancel(), 0);
  EXPECT_EQ(State().mode, ARCHIVE_MODE_CLOSED);
  EXPECT_EQ(CloseArchive(nullptr), 0);  // nothing is left to write
  EXPECT_EQ(FileBytes(), original);
  EXPECT_EQ(fake.Paths(), tree);

  CreateArchive("/out/b.qar", 0, nullptr);
  AddArchiveFile("/src/new", "new", 4);
  EXPECT_EQ(Default().Cancel(), 0);
  EXPECT_EQ(CloseArchive(nullptr), 0);
  EXPECT_EQ(fake.Paths(), tree);
}

TEST_F(WriterTest, FailedCreateOfANewArchiveWritesNothing) {
  fake.AddFile("/src/a", "A");
  CreateArchive("/nowhere/a.qar", 0, nullptr);
  AddArchiveFile("/src/a", "a", 4);
  EXPECT_EQ(CloseArchive(nullptr), 0);
  EXPECT_EQ(State().mode, ARCHIVE_MODE_CLOSED);
  EXPECT_FALSE(fake.Exists("/nowhere"));
}

}  // namespace
}  // namespace quillmar
