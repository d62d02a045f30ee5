// Reads arbitrary bytes as an executable image: the PE or ELF section table
// and, for PE files, where a signature's certificate table lets the content
// end. Checks that nothing crashes and that every offset the readers hand
// back lies inside the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "image/image.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  using namespace quillmar::image;
  const std::span<const uint8_t> file(bytes, size);

  ImageLayout layout;
  if (ReadImage(file, &layout) == ImageProblem::kNone) {
    Check(layout.imageEnd <= size);
    for (const Section& section : layout.sections) {
      Check(section.fileSize == 0 || section.fileOffset + section.fileSize <= size);
    }
  }

  MemoryReadAt reader(file);
  SignatureSpan signature;
  if (FindSignature(size, reader, &signature)) {
    Check(signature.tableOffset + signature.tableSize == size);
    Check(signature.contentEnd <= signature.tableOffset);
    Check(signature.tableOffset - signature.contentEnd < 8);
  }
  Check(ArchiveEnd(size, reader) <= size);
  return 0;
}
