// Finding the settings record in PE and ELF files, cutting at an appended
// archive, and the record's text. The images are assembled byte by byte
// (image/testing), plus one real one: this test binary carries a .qmset section of its
// own, so the ELF parser also meets what the toolchain really writes.
#include "cli/launcher_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive/archive_format.h"
#include "image/testing/image_builder.h"

namespace quillmar::cli {
namespace {

// Feeds small PE and ELF images, assembled in memory, to InspectLauncher and checks the layout or
// a piece of the error text, then checks the record's decoding and encoding and the naming rules
// against tables. TypicalPe and TypicalElf give valid images holding the default record; the tests
// use them whole, extend them through AppendArchive, cut them short or overwrite bytes in them.
// The overwriting tests use fixed offsets, so they depend on the section order and positions
// chosen in these two functions.
constexpr char DEFAULT_RECORD[] = QUILLMAR_RECORD_DEFAULT;
// sizeof counts the literal's terminating zero, so the macro supplies the record's 53 characters
// and the compiler adds the zero byte.
static_assert(sizeof DEFAULT_RECORD == RECORD_BYTES);

// Nine name characters, 41 blanks and three flags make 53, and the literal's own zero byte
// completes the record. The text differs from DEFAULT_RECORD, so a match cannot come from the
// default's bytes elsewhere in this binary. The used attribute keeps the array from being dropped.
extern "C" __attribute__((section(".qmset"), used, aligned(1)))
const char quillmar_test_record[RECORD_BYTES] =
    "Probe.exe                                         jnj";

using namespace image::testing;

// The Windows launchers' shape: .text, .data, then the record section.
Bytes TypicalPe(PeForm form = PeForm::PE32) {
  Bytes b = MakePe({{".text", 0x300, 0x400, 0x400},
                    {".data", 0x20, 0x200, 0x800},
                    {".qmset", RECORD_BYTES, 0x200, 0xA00}},
                   form);
  PutText(b, 0xA00, std::string_view(DEFAULT_RECORD, RECORD_BYTES));
  return b;
}

Bytes TypicalElf(bool is64 = true, bool big = false) {
  // Type 8 is SHT_NOBITS: .bss claims 0x1000 bytes of memory but none in the file, so counting its
  // size would put the image's end too far back. The record's offset is where .text ends, 0x100 +
  // 0x80.
  Bytes b = MakeElf(
      is64, big,
      {{".text", 1, 0x100, 0x80}, {".qmset", 1, 0x180, RECORD_BYTES}, {".bss", 8, 0x1C0, 0x1000}});
  PutText(b, 0x180, std::string_view(DEFAULT_RECORD, RECORD_BYTES));
  return b;
}

// A stand-in for an archive: some payload bytes and a plain trailer whose
// startOffset is |start|.
void AppendArchive(Bytes& b, uint32_t start) {
  PutText(b, b.size(), "payload and directory");
  // Read after the text has grown the buffer, so the trailer lands at the very end. Its four
  // 4-byte fields hold startOffset at byte 8 and the magic at byte 12; with the 21 bytes of text
  // the file grows by 37 bytes.
  const size_t t = b.size();
  Put(b, t, 4, 4);
  Put(b, t + 4, 4, 4);
  Put(b, t + 8, start, 4);
  Put(b, t + 12, archive_format::ARCHIVE_MAGIC_PLAIN, 4);
}

std::optional<LauncherLayout> Inspect(const Bytes& b, std::string* error = nullptr) {
  std::string ignored;
  return InspectLauncher(b, error ? error : &ignored);
}

TEST(InspectLauncher, FindsTheRecordInPeAndElfImages) {
  struct Case {
    const char* what;
    Bytes image;
    LauncherKind kind;
    uint64_t recordOffset;
  };
  const Case cases[] = {
      {"PE32", TypicalPe(), LauncherKind::WINDOWS32, 0xA00},
      {"PE32+", TypicalPe(PeForm::PE32_PLUS), LauncherKind::WINDOWS64, 0xA00},
      {"ELF64 little-endian", TypicalElf(true, false), LauncherKind::HOST, 0x180},
      {"ELF32 big-endian", TypicalElf(false, true), LauncherKind::HOST, 0x180},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    const auto layout = Inspect(c.image, &error);
    ASSERT_TRUE(layout) << error;
    EXPECT_EQ(layout->kind, c.kind);
    EXPECT_EQ(layout->recordOffset, c.recordOffset);
    EXPECT_EQ(layout->imageEnd, c.image.size());
    EXPECT_FALSE(layout->carriesArchive);
    EXPECT_EQ(layout->archiveStart, c.image.size());
  }
}

TEST(InspectLauncher, FindsTheRecordTheToolchainPlacedInThisBinary) {
  std::ifstream self("/proc/self/exe", std::ios::binary);
  const Bytes image((std::istreambuf_iterator<char>(self)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(image.empty());
  std::string error;
  const auto layout = Inspect(image, &error);
  ASSERT_TRUE(layout) << error;
  EXPECT_EQ(layout->kind, LauncherKind::HOST);
  ASSERT_LE(layout->recordOffset + RECORD_BYTES, image.size());
  EXPECT_EQ(0,
            std::memcmp(image.data() + layout->recordOffset, quillmar_test_record, RECORD_BYTES));
  EXPECT_EQ(layout->imageEnd, image.size());
}

TEST(InspectLauncher, CutsAtTheStartOfAnAppendedArchive) {
  for (Bytes image : {TypicalPe(), TypicalPe(PeForm::PE32_PLUS), TypicalElf()}) {
    const uint64_t imageSize = image.size();
    AppendArchive(image, static_cast<uint32_t>(imageSize));
    const auto layout = Inspect(image);
    ASSERT_TRUE(layout);
    EXPECT_TRUE(layout->carriesArchive);
    EXPECT_EQ(layout->archiveStart, imageSize);
  }
}

TEST(InspectLauncher, RefusesFilesWithoutAUsableRecord) {
  const auto withPe = [](auto edit) {
    Bytes b = TypicalPe();
    edit(b);
    return b;
  };
  const auto withPe64 = [](auto edit) {
    Bytes b = TypicalPe(PeForm::PE32_PLUS);
    edit(b);
    return b;
  };
  const auto withElf = [](auto edit) {
    Bytes b = TypicalElf();
    edit(b);
    return b;
  };
  const size_t peTable = 0x44 + 20 + 0xE0;
  const size_t elfShoff = TypicalElf().size() - 5 * 64;
  struct Case {
    const char* what;
    Bytes image;
    const char* message;  // a piece of the error
  };
  const Case cases[] = {
      {"a text file", Bytes{'h', 'e', 'l', 'l', 'o'}, "neither a PE nor an ELF"},
      {"an empty file", Bytes{}, "neither a PE nor an ELF"},
      {"DOS header only", withPe([](Bytes& b) { b[0x40] = 'X'; }), "no PE header"},
      {"PE header offset beyond the file", withPe([](Bytes& b) { Put(b, 0x3C, 0xFFFFFFF0, 4); }),
       "no PE header"},
      {"PE section count beyond the file", withPe([](Bytes& b) { Put(b, 0x46, 0xFFFF, 2); }),
       "section table does not fit"},
      {"PE without .qmset", withPe([](Bytes& b) { b[peTable + 80 + 1] = 'x'; }),
       "no settings record"},
      {"PE with two .qmset", withPe([&](Bytes& b) { PutText(b, peTable + 40, ".qmset"); }),
       "more than one"},
      {"PE .qmset of 40 bytes", withPe([&](Bytes& b) { Put(b, peTable + 80 + 8, 40, 4); }),
       "does not hold"},
      {"PE record without its zero byte", withPe([](Bytes& b) { b[0xA00 + 53] = 'x'; }),
       "does not hold"},
      {"PE section raw data beyond the file",
       withPe([&](Bytes& b) { Put(b, peTable + 20, 0x7FFFFF00, 4); }), "beyond the end"},
      // The width and the processor must agree: neither launcher is built
      // for another processor, and an image that claims one would be
      // described as a launcher it is not.
      {"PE32 for x86-64", withPe([](Bytes& b) { Put(b, 0x44, 0x8664, 2); }),
       "PE32 program for processor 0x8664, not for x86"},
      {"PE32+ for x86", withPe64([](Bytes& b) { Put(b, 0x44, 0x14C, 2); }),
       "PE32+ program for processor 0x014C, not for x86-64"},
      {"PE32+ for ARM64", withPe64([](Bytes& b) { Put(b, 0x44, 0xAA64, 2); }), "processor 0xAA64"},
      {"PE of an unknown form", withPe([](Bytes& b) { Put(b, 0x58, 0x107, 2); }),
       "without a program's optional header"},
      {"ELF of unknown class", withElf([](Bytes& b) { b[4] = 9; }), "unknown class"},
      {"ELF section count beyond the file", withElf([](Bytes& b) { Put(b, 0x3C, 0xFFF0, 2); }),
       "section table does not fit"},
      {"ELF name table index out of range", withElf([](Bytes& b) { Put(b, 0x3E, 77, 2); }),
       "name table is missing"},
      {"ELF without a section table", withElf([](Bytes& b) { Put(b, 0x28, 0, 8); }),
       "no section table"},
      {"ELF section headers too small", withElf([](Bytes& b) { Put(b, 0x3A, 16, 2); }),
       "wrong size"},
      {"ELF .qmset renamed", withElf([&](Bytes& b) { Put(b, elfShoff + 2 * 64, 1, 4); }),
       "no settings record"},
      {"ELF record section beyond the file",
       withElf([&](Bytes& b) { Put(b, elfShoff + 2 * 64 + 24, 0xFFFFFFFFFFFFFF00, 8); }),
       "beyond the end"},
      {"ELF segment beyond the file", withElf([](Bytes& b) { Put(b, 0x40 + 32, 1u << 30, 8); }),
       "segment lies beyond"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    EXPECT_FALSE(Inspect(c.image, &error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

TEST(InspectLauncher, RefusesAnArchiveTrailerThatPointsIntoTheImage) {
  for (Bytes image : {TypicalPe(), TypicalElf()}) {
    const auto imageSize = static_cast<uint32_t>(image.size());
    // The last valid byte of the image is already too early for an archive. The third value lies
    // past the end of the file, which is only 37 bytes longer than the image, and is refused with
    // the same message.
    for (const uint32_t start : {0u, imageSize - 1, imageSize + 1000}) {
      Bytes b = image;
      AppendArchive(b, start);
      std::string error;
      EXPECT_FALSE(Inspect(b, &error)) << start;
      EXPECT_NE(error.find("inside the launcher image"), std::string::npos) << error;
    }
  }
}

// Every cut of a launcher loses part of its image and must be refused, and
// no damaged header byte may make the parser read outside the file (the
// sanitizer build turns such a read into a failure).
TEST(InspectLauncher, SurvivesTruncationAndDamagedHeaders) {
  for (const Bytes& image : {TypicalPe(), TypicalPe(PeForm::PE32_PLUS), TypicalElf(true, false),
                             TypicalElf(false, true)}) {
    for (size_t length = 0; length < image.size(); ++length) {
      EXPECT_FALSE(Inspect(Bytes(image.begin(), image.begin() + static_cast<long>(length))))
          << length;
    }
    for (size_t i = 0; i < image.size(); ++i) {
      for (const uint8_t value : {0x00, 0x7F, 0xFF}) {
        Bytes damaged = image;
        damaged[i] = value;
        const auto layout = Inspect(damaged);
        if (layout) {
          EXPECT_LE(layout->recordOffset + RECORD_BYTES, damaged.size());
        }
      }
    }
  }
}

TEST(LaunchRecord, ReadsLikeTheLauncher) {
  const auto decode = [](std::string text) {
    text.resize(RECORD_BYTES, '\0');
    std::array<uint8_t, RECORD_BYTES> bytes;
    std::memcpy(bytes.data(), text.data(), RECORD_BYTES);
    return DecodeLaunchRecord(bytes);
  };
  struct Case {
    std::string text;
    std::string name;
    bool splash, large, remove;
  };
  const std::string fifty(50, 'x');
  const Case cases[] = {
      {DEFAULT_RECORD, "Tolvaspin.exe", false, false, false},
      {fifty + "jjj", fifty, true, true, true},
      {"  lead.exe" + std::string(40, ' ') + "JNj", "  lead.exe", true, false, true},
      {"a.exe" + std::string(45, ' ') + "yyy", "a.exe", false, false, false},
      {std::string("cut\0", 4) + std::string(46, ' ') + "jjj", "cut", false, false, false},
      {"b.exe" + std::string(45, ' ') + "j", "b.exe", true, false, false},
      {"tab\t" + std::string(46, ' ') + "nnn", "tab\t", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const LaunchSettings record = decode(c.text);
    EXPECT_EQ(record.ProgramName(), c.name);
    EXPECT_EQ(record.showSplash, c.splash);
    EXPECT_EQ(record.largeSplash, c.large);
    EXPECT_EQ(record.deleteAfterRun, c.remove);
  }
}

TEST(LaunchRecord, EncodesNamePaddedToFiftyThenThreeFlags) {
  LaunchSettings record{"hello.exe", true, false, true};
  const auto text = EncodeLaunchRecord(record);
  EXPECT_EQ(std::string(text.begin(), text.end()), "hello.exe" + std::string(41, ' ') + "jnj");
  record = LaunchSettings{};
  record.SetProgramName(std::string(50, 'n'));
  record.largeSplash = true;
  const auto full = EncodeLaunchRecord(record);
  EXPECT_EQ(std::string(full.begin(), full.end()), std::string(50, 'n') + "njn");
}

TEST(ProgramName, FolderNamesFollowEachLauncher) {
  EXPECT_EQ(WorkingFolderName("Tolvaspin.exe", LauncherKind::WINDOWS32), "Tolvaspin");
  EXPECT_EQ(WorkingFolderName("Tolvaspin.exe", LauncherKind::WINDOWS64), "Tolvaspin");
  EXPECT_EQ(WorkingFolderName("run.sh", LauncherKind::HOST), "run");
  EXPECT_EQ(WorkingFolderName("hello", LauncherKind::HOST), "hello");
  EXPECT_EQ(WorkingFolderName(".profile", LauncherKind::HOST), ".profile");
  EXPECT_EQ(WorkingFolderName("a.tar.gz", LauncherKind::HOST), "a.tar");
}

TEST(ProgramName, RefusesNamesTheLauncherCannotUse) {
  using K = LauncherKind;
  struct Case {
    std::string name;
    K kind;
    bool accepted;
  };
  const Case cases[] = {
      {"hello.exe", K::WINDOWS32, true},
      {"a.exe", K::WINDOWS32, true},
      {"hello", K::HOST, true},
      {"run.sh", K::HOST, true},
      {std::string(46, 'a') + ".exe", K::WINDOWS32, true},
      {std::string(47, 'a') + ".exe", K::WINDOWS32, false},  // 51 bytes
      {".exe", K::WINDOWS32, false},
      {"hello", K::WINDOWS32, false},
      {"hello.sh", K::WINDOWS32, false},
      {"..exe", K::WINDOWS32, false},
      {"a:b.exe", K::WINDOWS32, false},
      {"sub/a.exe", K::WINDOWS32, false},
      // The 64-bit launcher's record follows the same rules.
      {"hello.exe", K::WINDOWS64, true},
      {"hello", K::WINDOWS64, false},
      {"a:b.exe", K::WINDOWS64, false},
      {"sub\\a.exe", K::HOST, false},
      {"..", K::HOST, false},
      {"", K::HOST, false},
      {"tail ", K::HOST, false},
      {"..sh", K::HOST, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(!ProgramNameProblem(c.name, c.kind).has_value(), c.accepted)
        << c.name << " for " << LauncherKindName(c.kind);
  }
}

}  // namespace
}  // namespace quillmar::cli
