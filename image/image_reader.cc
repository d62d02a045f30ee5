// Telling PE from ELF images, and the texts of the module's problems.
#include <algorithm>
#include <iterator>

#include "image/elf_format.h"
#include "image/image_internal.h"
#include "image/pe_format.h"

namespace quillmar::image {

using image_internal::Bytes;

ImageProblem ReadImage(std::span<const uint8_t> bytes, ImageLayout* layout) {
  const Bytes file(bytes);
  if (file.Holds(0, 2) && bytes[0] == pe_format::DOS_MAGIC_0 &&
      bytes[1] == pe_format::DOS_MAGIC_1) {
    layout->format = ImageFormat::PE;
    return image_internal::ReadPe(file, layout);
  }
  if (file.Holds(0, sizeof elf_format::ELF_MAGIC) &&
      std::equal(std::begin(elf_format::ELF_MAGIC), std::end(elf_format::ELF_MAGIC),
                 bytes.begin())) {
    layout->format = ImageFormat::ELF;
    layout->pe = PeHeaders{};
    return image_internal::ReadElf(file, layout);
  }
  return ImageProblem::UNKNOWN_FORMAT;
}

// The pointers lead into this layout's own vector: they dangle once the layout is destroyed or its
// sections are replaced.
std::vector<const Section*> ImageLayout::SectionsNamed(std::string_view name) const {
  std::vector<const Section*> found;
  for (const Section& section : sections) {
    if (section.name == name) found.push_back(&section);
  }
  return found;
}

const char* ImageProblemText(ImageProblem problem) {
  switch (problem) {
    case ImageProblem::NONE:
      return "no problem";
    case ImageProblem::UNKNOWN_FORMAT:
      return "it is neither a PE nor an ELF executable";
    case ImageProblem::NO_PE_HEADER:
      return "it has a DOS header but no PE header";
    case ImageProblem::PE_HEADER_CUT_SHORT:
      return "its PE header is cut short";
    case ImageProblem::SECTION_TABLE_OUTSIDE:
      return "its section table does not fit the file";
    case ImageProblem::SECTION_OUTSIDE:
      return "a section lies beyond the end of the file (is it cut short?)";
    case ImageProblem::ELF_HEADER_CUT_SHORT:
      return "its ELF header is cut short";
    case ImageProblem::UNKNOWN_ELF_SHAPE:
      return "its ELF header names an unknown class or byte order";
    case ImageProblem::NO_SECTION_TABLE:
      return "it has no section table";
    case ImageProblem::BAD_SECTION_ENTRY_SIZE:
      return "its section headers have a wrong size";
    case ImageProblem::NO_SECTION_NAMES:
      return "its section-name table is missing";
    case ImageProblem::SECTION_NAMES_OUTSIDE:
      return "its section-name table lies beyond the end of the file";
    case ImageProblem::PROGRAM_HEADERS_OUTSIDE:
      return "its program headers do not fit the file";
    case ImageProblem::SEGMENT_OUTSIDE:
      return "a segment lies beyond the end of the file (is it cut short?)";
  }
  return "an unknown problem";
}

}  // namespace quillmar::image
