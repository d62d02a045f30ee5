// The bytes of a PE image that this module reads and writes: the offsets of
// the few header fields it needs, and one struct per structure with a
// DecodeFrom that takes exactly the structure's bytes. Callers check once
// that the bytes lie inside the file, then decode; no field is ever read
// through a pointer that was checked somewhere else.
//
// In file order a PE image is:
//   DOS header (its field at DOS_PE_OFFSET_FIELD gives the PE header's offset)
//   "PE\0\0", COFF header, optional header (PE32 or PE32+) with data directories
//   section table (COFF_SECTION_COUNT entries of SECTION_HEADER_SIZE bytes)
//   the sections' raw data, each at its PointerToRawData
//   an overlay nobody maps: our archive, then a signature's certificate table
// Every integer is little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace quillmar::image::pe_format {

inline uint16_t LoadU16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
inline uint32_t LoadU32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
inline void StoreU16(uint8_t* p, uint16_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
}
inline void StoreU32(uint8_t* p, uint32_t value) {
  StoreU16(p, static_cast<uint16_t>(value));
  StoreU16(p + 2, static_cast<uint16_t>(value >> 16));
}

// ---- DOS header -------------------------------------------------------------

// "MZ", the first two bytes of every PE file.
inline constexpr uint8_t DOS_MAGIC_0 = 'M', DOS_MAGIC_1 = 'Z';
// Offset of the 32-bit field that holds the PE signature's file offset.
inline constexpr uint64_t DOS_PE_OFFSET_FIELD = 0x3C;
// Bytes of the DOS header up to and including that field.
inline constexpr uint64_t DOS_HEADER_SIZE = 0x40;

// ---- PE signature and COFF header -------------------------------------------

// "PE\0\0" at the PE header's offset.
inline constexpr uint8_t PE_SIGNATURE[4] = {'P', 'E', 0, 0};
inline constexpr uint64_t PE_SIGNATURE_SIZE = 4;
inline constexpr uint64_t COFF_HEADER_SIZE = 20;

struct CoffHeader {
  uint16_t machine = 0;
  uint16_t sectionCount = 0;
  uint16_t optionalHeaderSize = 0;

  static CoffHeader DecodeFrom(std::span<const uint8_t, COFF_HEADER_SIZE> in) {
    return CoffHeader{LoadU16(&in[0]), LoadU16(&in[2]), LoadU16(&in[16])};
  }
};

// ---- Optional header --------------------------------------------------------

// Magic of a 32-bit (PE32) and a 64-bit (PE32+) optional header.
inline constexpr uint16_t OPTIONAL_MAGIC_PE32 = 0x10B;
inline constexpr uint16_t OPTIONAL_MAGIC_PE32_PLUS = 0x20B;
// Offsets inside the optional header, the same in both forms.
inline constexpr uint64_t OPT_SIZE_OF_INITIALIZED_DATA = 8;
inline constexpr uint64_t OPT_SECTION_ALIGNMENT = 32;
inline constexpr uint64_t OPT_FILE_ALIGNMENT = 36;
// The largest file alignment the format allows (the smallest is 512).
inline constexpr uint32_t MAX_FILE_ALIGNMENT = 0x10000;
inline constexpr uint64_t OPT_SIZE_OF_IMAGE = 56;
inline constexpr uint64_t OPT_SIZE_OF_HEADERS = 60;
inline constexpr uint64_t OPT_CHECKSUM = 64;
// Offset of NumberOfRvaAndSizes, which the data directories follow.
inline constexpr uint64_t OPT_DIRECTORY_COUNT_PE32 = 92;
inline constexpr uint64_t OPT_DIRECTORY_COUNT_PE32_PLUS = 108;
// The fixed part of the optional header up to and including that count.
inline constexpr uint64_t OPT_FIXED_SIZE_PE32 = 96;
inline constexpr uint64_t OPT_FIXED_SIZE_PE32_PLUS = 112;
// The most directory entries a header may declare.
inline constexpr uint32_t MAX_DIRECTORY_COUNT = 16;

struct OptionalHeaderFields {
  uint32_t sectionAlignment = 0;
  uint32_t fileAlignment = 0;
  uint32_t sizeOfImage = 0;
  uint32_t sizeOfHeaders = 0;
  uint32_t checksum = 0;

  // |in| starts at the optional header and reaches past OPT_CHECKSUM.
  static OptionalHeaderFields DecodeFrom(std::span<const uint8_t, OPT_CHECKSUM + 4> in) {
    return OptionalHeaderFields{LoadU32(&in[OPT_SECTION_ALIGNMENT]),
                                LoadU32(&in[OPT_FILE_ALIGNMENT]), LoadU32(&in[OPT_SIZE_OF_IMAGE]),
                                LoadU32(&in[OPT_SIZE_OF_HEADERS]), LoadU32(&in[OPT_CHECKSUM])};
  }
};

// ---- Data directories -------------------------------------------------------

inline constexpr uint64_t DATA_DIRECTORY_SIZE = 8;
// Indices of the directories this module uses.
inline constexpr uint32_t DIRECTORY_RESOURCES = 2;
// The certificate table: unlike every other entry, its address is a file
// offset, not an address in memory, because the table is never mapped.
inline constexpr uint32_t DIRECTORY_CERTIFICATES = 4;
inline constexpr uint32_t DIRECTORY_BASE_RELOCATIONS = 5;

struct DataDirectory {
  uint32_t address = 0;  // an RVA (the certificate table: a file offset)
  uint32_t size = 0;

  static DataDirectory DecodeFrom(std::span<const uint8_t, DATA_DIRECTORY_SIZE> in) {
    return DataDirectory{LoadU32(&in[0]), LoadU32(&in[4])};
  }
  void EncodeTo(std::span<uint8_t, DATA_DIRECTORY_SIZE> out) const {
    StoreU32(&out[0], address);
    StoreU32(&out[4], size);
  }
};

// ---- Section table ----------------------------------------------------------

inline constexpr uint64_t SECTION_HEADER_SIZE = 40;
inline constexpr size_t SECTION_NAME_SIZE = 8;
// Offsets inside a section header.
inline constexpr uint64_t SEC_VIRTUAL_SIZE = 8;
inline constexpr uint64_t SEC_VIRTUAL_ADDRESS = 12;
inline constexpr uint64_t SEC_RAW_SIZE = 16;
inline constexpr uint64_t SEC_RAW_OFFSET = 20;
inline constexpr uint64_t SEC_CHARACTERISTICS = 36;
// The section holds initialised data (counted in SizeOfInitializedData).
inline constexpr uint32_t SECTION_INITIALIZED_DATA = 0x40;

struct SectionHeader {
  uint8_t name[SECTION_NAME_SIZE] = {};  // zero-padded, not zero-terminated when 8 long
  uint32_t virtualSize = 0;
  uint32_t virtualAddress = 0;
  uint32_t rawSize = 0;
  uint32_t rawOffset = 0;
  uint32_t characteristics = 0;

  static SectionHeader DecodeFrom(std::span<const uint8_t, SECTION_HEADER_SIZE> in) {
    SectionHeader header;
    for (size_t i = 0; i < SECTION_NAME_SIZE; ++i) header.name[i] = in[i];
    header.virtualSize = LoadU32(&in[SEC_VIRTUAL_SIZE]);
    header.virtualAddress = LoadU32(&in[SEC_VIRTUAL_ADDRESS]);
    header.rawSize = LoadU32(&in[SEC_RAW_SIZE]);
    header.rawOffset = LoadU32(&in[SEC_RAW_OFFSET]);
    header.characteristics = LoadU32(&in[SEC_CHARACTERISTICS]);
    return header;
  }
};

// ---- Certificate table ------------------------------------------------------

// Each certificate entry starts on an 8-byte boundary of the file; signing
// tools pad the unsigned file with zero bytes up to one before the table.
inline constexpr uint64_t CERTIFICATE_ALIGNMENT = 8;
// Length (32 bits), revision (16), type (16), then the certificate itself.
inline constexpr uint64_t CERTIFICATE_HEADER_SIZE = 8;
// The revisions of WIN_CERTIFICATE entries (1.0 and 2.0).
inline constexpr uint16_t CERTIFICATE_REVISION_1_0 = 0x0100;
inline constexpr uint16_t CERTIFICATE_REVISION_2_0 = 0x0200;
// Entry types: an X.509 certificate, PKCS#7 signed data (a code signature),
// a reserved one, and a terminal server protocol stack signature.
inline constexpr uint16_t CERTIFICATE_TYPE_X509 = 1;
inline constexpr uint16_t CERTIFICATE_TYPE_PKCS_SIGNED_DATA = 2;
inline constexpr uint16_t CERTIFICATE_TYPE_LAST = 4;
// The DER tag of a SEQUENCE, which PKCS#7 signed data opens with.
inline constexpr uint8_t DER_SEQUENCE = 0x30;

// ---- Resource tree ----------------------------------------------------------
// Three levels of directories (type, name, language) lead to data entries.
// Every offset in the tree counts from the resource section's start, except a
// data entry's, which is an RVA.

inline constexpr uint64_t RESOURCE_DIRECTORY_SIZE = 16;
inline constexpr uint64_t RESOURCE_ENTRY_SIZE = 8;
inline constexpr uint64_t RESOURCE_DATA_ENTRY_SIZE = 16;
// In an entry's name field: the rest is the offset of a name string.
inline constexpr uint32_t RESOURCE_NAMED = 0x80000000;
// In an entry's offset field: the rest is the offset of a subdirectory.
inline constexpr uint32_t RESOURCE_SUBDIRECTORY = 0x80000000;
// Levels of the tree: type, name, language.
inline constexpr int RESOURCE_LEVELS = 3;

struct ResourceDirectoryHeader {
  uint16_t namedCount = 0;
  uint16_t idCount = 0;

  static ResourceDirectoryHeader DecodeFrom(std::span<const uint8_t, RESOURCE_DIRECTORY_SIZE> in) {
    return ResourceDirectoryHeader{LoadU16(&in[12]), LoadU16(&in[14])};
  }
};

struct ResourceEntry {
  uint32_t name = 0;    // an id, or RESOURCE_NAMED | offset of the name
  uint32_t offset = 0;  // RESOURCE_SUBDIRECTORY | offset, or the offset of a data entry

  static ResourceEntry DecodeFrom(std::span<const uint8_t, RESOURCE_ENTRY_SIZE> in) {
    return ResourceEntry{LoadU32(&in[0]), LoadU32(&in[4])};
  }
};

struct ResourceDataEntry {
  uint32_t address = 0;  // RVA of the data
  uint32_t size = 0;
  uint32_t codePage = 0;

  static ResourceDataEntry DecodeFrom(std::span<const uint8_t, RESOURCE_DATA_ENTRY_SIZE> in) {
    return ResourceDataEntry{LoadU32(&in[0]), LoadU32(&in[4]), LoadU32(&in[8])};
  }
};

}  // namespace quillmar::image::pe_format
