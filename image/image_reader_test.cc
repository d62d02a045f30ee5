// Reading section tables of PE and ELF images: images assembled byte by byte
// plus a real one (this test binary), every cut of an image, and every
// byte of it damaged. The end-to-end tests read the real Windows launcher.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "image/image.h"
#include "image/testing/image_builder.h"

namespace quillmar::image {
namespace {

using namespace testing;

Bytes ThreeSectionPe(PeForm form = PeForm::PE32) {
  return MakePe(
      {{".text", 0x300, 0x400, 0x400}, {".data", 0x20, 0x200, 0x800}, {".qmset", 54, 0x200, 0xA00}},
      form);
}

// Each row holds a name, an ELF section type (1 has bytes in the file, 8 has none), an offset and
// a size. With the null section and .shstrtab, the file gets five section headers.
Bytes TypicalElf(bool is64, bool big) {
  return MakeElf(is64, big,
                 {{".text", 1, 0x100, 0x80}, {".qmset", 1, 0x180, 54}, {".bss", 8, 0x1C0, 0x1000}});
}

// A file that cannot be opened gives empty bytes, not a failure; the caller has to check.
Bytes ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The two optional headers differ in length and in where the directories
// begin; the fields the writers change sit at the same offsets in both.
TEST(ReadImage, ReadsPeSectionsAndHeadersOfBothForms) {
  for (const PeForm form : {PeForm::PE32, PeForm::PE32_PLUS}) {
    const bool is64 = form == PeForm::PE32_PLUS;
    SCOPED_TRACE(is64 ? "PE32+" : "PE32");
    Bytes pe = ThreeSectionPe(form);
    SetPeDirectory(pe, 2, 0x2000, 0x20);
    ImageLayout layout;
    ASSERT_EQ(ReadImage(pe, &layout), ImageProblem::NONE);
    EXPECT_EQ(layout.format, ImageFormat::PE);
    ASSERT_EQ(layout.sections.size(), 3u);
    const Section& record = layout.sections[2];
    EXPECT_EQ(record.name, ".qmset");
    EXPECT_EQ(record.headerOffset, PeSectionTableOffset(form) + 2 * 40);
    EXPECT_EQ(record.fileOffset, 0xA00u);
    EXPECT_EQ(record.fileSize, 0x200u);
    EXPECT_EQ(record.size, 54u);  // the virtual size, not the aligned raw size
    EXPECT_EQ(record.virtualAddress, 0x3000u);
    EXPECT_EQ(layout.imageEnd, pe.size());
    EXPECT_EQ(layout.pe.is64, is64);
    EXPECT_EQ(layout.pe.machine, is64 ? 0x8664 : 0x14C);
    EXPECT_EQ(layout.pe.sectionAlignment, 0x1000u);
    EXPECT_EQ(layout.pe.fileAlignment, 0x200u);
    EXPECT_EQ(layout.pe.sizeOfImage, 0x4000u);
    EXPECT_EQ(layout.pe.sizeOfHeaders, 0x400u);
    EXPECT_EQ(layout.pe.directoryCount, 16u);
    EXPECT_EQ(layout.pe.directoriesOffset, PeDirectoriesOffset(form));
    EXPECT_EQ(layout.pe.resources.address, 0x2000u);
    EXPECT_EQ(layout.pe.resources.size, 0x20u);
    EXPECT_EQ(layout.pe.ChecksumOffset(), PE_OPTIONAL_HEADER_OFFSET + 64);
    EXPECT_EQ(layout.SectionsNamed(".data").size(), 1u);
    EXPECT_TRUE(layout.SectionsNamed(".rsrc").empty());
  }
}

// A PE32+ header long enough for PE32's fixed part but not for its own: its
// directory count and directories lie beyond it and are not read, so the
// writers find nothing to change.
TEST(ReadImage, Pe32PlusHeaderShorterThanItsFixedPartHasNoDirectories) {
  Bytes pe = MakePe({}, PeForm::PE32_PLUS);
  Put(pe, PE_HEADER_OFFSET + 4 + 16, 96, 2);
  ImageLayout layout;
  ASSERT_EQ(ReadImage(pe, &layout), ImageProblem::NONE);
  EXPECT_TRUE(layout.pe.is64);
  EXPECT_EQ(layout.pe.directoriesOffset, 0u);
  EXPECT_EQ(layout.pe.directoryCount, 0u);
  EXPECT_EQ(WriteResources(&pe, {}), ResourceProblem::NOT_PE);
}

TEST(ReadImage, ReadsElfSectionsOfBothClassesAndByteOrders) {
  for (const bool is64 : {false, true}) {
    for (const bool big : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "64-bit " << is64 << ", big-endian " << big);
      const Bytes elf = TypicalElf(is64, big);
      ImageLayout layout;
      ASSERT_EQ(ReadImage(elf, &layout), ImageProblem::NONE);
      EXPECT_EQ(layout.format, ImageFormat::ELF);
      const auto records = layout.SectionsNamed(".qmset");
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(records[0]->fileOffset, 0x180u);
      EXPECT_EQ(records[0]->size, 54u);
      const auto bss = layout.SectionsNamed(".bss");
      ASSERT_EQ(bss.size(), 1u);
      EXPECT_EQ(bss[0]->fileSize, 0u);  // no bytes in the file, whatever its offset says
      EXPECT_EQ(layout.imageEnd, elf.size());
    }
  }
}

TEST(ReadImage, ReadsRealImages) {
  ImageLayout layout;
  const Bytes self = ReadFile("/proc/self/exe");
  if (!self.empty()) {
    ASSERT_EQ(ReadImage(self, &layout), ImageProblem::NONE);
    EXPECT_EQ(layout.format, ImageFormat::ELF);
    EXPECT_EQ(layout.SectionsNamed(".text").size(), 1u);
    EXPECT_EQ(layout.imageEnd, self.size());
  }
}

TEST(ReadImage, NamesTheProblemOfDamagedHeaders) {
  const auto pe = [](auto edit) {
    Bytes b = ThreeSectionPe();
    edit(b);
    return b;
  };
  const auto pe64 = [](auto edit) {
    Bytes b = ThreeSectionPe(PeForm::PE32_PLUS);
    edit(b);
    return b;
  };
  const auto elf = [](auto edit) {
    Bytes b = TypicalElf(true, false);
    edit(b);
    return b;
  };
  const size_t elfShoff = TypicalElf(true, false).size() - 5 * 64;
  struct Case {
    const char* what;
    Bytes image;
    ImageProblem problem;
  };
  const Case cases[] = {
      {"text", Bytes{'h', 'e', 'l', 'l', 'o'}, ImageProblem::UNKNOWN_FORMAT},
      {"empty", Bytes{}, ImageProblem::UNKNOWN_FORMAT},
      {"DOS header only", pe([](Bytes& b) { b[0x40] = 'X'; }), ImageProblem::NO_PE_HEADER},
      {"PE offset beyond the file", pe([](Bytes& b) { Put(b, 0x3C, 0xFFFFFFF0, 4); }),
       ImageProblem::NO_PE_HEADER},
      {"optional header beyond the file", pe([](Bytes& b) { Put(b, 0x54, 0xFFFF, 2); }),
       ImageProblem::PE_HEADER_CUT_SHORT},
      {"optional header too short", pe([](Bytes& b) { Put(b, 0x54, 0x20, 2); }),
       ImageProblem::PE_HEADER_CUT_SHORT},
      {"section count beyond the file", pe([](Bytes& b) { Put(b, 0x46, 0xFFFF, 2); }),
       ImageProblem::SECTION_TABLE_OUTSIDE},
      {"PE32+ optional header beyond the file", pe64([](Bytes& b) { Put(b, 0x54, 0xFFFF, 2); }),
       ImageProblem::PE_HEADER_CUT_SHORT},
      {"section data beyond the file",
       pe([](Bytes& b) { Put(b, PE_SECTION_TABLE_OFFSET + 20, 0x7FFFFF00, 4); }),
       ImageProblem::SECTION_OUTSIDE},
      {"ELF of unknown class", elf([](Bytes& b) { b[4] = 9; }), ImageProblem::UNKNOWN_ELF_SHAPE},
      {"ELF header cut", Bytes{0x7F, 'E', 'L', 'F', 2, 1}, ImageProblem::ELF_HEADER_CUT_SHORT},
      {"ELF section count beyond the file", elf([](Bytes& b) { Put(b, 0x3C, 0xFFF0, 2); }),
       ImageProblem::SECTION_TABLE_OUTSIDE},
      {"ELF name table index out of range", elf([](Bytes& b) { Put(b, 0x3E, 77, 2); }),
       ImageProblem::NO_SECTION_NAMES},
      {"ELF without a section table", elf([](Bytes& b) { Put(b, 0x28, 0, 8); }),
       ImageProblem::NO_SECTION_TABLE},
      {"ELF section headers too small", elf([](Bytes& b) { Put(b, 0x3A, 16, 2); }),
       ImageProblem::BAD_SECTION_ENTRY_SIZE},
      {"ELF section beyond the file",
       elf([&](Bytes& b) { Put(b, elfShoff + 2 * 64 + 24, 0xFFFFFFFFFFFFFF00, 8); }),
       ImageProblem::SECTION_OUTSIDE},
      {"ELF name table beyond the file",
       elf([&](Bytes& b) { Put(b, elfShoff + 4 * 64 + 24, 0xFFFFFF00, 8); }),
       ImageProblem::SECTION_NAMES_OUTSIDE},
      {"ELF program headers beyond the file", elf([](Bytes& b) { Put(b, 0x38, 0xFFFF, 2); }),
       ImageProblem::PROGRAM_HEADERS_OUTSIDE},
      {"ELF segment beyond the file", elf([](Bytes& b) { Put(b, 0x40 + 32, 1u << 30, 8); }),
       ImageProblem::SEGMENT_OUTSIDE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ImageLayout layout;
    EXPECT_EQ(ReadImage(c.image, &layout), c.problem)
        << ImageProblemText(ReadImage(c.image, &layout));
  }
}

TEST(ReadImage, ElfNameWithoutItsZeroByteMatchesNothing) {
  Bytes elf = TypicalElf(false, false);
  ImageLayout layout;
  ASSERT_EQ(ReadImage(elf, &layout), ImageProblem::NONE);
  // Point the record section's name at the last byte of the name table and
  // make that byte a letter: the name runs off the table's end.
  const Section& names = *layout.SectionsNamed(".shstrtab")[0];
  const size_t last = names.fileOffset + names.size - 1;
  elf[last] = 'x';
  Put(elf, layout.SectionsNamed(".qmset")[0]->headerOffset, names.size - 1, 4);
  ASSERT_EQ(ReadImage(elf, &layout), ImageProblem::NONE);
  for (const Section& section : layout.sections) EXPECT_NE(section.name, "x");
}

// Every cut of an image loses part of it and must be refused; no damaged
// byte may make a reader read outside the file (the sanitizer build turns
// such a read into a failure), and whatever is read stays inside the file.
TEST(ReadImage, EveryCutIsRefusedAndEveryDamagedByteStaysInBounds) {
  Bytes signedPe = ThreeSectionPe();
  AppendCertificateTable(signedPe, 64);
  for (const Bytes& image : {ThreeSectionPe(), ThreeSectionPe(PeForm::PE32_PLUS),
                             TypicalElf(true, false), TypicalElf(false, true)}) {
    for (size_t length = 0; length < image.size(); ++length) {
      ImageLayout layout;
      EXPECT_NE(ReadImage(std::span(image).first(length), &layout), ImageProblem::NONE) << length;
    }
  }
  Bytes signedPe64 = ThreeSectionPe(PeForm::PE32_PLUS);
  AppendCertificateTable(signedPe64, 64);
  for (const Bytes& image :
       {ThreeSectionPe(), signedPe, signedPe64, TypicalElf(true, true), TypicalElf(false, false)}) {
    for (size_t i = 0; i < image.size(); ++i) {
      for (const uint8_t value : {0x00, 0x01, 0x7F, 0x80, 0xFF}) {
        Bytes damaged = image;
        damaged[i] = value;
        ImageLayout layout;
        if (ReadImage(damaged, &layout) != ImageProblem::NONE) continue;
        EXPECT_LE(layout.imageEnd, damaged.size());
        for (const Section& s : layout.sections) {
          // A section without bytes in the file may name any offset.
          if (s.fileSize != 0) {
            EXPECT_LE(s.fileOffset + s.fileSize, damaged.size());
          }
          if (damaged[0] == 'M') {
            EXPECT_LE(s.size, s.fileSize);
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace quillmar::image
