// One archive is a value: two Archive objects side by side, one reading and
// one writing on the same disk, each with its own key, entries, failures and
// callbacks, give exactly what each gives alone; and two archives on two
// threads do too.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "archive/archive.h"
#include "archive/testing/archive_test_support.h"

namespace quillmar {
namespace {

using testing::BuildArchive;
using testing::Compressible;
using testing::FileEntry;
using testing::FixtureEntry;
using testing::FixtureOptions;
using testing::Random;

constexpr char READ_KEY[] = "the reader's key, 26 bytes";
constexpr char WRITE_KEY[] = "the writer's own key of 29 b.";

// What one archive showed of itself: its entries, state and failures, and the
// calls its callbacks received.
struct Seen {
  std::vector<std::string> entries;
  std::vector<std::string> failures;
  std::vector<std::string> calls;
  std::string key;
  uint32_t totalSize = 0;
  uint32_t startOffset = 0;
  bool operator==(const Seen&) const = default;
};

Seen SeenOf(const Archive& archive, const std::vector<std::string>& calls) {
  Seen seen;
  for (const ArchiveEntry& entry : archive.entries()) {
    seen.entries.push_back(std::string(entry.name.view()) + " " + std::to_string(entry.fileSize) +
                           " " + std::to_string(entry.storedSize) + " " +
                           std::to_string(entry.offset));
  }
  for (int32_t i = 0; i < archive.failureCount(); ++i) {
    seen.failures.push_back(std::to_string(archive.failureAt(i).index) + ":" +
                            EntryFailureText(archive.failureAt(i).reason));
  }
  seen.calls = calls;
  seen.key = std::string(archive.state().key.view());
  seen.totalSize = archive.state().totalSize;
  seen.startOffset = archive.state().startOffset;
  return seen;
}

// The archive read: keyed, behind a stub, with a damaged entry.
std::string ReadArchiveBytes() {
  FixtureEntry damaged = FileEntry("data\\damaged.txt", std::string(400, 'd'));
  damaged.form = FixtureEntry::Form::PACKED;
  damaged.payload = testing::PackedBlockOf(std::string(400, 'd'));
  (*damaged.payload)[6] ^= 0x10;
  FixtureOptions options;
  options.key = READ_KEY;
  options.prefix = std::string(700, 'S');
  const testing::Bytes bytes =
      BuildArchive({FileEntry("data\\one.txt", Compressible(3000, 1), 11, 12), damaged,
                    FileEntry("two.bin", Random(900, 2), 21, 22)},
                   options);
  return std::string(bytes.begin(), bytes.end());
}

// Each archive's callbacks write to the calls of their own context.
void OnExtracted(void* context, int32_t index, uint32_t bytesDone) {
  static_cast<std::vector<std::string>*>(context)->push_back("extracted " + std::to_string(index) +
                                                             " " + std::to_string(bytesDone));
}
void OnEntry(void* context, int32_t index) {
  static_cast<std::vector<std::string>*>(context)->push_back("entry " + std::to_string(index));
}
int32_t OnProgress(void* context, int32_t first, int32_t second) {
  if (first < 0) {
    static_cast<std::vector<std::string>*>(context)->push_back("progress " + std::to_string(first) +
                                                               " " + std::to_string(second));
  }
  return 1;
}

// A reading and a writing archive on one disk, each with its own key and
// its own calls.
class SideBySide {
 public:
  explicit SideBySide(FakePlatform& fake)
      : reader_(OptionsFor(fake, READ_KEY, &readerCalls)),
        writer_(OptionsFor(fake, WRITE_KEY, &writerCalls)) {}

  Archive& reader() { return reader_; }
  Archive& writer() { return writer_; }
  std::vector<std::string> readerCalls, writerCalls;

 private:
  static ArchiveOptions OptionsFor(FakePlatform& fake, const char* key,
                                   std::vector<std::string>* calls) {
    ArchiveOptions options(fake.platform());
    options.key = key;
    options.context = calls;
    options.onExtracted = OnExtracted;
    return options;
  }

  Archive reader_;
  Archive writer_;
};

void PutSources(FakePlatform& fake) {
  fake.AddFolder("/out");
  fake.AddFile("/src/alpha.txt", Compressible(5000, 3), FileTimes{31, 32});
  fake.AddFile("/src/beta.bin", Random(2000, 4), FileTimes{41, 42});
  fake.AddFile("/src/gone", "vanishes before the close");
  fake.AddFile("/in/a.qar", ReadArchiveBytes());
}

// The reader's work: open, read one entry, extract into /x.
void ReadSteps(Archive& reader, int step) {
  switch (step) {
    case 0:
      ASSERT_EQ(reader.Open("/in/a.qar", 0), 1);
      break;
    case 1: {
      ByteBlock contents;
      EXPECT_EQ(reader.ReadEntryContents(2, &contents), EntryFailure::NONE);
      EXPECT_EQ(contents.size(), 900u);
      break;
    }
    case 2:
      reader.Extract("/x");
      break;
    default:
      EXPECT_EQ(reader.Close(), 0);
  }
}

// The writer's work: create /out/new.qar from the sources, one gone.
void WriteSteps(Archive& writer, FakePlatform& fake, int step) {
  switch (step) {
    case 0:
      writer.Create("/out/new.qar", 0, OnEntry);
      break;
    case 1:
      ASSERT_EQ(writer.AddFile("/src/alpha.txt", "alpha.txt", 6), 1);
      ASSERT_EQ(writer.AddFile("/src/gone", "gone", 4), 1);
      break;
    case 2:
      ASSERT_EQ(writer.AddFile("/src/beta.bin", "sub\\beta.bin", 4), 1);
      writer.AddFolderEntry("empty");
      fake.Remove("/src/gone");
      break;
    default:
      EXPECT_EQ(writer.Close(OnProgress), 1);
  }
}

TEST(ArchiveObjectTest, AReadArchiveAndAWrittenOneDoNotTouchEachOther) {
  // Each alone first, on a disk of its own.
  FakePlatform readAlone, writeAlone;
  PutSources(readAlone);
  PutSources(writeAlone);
  SideBySide alone1(readAlone), alone2(writeAlone);
  for (int step = 0; step < 4; ++step) ReadSteps(alone1.reader(), step);
  for (int step = 0; step < 4; ++step) WriteSteps(alone2.writer(), writeAlone, step);
  const Seen readSeen = SeenOf(alone1.reader(), alone1.readerCalls);
  const Seen writeSeen = SeenOf(alone2.writer(), alone2.writerCalls);
  ASSERT_EQ(readSeen.failures.size(), 1u);   // the damaged entry
  ASSERT_EQ(writeSeen.failures.size(), 1u);  // the source that vanished
  EXPECT_EQ(readSeen.startOffset, 700u);

  // Then both at once on one disk, their steps interleaved.
  FakePlatform shared;
  PutSources(shared);
  SideBySide both(shared);
  for (int step = 0; step < 4; ++step) {
    ReadSteps(both.reader(), step);
    WriteSteps(both.writer(), shared, step);
  }
  EXPECT_EQ(SeenOf(both.reader(), both.readerCalls), readSeen);
  EXPECT_EQ(SeenOf(both.writer(), both.writerCalls), writeSeen);
  // The same archive but for the key-check block's random bytes, which the
  // shared disk's generator also gave to the reader's temporary names.
  const std::string written = shared.Contents("/out/new.qar");
  const std::string writtenAlone = writeAlone.Contents("/out/new.qar");
  ASSERT_EQ(written.size(), writtenAlone.size());
  const size_t keyCheckAt = written.size() - TRAILER_SIZE - KEY_CHECK_BLOCK_SIZE;
  EXPECT_TRUE(written.compare(0, keyCheckAt, writtenAlone, 0, keyCheckAt) == 0);
  EXPECT_TRUE(written.compare(written.size() - TRAILER_SIZE, TRAILER_SIZE, writtenAlone,
                              written.size() - TRAILER_SIZE, TRAILER_SIZE) == 0);
  EXPECT_EQ(shared.Paths("/x"), readAlone.Paths("/x"));
  for (const std::string& path : readAlone.Paths("/x")) {
    EXPECT_EQ(shared.Contents(path), readAlone.Contents(path)) << path;
  }
  EXPECT_EQ(shared.Contents("/in/a.qar"), ReadArchiveBytes());

  // The written archive opens under its own key, the read one only under its.
  Archive check{ArchiveOptions(shared.platform())};
  check.SetKey(WRITE_KEY);
  EXPECT_EQ(check.Open("/out/new.qar", 0), 1);
  EXPECT_EQ(check.Open("/in/a.qar", 0), -1);
  // The default archive saw none of it.
  EXPECT_TRUE(DefaultArchive().entries().empty());
  EXPECT_EQ(DefaultArchive().failureCount(), 0);
}

// Two archives on two threads, each on a disk of its own, write and read
// what one thread alone writes and reads: nothing is shared between them.
TEST(ArchiveObjectTest, TwoArchivesOnTwoThreadsAreIndependent) {
  auto run = [](FakePlatform& fake, std::string* written) {
    PutSources(fake);
    SideBySide pair(fake);
    for (int step = 0; step < 4; ++step) {
      ReadSteps(pair.reader(), step);
      WriteSteps(pair.writer(), fake, step);
    }
    *written = fake.Contents("/out/new.qar") + "|" + fake.Contents("/x/data/one.txt");
  };
  FakePlatform alone;
  std::string expected;
  run(alone, &expected);
  FakePlatform first, second;
  std::string one, two;
  std::thread a(run, std::ref(first), &one);
  std::thread b(run, std::ref(second), &two);
  a.join();
  b.join();
  EXPECT_EQ(one, expected);
  EXPECT_EQ(two, expected);
}

}  // namespace
}  // namespace quillmar
