// Hostile and damaged archives: contradicting trailers and records, damaged
// payloads, names that try to leave the target folder, links planted on the
// way, and failing writes during extraction.
#include <gtest/gtest.h>

#include "archive/archive.h"
#include "archive/testing/archive_test_support.h"

namespace quillmar {
namespace {

using testing::ArchiveTest;
using testing::BuildArchive;
using testing::Bytes;
using testing::FileEntry;
using testing::FixtureEntry;
using testing::FixtureOptions;
using testing::FolderEntry;

constexpr char KEY[] = "a-key-of-twenty-six-bytes!";

// The cases share one pattern: build an archive that is wrong in a known way, open it from the
// fake file system, then check both the reported result and what the fake disk holds afterwards.
// The second check matters as much, since a reported failure could still have left a file behind.
class HostileTest : public ArchiveTest {};

// Each case breaks one trailer field of an archive that is otherwise sound: 6 prefix bytes, 8
// payload bytes, a 42-byte directory (count 4, record 5 + 1 + 32) and the 16-byte trailer, 72
// bytes in all with the directory at 14.
TEST_F(HostileTest, TrailerThatContradictsItsFileGivesZero) {
  const std::vector<FixtureEntry> entries = {FileEntry("a.txt", "contents")};
  struct Case {
    const char* what;
    FixtureOptions options;
  };
  std::vector<Case> cases;
  // Every case starts from fresh options, so a change made for one contradiction cannot hide or
  // cause the failure of another.
  auto add = [&](const char* what, auto change) {
    FixtureOptions options;
    options.prefix = "PREFIX";
    change(options);
    cases.push_back({what, options});
  };
  // The directory starts at 14, so a prefix said to be 20 bytes long would reach into it.
  add("directory before startOffset", [](FixtureOptions& o) { o.startOffset = 20; });
  add("startOffset past the file", [](FixtureOptions& o) { o.startOffset = 0x7FFFFFF0; });
  add("directory before the file's start", [](FixtureOptions& o) { o.directoryStoredSize = 5000; });
  // In 32 bits, 0xFFFFFFF0 plus the 16 trailer bytes wraps to 0, so a bounds check done in that
  // width would take the directory for one that fits.
  add("directory size overflowing", [](FixtureOptions& o) { o.directoryStoredSize = 0xFFFFFFF0; });
  // Three bytes cannot hold the 4-byte entry count. The payload is given to match both sizes, so
  // that the length alone is at fault.
  add("directory below 4 bytes", [](FixtureOptions& o) {
    o.directorySize = 3;
    o.directoryStoredSize = 3;
    o.directoryPayload = Bytes{0, 0, 0};
  });
  // A directory is stored as it is or packed smaller, so 42 stored bytes for a plain size of 10
  // can be neither.
  add("stored directory longer than its size", [](FixtureOptions& o) { o.directorySize = 10; });
  add("directory that does not unpack", [](FixtureOptions& o) {
    o.directorySize = 1000;  // the stored bytes are no packed block
  });
  // This is 2^31, the first size at FORMAT_SIZE_LIMIT, and negative once read as a signed 32-bit
  // number. It has to be refused before memory is set aside for it.
  add("huge directory size", [](FixtureOptions& o) { o.directorySize = 0x80000000u; });
  add("unknown magic", [](FixtureOptions& o) { o.magic = 0x12345678; });
  for (const Case& c : cases) {
    Put("/a/bad.qar", BuildArchive(entries, c.options));
    EXPECT_EQ(OpenArchive("/a/bad.qar", 0, nullptr), 0) << c.what;
    EXPECT_TRUE(Entries().empty()) << c.what;
  }
  // Each refused open must also close the archive file it was reading. The check comes after the
  // loop, so a handle left by any of the cases shows here.
  EXPECT_EQ(fake.OpenFileCount(), 0u);
}

TEST_F(HostileTest, KeyedFileShorterThanItsTailGivesZero) {
  // A keyed magic on a file too short for a key-check block.
  Bytes file(100, 0);
  // The file comes to 116 bytes, while a keyed tail alone takes 16 + 128 = 144. Subtracting the
  // tail from the file size without a check would wrap around.
  testing::PutU32(file, 4);
  testing::PutU32(file, 4);
  testing::PutU32(file, 0);
  testing::PutU32(file, ARCHIVE_MAGIC_KEYED);
  Put("/a/short.qar", file);
  // With a key set, the open cannot fail merely for want of one.
  Default().SetKey(KEY);
  EXPECT_EQ(OpenArchive("/a/short.qar", 0, nullptr), 0);
}

// A bad record costs only its own entry: the open still succeeds, each failure is recorded under
// the entry's index in list order, and the sound entry after them is extracted.
TEST_F(HostileTest, ContradictingRecordsAreSkippedAndTheRestExtracted) {
  FixtureEntry pastDirectory = FileEntry("past.txt", "xxxx");
  pastDirectory.storedSize = 5000;
  FixtureEntry beforeStart = FileEntry("before.txt", "yyyy");
  beforeStart.offset = 0;  // inside the stub
  FixtureEntry grows = FileEntry("grows.txt", "zz");
  grows.payload = Bytes{'z', 'z', 'z'};  // stored form longer than the file
  FixtureEntry overflow = FileEntry("overflow.txt", "w");
  // In 32 bits, 0xFFFFFFFF + 2 gives 1, which looks like an end well inside the file. The huge
  // fileSize keeps the stored size from being refused first for exceeding it.
  overflow.offset = 0xFFFFFFFF;
  overflow.storedSize = 2;
  overflow.fileSize = 0xFFFFFFFF;
  FixtureEntry noPayload = FileEntry("unreadable.txt", "");
  noPayload.fileSize = 1234;  // the record of a source that could not be read
  FixtureEntry damaged = FileEntry("damaged.txt", std::string(40, 'q'));
  damaged.form = FixtureEntry::Form::PACKED;
  damaged.payload = testing::PackedBlockOf(std::string(40, 'q'));
  (*damaged.payload)[6] ^= 0x55;  // checksum no longer matches
  FixtureEntry strange = FileEntry("kind7.txt", "k");
  strange.kind = 7;
  FixtureOptions options;
  options.prefix = "STUB";
  Put("/a/mixed.qar", BuildArchive({pastDirectory, beforeStart, grows, overflow, noPayload, damaged,
                                    strange, FileEntry("good.txt", "good")},
                                   options));
  // An older file stands where the damaged entry would go. It must survive, so the payload has to
  // be proven good before anything replaces the target.
  fake.AddFile("/out/damaged.txt", "the old copy");

  ASSERT_EQ(OpenArchive("/a/mixed.qar", 0, nullptr), 1);
  ExtractArchive("/out");
  const std::vector<std::pair<int32_t, EntryFailure>> expected = {
      {0, EntryFailure::PAYLOAD_OUT_OF_BOUNDS},
      {1, EntryFailure::PAYLOAD_OUT_OF_BOUNDS},
      {2, EntryFailure::PAYLOAD_OUT_OF_BOUNDS},
      {3, EntryFailure::PAYLOAD_OUT_OF_BOUNDS},
      {4, EntryFailure::MISSING_PAYLOAD},
      {5, EntryFailure::DAMAGED_PAYLOAD},
      {6, EntryFailure::BAD_KIND}};
  EXPECT_EQ(Failures(), expected);
  EXPECT_EQ(fake.Paths("/out"),
            (std::vector<std::string>{"/out", "/out/damaged.txt", "/out/good.txt"}));
  EXPECT_EQ(fake.Contents("/out/damaged.txt"), "the old copy");
  EXPECT_EQ(fake.Contents("/out/good.txt"), "good");
}

TEST_F(HostileTest, KeyedPayloadShorterThanTheLeadWordIsDamaged) {
  FixtureEntry tiny = FileEntry("tiny.txt", "abc");
  // An enciphered payload opens with a 4-byte lead word, so 3 stored bytes cannot hold even that.
  // The refusal comes as a bounds failure, before any deciphering.
  tiny.storedSize = 3;
  FixtureOptions options;
  options.key = KEY;
  Put("/a/k.qar", BuildArchive({tiny, FileEntry("ok.txt", "ok")}, options));
  Default().SetKey(KEY);
  ASSERT_EQ(OpenArchive("/a/k.qar", 0, nullptr), 1);
  ExtractArchive("/out");
  EXPECT_EQ(
      Failures(),
      (std::vector<std::pair<int32_t, EntryFailure>>{{0, EntryFailure::PAYLOAD_OUT_OF_BOUNDS}}));
  EXPECT_EQ(fake.Contents("/out/ok.txt"), "ok");
}

TEST_F(HostileTest, RecordCrossingTheDirectoryEndStopsTheParse) {
  Bytes directory;
  // The count is only a claim; the parse is bounded by the directory's bytes. The records read
  // before the cut stay in the list and the open succeeds.
  testing::PutU32(directory, 1000000);  // claims far more records than there are
  for (char c : std::string("a.txt")) directory.push_back(static_cast<uint8_t>(c));
  directory.push_back(0);
  for (int i = 0; i < 8; ++i) testing::PutU32(directory, i == 0 ? 0 : 0);
  // One byte is left for the second record, below the 33 that even an empty name needs, so
  // DecodeRecord returns 0.
  directory.push_back('b');  // a name without its zero byte
  FixtureOptions options;
  options.directoryPayload = directory;
  // Equal plain and stored sizes mark the directory as stored, so these bytes are parsed as they
  // are and not unpacked.
  options.directorySize = static_cast<uint32_t>(directory.size());
  Put("/a/cut.qar", BuildArchive({}, options));
  ASSERT_EQ(OpenArchive("/a/cut.qar", 0, nullptr), 1);
  EXPECT_EQ(Names(), std::vector<std::string>{"a.txt"});
}

TEST_F(HostileTest, NamesThatCouldLeaveTheTargetAreNotWritten) {
  // Both separators count on every host, hence the mixed forms. Windows drops trailing dots and
  // spaces from a component, which makes "... " suspect, and a colon can name a drive or an NTFS
  // stream.
  const std::vector<std::string> unsafe = {"\\abs.txt",
                                           "/abs.txt",
                                           "C:evil.txt",
                                           "C:\\evil.txt",
                                           "..\\up.txt",
                                           "a\\..\\..\\up.txt",
                                           "a/../../up.txt",
                                           ".\\dot.txt",
                                           "a\\.\\dot.txt",
                                           "... \\dots.txt",
                                           "a\\..",
                                           "stream.txt:x",
                                           ""};
  std::vector<FixtureEntry> entries;
  for (const std::string& name : unsafe) entries.push_back(FileEntry(name, "evil"));
  entries.push_back(FolderEntry("..\\outside\\"));
  // Two dots that merely begin a longer component are an ordinary name, so this one must be
  // written.
  entries.push_back(FileEntry("fine\\..name.txt", "fine"));
  Put("/a/evil.qar", BuildArchive(entries));
  ASSERT_EQ(OpenArchive("/a/evil.qar", 0, nullptr), 1);
  // The target lies one level down, so that a name climbing out of it would leave a visible
  // /t/up.txt in the listing of the whole disk.
  ExtractArchive("/t/out");
  EXPECT_EQ(Default().failureCount(), static_cast<int32_t>(unsafe.size() + 1));
  for (int32_t i = 0; i < Default().failureCount(); ++i) {
    EXPECT_EQ(Default().failureAt(i).reason, EntryFailure::UNSAFE_NAME) << i;
  }
  EXPECT_EQ(fake.Paths("/"), (std::vector<std::string>{"/a", "/a/evil.qar", "/t", "/t/out",
                                                       "/t/out/fine", "/t/out/fine/..name.txt"}));
  // The same holds for single entries, with or without their path.
  EXPECT_EQ(ExtractEntry(4, "/t/out", 1), 0);
  // The last component, up.txt, would be harmless by itself. The refusal shows that the stored
  // name is judged whole, whichever part of it is used.
  EXPECT_EQ(ExtractEntry(5, "/t/out", 0), 0);
  EXPECT_FALSE(fake.Exists("/t/up.txt"));
}

TEST_F(HostileTest, ALinkOnTheWayIsNeverFollowed) {
  fake.AddFolder("/elsewhere");
  fake.AddLink("/out/sub", "/elsewhere");
  fake.AddFile("/elsewhere/victim.txt", "precious");
  // Here the link is the last component, where the walk over the folders does not look; the step
  // that writes the file has to refuse it.
  fake.AddLink("/out/direct.txt", "/elsewhere/victim.txt");
  Put("/a/links.qar",
      BuildArchive({FileEntry("sub\\planted.txt", "evil"), FileEntry("direct.txt", "evil"),
                    FolderEntry("sub\\deeper\\"), FileEntry("safe.txt", "safe")}));
  ASSERT_EQ(OpenArchive("/a/links.qar", 0, nullptr), 1);
  ExtractArchive("/out");
  EXPECT_EQ(Failures(),
            (std::vector<std::pair<int32_t, EntryFailure>>{{0, EntryFailure::LINK_ON_PATH},
                                                           {1, EntryFailure::LINK_ON_PATH},
                                                           {2, EntryFailure::LINK_ON_PATH}}));
  EXPECT_EQ(fake.Paths("/elsewhere"),
            (std::vector<std::string>{"/elsewhere", "/elsewhere/victim.txt"}));
  EXPECT_EQ(fake.Contents("/elsewhere/victim.txt"), "precious");
  EXPECT_EQ(fake.Contents("/out/safe.txt"), "safe");
}

// Another user's process swaps a folder of the target for a link to a
// folder outside, at each step of an entry's extraction. The walk holds the
// folders it opened, so the file lands in the moved folder, never behind the link.
TEST_F(HostileTest, AFolderSwappedForALinkDuringExtractionIsNeverFollowed) {
  Put("/a/deep.qar", BuildArchive({FileEntry("sub\\deep\\f.txt", "contents"),
                                   FileEntry("sub\\deep\\g.txt", "next one")}));
  ASSERT_EQ(OpenArchive("/a/deep.qar", 0, nullptr), 1);
  struct Case {
    FakeCall call;
    const char* pathPart;
  };
  const Case cases[] = {
      {FakeCall::OPEN_FOLDER, "/out/sub/deep"},  // between two steps of the walk
      {FakeCall::OPEN_OUTPUT, "/out/sub/deep/f.txt"},
      {FakeCall::SET_TIMES, "/out/sub/deep/.quillmar-"},  // while the new file is written
      {FakeCall::COMMIT_OUTPUT, "/out/sub/deep/f.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pathPart);
    // The case before left a link and a moved folder behind, so both trees are rebuilt.
    fake.Remove("/out");
    fake.Remove("/elsewhere");
    fake.AddFolder("/out/sub/deep");
    // The outside folder has a "deep" of its own, so a path resolved anew through the link would
    // succeed there and show up, instead of failing unnoticed.
    fake.AddFolder("/elsewhere/deep");
    bool swapped = false;
    fake.SetBeforeCall([&](FakeCall call, const std::string& path) {
      // The swap happens once, just before the first matching call. In the first case "sub" is
      // already held open by then, so "deep" is opened below the moved folder.
      if (swapped || call != c.call || path.find(c.pathPart) == std::string::npos) return;
      swapped = true;
      fake.Move("/out/sub", "/out/moved");
      fake.AddLink("/out/sub", "/elsewhere");
    });
    ExtractArchive("/out");
    // The hook refers to locals of this iteration and must be gone before they are.
    fake.SetBeforeCall(nullptr);
    // Without this, a case whose call or path never matched would pass having tested nothing.
    EXPECT_TRUE(swapped);
    EXPECT_TRUE(Failures().empty());
    EXPECT_EQ(fake.Paths("/elsewhere"),
              (std::vector<std::string>{"/elsewhere", "/elsewhere/deep"}));
    EXPECT_EQ(fake.Contents("/out/moved/deep/f.txt"), "contents");
    // The next file of that folder goes through the folder the walk holds.
    EXPECT_EQ(fake.Contents("/out/moved/deep/g.txt"), "next one");
    EXPECT_EQ(fake.OpenFolderCount(), 0u);
  }
}

TEST_F(HostileTest, FailedWritesLeaveNoPartialFileAndKeepTheOldOne) {
  Put("/a/plain.qar", BuildArchive({FileEntry("big.txt", std::string(1000, 'b')),
                                    FileEntry("new.txt", std::string(1000, 'n')),
                                    FileEntry("locked.txt", "l"), FileEntry("small.txt", "s")}));
  fake.AddFile("/out/big.txt", "the old big file");
  ASSERT_EQ(OpenArchive("/a/plain.qar", 0, nullptr), 1);
  // No new file can be made for it.
  fake.FailCall(FakeCall::OPEN_OUTPUT, "locked.txt", 1, true);
  // The capacity covers the archive, the 16 bytes of the old big.txt and 500 more. Neither
  // 1000-byte file fits, while small.txt does, provided the failed writes gave their space back.
  fake.SetDiskCapacity(fake.Contents("/a/plain.qar").size() + 16 + 500);
  ExtractArchive("/out");
  EXPECT_EQ(Failures(),
            (std::vector<std::pair<int32_t, EntryFailure>>{{0, EntryFailure::WRITE_FAILED},
                                                           {1, EntryFailure::WRITE_FAILED},
                                                           {2, EntryFailure::CANNOT_CREATE_FILE}}));
  EXPECT_EQ(fake.Contents("/out/big.txt"), "the old big file");
  EXPECT_EQ(fake.Paths("/out"),
            (std::vector<std::string>{"/out", "/out/big.txt", "/out/small.txt"}));
  EXPECT_EQ(fake.Contents("/out/small.txt"), "s");
}

TEST_F(HostileTest, UnreadableArchiveAtExtractionWritesNothing) {
  Put("/a/plain.qar", BuildArchive({FileEntry("x.txt", "x")}));
  ASSERT_EQ(OpenArchive("/a/plain.qar", 0, nullptr), 1);
  // The archive vanishes between open and extraction. It must be opened before the target folder
  // is made, or an empty /out would remain.
  fake.Remove("/a/plain.qar");
  EXPECT_EQ(ExtractArchive("/out"), 0);
  EXPECT_FALSE(fake.Exists("/out"));
}

}  // namespace
}  // namespace quillmar
