// Reading a PE image's headers and section table. Each structure is bounds
// checked once against the file, then decoded from exactly its bytes.
#include <algorithm>
#include <cstring>

#include "image/image_internal.h"
#include "image/pe_format.h"

namespace quillmar::image {

using namespace pe_format;

uint64_t PeHeaders::ChecksumOffset() const {
  return optionalHeaderOffset + OPT_CHECKSUM;
}

// |index| is not compared with directoryCount here, so the caller does that first. Widening before
// the multiplication keeps a large index from wrapping in 32 bits.
uint64_t PeHeaders::DirectoryOffset(uint32_t index) const {
  return directoriesOffset + uint64_t{index} * DATA_DIRECTORY_SIZE;
}

namespace image_internal {

ImageProblem ReadPe(const Bytes& file, ImageLayout* layout) {
  if (!file.Holds(0, DOS_HEADER_SIZE)) return ImageProblem::NO_PE_HEADER;
  const uint64_t peOffset = LoadU32(file.At(DOS_PE_OFFSET_FIELD));
  if (!file.Holds(peOffset, PE_SIGNATURE_SIZE) ||
      std::memcmp(file.At(peOffset), PE_SIGNATURE, PE_SIGNATURE_SIZE) != 0) {
    return ImageProblem::NO_PE_HEADER;
  }
  const uint64_t coffAt = peOffset + PE_SIGNATURE_SIZE;
  if (!file.Holds(coffAt, COFF_HEADER_SIZE)) return ImageProblem::PE_HEADER_CUT_SHORT;
  const auto coff = CoffHeader::DecodeFrom(file.Fixed<COFF_HEADER_SIZE>(coffAt));

  PeHeaders& pe = layout->pe;
  pe = PeHeaders{};
  pe.machine = coff.machine;
  pe.optionalHeaderOffset = coffAt + COFF_HEADER_SIZE;
  pe.sectionTableOffset = pe.optionalHeaderOffset + coff.optionalHeaderSize;
  // Objects without an optional header have no image fields to change; the
  // section table alone is enough to find a section.
  if (coff.optionalHeaderSize != 0) {
    if (!file.Holds(pe.optionalHeaderOffset, coff.optionalHeaderSize) ||
        coff.optionalHeaderSize < OPT_FIXED_SIZE_PE32) {
      return ImageProblem::PE_HEADER_CUT_SHORT;
    }
    const uint16_t magic = LoadU16(file.At(pe.optionalHeaderOffset));
    pe.is64 = magic == OPTIONAL_MAGIC_PE32_PLUS;
    const uint64_t fixed = pe.is64 ? OPT_FIXED_SIZE_PE32_PLUS : OPT_FIXED_SIZE_PE32;
    if ((magic == OPTIONAL_MAGIC_PE32 || pe.is64) && coff.optionalHeaderSize >= fixed) {
      const auto fields =
          OptionalHeaderFields::DecodeFrom(file.Fixed<OPT_CHECKSUM + 4>(pe.optionalHeaderOffset));
      pe.sectionAlignment = fields.sectionAlignment;
      pe.fileAlignment = fields.fileAlignment;
      pe.sizeOfImage = fields.sizeOfImage;
      pe.sizeOfHeaders = fields.sizeOfHeaders;
      pe.checksum = fields.checksum;
      const uint64_t countAt = fixed - 4;
      pe.directoriesOffset = pe.optionalHeaderOffset + fixed;
      // Only the entries that fit the optional header count.
      const uint64_t room = (coff.optionalHeaderSize - fixed) / DATA_DIRECTORY_SIZE;
      pe.directoryCount = static_cast<uint32_t>(std::min<uint64_t>(
          {LoadU32(file.At(pe.optionalHeaderOffset + countAt)), room, MAX_DIRECTORY_COUNT}));
      const auto directory = [&](uint32_t index) {
        if (index >= pe.directoryCount) return PeDirectory{};
        const auto entry =
            DataDirectory::DecodeFrom(file.Fixed<DATA_DIRECTORY_SIZE>(pe.DirectoryOffset(index)));
        return PeDirectory{entry.address, entry.size};
      };
      pe.resources = directory(DIRECTORY_RESOURCES);
      pe.certificates = directory(DIRECTORY_CERTIFICATES);
    }
  }

  const uint64_t tableSize = uint64_t{coff.sectionCount} * SECTION_HEADER_SIZE;
  if (!file.Holds(pe.sectionTableOffset, tableSize)) return ImageProblem::SECTION_TABLE_OUTSIDE;
  layout->imageEnd = pe.sectionTableOffset + tableSize;
  layout->sections.clear();
  layout->sections.reserve(coff.sectionCount);
  for (uint64_t i = 0; i < coff.sectionCount; ++i) {
    const uint64_t at = pe.sectionTableOffset + i * SECTION_HEADER_SIZE;
    const auto header = SectionHeader::DecodeFrom(file.Fixed<SECTION_HEADER_SIZE>(at));
    if (header.rawSize != 0 && !file.Holds(header.rawOffset, header.rawSize)) {
      return ImageProblem::SECTION_OUTSIDE;
    }
    Section section;
    const auto* name = reinterpret_cast<const char*>(header.name);
    section.name.assign(name, strnlen(name, SECTION_NAME_SIZE));
    section.headerOffset = at;
    section.fileOffset = header.rawOffset;
    section.fileSize = header.rawSize;
    // The file holds the raw data rounded up to the file alignment; the
    // virtual size is the section's true length when it is given.
    section.size =
        header.virtualSize != 0 ? std::min(header.virtualSize, header.rawSize) : header.rawSize;
    section.virtualAddress = header.virtualAddress;
    section.virtualSize = header.virtualSize;
    if (header.rawSize != 0) {
      layout->imageEnd =
          std::max<uint64_t>(layout->imageEnd, uint64_t{header.rawOffset} + header.rawSize);
    }
    layout->sections.push_back(std::move(section));
  }
  return ImageProblem::NONE;
}

}  // namespace image_internal
}  // namespace quillmar::image
