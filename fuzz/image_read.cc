// Reads arbitrary bytes as an executable image: the PE or ELF section table,
// a PE file's resources (icon groups, the version resource) and where a
// signature's certificate table lets the content end; and the same bytes as
// an .ico file and a version resource. Checks that nothing crashes and that
// every offset the readers hand back lies inside the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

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
    std::vector<Resource> resources;
    if (layout.format == ImageFormat::kPe &&
        ReadResources(file, layout, &resources) == ResourceProblem::kNone) {
      std::vector<IconImage> icon;
      (void)FindIconGroup(resources, nullptr, &icon);
      for (const Resource& resource : resources) {
        Check(resource.data.size() <= size);
        VersionInfo version;
        if (resource.type.number == RESOURCE_TYPE_VERSION) {
          (void)ReadVersionInfo(resource.data, &version);
        }
      }
    }
  }
  std::vector<IconImage> images;
  if (ReadIconFile(file, &images)) {
    for (const IconImage& image : images) Check(image.data.size() <= size);
  }
  VersionInfo version;
  (void)ReadVersionInfo(file, &version);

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
