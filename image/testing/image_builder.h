// Small executable images assembled byte by byte for the tests and the fuzz
// seeds: a PE32 image with the sections asked for, an ELF image of either
// class and byte order, and the certificate table a signing tool appends.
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

// Where MakePe puts things.
inline constexpr size_t PE_HEADER_OFFSET = 0x40;
inline constexpr size_t PE_OPTIONAL_HEADER_OFFSET = PE_HEADER_OFFSET + 4 + 20;
inline constexpr size_t PE_OPTIONAL_HEADER_SIZE = 0xE0;
inline constexpr size_t PE_SECTION_TABLE_OFFSET =
    PE_OPTIONAL_HEADER_OFFSET + PE_OPTIONAL_HEADER_SIZE;
inline constexpr size_t PE_DIRECTORIES_OFFSET = PE_OPTIONAL_HEADER_OFFSET + 96;

// A PE32 image: DOS header, PE signature, COFF header, an optional header
// with 16 data directories (section alignment 0x1000, file alignment 0x200,
// SizeOfImage covering every section), the section table, and the sections'
// raw data (zero bytes).
Bytes MakePe(const std::vector<PeSectionSpec>& sections);

// Sets data directory |index| of a MakePe image.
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
