// The certificate table of a signed PE file, as the tool sees it: found on
// the bytes in memory (through the same reader the launcher uses), and
// removed again when a setting must change after signing.
//
// Removing cuts the file, so the table is checked first for being one: a
// directory entry is only a claim, and one that points into the archive
// behind the image would otherwise cut the archive away.
#include <algorithm>

#include "image/image.h"
#include "image/pe_format.h"

namespace quillmar::image {
namespace {

using namespace pe_format;

uint64_t AlignedToCertificate(uint64_t offset) {
  return (offset + CERTIFICATE_ALIGNMENT - 1) & ~(CERTIFICATE_ALIGNMENT - 1);
}

// Whether |content| opens with a DER SEQUENCE whose encoded length fits it.
bool OpensWithDerSequence(std::span<const uint8_t> content) {
  if (content.size() < 2 || content[0] != DER_SEQUENCE) return false;
  uint64_t length = content[1];
  uint64_t header = 2;
  if (length >= 0x80) {
    const uint64_t bytes = length - 0x80;
    // A definite length of 1 to 4 bytes; 0x80 (indefinite) is no DER.
    if (bytes == 0 || bytes > 4 || content.size() < 2 + bytes) return false;
    length = 0;
    for (uint64_t i = 0; i < bytes; ++i) length = length << 8 | content[2 + i];
    header += bytes;
  }
  return header + length <= content.size();
}

// Whether [tableOffset, file end) is a chain of WIN_CERTIFICATE entries.
bool IsCertificateTable(std::span<const uint8_t> file, uint64_t tableOffset) {
  if (tableOffset % CERTIFICATE_ALIGNMENT != 0) return false;
  const uint64_t end = file.size();
  for (uint64_t at = tableOffset; at < end;) {
    if (end - at < CERTIFICATE_HEADER_SIZE) return false;
    const uint64_t length = LoadU32(file.data() + at);
    const uint16_t revision = LoadU16(file.data() + at + 4);
    const uint16_t type = LoadU16(file.data() + at + 6);
    if (length < CERTIFICATE_HEADER_SIZE || length > end - at) return false;
    if (revision != CERTIFICATE_REVISION_1_0 && revision != CERTIFICATE_REVISION_2_0) return false;
    if (type < CERTIFICATE_TYPE_X509 || type > CERTIFICATE_TYPE_LAST) return false;
    if (type == CERTIFICATE_TYPE_PKCS_SIGNED_DATA &&
        !OpensWithDerSequence(
            file.subspan(at + CERTIFICATE_HEADER_SIZE, length - CERTIFICATE_HEADER_SIZE))) {
      return false;
    }
    // The next entry starts on the next boundary; the last one's padding
    // may be left out.
    at = std::min(AlignedToCertificate(at + length), end);
  }
  return true;
}

}  // namespace

bool FindSignature(std::span<const uint8_t> file, SignatureSpan* signature) {
  MemoryReadAt reader(file);
  return FindSignature(file.size(), reader, signature);
}

const char* StripProblemText(StripProblem problem) {
  switch (problem) {
    case StripProblem::NONE:
      return "no problem";
    case StripProblem::NOT_SIGNED:
      return "it is not signed";
    case StripProblem::UNREADABLE_HEADERS:
      return "its headers cannot be read";
    case StripProblem::TABLE_NOT_AT_END:
      return "its certificate table entry names no table that ends the file";
    case StripProblem::TABLE_INSIDE_IMAGE:
      return "its certificate table entry points inside the image";
    case StripProblem::NOT_CERTIFICATE_TABLE:
      return "what its certificate table entry names is no certificate table";
  }
  return "unknown problem";
}

StripProblem StripSignature(std::vector<uint8_t>* file) {
  ImageLayout layout;
  if (ReadImage(*file, &layout) != ImageProblem::NONE || layout.format != ImageFormat::PE ||
      layout.pe.directoriesOffset == 0) {
    return StripProblem::UNREADABLE_HEADERS;
  }
  SignatureSpan signature;
  if (!FindSignature(*file, &signature)) {
    const PeDirectory& declared = layout.pe.certificates;
    return declared.address == 0 && declared.size == 0 ? StripProblem::NOT_SIGNED
                                                       : StripProblem::TABLE_NOT_AT_END;
  }
  if (layout.pe.directoryCount <= DIRECTORY_CERTIFICATES) return StripProblem::UNREADABLE_HEADERS;
  if (layout.imageEnd > signature.tableOffset) return StripProblem::TABLE_INSIDE_IMAGE;
  if (!IsCertificateTable(*file, signature.tableOffset)) {
    return StripProblem::NOT_CERTIFICATE_TABLE;
  }
  // Zero bytes before the table may be the image's own (a last section
  // padded to the file alignment) rather than the signing tool's: the cut
  // never reaches into the image. The table lies behind the headers
  // (FindSignature checked it), so the directory entry survives the cut.
  file->resize(std::max(signature.contentEnd, layout.imageEnd));
  const uint64_t entry = layout.pe.DirectoryOffset(DIRECTORY_CERTIFICATES);
  DataDirectory{}.EncodeTo(
      std::span<uint8_t, DATA_DIRECTORY_SIZE>(file->data() + entry, DATA_DIRECTORY_SIZE));
  layout.pe.certificates = PeDirectory{};
  // Cannot fail: the headers were read above and hold the checksum field.
  (void)WritePeChecksum(*file, layout.pe);
  return StripProblem::NONE;
}

}  // namespace quillmar::image
