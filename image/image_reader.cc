// Telling PE from ELF images, and the texts of the module's problems.
#include <algorithm>
#include <iterator>

#include "image/elf_format.h"
#include "image/image_internal.h"
#include "image/pe_format.h"

namespace quillmar::image {

using image_internal::Bytes;

// Picks a reader by the file's first bytes: "MZ" goes to ReadPe, the ELF magic to ReadElf, and the
// reader's verdict is returned as it is. Each length check comes before the bytes it guards, so an
// empty or one-byte file ends as kUnknownFormat. The format is stored before the reader runs, so a
// failed call can leave *layout partly changed. SectionsNamed then searches a filled layout, and
// ImageProblemText words the returned problem.
ImageProblem ReadImage(std::span<const uint8_t> bytes, ImageLayout* layout) {
  const Bytes file(bytes);
  if (file.Holds(0, 2) && bytes[0] == pe_format::DOS_MAGIC_0 &&
      bytes[1] == pe_format::DOS_MAGIC_1) {
    layout->format = ImageFormat::kPe;
    return image_internal::ReadPe(file, layout);
  }
  if (file.Holds(0, sizeof elf_format::ELF_MAGIC) &&
      std::equal(std::begin(elf_format::ELF_MAGIC), std::end(elf_format::ELF_MAGIC),
                 bytes.begin())) {
    layout->format = ImageFormat::kElf;
    // Drops PE header fields that an earlier read may have left in a reused layout.
    layout->pe = PeHeaders{};
    return image_internal::ReadElf(file, layout);
  }
  return ImageProblem::kUnknownFormat;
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
    case ImageProblem::kNone:
      return "no problem";
    case ImageProblem::kUnknownFormat:
      return "it is neither a PE nor an ELF executable";
    case ImageProblem::kNoPeHeader:
      return "it has a DOS header but no PE header";
    case ImageProblem::kPeHeaderCutShort:
      return "its PE header is cut short";
    case ImageProblem::kSectionTableOutside:
      return "its section table does not fit the file";
    case ImageProblem::kSectionOutside:
      return "a section lies beyond the end of the file (is it cut short?)";
    case ImageProblem::kElfHeaderCutShort:
      return "its ELF header is cut short";
    case ImageProblem::kUnknownElfShape:
      return "its ELF header names an unknown class or byte order";
    case ImageProblem::kNoSectionTable:
      return "it has no section table";
    case ImageProblem::kBadSectionEntrySize:
      return "its section headers have a wrong size";
    case ImageProblem::kNoSectionNames:
      return "its section-name table is missing";
    case ImageProblem::kSectionNamesOutside:
      return "its section-name table lies beyond the end of the file";
    case ImageProblem::kProgramHeadersOutside:
      return "its program headers do not fit the file";
    case ImageProblem::kSegmentOutside:
      return "a segment lies beyond the end of the file (is it cut short?)";
  }
  // Reached only by a value outside the enum; with no default label, compilers can warn when a new
  // problem lacks its text.
  return "an unknown problem";
}

}  // namespace quillmar::image
