// The certificate table of a signed PE file, as the tool sees it: found on
// the bytes in memory (through the same reader the launcher uses), and
// removed again when a setting must change after signing.
#include <algorithm>

#include "image/image.h"
#include "image/pe_format.h"

namespace quillmar::image {

bool FindSignature(std::span<const uint8_t> file, SignatureSpan* signature) {
  MemoryReadAt reader(file);
  return FindSignature(file.size(), reader, signature);
}

bool StripSignature(std::vector<uint8_t>* file) {
  SignatureSpan signature;
  ImageLayout layout;
  if (!FindSignature(*file, &signature) || ReadImage(*file, &layout) != ImageProblem::kNone ||
      layout.pe.directoryCount <= pe_format::DIRECTORY_CERTIFICATES ||
      layout.imageEnd > signature.tableOffset) {
    return false;
  }
  // Zero bytes before the table may be the image's own (a last section
  // padded to the file alignment) rather than the signing tool's: the cut
  // never reaches into the image. The table lies behind the headers
  // (FindSignature checked it), so the directory entry survives the cut.
  file->resize(std::max(signature.contentEnd, layout.imageEnd));
  const uint64_t entry = layout.pe.DirectoryOffset(pe_format::DIRECTORY_CERTIFICATES);
  pe_format::DataDirectory{}.EncodeTo(std::span<uint8_t, pe_format::DATA_DIRECTORY_SIZE>(
      file->data() + entry, pe_format::DATA_DIRECTORY_SIZE));
  layout.pe.certificates = PeDirectory{};
  return WritePeChecksum(*file, layout.pe);
}

}  // namespace quillmar::image
