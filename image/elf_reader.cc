// Reading an ELF image's section table and where its image ends. Very large
// tables keep their true count and name-table index in the first section
// header; counts are checked by division, so no hostile count can overflow.
#include <algorithm>
#include <cstring>

#include "image/elf_format.h"
#include "image/image_internal.h"

namespace quillmar::image::image_internal {

using namespace elf_format;

ImageProblem ReadElf(const Bytes& file, ImageLayout* layout) {
  if (!file.Holds(0, IDENT_SIZE)) return ImageProblem::ELF_HEADER_CUT_SHORT;
  const uint8_t elfClass = *file.At(IDENT_CLASS), data = *file.At(IDENT_DATA);
  if ((elfClass != CLASS_32 && elfClass != CLASS_64) || (data != DATA_LITTLE && data != DATA_BIG)) {
    return ImageProblem::UNKNOWN_ELF_SHAPE;
  }
  const Shape& s = elfClass == CLASS_64 ? SHAPE_64 : SHAPE_32;
  const ByteOrder order{data == DATA_BIG};
  if (!file.Holds(0, s.headerSize)) return ImageProblem::ELF_HEADER_CUT_SHORT;
  // The 32-bit header is shorter than the span DecodeFrom takes: decode from
  // a zero-extended copy.
  uint8_t head[MAX_HEADER_SIZE] = {};
  std::memcpy(head, file.At(0), s.headerSize);
  const FileHeader h = FileHeader::DecodeFrom(head, s, order);

  if (h.ehsize > file.size()) return ImageProblem::ELF_HEADER_CUT_SHORT;
  if (h.shoff == 0) return ImageProblem::NO_SECTION_TABLE;
  if (h.shentsize < s.shEntryMin) return ImageProblem::BAD_SECTION_ENTRY_SIZE;
  uint64_t shnum = h.shnum, shstrndx = h.shstrndx;
  if (shnum == 0 || shstrndx == SECTION_INDEX_ESCAPE) {
    if (!file.Holds(h.shoff, s.shEntryMin)) return ImageProblem::SECTION_TABLE_OUTSIDE;
    const auto first = SectionHeader::DecodeFrom(file.Range(h.shoff, s.shEntryMin), s, order);
    if (shnum == 0) shnum = first.size;
    if (shstrndx == SECTION_INDEX_ESCAPE) shstrndx = first.link;
  }
  if (h.shoff > file.size() || shnum > (file.size() - h.shoff) / h.shentsize) {
    return ImageProblem::SECTION_TABLE_OUTSIDE;
  }
  if (shstrndx >= shnum) return ImageProblem::NO_SECTION_NAMES;

  layout->imageEnd = std::max(h.ehsize, h.shoff + shnum * h.shentsize);
  if (h.phnum != 0) {
    if (h.phentsize < s.phEntryMin || h.phoff > file.size() ||
        h.phnum > (file.size() - h.phoff) / h.phentsize) {
      return ImageProblem::PROGRAM_HEADERS_OUTSIDE;
    }
    layout->imageEnd = std::max(layout->imageEnd, h.phoff + h.phnum * h.phentsize);
    for (uint64_t i = 0; i < h.phnum; ++i) {
      const auto segment =
          ProgramHeader::DecodeFrom(file.Range(h.phoff + i * h.phentsize, s.phEntryMin), s, order);
      if (!file.Holds(segment.offset, segment.fileSize)) return ImageProblem::SEGMENT_OUTSIDE;
      layout->imageEnd = std::max(layout->imageEnd, segment.offset + segment.fileSize);
    }
  }

  const auto sectionAt = [&](uint64_t index) {
    const uint64_t at = h.shoff + index * h.shentsize;
    return std::pair(at, SectionHeader::DecodeFrom(file.Range(at, s.shEntryMin), s, order));
  };
  const auto names = sectionAt(shstrndx).second;
  if (!file.Holds(names.offset, names.size)) return ImageProblem::SECTION_NAMES_OUTSIDE;
  const auto nameTable = file.Range(names.offset, names.size);

  layout->sections.clear();
  for (uint64_t i = 1; i < shnum; ++i) {  // entry 0 is the null section
    const auto [at, header] = sectionAt(i);
    const bool inFile = header.type != SECTION_TYPE_NOBITS;
    if (inFile && !file.Holds(header.offset, header.size)) return ImageProblem::SECTION_OUTSIDE;
    Section section;
    // A name must end with its zero byte inside the table; one that runs
    // off its end is left empty rather than read cut short.
    if (header.name < nameTable.size()) {
      const auto* name = reinterpret_cast<const char*>(nameTable.data() + header.name);
      const size_t length = strnlen(name, nameTable.size() - header.name);
      if (length < nameTable.size() - header.name) section.name.assign(name, length);
    }
    section.headerOffset = at;
    section.fileOffset = header.offset;
    section.fileSize = inFile ? header.size : 0;
    section.size = header.size;
    if (inFile) layout->imageEnd = std::max(layout->imageEnd, header.offset + header.size);
    layout->sections.push_back(std::move(section));
  }
  return ImageProblem::NONE;
}

}  // namespace quillmar::image::image_internal
