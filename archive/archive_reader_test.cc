// The reading side on archives laid out by hand: open, key check, extract,
// single entries, icons and the scratch folder, and the close.
#include <gtest/gtest.h>

#include "archive/archive.h"
#include "archive/testing/archive_test_support.h"
#include "image/testing/image_builder.h"

namespace quillmar {
namespace {

using testing::ArchiveTest;
using testing::BuildArchive;
using testing::Bytes;
using testing::FileEntry;
using testing::FixtureEntry;
using testing::FixtureOptions;
using testing::FolderEntry;

constexpr char KEY[] = "a-key-of-twenty-six-bytes!";  // 26 bytes
// Two different values, so that a mix-up of creation and write time shows in the checks.
constexpr uint64_t T1 = 127858104000000000ull, T2 = 127858104012345670ull;

std::vector<FixtureEntry> MixedEntries() {
  FixtureEntry packed = FileEntry("docs\\packed.txt", std::string(40, 'z'), T1, T2);
  packed.form = FixtureEntry::Form::PACKED;
  return {FolderEntry("empty\\"), FileEntry("stored.bin", "stored bytes", T1, T2), packed,
          FileEntry("docs\\zero.txt", "", T2, T1), FileEntry("last.txt", "the last one", T1, T1)};
}

// Expects `out` without a trailing separator, even when the archive was extracted to a path that
// has one.
void ExpectMixedEntriesExtracted(FakePlatform& fake, const std::string& out) {
  EXPECT_TRUE(fake.IsFolder(out + "/empty"));
  EXPECT_EQ(fake.Contents(out + "/stored.bin"), "stored bytes");
  EXPECT_EQ(fake.Contents(out + "/docs/packed.txt"), std::string(40, 'z'));
  // Existence is checked as well as contents, so that a zero-length file that was never made does
  // not pass.
  EXPECT_TRUE(fake.Exists(out + "/docs/zero.txt"));
  EXPECT_EQ(fake.Contents(out + "/docs/zero.txt"), "");
  EXPECT_EQ(fake.Contents(out + "/last.txt"), "the last one");
  EXPECT_EQ(fake.Times(out + "/docs/packed.txt").creationTime, T1);
  EXPECT_EQ(fake.Times(out + "/docs/packed.txt").lastWriteTime, T2);
  EXPECT_EQ(fake.Times(out + "/docs/zero.txt").creationTime, T2);
}

class ReaderTest : public ArchiveTest {};

TEST_F(ReaderTest, OpensAndExtractsAPlainArchive) {
  Put("/a/plain.qar", BuildArchive(MixedEntries()));
  ASSERT_EQ(OpenArchive("/a/plain.qar", 0, nullptr), 1);
  EXPECT_EQ(Names(), (std::vector<std::string>{"empty\\", "stored.bin", "docs\\packed.txt",
                                               "docs\\zero.txt", "last.txt"}));
  EXPECT_EQ(State().startOffset, 0u);
  EXPECT_EQ(State().totalSize, 12u + 40u + 12u);
  EXPECT_EQ(Entries()[1].offset, 0u);
  EXPECT_EQ(Entries()[2].offset, 12u);
  EXPECT_LT(Entries()[2].storedSize, 40u);
  EXPECT_EQ(Entries()[3].storedSize, 0u);

  ExtractArchive("/out");  // without the trailing separator
  EXPECT_EQ(Failures().size(), 0u);
  ExpectMixedEntriesExtracted(fake, "/out");
  EXPECT_EQ(CloseArchive(nullptr), 0);
  EXPECT_EQ(State().mode, ARCHIVE_MODE_CLOSED);
  EXPECT_EQ(fake.OpenFileCount(), 0u);
}

TEST_F(ReaderTest, OpensAKeyedArchiveBehindAStub) {
  FixtureOptions options;
  options.prefix = std::string(1000, 'M');
  options.key = KEY;
  Put("/a/setup.exe", BuildArchive(MixedEntries(), options));

  Default().SetKey(KEY);
  ASSERT_EQ(OpenArchive("/a/setup.exe", 0, nullptr), 1);
  EXPECT_EQ(State().startOffset, 1000u);
  EXPECT_EQ(Entries()[1].offset, 1000u);
  EXPECT_EQ(Entries()[1].storedSize, 12u + 4u);
  EXPECT_EQ(State().openedKey.view(), KEY);
  ExtractArchive("/out/");
  EXPECT_EQ(Failures().size(), 0u);
  ExpectMixedEntriesExtracted(fake, "/out");
}

// Signing a launcher appends a certificate table behind the archive; the
// archive is then found in front of the table and its zero padding, in the
// 32-bit and the 64-bit launcher's image alike.
TEST_F(ReaderTest, OpensTheArchiveOfASignedLauncher) {
  using image::testing::PeForm;
  for (const PeForm form : {PeForm::PE32, PeForm::PE32_PLUS}) {
    const Bytes stub = image::testing::MakePe({{".text", 0x10, 0x200, 0x400}}, form);
    for (const std::string key : {"", KEY}) {
      SCOPED_TRACE(::testing::Message()
                   << (form == PeForm::PE32 ? "PE32" : "PE32+") << ", key '" << key << "'");
      FixtureOptions options;
      options.prefix.assign(stub.begin(), stub.end());
      options.key = key;
      Bytes launcher = BuildArchive(MixedEntries(), options);
      const size_t archiveEnd = launcher.size();
      image::testing::AppendCertificateTable(launcher, 256);
      ASSERT_NE(launcher.size(), archiveEnd + 256);  // padded
      Put("/a/signed.exe", launcher);

      Default().SetKey(key);
      ASSERT_EQ(OpenArchive("/a/signed.exe", 0, nullptr), 1);
      EXPECT_EQ(State().startOffset, stub.size());
      EXPECT_EQ(State().archiveSize, static_cast<int32_t>(archiveEnd - stub.size()));
      ExtractArchive("/out/");
      EXPECT_EQ(Failures().size(), 0u);
      ExpectMixedEntriesExtracted(fake, "/out");
      CloseArchive(nullptr);

      // A table that does not end the file is not a signature: the file's
      // end holds no trailer then.
      launcher.push_back(0x42);
      Put("/a/signed.exe", launcher);
      EXPECT_EQ(OpenArchive("/a/signed.exe", 0, nullptr), 0);
      CloseArchive(nullptr);
    }
  }
}

// Consecutive files of one folder share the walk's folder handle; a file
// anywhere else must never land in the folder of the file before it.
TEST_F(ReaderTest, EntriesJumpingBetweenFoldersLandInTheirOwn) {
  // The order is chosen to tempt a walk that compares folders loosely: "a\\bx" begins like "a\\b",
  // "c\\b" ends like it, "a\\b\\c" lies below it, and "five" returns to it after other folders
  // were visited.
  const std::vector<std::string> names = {"a\\b\\one", "a\\b\\two",     "a\\bx\\three",
                                          "a\\four",   "top",           "a\\b\\five",
                                          "c\\b\\six", "a\\b\\c\\seven"};
  std::vector<FixtureEntry> entries;
  // Each file contains its own name, so a file that landed in the wrong place is recognised by its
  // contents.
  for (const std::string& name : names) entries.push_back(FileEntry(name, name));
  // The folder record goes between "a\\four" and "top". The next file must not end up in the
  // folder just created.
  entries.insert(entries.begin() + 4, FolderEntry("a\\b\\hollow\\"));
  Put("/a/jumps.qar", BuildArchive(entries));
  ASSERT_EQ(OpenArchive("/a/jumps.qar", 0, nullptr), 1);
  ExtractArchive("/out");
  EXPECT_TRUE(Failures().empty());
  for (const std::string& name : names) {
    std::string path = "/out/" + name;
    for (char& c : path) c = c == '\\' ? '/' : c;
    EXPECT_EQ(fake.Contents(path), name) << path;
  }
  EXPECT_TRUE(fake.IsFolder("/out/a/b/hollow"));
  // The one path is the folder itself, so nothing was written into it.
  EXPECT_EQ(fake.Paths("/out/a/b/hollow").size(), 1u);
}

TEST_F(ReaderTest, ProgramsAndScriptsAreMarkedExecutable) {
  struct Case {
    const char* name;
    std::string contents;
    bool executable;
  };
  // The first literal is split after \x7F because E is a hex digit and would otherwise be read as
  // part of the escape. The cases mark the limits: two bytes are enough for a script, three of the
  // four ELF bytes are not enough for a program, and a Windows program gets no mark.
  const Case cases[] = {
      {"elf",
       std::string("\x7F"
                   "ELF\x02\x01",
                   6),
       true},
      {"script", "#!/bin/sh\n", true},
      {"bare-hash-bang", "#!", true},
      {"text", "# a comment", false},
      {"short-elf",
       "\x7F"
       "EL",
       false},
      {"empty", "", false},
      {"windows", "MZ\x90", false},
  };
  std::vector<FixtureEntry> entries;
  for (const Case& c : cases) entries.push_back(FileEntry(c.name, c.contents));
  Put("/a/modes.qar", BuildArchive(entries));
  ASSERT_EQ(OpenArchive("/a/modes.qar", 0, nullptr), 1);
  ExtractArchive("/out");
  EXPECT_TRUE(Failures().empty());
  for (const Case& c : cases) {
    EXPECT_EQ(fake.Contents(std::string("/out/") + c.name), c.contents) << c.name;
    // The mark depends on the contents alone; none of the names has an extension that could hint
    // at it.
    EXPECT_EQ(fake.IsExecutable(std::string("/out/") + c.name), c.executable) << c.name;
  }
}

TEST_F(ReaderTest, KeyedArchiveRefusesMissingShortAndWrongKeys) {
  FixtureOptions options;
  options.key = KEY;
  Put("/a/k.qar", BuildArchive(MixedEntries(), options));

  EXPECT_EQ(OpenArchive("/a/k.qar", 0, nullptr), -1);  // no key at all
  EXPECT_TRUE(Entries().empty());
  Default().SetKey("short");
  EXPECT_EQ(OpenArchive("/a/k.qar", 0, nullptr), -1);
  Default().SetKey("another-key-of-26-bytes!!!");
  EXPECT_EQ(OpenArchive("/a/k.qar", 0, nullptr), -1);
  EXPECT_EQ(fake.OpenFileCount(), 0u);
  EXPECT_EQ(CloseArchive(nullptr), 1);  // after a failed open the list is empty
}

TEST_F(ReaderTest, KeyCallbackWithAShortKeyFallsBackToTheDefaultKey) {
  FixtureOptions options;
  options.key = DEFAULT_ARCHIVE_KEY;
  Put("/a/default.qar", BuildArchive(MixedEntries(), options));
  SetKeyCallback([] { Default().SetKey("ten chars!"); });
  EXPECT_EQ(OpenArchive("/a/default.qar", 0, nullptr), 1);
  EXPECT_EQ(State().key.view(), std::string_view(DEFAULT_ARCHIVE_KEY));

  options.key = KEY;
  Put("/a/other.qar", BuildArchive(MixedEntries(), options));
  EXPECT_EQ(OpenArchive("/a/other.qar", 0, nullptr), -1);
}

TEST_F(ReaderTest, DefaultKeyIsASettingAndPlainArchivesDropTheKey) {
  EXPECT_EQ(std::string_view(DEFAULT_ARCHIVE_KEY), "8642097531864209753186420");
  ArchiveOptions settings = FakeOptions();
  settings.defaultKey = KEY;
  Configure(settings);
  FixtureOptions options;
  options.key = KEY;
  Put("/a/k.qar", BuildArchive(MixedEntries(), options));
  SetKeyCallback([] {});
  EXPECT_EQ(OpenArchive("/a/k.qar", 0, nullptr), 1);

  Put("/a/plain.qar", BuildArchive(MixedEntries()));
  EXPECT_EQ(OpenArchive("/a/plain.qar", 0, nullptr), 1);
  EXPECT_TRUE(State().key.empty());
  EXPECT_TRUE(State().openedKey.empty());
}

TEST_F(ReaderTest, NotAnArchiveGivesZero) {
  fake.AddFolder("/a/folder");
  fake.AddFile("/a/empty", "");
  fake.AddFile("/a/short", "Pack");
  fake.AddFile("/a/program.exe", std::string(5000, 'x'));
  for (const char* path : {"/a/missing", "/a/folder", "/a/empty", "/a/short", "/a/program.exe"}) {
    EXPECT_EQ(OpenArchive(path, 0, nullptr), 0) << path;
    EXPECT_TRUE(Entries().empty());
  }
  fake.AddFile("/a/locked.qar", std::string(BuildArchive(MixedEntries()).size(), 'x'));
  fake.FailCall(FakeCall::OPEN_FOR_READING, "/a/locked.qar");
  EXPECT_EQ(OpenArchive("/a/locked.qar", 0, nullptr), 0);
}

TEST_F(ReaderTest, PackedDirectoryInBothVariants) {
  std::vector<FixtureEntry> many;
  for (int i = 0; i < 60; ++i)
    many.push_back(FileEntry("folder\\file-" + std::to_string(i) + ".txt", "x"));
  for (const std::string key : {"", KEY}) {
    SCOPED_TRACE(key);
    FixtureOptions options;
    options.key = key;
    options.packDirectory = true;
    const Bytes archive = BuildArchive(many, options);
    Put("/a/many.qar", archive);
    Default().SetKey(key);
    ASSERT_EQ(OpenArchive("/a/many.qar", 0, nullptr), 1);
    ASSERT_EQ(Entries().size(), 60);
    EXPECT_EQ(Entries()[59].name.view(), "folder\\file-59.txt");
    // The directory really is packed: far shorter than its plain form.
    EXPECT_LT(archive.size(), 60u + State().directorySize / 2 + 144);

    options.damageDirectory = true;
    Put("/a/many.qar", BuildArchive(many, options));
    Default().SetKey(key);
    EXPECT_EQ(OpenArchive("/a/many.qar", 0, nullptr), 0);
    EXPECT_TRUE(Entries().empty());
  }
}

TEST_F(ReaderTest, FoldersOnlyArchiveHasItsDirectoryAtTheStart) {
  FixtureOptions options;
  options.prefix = "STUB";
  const Bytes archive = BuildArchive({FolderEntry("a\\"), FolderEntry("a\\b\\")}, options);
  Put("/a/folders.qar", archive);
  ASSERT_EQ(OpenArchive("/a/folders.qar", 0, nullptr), 1);
  ExtractArchive("/out");
  EXPECT_TRUE(fake.IsFolder("/out/a/b"));
  EXPECT_EQ(archive.size(), 4u + State().directorySize + TRAILER_SIZE);
}

// Regression: on NTFS the file renamed onto the replaced one's name could
// take that file's creation time, so an extracted file ended with the old
// file's creation time instead of its record's. The disk here does that.
TEST_F(ReaderTest, ExistingFileIsReplacedAndEndsWithItsRecordsTimes) {
  Put("/a/plain.qar", BuildArchive(MixedEntries()));
  // The old text is longer than the new one, so any part of it left behind would show in the
  // contents.
  fake.AddFile("/out/last.txt", "an older and longer text", FileTimes{555, 666});
  fake.AddFile("/out/docs/packed.txt", "old", FileTimes{777, 888});
  fake.SetTunnelsCreationTimes(true);
  ASSERT_EQ(OpenArchive("/a/plain.qar", 0, nullptr), 1);
  ExtractArchive("/out");
  EXPECT_EQ(Failures().size(), 0u);
  EXPECT_EQ(fake.Contents("/out/last.txt"), "the last one");
  EXPECT_EQ(fake.Times("/out/last.txt").creationTime, T1);
  EXPECT_EQ(fake.Times("/out/last.txt").lastWriteTime, T1);
  EXPECT_EQ(fake.Times("/out/docs/packed.txt").creationTime, T1);
  EXPECT_EQ(fake.Times("/out/docs/packed.txt").lastWriteTime, T2);
  // Only a file that replaced another needs its times set again.
  size_t timesSetAgain = 0;
  for (const std::string& call : fake.CallLog()) {
    // rfind with position 0 can match only at the start of the string, so this counts the log
    // lines that begin with the name of the call.
    timesSetAgain += call.rfind("SetReplacedFileTimes", 0) == 0;
  }
  // Only last.txt and docs/packed.txt existed before; the other files are new and need no second
  // setting.
  EXPECT_EQ(timesSetAgain, 2u);
}

TEST_F(ReaderTest, ExtractEntryWithAndWithoutItsPath) {
  Put("/a/plain.qar", BuildArchive({FileEntry("one\\two\\deep.txt", "deep"), FolderEntry("f\\")}));
  ASSERT_EQ(OpenArchive("/a/plain.qar", 0, nullptr), 1);
  EXPECT_EQ(ExtractEntry(0, "/flat", 0), 0);
  EXPECT_EQ(fake.Contents("/flat/deep.txt"), "deep");
  EXPECT_FALSE(fake.Exists("/flat/one"));
  EXPECT_EQ(ExtractEntry(0, "/kept", 1), 0);
  EXPECT_EQ(fake.Contents("/kept/one/two/deep.txt"), "deep");
  EXPECT_EQ(Entries()[0].name.view(), "one\\two\\deep.txt");

  const auto before = fake.Paths();
  EXPECT_EQ(ExtractEntry(1, "/kept", 1), 0);  // a folder entry: nothing
  EXPECT_EQ(ExtractEntry(2, "/kept", 1), 0);  // outside the list
  EXPECT_EQ(ExtractEntry(-1, "/kept", 1), 0);
  EXPECT_EQ(fake.Paths(), before);
}

TEST_F(ReaderTest, WithIconsExtractsIntoATimestampedScratchFolderRemovedOnClose) {
  ArchiveOptions options = FakeOptions();
  options.tempPath = "/tmp/user/";
  options.folderIcon = 0x77;
  Configure(options);
  Put("/a/plain.qar", BuildArchive(MixedEntries()));
  ASSERT_EQ(OpenArchive("/a/plain.qar", 1, nullptr), 1);
  EXPECT_EQ(State().scratchFolder.view(),
            std::string("/tmp/user/03032006-090507-45") + PATH_SEPARATOR);
  EXPECT_EQ(fake.Contents("/tmp/user/03032006-090507-45/test/last.txt"), "the last one");
  EXPECT_EQ(Entries()[0].icon, 0x77);  // the folder icon
  EXPECT_NE(Entries()[1].icon, NO_ICON);
  EXPECT_EQ(CloseArchive(nullptr), 0);
  EXPECT_FALSE(fake.Exists("/tmp/user/03032006-090507-45"));
  EXPECT_TRUE(fake.IsFolder("/tmp/user"));
}

TEST_F(ReaderTest, EntryCallbackSeesEveryEntryAndPumpsEvents) {
  static std::vector<int32_t> seen;
  seen.clear();
  Put("/a/plain.qar", BuildArchive(MixedEntries()));
  fake.QueueEvents(3);
  ASSERT_EQ(OpenArchive("/a/plain.qar", 0, [] { seen.push_back(Entries().currentIndex); }), 1);
  EXPECT_EQ(seen, (std::vector<int32_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(fake.PumpedEvents(), 3);
}

TEST(TimestampNameTest, FormatsDateTimeAndMilliseconds) {
  FakePlatform fake;
  Archive archive{ArchiveOptions(fake.platform())};
  EXPECT_EQ(archive.TimestampName().view(), "03032006-090507-45");
  fake.SetLocalTime(LocalTime{2026, 12, 18, 23, 59, 0, 999});
  EXPECT_EQ(archive.TimestampName().view(), "18122026-235900-999");
  fake.SetLocalTime(LocalTime{2026, 1, 2, 0, 0, 0, 0});
  EXPECT_EQ(archive.TimestampName().view(), "02012026-000000-0");
}

}  // namespace
}  // namespace quillmar
