// Small executable images assembled byte by byte for the tests and the fuzz
// seeds: a PE image of either form (PE32 or PE32+) with the sections asked
// for, an ELF image of either class and byte order, and the certificate table
// a signing tool appends.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar::image::testing {

using Bytes = std::vector<uint8_t>;

// Writes |value| as |width| bytes at |at|, growing |b| when needed.
void Put(Bytes& b, size_t at, uint64_t value, unsigned width, bool big = false);
void PutText(Bytes& b, size_t at, std::string_view text);

struct PeSectionSpec {
  std::string name;  // at most 8 bytes
  uint32_t virtualSize, rawSize, rawOffset;
  uint32_t virtualAddress = 0;  // 0: the next free page after the previous section
};

// The two forms of a PE image: PE32 (32-bit Windows on x86) and PE32+
// (64-bit Windows on x86-64). Their optional headers differ in length and in
// where the data directories begin; the fields before the stack sizes sit
// at the same offsets in both.
enum class PeForm { PE32, PE32_PLUS };

// Where MakePe puts things.
inline constexpr size_t PE_HEADER_OFFSET = 0x40;
inline constexpr size_t PE_OPTIONAL_HEADER_OFFSET = PE_HEADER_OFFSET + 4 + 20;
// The optional header with 16 data directories, and what follows it.
constexpr size_t PeOptionalHeaderSize(PeForm form) {
  return form == PeForm::PE32 ? 0xE0 : 0xF0;
}
constexpr size_t PeSectionTableOffset(PeForm form) {
  return PE_OPTIONAL_HEADER_OFFSET + PeOptionalHeaderSize(form);
}
// Offset of NumberOfRvaAndSizes, and of data directory 0 just after it.
constexpr size_t PeDirectoryCountOffset(PeForm form) {
  return PE_OPTIONAL_HEADER_OFFSET + (form == PeForm::PE32 ? 92 : 108);
}
constexpr size_t PeDirectoriesOffset(PeForm form) {
  return PeDirectoryCountOffset(form) + 4;
}
// The PE32 positions, which most tests use.
inline constexpr size_t PE_SECTION_TABLE_OFFSET = PeSectionTableOffset(PeForm::PE32);
inline constexpr size_t PE_DIRECTORIES_OFFSET = PeDirectoriesOffset(PeForm::PE32);

// A PE image of |form|: DOS header, PE signature, COFF header (machine i386
// or x86-64), an optional header with 16 data directories (section
// alignment 0x1000, file alignment 0x200, SizeOfImage covering every
// section), the section table, and the sections' raw data (zero bytes).
Bytes MakePe(const std::vector<PeSectionSpec>& sections, PeForm form = PeForm::PE32);

// Sets data directory |index| of a MakePe image of either form.
void SetPeDirectory(Bytes& pe, unsigned index, uint32_t address, uint32_t size);

// What a signing tool does to |pe|: zero bytes up to an 8-byte boundary, a
// certificate table of |tableSize| bytes (a multiple of 8; its header and
// some content), and data directory 4 naming it.
void AppendCertificateTable(Bytes& pe, uint32_t tableSize);

struct ElfSectionSpec {
  std::string name;
  uint32_t type;  // 1 PROGBITS, 3 STRTAB, 8 NOBITS
  uint64_t offset, size;
};

// An ELF image: header, one program header covering the first 0x100 bytes,
// the sections, the name table, and the section headers at the end (as
// linkers place them).
Bytes MakeElf(bool is64, bool big, std::vector<ElfSectionSpec> sections);

}  // namespace quillmar::image::testing
