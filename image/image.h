// Reading and writing executable images: the sections of PE and ELF files,
// and, for PE files, the certificate table that a code signature appends.
//
// Every image is outside input (any file can be given to the tool as a
// launcher): readers take the whole file as a span, check every header field
// against the file's size before using it, in 64-bit arithmetic so that no
// sum of hostile fields can wrap, and report a problem instead of guessing.
//
// The small reading part that the Windows launcher links (SignedContentEnd,
// ArchiveEnd) needs no allocation and reads through ImageReadAt, so it works
// on an open file without loading it. Nothing here keeps state between calls:
// every function may run on any thread at the same time as any other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar::image {

// ---- The lean part: where a signed file's content ends ----------------------

// Reads |out.size()| bytes at |offset| of a file; false when they are not all
// there.
class ImageReadAt {
 public:
  virtual bool ReadAt(uint64_t offset, std::span<uint8_t> out) = 0;

 protected:
  ~ImageReadAt() = default;
};

// A code signature appended to a PE file.
struct SignatureSpan {
  uint64_t tableOffset = 0;  // the certificate table's first byte
  uint64_t tableSize = 0;    // its length; it ends where the file ends
  // Where the signed content ends: the table's offset less the zero bytes
  // (at most 7) that signing tools add to align the table to 8 bytes.
  uint64_t contentEnd = 0;
};

// True when the file of |fileSize| bytes is a PE image whose certificate
// table entry (data directory 4, whose address is a file offset) names a
// table that lies behind the headers and ends exactly at the end of the
// file; *signature then says where. False for every other file (not PE, no
// table, a table elsewhere, headers that do not fit), which then reads as
// unsigned.
[[nodiscard]] bool FindSignature(uint64_t fileSize, ImageReadAt& file, SignatureSpan* signature);

// Where an archive appended to the file ends: the content end of a signed PE
// file, else |fileSize|.
uint64_t ArchiveEnd(uint64_t fileSize, ImageReadAt& file);

// ImageReadAt over bytes in memory.
class MemoryReadAt final : public ImageReadAt {
 public:
  explicit MemoryReadAt(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  bool ReadAt(uint64_t offset, std::span<uint8_t> out) override;

 private:
  std::span<const uint8_t> bytes_;
};

// ---- Reading the section table ----------------------------------------------

enum class ImageFormat {
  PE,   // a Windows image (PE32 or PE32+)
  ELF,  // an ELF image of either class and byte order
};

// Why an image cannot be read.
enum class ImageProblem {
  NONE,
  UNKNOWN_FORMAT,           // neither a PE nor an ELF image
  NO_PE_HEADER,             // a DOS header whose PE header is missing
  PE_HEADER_CUT_SHORT,      // the COFF or optional header does not fit the file
  SECTION_TABLE_OUTSIDE,    // the section table does not fit the file
  SECTION_OUTSIDE,          // a section's bytes lie beyond the end of the file
  ELF_HEADER_CUT_SHORT,     // the ELF header does not fit the file
  UNKNOWN_ELF_SHAPE,        // an ELF class or byte order we do not know
  NO_SECTION_TABLE,         // an ELF image without section headers
  BAD_SECTION_ENTRY_SIZE,   // ELF section headers smaller than their class's
  NO_SECTION_NAMES,         // the section-name table's index is out of range
  SECTION_NAMES_OUTSIDE,    // the section-name table lies beyond the end of the file
  PROGRAM_HEADERS_OUTSIDE,  // ELF program headers that do not fit the file
  SEGMENT_OUTSIDE,          // an ELF segment's bytes lie beyond the end of the file
};

// A short English text for |problem|, to follow "cannot read the image: ".
const char* ImageProblemText(ImageProblem problem);

// One section of an image.
struct Section {
  std::string name;
  uint64_t headerOffset = 0;  // file offset of its header in the section table
  uint64_t fileOffset = 0;    // file offset of its bytes
  uint64_t fileSize = 0;      // bytes it has in the file (0 for .bss and the like)
  // Its true length: a PE section's virtual size when that is given and
  // smaller than its (aligned) raw size; an ELF section's size.
  uint64_t size = 0;
  uint32_t virtualAddress = 0;  // PE: its address in memory, relative to the image base
  uint32_t virtualSize = 0;     // PE: its length in memory
};

// A data directory entry of a PE image.
struct PeDirectory {
  uint32_t address = 0;  // an RVA; for the certificate table a file offset
  uint32_t size = 0;
};

// Processors in a PE header: those of the two Windows launchers.
inline constexpr uint16_t MACHINE_I386 = 0x14C;    // 32-bit x86, in a PE32 image
inline constexpr uint16_t MACHINE_AMD64 = 0x8664;  // x86-64, in a PE32+ image

// The PE header fields that the writers change, and what says which form
// and processor the image is for.
struct PeHeaders {
  uint16_t machine = 0;               // the COFF header's processor (MACHINE_I386, ...)
  bool is64 = false;                  // PE32+ (a 64-bit image), else PE32 or no optional header
  uint64_t optionalHeaderOffset = 0;  // file offset of the optional header
  uint64_t sectionTableOffset = 0;
  uint32_t sectionAlignment = 0;
  uint32_t fileAlignment = 0;
  uint32_t sizeOfImage = 0;
  uint32_t sizeOfHeaders = 0;
  uint32_t checksum = 0;
  uint32_t directoryCount = 0;     // entries the header declares (at most 16)
  uint64_t directoriesOffset = 0;  // file offset of entry 0
  PeDirectory resources;           // entry 2, when declared
  PeDirectory certificates;        // entry 4, when declared

  uint64_t ChecksumOffset() const;
  // File offset of directory entry |index| (which must be < directoryCount).
  uint64_t DirectoryOffset(uint32_t index) const;
};

struct ImageLayout {
  ImageFormat format = ImageFormat::PE;
  std::vector<Section> sections;  // in the order of the section table
  // The first byte after every header, table, section and segment that the
  // image has in the file: what follows is an overlay (our archive, a
  // signature), which the loader does not map.
  uint64_t imageEnd = 0;
  PeHeaders pe;  // PE images only

  // The sections named |name|.
  std::vector<const Section*> SectionsNamed(std::string_view name) const;
};

// Reads the headers and section table of the PE or ELF image |file|. Returns
// NONE and fills *layout, or the first problem found (and *layout is then
// unspecified).
[[nodiscard]] ImageProblem ReadImage(std::span<const uint8_t> file, ImageLayout* layout);

// ---- Signatures and the PE checksum -----------------------------------------

// FindSignature on bytes in memory.
[[nodiscard]] bool FindSignature(std::span<const uint8_t> file, SignatureSpan* signature);

// Why a signature cannot be removed.
enum class StripProblem {
  NONE,
  NOT_SIGNED,             // no certificate table is declared
  UNREADABLE_HEADERS,     // not a PE image whose headers can be read
  TABLE_NOT_AT_END,       // the declared table does not end the file behind the headers
  TABLE_INSIDE_IMAGE,     // the table starts inside a section or header of the image
  NOT_CERTIFICATE_TABLE,  // the bytes there are no chain of WIN_CERTIFICATE entries
};

// A short English text for |problem|, to follow "the signature cannot be removed: ".
const char* StripProblemText(StripProblem problem);

// Removes the signature of the signed PE file |*file|: cuts it at the
// signature's content end, but never inside the image (the table and its
// padding go), clears data directory 4 and writes the new checksum. Only a
// real certificate table is cut: 8-byte aligned, behind every section,
// ending the file, and made of WIN_CERTIFICATE entries (a length of at least
// their 8-byte header, a known revision and type, each entry starting at the
// previous one's 8-byte aligned end and the last ending the table; signed
// data that opens with a DER sequence fitting its entry). On any problem
// *file is unchanged.
[[nodiscard]] StripProblem StripSignature(std::vector<uint8_t>* file);

// The PE checksum, fed with a file's bytes in order and in pieces of any
// size: the 16-bit little-endian words summed with their carries folded back
// in, the checksum field itself counted as zero, plus the file's length.
class PeChecksum {
 public:
  // |checksumOffset| is the file offset of the checksum field
  // (PeHeaders::ChecksumOffset).
  explicit PeChecksum(uint64_t checksumOffset) : checksumOffset_(checksumOffset) {}
  void Add(std::span<const uint8_t> bytes);
  // Counts |bytes| as standing at |offset|, where zeros were added before: a
  // field filled in after the bytes behind it were summed. The position of
  // the next Add stays.
  void AddAt(uint64_t offset, std::span<const uint8_t> bytes);
  // The checksum of the bytes added so far.
  uint32_t Value() const;

 private:
  uint64_t checksumOffset_;
  uint64_t position_ = 0;
  uint64_t sum_ = 0;
};

// Writes the checksum of the PE image |file| (whose headers are |pe|) into
// its checksum field. False when the image has no optional header to hold it.
[[nodiscard]] bool WritePeChecksum(std::span<uint8_t> file, const PeHeaders& pe);

// ---- Resources ----------------------------------------------------------------

// Resource types this module knows.
inline constexpr uint32_t RESOURCE_TYPE_ICON = 3;
inline constexpr uint32_t RESOURCE_TYPE_GROUP_ICON = 14;
inline constexpr uint32_t RESOURCE_TYPE_VERSION = 16;

// A resource's type or name: a number, or (when |text| is not empty) a name
// in UTF-16 code units.
struct ResourceId {
  uint32_t number = 0;
  std::u16string text;

  bool operator==(const ResourceId&) const = default;
};

// One resource: one language of one named item of one type.
struct Resource {
  ResourceId type;
  ResourceId name;
  uint32_t language = 0;
  uint32_t codePage = 0;
  std::vector<uint8_t> data;
};

enum class ResourceProblem {
  NONE,
  NOT_PE,            // not a PE image with an optional header
  TREE_OUTSIDE,      // a directory, entry or name lies outside the resource section
  TREE_TOO_LARGE,    // more entries than the section could hold: a looping tree
  DATA_OUTSIDE,      // a resource's bytes lie outside the file
  NOT_LAST_SECTION,  // the resource section is not the image's last (cannot grow)
  TOO_LARGE,         // the new section would pass the format's 32-bit limits
  BAD_ALIGNMENT,     // a file alignment that is not a power of two of at most 64 KiB
};

const char* ResourceProblemText(ResourceProblem problem);

// Reads every resource of the PE image |file| (laid out as |layout|), in the
// order of its tree. An image without a resource directory has none.
[[nodiscard]] ResourceProblem ReadResources(std::span<const uint8_t> file,
                                            const ImageLayout& layout,
                                            std::vector<Resource>* resources);

// Replaces the resource section of the PE image |*file| with one holding
// |resources|, growing or shrinking it in place: the section must be the
// last of the image in the file and in memory, and |*file| must end with it
// (no overlay), and its file alignment sane (the section grows to a multiple
// of it). Section sizes, SizeOfImage, SizeOfInitializedData, the resource
// directory entry and the checksum are written anew. *file is unchanged on
// failure.
[[nodiscard]] ResourceProblem WriteResources(std::vector<uint8_t>* file,
                                             const std::vector<Resource>& resources);

// ---- Icons --------------------------------------------------------------------

// One image of an icon: its directory entry's fields and its bytes (a DIB
// or a PNG).
struct IconImage {
  uint8_t width = 0, height = 0;  // 0 means 256
  uint8_t colorCount = 0, reserved = 0;
  uint16_t planes = 0, bitCount = 0;
  std::vector<uint8_t> data;

  bool operator==(const IconImage&) const = default;
};

// Reads the images of an .ico file. False when it is not one, or an image
// lies outside it.
[[nodiscard]] bool ReadIconFile(std::span<const uint8_t> file, std::vector<IconImage>* images);
// The .ico file of |images|: the directory, then the images in order.
std::vector<uint8_t> WriteIconFile(const std::vector<IconImage>& images);

// The images of icon group |group| (the first group when |group| is null).
// False when there is no such group or it names an icon that is missing or
// empty.
[[nodiscard]] bool FindIconGroup(const std::vector<Resource>& resources, const ResourceId* group,
                                 std::vector<IconImage>* images);
// Makes |images| icon group |group|: the group's old icons go, the new ones
// get the lowest free icon numbers, in the group's language.
void ReplaceIconGroup(std::vector<Resource>* resources, const ResourceId& group,
                      const std::vector<IconImage>& images);

// ---- Version resource ---------------------------------------------------------

// What a version resource says: the fixed numeric versions (each four
// 16-bit parts, most significant first), the strings of its first string
// table, and that table's language and code page.
struct VersionInfo {
  uint16_t fileVersion[4] = {};
  uint16_t productVersion[4] = {};
  uint16_t language = 0x0409;                                      // US English
  uint16_t codePage = 1200;                                        // UTF-16
  std::vector<std::pair<std::u16string, std::u16string>> strings;  // key, value

  // The value of |key|, or null.
  const std::u16string* Find(std::u16string_view key) const;
  // Sets |key| to |value|, adding it when missing.
  void Set(std::u16string_view key, std::u16string_view value);
};

// Reads a version resource's bytes. False when they are not one.
[[nodiscard]] bool ReadVersionInfo(std::span<const uint8_t> resource, VersionInfo* info);
// Writes the bytes of a version resource saying |info| to *resource. False,
// and *resource unchanged, when they pass the 65,535 bytes that the format's
// 16-bit block lengths can hold (strings of about 32,000 characters in all).
[[nodiscard]] bool WriteVersionInfo(const VersionInfo& info, std::vector<uint8_t>* resource);

}  // namespace quillmar::image
