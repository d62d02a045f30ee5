// Reads arbitrary bytes as an executable image: the PE or ELF section table,
// a PE file's resources (icon groups, the version resource) and where a
// signature's certificate table lets the content end; and the same bytes as
// an .ico file and a version resource. Checks that nothing crashes, that
// every offset the readers hand back lies inside the input, and that what
// the writers make of what was read reads back the same: an .ico file and an
// icon group of the images read, a version resource of the version read (and
// of one built from the bytes), a resource section of the resources read,
// and a file signed as a signing tool does, then stripped again.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <tuple>
#include <vector>

#include "image/image.h"
#include "image/testing/image_builder.h"

namespace {

using namespace quillmar::image;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t DIRECTORY_CERTIFICATES = 4;
constexpr uint32_t CERTIFICATE_ALIGNMENT = 8;
// Rewriting a version resource that was read makes it at most about half as
// long again (an empty string block grows from 8 bytes to 12), and one built
// from the bytes (VersionFromBytes) at most three times as long as they are:
// up to these input sizes each always fits the format's 64 KiB.
constexpr size_t READ_VERSION_ALWAYS_FITS = 32 * 1024;
constexpr size_t BUILT_VERSION_ALWAYS_FITS = 16 * 1024;

void Check(bool condition) {
  if (!condition) std::abort();
}

bool SameVersion(const VersionInfo& a, const VersionInfo& b) {
  return std::equal(a.fileVersion, a.fileVersion + 4, b.fileVersion) &&
         std::equal(a.productVersion, a.productVersion + 4, b.productVersion) &&
         a.language == b.language && a.codePage == b.codePage && a.strings == b.strings;
}

// Resources in one order whatever the order of the list: a written tree
// keeps them sorted by type, name and language.
using ResourceFields = std::tuple<uint32_t, std::u16string, uint32_t, std::u16string, uint32_t,
                                  uint32_t, std::vector<uint8_t>>;
std::vector<ResourceFields> Sorted(const std::vector<Resource>& resources) {
  std::vector<ResourceFields> sorted;
  for (const Resource& r : resources) {
    sorted.emplace_back(r.type.number, r.type.text, r.name.number, r.name.text, r.language,
                        r.codePage, r.data);
  }
  std::sort(sorted.begin(), sorted.end());
  return sorted;
}

// The resources of the PE image |file|; false when they cannot be read.
bool ResourcesOf(std::span<const uint8_t> file, std::vector<Resource>* resources) {
  ImageLayout layout;
  return ReadImage(file, &layout) == ImageProblem::NONE && layout.format == ImageFormat::PE &&
         ReadResources(file, layout, resources) == ResourceProblem::NONE;
}

// Writes |version| and reads it back unchanged. False when it does not fit
// the format.
bool VersionRoundTrips(const VersionInfo& version, Bytes* written) {
  if (!WriteVersionInfo(version, written)) return false;
  VersionInfo reread;
  Check(ReadVersionInfo(*written, &reread));
  Check(SameVersion(reread, version));
  return true;
}

// |images| as an .ico file and as icon group 1 of |resources|; then the
// resources as the resource section of a fresh image: each reads back the same.
void IconsRoundTrip(std::vector<Resource> resources, const std::vector<IconImage>& images) {
  std::vector<IconImage> read;
  Check(ReadIconFile(WriteIconFile(images), &read));
  Check(read == images);

  const ResourceId group{1, {}};
  ReplaceIconGroup(&resources, group, images);
  Check(FindIconGroup(resources, &group, &read));
  Check(read == images);

  Bytes pe = testing::MakePe({{".text", 0x10, 0x200, 0x400}, {".rsrc", 0x10, 0x200, 0x600}});
  testing::SetPeDirectory(pe, 2, 0x2000, 0x10);
  if (WriteResources(&pe, resources) != ResourceProblem::NONE) return;
  std::vector<Resource> reread;
  Check(ResourcesOf(pe, &reread));
  Check(Sorted(reread) == Sorted(resources));
  Check(FindIconGroup(reread, &group, &read));
  Check(read == images);
}

// A version resource built from the bytes: versions from the first 16, then
// strings separated by zero code units, keys and values in turn.
VersionInfo VersionFromBytes(std::span<const uint8_t> bytes) {
  VersionInfo version;
  if (bytes.size() < 20) return version;
  for (int i = 0; i < 4; ++i) {
    version.fileVersion[i] = static_cast<uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    version.productVersion[i] = static_cast<uint16_t>(bytes[8 + 2 * i] | bytes[9 + 2 * i] << 8);
  }
  version.language = static_cast<uint16_t>(bytes[16] | bytes[17] << 8);
  version.codePage = static_cast<uint16_t>(bytes[18] | bytes[19] << 8);
  std::u16string key, text;
  bool inValue = false;
  for (size_t i = 20; i + 1 < bytes.size(); i += 2) {
    const auto unit = static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8);
    if (unit != 0) {
      (inValue ? text : key) += unit;
    } else if (!inValue) {
      inValue = true;
    } else {
      version.Set(key, text);
      key.clear();
      text.clear();
      inValue = false;
    }
  }
  return version;
}

// What a signing tool does: zero bytes up to the table's alignment, a table
// of |tableSize| bytes (at least 12) holding one entry of signed data, which
// opens with a DER sequence filling it, and data directory 4 naming it.
Bytes Signed(std::span<const uint8_t> file, const ImageLayout& layout, uint32_t tableSize) {
  Bytes out(file.begin(), file.end());
  out.resize((out.size() + CERTIFICATE_ALIGNMENT - 1) & ~size_t{CERTIFICATE_ALIGNMENT - 1}, 0);
  const size_t table = out.size();
  testing::Put(out, table, tableSize, 4);
  testing::Put(out, table + 4, 0x200, 2);  // revision 2
  testing::Put(out, table + 6, 2, 2);      // signed data
  out.resize(table + tableSize, 0x5A);
  out[table + 8] = 0x30;  // SEQUENCE, with a two-byte length
  out[table + 9] = 0x82;
  out[table + 10] = static_cast<uint8_t>((tableSize - 12) >> 8);
  out[table + 11] = static_cast<uint8_t>(tableSize - 12);
  const uint64_t entry = layout.pe.DirectoryOffset(DIRECTORY_CERTIFICATES);
  testing::Put(out, entry, table, 4);
  testing::Put(out, entry + 4, tableSize, 4);
  return out;
}

// Strips the signature of |file|, which |signature| describes: the result
// is the content before the table (never cut inside the image), with data
// directory 4 cleared and the checksum of the new file, and no signature.
void StripRoundTrip(std::span<const uint8_t> file, const SignatureSpan& signature) {
  Bytes stripped(file.begin(), file.end());
  ImageLayout layout;
  if (StripSignature(&stripped) != StripProblem::NONE) {
    Check(stripped.size() == file.size() &&
          std::equal(stripped.begin(), stripped.end(), file.begin()));
    return;
  }
  Check(ReadImage(stripped, &layout) == ImageProblem::NONE);
  Check(layout.imageEnd <= signature.tableOffset);
  Check(stripped.size() == std::max(signature.contentEnd, layout.imageEnd));
  const uint64_t entry = layout.pe.DirectoryOffset(DIRECTORY_CERTIFICATES);
  const uint64_t checksum = layout.pe.ChecksumOffset();
  for (uint64_t i = 0; i < stripped.size(); ++i) {
    if (i >= entry && i < entry + 8) {
      Check(stripped[i] == 0);
    } else if (i < checksum || i >= checksum + 4) {
      Check(stripped[i] == file[i]);
    }
  }
  PeChecksum sum(checksum);
  sum.Add(stripped);
  Check(layout.pe.checksum == sum.Value());
  SignatureSpan none;
  Check(!FindSignature(stripped, &none));
}

// Signs the unsigned PE image |file| and strips it again: the table is found
// where it was put, and what is left is |file| less at most its trailing zero
// bytes.
void SignRoundTrip(std::span<const uint8_t> file, const ImageLayout& layout, uint32_t tableSize) {
  if (layout.pe.directoryCount <= DIRECTORY_CERTIFICATES || file.size() > UINT32_MAX / 2) return;
  const Bytes signedFile = Signed(file, layout, tableSize);
  SignatureSpan signature;
  Check(FindSignature(signedFile, &signature));
  Check(signature.tableSize == tableSize);
  Check(signature.tableOffset + tableSize == signedFile.size());
  Check(signature.contentEnd <= file.size() && signature.tableOffset - signature.contentEnd < 8);
  StripRoundTrip(signedFile, signature);
  Bytes stripped = signedFile;
  Check(StripSignature(&stripped) == StripProblem::NONE);
  Check(stripped.size() <= file.size());
  Check(std::all_of(file.begin() + static_cast<ptrdiff_t>(stripped.size()), file.end(),
                    [](uint8_t b) { return b == 0; }));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  const std::span<const uint8_t> file(bytes, size);
  Bytes written;

  ImageLayout layout;
  const bool readImage = ReadImage(file, &layout) == ImageProblem::NONE;
  std::vector<Resource> resources;
  bool haveResources = false;
  if (readImage) {
    Check(layout.imageEnd <= size);
    for (const Section& section : layout.sections) {
      Check(section.fileSize == 0 || section.fileOffset + section.fileSize <= size);
    }
    if (layout.format == ImageFormat::PE &&
        ReadResources(file, layout, &resources) == ResourceProblem::NONE) {
      haveResources = true;
      for (const Resource& resource : resources) Check(resource.data.size() <= size);
      std::vector<IconImage> icon;
      if (FindIconGroup(resources, nullptr, &icon)) IconsRoundTrip(resources, icon);
      for (const Resource& resource : resources) {
        VersionInfo version;
        if (resource.type.number == RESOURCE_TYPE_VERSION &&
            ReadVersionInfo(resource.data, &version)) {
          Check(VersionRoundTrips(version, &written) ||
                resource.data.size() > READ_VERSION_ALWAYS_FITS);
        }
      }
      // The resources read, written back in place where the section can grow.
      Bytes rewritten(file.begin(), file.end());
      if (WriteResources(&rewritten, resources) == ResourceProblem::NONE) {
        std::vector<Resource> reread;
        Check(ResourcesOf(rewritten, &reread));
        Check(Sorted(reread) == Sorted(resources));
      } else {
        Check(rewritten.size() == size && std::equal(rewritten.begin(), rewritten.end(), bytes));
      }
    }
  }

  std::vector<IconImage> images;
  if (ReadIconFile(file, &images)) {
    for (const IconImage& image : images) Check(image.data.size() <= size);
    IconsRoundTrip(haveResources ? resources : std::vector<Resource>{}, images);
  }
  VersionInfo version;
  if (ReadVersionInfo(file, &version)) {
    Check(VersionRoundTrips(version, &written) || size > READ_VERSION_ALWAYS_FITS);
  }
  Check(VersionRoundTrips(VersionFromBytes(file), &written) || size > BUILT_VERSION_ALWAYS_FITS);

  MemoryReadAt reader(file);
  SignatureSpan signature;
  if (FindSignature(size, reader, &signature)) {
    Check(signature.tableOffset + signature.tableSize == size);
    Check(signature.contentEnd <= signature.tableOffset);
    Check(signature.tableOffset - signature.contentEnd < 8);
    StripRoundTrip(file, signature);
  } else if (readImage && layout.format == ImageFormat::PE) {
    SignRoundTrip(file, layout, 8 * (2 + static_cast<uint32_t>(size % 64)));
  }
  Check(ArchiveEnd(size, reader) <= size);
  return 0;
}
