// Finding, reading and verifying single entries, and attaching to a stub.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "archive/archive.h"
#include "archive/testing/archive_test_support.h"

namespace quillmar {
namespace {

using testing::ArchiveTest;
using testing::BuildArchive;
using testing::FileEntry;
using testing::FixtureEntry;
using testing::FolderEntry;

constexpr char KEY[] = "a-key-of-twenty-six-bytes!";

class QueriesTest : public ArchiveTest {
 protected:
  void OpenFixture() {
    FixtureEntry packed = FileEntry("Docs\\Readme.TXT", std::string(64, 'r'));
    packed.form = FixtureEntry::Form::PACKED;
    FixtureEntry damaged = FileEntry("damaged.txt", std::string(40, 'd'));
    damaged.payload = testing::PackedBlockOf(std::string(40, 'd'));
    (*damaged.payload)[7] ^= 1;
    Put("/a/q.qar", BuildArchive({FolderEntry("docs\\"), FileEntry("stored.bin", "stored"), packed,
                                  FileEntry("\xC4rger.txt", ""), damaged}));
    ASSERT_EQ(OpenArchive("/a/q.qar", 0, nullptr), 1);
  }
};

TEST_F(QueriesTest, FindsByAPieceOfTheNameIgnoringCase) {
  OpenFixture();
  struct Case {
    const char* text;
    int32_t start, expected;
  };
  // The start index is inclusive: "docs" from 0 finds the folder, from 1 it passes stored.bin and
  // finds entry 2, and from 3 nothing is left. The \xC4 and \xE4 pair shows that case is ignored
  // beyond ASCII. Readme.TXT does contain an x, so the -1 for "x" comes from the negative start
  // and not from a missing match.
  for (const Case& c : {Case{"readme", 0, 2}, Case{"DOCS", 0, 0}, Case{"docs", 1, 2},
                        Case{"docs", 3, -1}, Case{"\xE4rger", 0, 3}, Case{"", 4, 4},
                        Case{"", 5, -1}, Case{"x", -1, -1}, Case{"nothing", 0, -1}}) {
    EXPECT_EQ(FindArchiveEntry(c.text, c.start), c.expected) << c.text << " from " << c.start;
  }
}

TEST_F(QueriesTest, ReadsStoredAndPackedEntriesIntoMemory) {
  OpenFixture();
  const intptr_t stored = ReadArchiveEntry(1);
  ASSERT_NE(stored, -1);
  EXPECT_EQ(0, std::memcmp(reinterpret_cast<const void*>(stored), "stored", 6));
  ReleaseArchiveBlock(stored);
  const intptr_t packed = ReadArchiveEntry(2);
  ASSERT_NE(packed, -1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(packed), 64), std::string(64, 'r'));
  ReleaseArchiveBlock(packed);
  for (int32_t index : {0, 3, 4, 5, -1}) EXPECT_EQ(ReadArchiveEntry(index), -1) << index;

  ByteBlock contents;
  EXPECT_EQ(Default().ReadEntryContents(2, &contents), EntryFailure::NONE);
  EXPECT_EQ(contents.size(), 64u);
  EXPECT_EQ(Default().ReadEntryContents(4, &contents), EntryFailure::DAMAGED_PAYLOAD);
  EXPECT_EQ(Default().ReadEntryContents(0, &contents), EntryFailure::BAD_KIND);
}

TEST_F(QueriesTest, PendingEntriesCannotBeRead) {
  OpenFixture();
  fake.AddFile("/src/new", "new");
  AddArchiveFile("/src/new", "new", 4);
  EXPECT_EQ(ReadArchiveEntry(5), -1);
  EntryFailure failure;
  EXPECT_EQ(Default().VerifyEntry(5, &failure), EntryCheck::EMPTY);
}

TEST_F(QueriesTest, VerifiesEveryPayloadWithoutWriting) {
  OpenFixture();
  const auto before = fake.Paths();
  const EntryCheck expected[] = {EntryCheck::EMPTY, EntryCheck::READ_ONLY, EntryCheck::VERIFIED,
                                 EntryCheck::EMPTY, EntryCheck::DAMAGED};
  for (int32_t i = 0; i < Entries().size(); ++i) {
    EntryFailure failure;
    EXPECT_EQ(Default().VerifyEntry(i, &failure), expected[i]) << i;
    EXPECT_EQ(failure, i == 4 ? EntryFailure::DAMAGED_PAYLOAD : EntryFailure::NONE) << i;
  }
  EXPECT_EQ(fake.Paths(), before);
}

// Regression: `test` passed entries that extraction then refused by name.
TEST_F(QueriesTest, NamesThatExtractionRefusesVerifyAsDamaged) {
  Put("/a/names.qar", BuildArchive({FileEntry("..\\escape.txt", "e"), FileEntry("C:\\abs", "a"),
                                    FolderEntry("\\rooted\\"), FileEntry("fine.txt", "f")}));
  ASSERT_EQ(OpenArchive("/a/names.qar", 0, nullptr), 1);
  for (int32_t i = 0; i < 3; ++i) {
    EntryFailure failure;
    EXPECT_EQ(Default().VerifyEntry(i, &failure), EntryCheck::DAMAGED) << i;
    EXPECT_EQ(failure, EntryFailure::UNSAFE_NAME) << i;
  }
  EntryFailure failure;
  EXPECT_EQ(Default().VerifyEntry(3, &failure), EntryCheck::READ_ONLY);
}

TEST_F(QueriesTest, AttachingToAStubMovesEveryOffsetBehindIt) {
  const std::string stub(4096, 'E');
  fake.AddFile("/a/stub.exe", stub);
  Put("/a/alone.qar", BuildArchive({FileEntry("one", "111"), FileEntry("two", "22")}));
  const std::string alone = fake.Contents("/a/alone.qar");
  EXPECT_EQ(AppendArchiveToStub("/a/stub.exe", "/a/alone.qar"), 0);
  EXPECT_EQ(State().mode, ARCHIVE_MODE_CLOSED);
  EXPECT_EQ(State().archivePath.view(), "/a/stub.exe");
  EXPECT_EQ(fake.Contents("/a/alone.qar"), alone);
  const std::string joined = fake.Contents("/a/stub.exe");
  EXPECT_EQ(joined.substr(0, 4096), stub);
  ASSERT_EQ(OpenArchive("/a/stub.exe", 0, nullptr), 1);
  EXPECT_EQ(State().startOffset, 4096u);
  EXPECT_EQ(Entries()[0].offset, 4096u);
  EXPECT_EQ(Entries()[1].offset, 4099u);
  ExtractArchive("/x");
  EXPECT_EQ(fake.Contents("/x/two"), "22");
}

TEST_F(QueriesTest, AttachingKeepsAKeyedArchiveKeyed) {
  fake.AddFile("/a/stub.exe", "MZ-stub");
  testing::FixtureOptions options;
  options.key = KEY;
  Put("/a/k.qar", BuildArchive({FileEntry("secret", "s3cr3t")}, options));
  Default().SetKey(KEY);
  EXPECT_EQ(Default().AttachToStub("/a/stub.exe", "/a/k.qar"), 1);
  Default().SetKey("");
  EXPECT_EQ(OpenArchive("/a/stub.exe", 0, nullptr), -1);
  Default().SetKey(KEY);
  ASSERT_EQ(OpenArchive("/a/stub.exe", 0, nullptr), 1);
  ExtractArchive("/x");
  EXPECT_EQ(fake.Contents("/x/secret"), "s3cr3t");
}

TEST_F(QueriesTest, AttachingNothingLeavesTheStubAlone) {
  fake.AddFile("/a/stub.exe", "MZ-stub");
  fake.AddFile("/a/empty-stub.exe", "");
  Put("/a/none.qar", BuildArchive({}));
  Put("/a/one.qar", BuildArchive({FileEntry("one", "1")}));
  EXPECT_EQ(Default().AttachToStub("/a/stub.exe", "/a/none.qar"),
            1);  // an empty list: nothing to write
  EXPECT_EQ(Default().AttachToStub("/a/stub.exe", "/a/missing.qar"), 0);
  EXPECT_EQ(Default().AttachToStub("/a/empty-stub.exe", "/a/one.qar"), 0);
  EXPECT_EQ(Default().AttachToStub("/a/no-stub.exe", "/a/one.qar"), 0);
  EXPECT_EQ(fake.Contents("/a/stub.exe"), "MZ-stub");
  EXPECT_EQ(fake.Contents("/a/empty-stub.exe"), "");
  EXPECT_FALSE(fake.Exists("/a/no-stub.exe"));
}

}  // namespace
}  // namespace quillmar
