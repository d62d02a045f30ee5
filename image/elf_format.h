// The bytes of an ELF image that this module reads: the identification, the
// header fields that place the program and section header tables, and the
// fields of one entry of each table. Both classes (32 and 64 bit) and both
// byte orders are read, each structure through a DecodeFrom that takes its
// exact bytes after one bounds check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace quillmar::image::elf_format {

// "\x7F" "ELF", the first four bytes.
inline constexpr uint8_t ELF_MAGIC[4] = {0x7F, 'E', 'L', 'F'};
// Bytes of e_ident; its byte 4 is the class, byte 5 the byte order.
inline constexpr uint64_t IDENT_SIZE = 16;
inline constexpr size_t IDENT_CLASS = 4;
inline constexpr size_t IDENT_DATA = 5;
inline constexpr uint8_t CLASS_32 = 1;
inline constexpr uint8_t CLASS_64 = 2;
inline constexpr uint8_t DATA_LITTLE = 1;
inline constexpr uint8_t DATA_BIG = 2;
// A section whose bytes are not in the file (.bss).
inline constexpr uint32_t SECTION_TYPE_NOBITS = 8;
// e_shstrndx's escape: the true index is in the first section header's sh_link.
inline constexpr uint32_t SECTION_INDEX_ESCAPE = 0xFFFF;
// The largest header of either class (the 64-bit one).
inline constexpr uint64_t MAX_HEADER_SIZE = 0x40;

// Where the fields sit in one class.
struct Shape {
  unsigned word;  // width of addresses and offsets: 4 or 8
  uint64_t headerSize;
  uint64_t phoff, shoff, ehsize, phentsize, phnum, shentsize, shnum, shstrndx;
  uint64_t phEntryMin, phOffset, phFileSize;
  uint64_t shEntryMin, shType, shOffset, shSize, shLink;
};
inline constexpr Shape SHAPE_32{4,    0x34, 0x1C, 0x20, 0x28, 0x2A, 0x2C, 0x2E, 0x30,
                                0x32, 32,   4,    16,   40,   4,    16,   20,   24};
inline constexpr Shape SHAPE_64{8,    0x40, 0x20, 0x28, 0x34, 0x36, 0x38, 0x3A, 0x3C,
                                0x3E, 56,   8,    32,   64,   4,    24,   32,   40};

// Reads unsigned integers of one byte order.
struct ByteOrder {
  bool big = false;
  uint64_t Load(const uint8_t* p, unsigned width) const {
    uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i) value |= uint64_t{p[i]} << (8 * (big ? width - 1 - i : i));
    return value;
  }
};

struct FileHeader {
  uint64_t phoff = 0, shoff = 0;
  uint64_t ehsize = 0, phentsize = 0, phnum = 0, shentsize = 0, shnum = 0, shstrndx = 0;

  // |in| is the first MAX_HEADER_SIZE bytes of the file (the 32-bit header
  // is shorter; its fields all lie inside them).
  static FileHeader DecodeFrom(std::span<const uint8_t, MAX_HEADER_SIZE> in, const Shape& s,
                               ByteOrder order) {
    const uint8_t* p = in.data();
    FileHeader h;
    h.phoff = order.Load(p + s.phoff, s.word);
    h.shoff = order.Load(p + s.shoff, s.word);
    h.ehsize = order.Load(p + s.ehsize, 2);
    h.phentsize = order.Load(p + s.phentsize, 2);
    h.phnum = order.Load(p + s.phnum, 2);
    h.shentsize = order.Load(p + s.shentsize, 2);
    h.shnum = order.Load(p + s.shnum, 2);
    h.shstrndx = order.Load(p + s.shstrndx, 2);
    return h;
  }
};

struct SectionHeader {
  uint32_t name = 0;  // offset into the section-name table
  uint32_t type = 0;
  uint64_t offset = 0, size = 0;
  uint32_t link = 0;

  // |in| holds at least Shape::shEntryMin bytes.
  static SectionHeader DecodeFrom(std::span<const uint8_t> in, const Shape& s, ByteOrder order) {
    const uint8_t* p = in.data();
    return SectionHeader{static_cast<uint32_t>(order.Load(p, 4)),
                         static_cast<uint32_t>(order.Load(p + s.shType, 4)),
                         order.Load(p + s.shOffset, s.word), order.Load(p + s.shSize, s.word),
                         static_cast<uint32_t>(order.Load(p + s.shLink, 4))};
  }
};

struct ProgramHeader {
  uint64_t offset = 0, fileSize = 0;

  // |in| holds at least Shape::phEntryMin bytes.
  static ProgramHeader DecodeFrom(std::span<const uint8_t> in, const Shape& s, ByteOrder order) {
    return ProgramHeader{order.Load(in.data() + s.phOffset, s.word),
                         order.Load(in.data() + s.phFileSize, s.word)};
  }
};

}  // namespace quillmar::image::elf_format
