// Finding the settings record in PE and ELF files, cutting at an appended
// archive, and the record's text. The images are assembled here, byte by
// byte, plus one real one: this test binary carries a .qmset section of its
// own, so the ELF parser also meets what the toolchain really writes.
#include "cli/launcher_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive/archive_format.h"

namespace quillmar::cli {
namespace {

constexpr char DEFAULT_RECORD[] = "Tolvaspin.exe                                     nnn";
static_assert(sizeof DEFAULT_RECORD == RECORD_BYTES);

extern "C" __attribute__((section(".qmset"), used, aligned(1)))
const char quillmar_test_record[RECORD_BYTES] =
    "Probe.exe                                         jnj";

using Bytes = std::vector<uint8_t>;

void Put(Bytes& b, size_t at, uint64_t value, unsigned width, bool big = false) {
  if (b.size() < at + width) b.resize(at + width);
  for (unsigned i = 0; i < width; ++i) {
    b[at + i] = static_cast<uint8_t>(value >> (8 * (big ? width - 1 - i : i)));
  }
}
void PutText(Bytes& b, size_t at, std::string_view text) {
  if (b.size() < at + text.size()) b.resize(at + text.size());
  std::memcpy(b.data() + at, text.data(), text.size());
}

struct PeSection {
  std::string name;  // at most 8 bytes
  uint32_t virtualSize, rawSize, rawOffset;
};

// A PE image: DOS header, PE signature, COFF header, a 0xE0-byte optional
// header, the section table, and the sections' raw data (zero bytes).
Bytes MakePe(const std::vector<PeSection>& sections) {
  Bytes b(0x40, 0);
  PutText(b, 0, "MZ");
  Put(b, 0x3C, 0x40, 4);
  PutText(b, 0x40, std::string_view("PE\0\0", 4));
  Put(b, 0x44, 0x14C, 2);  // i386
  Put(b, 0x46, sections.size(), 2);
  Put(b, 0x54, 0xE0, 2);
  const size_t table = 0x44 + 20 + 0xE0;
  b.resize(table, 0);
  for (size_t i = 0; i < sections.size(); ++i) {
    const size_t h = table + 40 * i;
    b.resize(h + 40, 0);
    PutText(b, h, sections[i].name);
    Put(b, h + 8, sections[i].virtualSize, 4);
    Put(b, h + 16, sections[i].rawSize, 4);
    Put(b, h + 20, sections[i].rawOffset, 4);
  }
  for (const auto& s : sections) {
    if (b.size() < s.rawOffset + s.rawSize) b.resize(s.rawOffset + s.rawSize, 0);
  }
  return b;
}

// The Windows launcher's shape: .text, .data, then the record section.
Bytes TypicalPe() {
  Bytes b = MakePe({{".text", 0x300, 0x400, 0x400},
                    {".data", 0x20, 0x200, 0x800},
                    {".qmset", RECORD_BYTES, 0x200, 0xA00}});
  PutText(b, 0xA00, std::string_view(DEFAULT_RECORD, RECORD_BYTES));
  return b;
}

struct ElfSection {
  std::string name;
  uint32_t type;  // 1 PROGBITS, 3 STRTAB, 8 NOBITS
  uint64_t offset, size;
};

// An ELF image of either class and byte order: header, one program header
// covering the first 0x100 bytes, the sections, the name table, and the
// section headers at the end (as linkers place them).
Bytes MakeElf(bool is64, bool big, std::vector<ElfSection> sections) {
  const unsigned word = is64 ? 8 : 4;
  Bytes b(is64 ? 0x40 : 0x34, 0);
  PutText(b, 0,
          "\x7F"
          "ELF");
  b[4] = is64 ? 2 : 1;
  b[5] = big ? 2 : 1;
  b[6] = 1;
  std::string names(1, '\0');
  std::vector<uint32_t> nameOffsets;
  for (const auto& s : sections) {
    nameOffsets.push_back(static_cast<uint32_t>(names.size()));
    names += s.name;
    names += '\0';
  }
  uint64_t end = 0x100;
  for (const auto& s : sections) {
    if (s.type != 8) end = std::max(end, s.offset + s.size);
  }
  const uint64_t namesOffset = end;
  nameOffsets.push_back(static_cast<uint32_t>(names.size()));
  names += ".shstrtab";
  names += '\0';
  sections.push_back({".shstrtab", 3, namesOffset, names.size()});
  const uint64_t shoff = namesOffset + names.size();
  const unsigned shentsize = is64 ? 64 : 40;
  const uint64_t shnum = sections.size() + 1;  // plus the null section

  Put(b, is64 ? 0x20 : 0x1C, b.size(), word, big);         // e_phoff
  Put(b, is64 ? 0x28 : 0x20, shoff, word, big);            // e_shoff
  Put(b, is64 ? 0x34 : 0x28, is64 ? 0x40 : 0x34, 2, big);  // e_ehsize
  Put(b, is64 ? 0x36 : 0x2A, is64 ? 56 : 32, 2, big);      // e_phentsize
  Put(b, is64 ? 0x38 : 0x2C, 1, 2, big);                   // e_phnum
  Put(b, is64 ? 0x3A : 0x2E, shentsize, 2, big);
  Put(b, is64 ? 0x3C : 0x30, shnum, 2, big);
  Put(b, is64 ? 0x3E : 0x32, shnum - 1, 2, big);  // the name table is last
  const size_t ph = b.size();
  Put(b, ph + (is64 ? 8 : 4), 0, word, big);
  Put(b, ph + (is64 ? 32 : 16), 0x100, word, big);
  b.resize(ph + (is64 ? 56 : 32), 0);
  b.resize(shoff, 0);
  PutText(b, namesOffset, names);
  b.resize(shoff + shentsize, 0);  // the null section
  for (size_t i = 0; i < sections.size(); ++i) {
    const size_t h = shoff + shentsize * (i + 1);
    b.resize(h + shentsize, 0);
    Put(b, h, nameOffsets[i], 4, big);
    Put(b, h + 4, sections[i].type, 4, big);
    Put(b, h + (is64 ? 24 : 16), sections[i].offset, word, big);
    Put(b, h + (is64 ? 32 : 20), sections[i].size, word, big);
  }
  return b;
}

Bytes TypicalElf(bool is64 = true, bool big = false) {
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
      {"PE", TypicalPe(), LauncherKind::kWindows, 0xA00},
      {"ELF64 little-endian", TypicalElf(true, false), LauncherKind::kHost, 0x180},
      {"ELF32 big-endian", TypicalElf(false, true), LauncherKind::kHost, 0x180},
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
  EXPECT_EQ(layout->kind, LauncherKind::kHost);
  ASSERT_LE(layout->recordOffset + RECORD_BYTES, image.size());
  EXPECT_EQ(0,
            std::memcmp(image.data() + layout->recordOffset, quillmar_test_record, RECORD_BYTES));
  EXPECT_EQ(layout->imageEnd, image.size());
}

TEST(InspectLauncher, CutsAtTheStartOfAnAppendedArchive) {
  for (Bytes image : {TypicalPe(), TypicalElf()}) {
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
  for (const Bytes& image : {TypicalPe(), TypicalElf(true, false), TypicalElf(false, true)}) {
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
    const LaunchRecord record = decode(c.text);
    EXPECT_EQ(record.programName, c.name);
    EXPECT_EQ(record.splash, c.splash);
    EXPECT_EQ(record.largeSplash, c.large);
    EXPECT_EQ(record.deleteAfterRun, c.remove);
  }
}

TEST(LaunchRecord, EncodesNamePaddedToFiftyThenThreeFlags) {
  LaunchRecord record{"hello.exe", true, false, true};
  const auto text = EncodeLaunchRecord(record);
  EXPECT_EQ(std::string(text.begin(), text.end()), "hello.exe" + std::string(41, ' ') + "jnj");
  record = {std::string(50, 'n'), false, true, false};
  const auto full = EncodeLaunchRecord(record);
  EXPECT_EQ(std::string(full.begin(), full.end()), std::string(50, 'n') + "njn");
}

TEST(ProgramName, FolderNamesFollowEachLauncher) {
  EXPECT_EQ(WorkingFolderName("Tolvaspin.exe", LauncherKind::kWindows), "Tolvaspin");
  EXPECT_EQ(WorkingFolderName("run.sh", LauncherKind::kHost), "run");
  EXPECT_EQ(WorkingFolderName("hello", LauncherKind::kHost), "hello");
  EXPECT_EQ(WorkingFolderName(".profile", LauncherKind::kHost), ".profile");
  EXPECT_EQ(WorkingFolderName("a.tar.gz", LauncherKind::kHost), "a.tar");
}

TEST(ProgramName, RefusesNamesTheLauncherCannotUse) {
  using K = LauncherKind;
  struct Case {
    std::string name;
    K kind;
    bool accepted;
  };
  const Case cases[] = {
      {"hello.exe", K::kWindows, true},
      {"a.exe", K::kWindows, true},
      {"hello", K::kHost, true},
      {"run.sh", K::kHost, true},
      {std::string(46, 'a') + ".exe", K::kWindows, true},
      {std::string(47, 'a') + ".exe", K::kWindows, false},  // 51 bytes
      {".exe", K::kWindows, false},
      {"hello", K::kWindows, false},
      {"hello.sh", K::kWindows, false},
      {"..exe", K::kWindows, false},
      {"a:b.exe", K::kWindows, false},
      {"sub/a.exe", K::kWindows, false},
      {"sub\\a.exe", K::kHost, false},
      {"..", K::kHost, false},
      {"", K::kHost, false},
      {"tail ", K::kHost, false},
      {"..sh", K::kHost, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(!ProgramNameProblem(c.name, c.kind).has_value(), c.accepted)
        << c.name << " for " << LauncherKindName(c.kind);
  }
}

}  // namespace
}  // namespace quillmar::cli
