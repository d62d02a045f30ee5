// Building the test images of image_builder.h.
#include "image/testing/image_builder.h"

#include <algorithm>
#include <cstring>

namespace quillmar::image::testing {

// Lays out PE and ELF images in a growing byte vector: fixed-width fields go through Put and names
// through PutText, which both extend the vector to the end of what they write. MakePe and MakeElf
// work out offsets first and then fill the headers in, while SetPeDirectory and
// AppendCertificateTable patch an image MakePe has already built. Put stores the low |width| bytes
// of |value|, least significant first unless |big|: 0x1234 in two bytes gives 34 12, or 12 34 when
// |big|.
void Put(Bytes& b, size_t at, uint64_t value, unsigned width, bool big) {
  if (b.size() < at + width) b.resize(at + width);
  for (unsigned i = 0; i < width; ++i) {
    b[at + i] = static_cast<uint8_t>(value >> (8 * (big ? width - 1 - i : i)));
  }
}

void PutText(Bytes& b, size_t at, std::string_view text) {
  if (b.size() < at + text.size()) b.resize(at + text.size());
  std::memcpy(b.data() + at, text.data(), text.size());
}

Bytes MakePe(const std::vector<PeSectionSpec>& sections, PeForm form) {
  const bool is64 = form == PeForm::PE32_PLUS;
  Bytes b(PE_HEADER_OFFSET, 0);
  PutText(b, 0, "MZ");
  Put(b, 0x3C, PE_HEADER_OFFSET, 4);
  PutText(b, PE_HEADER_OFFSET, std::string_view("PE\0\0", 4));
  const size_t coff = PE_HEADER_OFFSET + 4;
  Put(b, coff, is64 ? 0x8664 : 0x14C, 2);  // x86-64 or i386
  Put(b, coff + 2, sections.size(), 2);
  Put(b, coff + 16, PeOptionalHeaderSize(form), 2);
  // Executable; 64-bit images are large-address aware, 32-bit ones say "32-bit".
  Put(b, coff + 18, is64 ? 0x22 : 0x102, 2);
  const size_t opt = PE_OPTIONAL_HEADER_OFFSET;
  Put(b, opt, is64 ? 0x20B : 0x10B, 2);
  // The image base: 32 bits at 28 behind BaseOfData, or 64 bits at 24.
  if (is64) {
    Put(b, opt + 24, 0x140000000, 8);
  } else {
    Put(b, opt + 28, 0x400000, 4);
  }
  Put(b, opt + 32, 0x1000, 4);
  Put(b, opt + 36, 0x200, 4);
  Put(b, opt + 60, 0x400, 4);  // SizeOfHeaders
  Put(b, opt + 68, 2, 2);      // GUI subsystem
  Put(b, PeDirectoryCountOffset(form), 16, 4);
  const size_t table = PeSectionTableOffset(form);
  b.resize(table, 0);
  uint32_t nextAddress = 0x1000;
  for (size_t i = 0; i < sections.size(); ++i) {
    const PeSectionSpec& s = sections[i];
    const size_t h = table + 40 * i;
    b.resize(h + 40, 0);
    PutText(b, h, s.name);
    const uint32_t address = s.virtualAddress != 0 ? s.virtualAddress : nextAddress;
    Put(b, h + 8, s.virtualSize, 4);
    Put(b, h + 12, address, 4);
    Put(b, h + 16, s.rawSize, 4);
    Put(b, h + 20, s.rawOffset, 4);
    Put(b, h + 36, 0x40000040, 4);  // initialised, readable data
    const uint32_t span = std::max(s.virtualSize, s.rawSize);
    nextAddress = std::max(nextAddress, address + ((span + 0xFFF) & ~0xFFFu));
  }
  Put(b, opt + 56, nextAddress, 4);  // SizeOfImage
  uint32_t initialized = 0;
  for (const auto& s : sections) initialized += s.rawSize;
  Put(b, opt + 8, initialized, 4);  // SizeOfInitializedData: every section is data
  for (const auto& s : sections) {
    if (b.size() < size_t{s.rawOffset} + s.rawSize) b.resize(size_t{s.rawOffset} + s.rawSize, 0);
  }
  return b;
}

void SetPeDirectory(Bytes& pe, unsigned index, uint32_t address, uint32_t size) {
  const bool is64 = pe[PE_OPTIONAL_HEADER_OFFSET] == 0x0B && pe[PE_OPTIONAL_HEADER_OFFSET + 1] == 2;
  const size_t at = PeDirectoriesOffset(is64 ? PeForm::PE32_PLUS : PeForm::PE32) + 8 * index;
  Put(pe, at, address, 4);
  Put(pe, at + 4, size, 4);
}

void AppendCertificateTable(Bytes& pe, uint32_t tableSize) {
  pe.resize((pe.size() + 7) & ~size_t{7}, 0);
  const size_t at = pe.size();
  Put(pe, at, tableSize, 4);
  Put(pe, at + 4, 0x200, 2);  // revision 2
  Put(pe, at + 6, 2, 2);      // PKCS#7 signed data
  for (size_t i = at + 8; i < at + tableSize; ++i) pe.push_back(static_cast<uint8_t>(i * 7 + 1));
  pe.resize(at + tableSize, 0);
  // The signed data is one DER sequence filling the entry (a two-byte length).
  if (tableSize >= 12) {
    const uint32_t content = tableSize - 12;
    pe[at + 8] = 0x30;
    pe[at + 9] = 0x82;
    pe[at + 10] = static_cast<uint8_t>(content >> 8);
    pe[at + 11] = static_cast<uint8_t>(content);
  }
  SetPeDirectory(pe, 4, static_cast<uint32_t>(at), tableSize);
}

Bytes MakeElf(bool is64, bool big, std::vector<ElfSectionSpec> sections) {
  const unsigned word = is64 ? 8 : 4;
  Bytes b(is64 ? 0x40 : 0x34, 0);
  PutText(b, 0,
          "\x7F"
          "ELF");
  b[4] = is64 ? 2 : 1;
  b[5] = big ? 2 : 1;
  b[6] = 1;
  // Offset 0 is the empty name that the zeroed null section refers to; a first section ".text"
  // then gets 1 and the next one 7.
  std::string names(1, '\0');
  std::vector<uint32_t> nameOffsets;
  for (const auto& s : sections) {
    nameOffsets.push_back(static_cast<uint32_t>(names.size()));
    names += s.name;
    names += '\0';
  }
  uint64_t end = 0x100;
  for (const auto& s : sections) {
    // A NOBITS section occupies no file bytes, so it does not push the name table back.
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

  // The vector is still exactly the ELF header long here, so the program header follows directly
  // at 0x40 or 0x34.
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
    // Header 0 is the null section, hence i + 1; nameOffsets runs parallel to |sections|, with the
    // name table last in both.
    const size_t h = shoff + shentsize * (i + 1);
    b.resize(h + shentsize, 0);
    Put(b, h, nameOffsets[i], 4, big);
    Put(b, h + 4, sections[i].type, 4, big);
    Put(b, h + (is64 ? 24 : 16), sections[i].offset, word, big);
    Put(b, h + (is64 ? 32 : 20), sections[i].size, word, big);
  }
  return b;
}

}  // namespace quillmar::image::testing
