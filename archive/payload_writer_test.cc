// A close with worker threads against one without: the same archive byte
// for byte, the same failures, messages and entry reports, for creating,
// rekeying and rewriting, plain and keyed.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/directory_packing.h"
#include "archive/testing/archive_test_support.h"
#include "platform/fake/fake_file_views.h"

namespace quillmar {
namespace {

using testing::Compressible;
using testing::Random;

constexpr char KEY[] = "a-key-of-twenty-six-bytes!";
constexpr char OTHER_KEY[] = "yet another key, 28 bytes!!";

struct Call {
  int32_t first, second;
};
std::vector<Call> calls;
int32_t progressAnswer = 1;

int32_t RecordProgress(int32_t first, int32_t second) {
  calls.push_back({first, second});
  return progressAnswer;
}

// Everything a close shows to its caller.
struct Outcome {
  int32_t result = 0;
  std::string archive;
  std::vector<std::pair<int32_t, EntryFailure>> failures;
  std::vector<std::string> messages;
  std::vector<uint32_t> storedSizes;
  std::vector<Call> entryReports;  // the start and done reports, in order

  bool operator==(const Outcome& other) const {
    auto same = [](const std::vector<Call>& a, const std::vector<Call>& b) {
      if (a.size() != b.size()) return false;
      for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].first != b[i].first || a[i].second != b[i].second) return false;
      }
      return true;
    };
    return result == other.result && archive == other.archive && failures == other.failures &&
           messages == other.messages && storedSizes == other.storedSizes &&
           same(entryReports, other.entryReports);
  }
};

// Each run on a fresh fake, so the key-check block draws the same random bytes.
class PayloadWriterTest : public ::testing::Test {
 protected:
  void TearDown() override {
    CloseArchive(nullptr);
    ConfigureDefaultArchive(ArchiveOptions());
  }

  // A fresh fake, and a fresh default archive on it that works with |jobs|.
  void Fresh(int32_t jobs) {
    fake = std::make_unique<FakePlatform>();
    fake->SetTakesCallsFromAnyThread(workersReadFiles);
    ArchiveOptions options(fake->platform());
    options.jobs = jobs;
    if (streamAbove != 0) options.largePayloads = LargePayloads(views, streamAbove);
    ConfigureDefaultArchive(options);
    fake->AddFolder("/out");
    // Sizes around the packer's report interval and the bounds, stored and
    // packed files, empty ones, and a large one that many small ones follow.
    for (uint32_t i = 0; i < 30; ++i) {
      const size_t size = (i * 7919u) % 60000;
      fake->AddFile("/src/f" + std::to_string(i),
                    i % 5 == 3 ? Random(size, i) : Compressible(size, i + 1));
    }
    fake->AddFile("/src/large", Compressible(700000, 3));
    fake->AddFile("/src/empty", "");
    fake->AddFile("/src/gone", "vanishes before the close");
  }

  Outcome Close() {
    calls.clear();
    Outcome outcome;
    outcome.result = CloseArchive(RecordProgress);
    outcome.archive = fake->Contents("/out/a.qar");
    const Archive& archive = DefaultArchive();
    for (int32_t i = 0; i < archive.failureCount(); ++i) {
      outcome.failures.emplace_back(archive.failureAt(i).index, archive.failureAt(i).reason);
    }
    for (const auto& box : fake->MessageBoxes()) outcome.messages.push_back(box.text);
    for (const ArchiveEntry& entry : archive.entries()) {
      outcome.storedSizes.push_back(entry.storedSize);
    }
    // Between an entry's start and done only packing reports come, with no
    // more consumed than the entry holds.
    int32_t entry = -1;
    for (const Call& call : calls) {
      if (call.first < 0) {
        outcome.entryReports.push_back(call);
        if (call.first == PROGRESS_ENTRY_START) ++entry;
        continue;
      }
      EXPECT_GE(entry, 0);
      EXPECT_EQ(outcome.entryReports.back().first, PROGRESS_ENTRY_START);
      EXPECT_LE(static_cast<uint32_t>(call.first), archive.entries()[entry].fileSize);
    }
    return outcome;
  }

  void CreateAll(const std::string& key) {
    CreateArchive("/out/a.qar", 0, nullptr);
    AddArchiveFile("/src/gone", "gone", 4);
    for (uint32_t i = 0; i < 30; ++i) {
      const std::string name = std::string("f").append(std::to_string(i));
      AddArchiveFile(("/src/" + name).c_str(), ("dir\\" + name).c_str(),
                     static_cast<int32_t>(i % 10));
      if (i == 4) AddArchiveFile("/src/large", "large", 4);
    }
    AddArchiveFile("/src/empty", "empty", 4);
    AddArchiveFolderEntry("nothing-inside");
    fake->Remove("/src/gone");
    DefaultArchive().SetKey(key);
  }

  // Runs |prepare| on a fresh fake and closes, twice per job count; every
  // count must give what one job gives, which is returned. The workers take
  // the large file before the small ones read ahead of it, in an order that
  // timing decides: the platform's calls (reads ahead, writes) must not
  // change with it, so that failing the Nth call fails the same one.
  Outcome SameForEveryJobCount(const std::function<void()>& prepare,
                               std::initializer_list<int32_t> counts = {2, 3, 8}) {
    Fresh(1);
    prepare();
    const Outcome one = Close();
    for (const int32_t jobs : counts) {
      SCOPED_TRACE(jobs);
      std::vector<std::string> firstLog;
      for (int run = 0; run < 2; ++run) {
        Fresh(jobs);
        prepare();
        const size_t logged = fake->CallLog().size();
        EXPECT_TRUE(Close() == one);
        std::vector<std::string> log(fake->CallLog().begin() + logged, fake->CallLog().end());
        // Sources read on the workers come in the order the threads come.
        if (workersReadFiles) std::sort(log.begin(), log.end());
        if (run == 0) {
          firstLog = log;
        } else {
          EXPECT_EQ(log, firstLog);
        }
      }
    }
    return one;
  }

  std::unique_ptr<FakePlatform> fake;
  // The fake takes calls from any thread: the workers read the small sources.
  bool workersReadFiles = false;
  // Payloads whose work would need more are streamed through |views|; 0: none.
  uint64_t streamAbove = 0;
  FakeFileViews views;
};

TEST_F(PayloadWriterTest, EveryJobCountCreatesTheSameArchive) {
  for (const std::string key : {"", KEY}) {
    SCOPED_TRACE(key.empty() ? "plain" : "keyed");
    const Outcome one = SameForEveryJobCount([&] { CreateAll(key); });
    EXPECT_EQ(one.result, 1);
    EXPECT_EQ(one.failures.size(), 1u);  // the vanished source, named once
    EXPECT_EQ(one.messages.size(), 1u);
  }
}

// Thousands of small files: with workers the directory is packed while the
// payloads are written, as each record becomes final; the archive is still
// the one that packing it at the end gives, plain and keyed, and so is a
// rewrite that carries every payload over under a new key.
TEST_F(PayloadWriterTest, ManySmallFilesWriteTheSameArchive) {
  constexpr uint32_t FILES = 3000;
  const auto addMany = [&] {
    for (uint32_t i = 0; i < FILES; ++i) {
      const std::string name =
          "many/folder" + std::to_string(i / 200) + "/file" + std::to_string(i);
      fake->AddFile("/src/" + name, "line " + std::to_string(i % 200) + " of a small file\n");
      std::string archived = name;
      std::replace(archived.begin(), archived.end(), '/', '\\');
      ASSERT_EQ(AddArchiveFile(("/src/" + name).c_str(), archived.c_str(), 6), 1);
    }
  };
  // Far more than the least directory packed beside the workers.
  ASSERT_GT(FILES * archive_format::RecordSize(std::string("many\\folder0\\file1000").size()),
            2 * archive_internal::DirectoryPacking::SMALLEST);
  for (const std::string key : {"", KEY}) {
    SCOPED_TRACE(key.empty() ? "plain" : "keyed");
    const Outcome one = SameForEveryJobCount(
        [&] {
          CreateAll(key);
          addMany();
        },
        {2, 4});
    EXPECT_EQ(one.result, 1);
    EXPECT_EQ(one.storedSizes.size(), FILES + 34);
  }
  const Outcome rekeyed = SameForEveryJobCount(
      [&] {
        CreateAll(KEY);
        addMany();
        ASSERT_EQ(CloseArchive(nullptr), 1);
        DefaultArchive().SetKey(KEY);
        ASSERT_EQ(OpenArchive("/out/a.qar", 0, nullptr), 1);
        ASSERT_EQ(DefaultArchive().Rekey(OTHER_KEY), 1);
      },
      {4});
  EXPECT_EQ(rekeyed.result, 1);
}

// Where the file system takes calls from any thread the workers open and
// read the small sources themselves: the archive, the failures and the
// messages are those of one job, also for sources that fail to open or to
// be read (named in list order, the others packed).
TEST_F(PayloadWriterTest, SourcesReadOnTheWorkersGiveTheArchiveOfOneJob) {
  workersReadFiles = true;
  for (const std::string key : {"", KEY}) {
    SCOPED_TRACE(key.empty() ? "plain" : "keyed");
    const Outcome one = SameForEveryJobCount([&] {
      CreateAll(key);
      fake->FailCall(FakeCall::OPEN_FOR_READING, "/src/f7", 1, true);
      fake->FailCall(FakeCall::READ, "/src/f12", 1, true);
    });
    EXPECT_EQ(one.result, 1);
    EXPECT_EQ(one.failures.size(), 3u);  // the vanished source, f7 and f12
    EXPECT_EQ(one.messages.size(), 3u);
  }
  workersReadFiles = false;
}

// Rewrites carry payloads over (re-enciphered when the key changes) beside
// newly added files: the same for every job count too.
TEST_F(PayloadWriterTest, EveryJobCountRewritesTheSameArchive) {
  struct Step {
    std::string from, to;
    bool removeAndAdd;
  };
  for (const Step& step : {Step{"", KEY, false}, Step{KEY, OTHER_KEY, true}, Step{KEY, KEY, true},
                           Step{KEY, "", false}}) {
    SCOPED_TRACE(step.from + " -> " + step.to);
    const Outcome one = SameForEveryJobCount([&] {
      CreateAll(step.from);
      ASSERT_EQ(CloseArchive(nullptr), 1);
      DefaultArchive().SetKey(step.from);
      ASSERT_EQ(OpenArchive("/out/a.qar", 0, nullptr), 1);
      if (step.removeAndAdd) {
        RemoveArchiveEntry(3);
        fake->AddFile("/src/new", Compressible(150000, 9));
        AddArchiveFile("/src/new", "new", 6);
      }
      if (step.to != step.from) {
        ASSERT_EQ(DefaultArchive().Rekey(step.to), 1);
      }
    });
    EXPECT_EQ(one.result, 1);
  }
}

// A progress callback that answers 0 stores every file long enough to reach
// a report, whether its packer ran here or on a worker that had finished.
TEST_F(PayloadWriterTest, GivingUpFromProgressStoresTheSameFiles) {
  progressAnswer = 0;
  const Outcome one = SameForEveryJobCount([&] { CreateAll(KEY); }, {2, 8});
  progressAnswer = 1;
  // The large file (after the folder entry, the vanished file and f0 to f4)
  // was stored and enciphered; asked to go on, it is packed.
  EXPECT_EQ(one.storedSizes[7], 700000u + 4);
  Fresh(1);
  CreateAll(KEY);
  EXPECT_LT(Close().storedSizes[7], 700000u);
}

// Large payloads streamed through windows make the archive that working
// on them in memory makes, byte for byte: added files packed or stored,
// plain and keyed, carried over and enciphered anew, a progress that gives
// up, for one job and for several.
TEST_F(PayloadWriterTest, StreamedPayloadsWriteTheSameArchive) {
  struct Case {
    const char* what;
    std::function<void()> prepare;
    int32_t answer;
  };
  const auto rewrite = [&](const std::string& from, const std::string& to) {
    CreateAll(from);
    fake->AddFile("/src/stored", Random(250000, 9));  // carried over stored
    AddArchiveFile("/src/stored", "stored", 6);
    ASSERT_EQ(CloseArchive(nullptr), 1);
    DefaultArchive().SetKey(from);
    ASSERT_EQ(OpenArchive("/out/a.qar", 0, nullptr), 1);
    RemoveArchiveEntry(3);
    fake->AddFile("/src/new", Compressible(150000, 9));
    AddArchiveFile("/src/new", "new", 6);
    if (to != from) {
      ASSERT_EQ(DefaultArchive().Rekey(to), 1);
    }
  };
  const Case cases[] = {
      {"plain", [&] { CreateAll(""); }, 1},
      {"keyed", [&] { CreateAll(KEY); }, 1},
      {"given up", [&] { CreateAll(KEY); }, 0},
      {"rewritten", [&] { rewrite(KEY, KEY); }, 1},
      {"rekeyed", [&] { rewrite("", OTHER_KEY); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    progressAnswer = c.answer;
    streamAbove = 0;
    Fresh(1);
    c.prepare();
    const Outcome inMemory = Close();
    EXPECT_EQ(inMemory.result, 1);
    streamAbove = 200000;  // the large file, the new one, the stored one carried over
    for (const int32_t jobs : {1, 4}) {
      SCOPED_TRACE(jobs);
      const int32_t before = views.scratchFiles();
      Fresh(jobs);
      c.prepare();
      EXPECT_TRUE(Close() == inMemory);
      EXPECT_GT(views.scratchFiles(), before);
      EXPECT_EQ(views.live(), 0u);
    }
  }
  progressAnswer = 1;
  streamAbove = 0;
}

}  // namespace
}  // namespace quillmar
