// Where a signed file's content ends. A code signature is a certificate table
// appended behind everything else, named by the PE header's data directory 4;
// an archive appended to a launcher before signing then no longer ends at the
// end of the file, but where the table begins, less the zero bytes that
// aligned the table. This is the part of the module that the Windows launcher
// links: a few fixed-size reads, no allocation, nothing else from the module.
#include <cstring>

#include "image/image.h"
#include "image/pe_format.h"

namespace quillmar::image {

using namespace pe_format;

bool MemoryReadAt::ReadAt(uint64_t offset, std::span<uint8_t> out) {
  if (offset > bytes_.size() || out.size() > bytes_.size() - offset) return false;
  if (!out.empty()) std::memcpy(out.data(), bytes_.data() + offset, out.size());
  return true;
}

bool FindSignature(uint64_t fileSize, ImageReadAt& file, SignatureSpan* signature) {
  uint8_t dos[DOS_HEADER_SIZE];
  if (fileSize < DOS_HEADER_SIZE || !file.ReadAt(0, dos)) return false;
  if (dos[0] != DOS_MAGIC_0 || dos[1] != DOS_MAGIC_1) return false;
  const uint64_t peOffset = LoadU32(dos + DOS_PE_OFFSET_FIELD);

  // Signature, COFF header and the optional header up to the end of the
  // certificate entry: the largest form is PE32+'s.
  constexpr uint64_t HEAD = PE_SIGNATURE_SIZE + COFF_HEADER_SIZE;
  constexpr uint64_t ENTRY_END_MAX =
      OPT_FIXED_SIZE_PE32_PLUS + (DIRECTORY_CERTIFICATES + 1) * DATA_DIRECTORY_SIZE;
  uint8_t headers[HEAD + ENTRY_END_MAX] = {};
  if (peOffset > fileSize || HEAD + OPT_FIXED_SIZE_PE32 > fileSize - peOffset) return false;
  const uint64_t available =
      fileSize - peOffset < sizeof headers ? fileSize - peOffset : sizeof headers;
  if (!file.ReadAt(peOffset, std::span(headers, available))) return false;
  if (std::memcmp(headers, PE_SIGNATURE, PE_SIGNATURE_SIZE) != 0) return false;

  const auto coff =
      CoffHeader::DecodeFrom(std::span(headers).subspan<PE_SIGNATURE_SIZE, COFF_HEADER_SIZE>());
  const uint8_t* optional = headers + HEAD;
  const uint16_t magic = LoadU16(optional);
  if (magic != OPTIONAL_MAGIC_PE32 && magic != OPTIONAL_MAGIC_PE32_PLUS) return false;
  const bool is64 = magic == OPTIONAL_MAGIC_PE32_PLUS;
  const uint64_t countAt = is64 ? OPT_DIRECTORY_COUNT_PE32_PLUS : OPT_DIRECTORY_COUNT_PE32;
  const uint64_t entryAt = countAt + 4 + uint64_t{DIRECTORY_CERTIFICATES} * DATA_DIRECTORY_SIZE;
  // The entry must be declared and lie inside the optional header and the file.
  if (LoadU32(optional + countAt) <= DIRECTORY_CERTIFICATES) return false;
  if (coff.optionalHeaderSize < entryAt + DATA_DIRECTORY_SIZE) return false;
  if (HEAD + entryAt + DATA_DIRECTORY_SIZE > available) return false;
  const auto entry = DataDirectory::DecodeFrom(
      std::span<const uint8_t, DATA_DIRECTORY_SIZE>(optional + entryAt, DATA_DIRECTORY_SIZE));

  // A table that does not end the file, or that overlaps the headers, is not
  // one we can cut off: the file reads as unsigned.
  const uint64_t headersEnd = peOffset + HEAD + coff.optionalHeaderSize;
  if (entry.size == 0 || entry.address < headersEnd || entry.address > fileSize ||
      entry.size != fileSize - entry.address) {
    return false;
  }

  uint8_t padding[CERTIFICATE_ALIGNMENT - 1] = {};
  const uint64_t before =
      entry.address - headersEnd < sizeof padding ? entry.address - headersEnd : sizeof padding;
  if (!file.ReadAt(entry.address - before, std::span(padding, before))) return false;
  uint64_t zeros = 0;
  while (zeros < before && padding[before - 1 - zeros] == 0) ++zeros;

  signature->tableOffset = entry.address;
  signature->tableSize = entry.size;
  signature->contentEnd = entry.address - zeros;
  return true;
}

uint64_t ArchiveEnd(uint64_t fileSize, ImageReadAt& file) {
  SignatureSpan signature;
  return FindSignature(fileSize, file, &signature) ? signature.contentEnd : fileSize;
}

}  // namespace quillmar::image
