// Finding the settings record in a launcher file from its section table, and
// the record's text. Only the few header fields needed are read, each through
// a bounded reader, in 64-bit arithmetic so that no sum of hostile fields can
// wrap.
#include "cli/launcher_file.h"

#include <algorithm>
#include <cstring>

#include "archive/archive_format.h"

namespace quillmar::cli {
namespace {

// Bounded little- or big-endian reads from the file.
class FileBytes {
 public:
  explicit FileBytes(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  uint64_t size() const { return bytes_.size(); }
  void SetBigEndian(bool big) { bigEndian_ = big; }

  // True when [offset, offset + length) lies inside the file.
  bool Holds(uint64_t offset, uint64_t length) const {
    return offset <= size() && length <= size() - offset;
  }
  std::optional<uint64_t> Read(uint64_t offset, unsigned width) const {
    if (!Holds(offset, width)) return std::nullopt;
    uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i) {
      const unsigned shift = 8 * (bigEndian_ ? width - 1 - i : i);
      value |= uint64_t{bytes_[offset + i]} << shift;
    }
    return value;
  }
  bool Equals(uint64_t offset, std::string_view text) const {
    return Holds(offset, text.size()) &&
           std::memcmp(bytes_.data() + offset, text.data(), text.size()) == 0;
  }
  uint8_t At(uint64_t offset) const { return bytes_[offset]; }

 private:
  std::span<const uint8_t> bytes_;
  bool bigEndian_ = false;
};

// What the format-specific parsers find.
struct Sections {
  std::optional<uint64_t> recordOffset;
  uint64_t recordCapacity = 0;  // bytes the section holds in the file
  int recordSections = 0;       // how many sections carry the name
  uint64_t imageEnd = 0;
};

using ParseResult = std::optional<Sections>;

ParseResult Refuse(std::string* error, const char* why) {
  *error = why;
  return std::nullopt;
}

// ---- PE ---------------------------------------------------------------------

constexpr uint64_t PE_HEADER_OFFSET_FIELD = 0x3C;
constexpr uint64_t COFF_HEADER_SIZE = 20;
constexpr uint64_t PE_SECTION_HEADER_SIZE = 40;

ParseResult ParsePe(const FileBytes& file, std::string* error) {
  const auto peOffset = file.Read(PE_HEADER_OFFSET_FIELD, 4);
  if (!peOffset || !file.Equals(*peOffset, std::string_view("PE\0\0", 4))) {
    return Refuse(error, "it has a DOS header but no PE header");
  }
  const uint64_t coff = *peOffset + 4;
  const auto sectionCount = file.Read(coff + 2, 2);
  const auto optionalSize = file.Read(coff + 16, 2);
  if (!sectionCount || !optionalSize) return Refuse(error, "its PE header is cut short");
  const uint64_t table = coff + COFF_HEADER_SIZE + *optionalSize;
  if (!file.Holds(table, *sectionCount * PE_SECTION_HEADER_SIZE)) {
    return Refuse(error, "its section table does not fit the file");
  }
  Sections found;
  found.imageEnd = table + *sectionCount * PE_SECTION_HEADER_SIZE;
  for (uint64_t i = 0; i < *sectionCount; ++i) {
    const uint64_t header = table + i * PE_SECTION_HEADER_SIZE;
    const uint64_t virtualSize = *file.Read(header + 8, 4);
    const uint64_t rawSize = *file.Read(header + 16, 4);
    const uint64_t rawOffset = *file.Read(header + 20, 4);
    if (rawSize != 0) {
      if (!file.Holds(rawOffset, rawSize)) {
        return Refuse(error, "a section lies beyond the end of the file (is it cut short?)");
      }
      found.imageEnd = std::max(found.imageEnd, rawOffset + rawSize);
    }
    // Section names are 8 bytes, zero-padded.
    if (file.Equals(header, std::string_view(".qmset\0\0", 8))) {
      ++found.recordSections;
      found.recordOffset = rawOffset;
      // The file holds the raw data, rounded up to the file alignment; the
      // virtual size is the section's true length when it is given.
      found.recordCapacity = virtualSize != 0 ? std::min(virtualSize, rawSize) : rawSize;
    }
  }
  return found;
}

// ---- ELF --------------------------------------------------------------------

constexpr uint64_t ELF_IDENT_SIZE = 16;
constexpr uint8_t ELF_CLASS_32 = 1, ELF_CLASS_64 = 2;
constexpr uint8_t ELF_DATA_LITTLE = 1, ELF_DATA_BIG = 2;
constexpr uint64_t SHT_NOBITS = 8;
constexpr uint64_t SHN_XINDEX = 0xFFFF;

// Field offsets and widths of the two ELF classes.
struct ElfShape {
  unsigned word;  // width of addresses and offsets: 4 or 8
  uint64_t phoff, shoff, ehsize, phentsize, phnum, shentsize, shnum, shstrndx;
  uint64_t phEntryMin, phOffset, phFileSize;
  uint64_t shEntryMin, shType, shOffset, shSize, shLink;
};
constexpr ElfShape ELF32{4,  0x1C, 0x20, 0x28, 0x2A, 0x2C, 0x2E, 0x30, 0x32,
                         32, 4,    16,   40,   4,    16,   20,   24};
constexpr ElfShape ELF64{8,  0x20, 0x28, 0x34, 0x36, 0x38, 0x3A, 0x3C, 0x3E,
                         56, 8,    32,   64,   4,    24,   32,   40};

ParseResult ParseElf(FileBytes& file, std::string* error) {
  if (!file.Holds(0, ELF_IDENT_SIZE)) return Refuse(error, "its ELF header is cut short");
  const uint8_t elfClass = file.At(4), data = file.At(5);
  if ((elfClass != ELF_CLASS_32 && elfClass != ELF_CLASS_64) ||
      (data != ELF_DATA_LITTLE && data != ELF_DATA_BIG)) {
    return Refuse(error, "its ELF header names an unknown class or byte order");
  }
  file.SetBigEndian(data == ELF_DATA_BIG);
  const ElfShape& s = elfClass == ELF_CLASS_64 ? ELF64 : ELF32;
  const auto ehsize = file.Read(s.ehsize, 2);
  const auto phoff = file.Read(s.phoff, s.word), shoff = file.Read(s.shoff, s.word);
  const auto phentsize = file.Read(s.phentsize, 2), phnum = file.Read(s.phnum, 2);
  const auto shentsize = file.Read(s.shentsize, 2), shnumField = file.Read(s.shnum, 2);
  const auto shstrndxField = file.Read(s.shstrndx, 2);
  if (!ehsize || !phoff || !shoff || !phentsize || !phnum || !shentsize || !shnumField ||
      !shstrndxField) {
    return Refuse(error, "its ELF header is cut short");
  }
  if (*shoff == 0) return Refuse(error, "it has no section table");
  if (*shentsize < s.shEntryMin) return Refuse(error, "its section headers have a wrong size");

  // Very large tables keep their true count and string-table index in the
  // first section header.
  uint64_t shnum = *shnumField, shstrndx = *shstrndxField;
  if (shnum == 0 || shstrndx == SHN_XINDEX) {
    const auto first = file.Read(*shoff + s.shSize, s.word);
    const auto link = file.Read(*shoff + s.shLink, 4);
    if (!first || !link) return Refuse(error, "its section table does not fit the file");
    if (shnum == 0) shnum = *first;
    if (shstrndx == SHN_XINDEX) shstrndx = *link;
  }
  // Divide instead of multiplying: a hostile count cannot overflow.
  if (*shoff > file.size() || shnum > (file.size() - *shoff) / *shentsize) {
    return Refuse(error, "its section table does not fit the file");
  }
  if (shstrndx >= shnum) return Refuse(error, "its section-name table is missing");

  Sections found;
  found.imageEnd = std::max(*ehsize, *shoff + shnum * *shentsize);
  if (*phnum != 0) {
    if (*phentsize < s.phEntryMin || *phoff > file.size() ||
        *phnum > (file.size() - *phoff) / *phentsize) {
      return Refuse(error, "its program headers do not fit the file");
    }
    found.imageEnd = std::max(found.imageEnd, *phoff + *phnum * *phentsize);
    for (uint64_t i = 0; i < *phnum; ++i) {
      const uint64_t header = *phoff + i * *phentsize;
      const uint64_t offset = *file.Read(header + s.phOffset, s.word);
      const uint64_t fileSize = *file.Read(header + s.phFileSize, s.word);
      if (!file.Holds(offset, fileSize)) {
        return Refuse(error, "a segment lies beyond the end of the file (is it cut short?)");
      }
      found.imageEnd = std::max(found.imageEnd, offset + fileSize);
    }
  }

  const uint64_t namesHeader = *shoff + shstrndx * *shentsize;
  const uint64_t namesOffset = *file.Read(namesHeader + s.shOffset, s.word);
  const uint64_t namesSize = *file.Read(namesHeader + s.shSize, s.word);
  if (!file.Holds(namesOffset, namesSize)) {
    return Refuse(error, "its section-name table lies beyond the end of the file");
  }
  for (uint64_t i = 0; i < shnum; ++i) {
    const uint64_t header = *shoff + i * *shentsize;
    const uint64_t type = *file.Read(header + s.shType, 4);
    const uint64_t offset = *file.Read(header + s.shOffset, s.word);
    const uint64_t size = *file.Read(header + s.shSize, s.word);
    if (type == SHT_NOBITS || i == 0) continue;  // no bytes in the file
    if (!file.Holds(offset, size)) {
      return Refuse(error, "a section lies beyond the end of the file (is it cut short?)");
    }
    found.imageEnd = std::max(found.imageEnd, offset + size);
    const uint64_t name = *file.Read(header, 4);
    const std::string_view wanted(".qmset\0", RECORD_SECTION_NAME.size() + 1);
    if (name < namesSize && wanted.size() <= namesSize - name &&
        file.Equals(namesOffset + name, wanted)) {
      ++found.recordSections;
      found.recordOffset = offset;
      found.recordCapacity = size;
    }
  }
  return found;
}

}  // namespace

std::optional<LauncherLayout> InspectLauncher(std::span<const uint8_t> bytes, std::string* error) {
  FileBytes file(bytes);
  LauncherLayout layout;
  ParseResult sections;
  if (file.Equals(0, "MZ")) {
    layout.kind = LauncherKind::kWindows;
    sections = ParsePe(file, error);
  } else if (file.Equals(0,
                         "\x7F"
                         "ELF")) {
    layout.kind = LauncherKind::kHost;
    sections = ParseElf(file, error);
  } else {
    *error = "it is neither a PE nor an ELF executable";
    return std::nullopt;
  }
  if (!sections) return std::nullopt;
  if (sections->recordSections == 0) {
    *error = "it holds no settings record (no .qmset section)";
    return std::nullopt;
  }
  if (sections->recordSections > 1) {
    *error = "it has more than one .qmset section";
    return std::nullopt;
  }
  if (sections->recordCapacity < RECORD_BYTES ||
      file.At(*sections->recordOffset + RECORD_TEXT_LENGTH) != 0) {
    *error = "its .qmset section does not hold a settings record";
    return std::nullopt;
  }
  layout.recordOffset = *sections->recordOffset;
  layout.imageEnd = sections->imageEnd;
  layout.archiveStart = file.size();

  using archive_format::TRAILER_SIZE;
  if (file.size() >= TRAILER_SIZE) {
    const auto trailer =
        archive_format::Trailer::DecodeFrom(bytes.data() + (file.size() - TRAILER_SIZE));
    if (trailer.HasKnownMagic()) {
      if (trailer.startOffset < layout.imageEnd ||
          trailer.startOffset > file.size() - TRAILER_SIZE) {
        *error = "it ends with an archive trailer whose start lies inside the launcher image";
        return std::nullopt;
      }
      layout.carriesArchive = true;
      layout.archiveStart = trailer.startOffset;
    }
  }
  return layout;
}

LaunchRecord DecodeLaunchRecord(std::span<const uint8_t, RECORD_BYTES> record) {
  size_t length = 0;
  while (length < RECORD_TEXT_LENGTH && record[length] != 0) ++length;
  const auto flag = [&](size_t position) {
    return position < length && (record[position] == 'j' || record[position] == 'J');
  };
  LaunchRecord decoded;
  size_t nameLength = std::min(length, RECORD_NAME_LENGTH);
  while (nameLength > 0 && record[nameLength - 1] == ' ') --nameLength;
  decoded.programName.assign(reinterpret_cast<const char*>(record.data()), nameLength);
  decoded.splash = flag(RECORD_NAME_LENGTH);
  decoded.largeSplash = flag(RECORD_NAME_LENGTH + 1);
  decoded.deleteAfterRun = flag(RECORD_NAME_LENGTH + 2);
  return decoded;
}

std::array<uint8_t, RECORD_TEXT_LENGTH> EncodeLaunchRecord(const LaunchRecord& record) {
  std::array<uint8_t, RECORD_TEXT_LENGTH> text;
  text.fill(' ');
  const size_t nameLength = std::min(record.programName.size(), RECORD_NAME_LENGTH);
  std::memcpy(text.data(), record.programName.data(), nameLength);
  text[RECORD_NAME_LENGTH] = record.splash ? 'j' : 'n';
  text[RECORD_NAME_LENGTH + 1] = record.largeSplash ? 'j' : 'n';
  text[RECORD_NAME_LENGTH + 2] = record.deleteAfterRun ? 'j' : 'n';
  return text;
}

std::string WorkingFolderName(std::string_view name, LauncherKind kind) {
  if (kind == LauncherKind::kWindows) {
    return std::string(name.size() > 4 ? name.substr(0, name.size() - 4) : std::string_view());
  }
  const size_t dot = name.find_last_of('.');
  return std::string(dot != std::string_view::npos && dot > 0 ? name.substr(0, dot) : name);
}

std::optional<std::string> ProgramNameProblem(std::string_view name, LauncherKind kind) {
  if (name.empty()) return "the program name is empty";
  if (name.size() > RECORD_NAME_LENGTH) {
    return "the program name is " + std::to_string(name.size()) +
           " bytes long; the launcher's record holds at most 50";
  }
  if (name.find_first_of("/\\") != std::string_view::npos || name == "." || name == "..") {
    return "the program must be a file at the top of the source folder, named without a "
           "folder part";
  }
  if (name.find('\0') != std::string_view::npos) return "the program name holds a zero byte";
  if (name.back() == ' ') {
    return "the program name ends with a blank, which the launcher would drop";
  }
  if (kind == LauncherKind::kWindows) {
    if (name.find_first_of(":<>\"|?*") != std::string_view::npos) {
      return "the program name holds a character Windows does not allow in file names";
    }
    if (name.size() < 5 || name[name.size() - 4] != '.') {
      return "a Windows launcher needs a program name with a four-character extension such as "
             "\".exe\" and at least one character before it (the working folder is named "
             "after that part)";
    }
  }
  const std::string folder = WorkingFolderName(name, kind);
  if (folder.empty() || folder == "." || folder == "..") {
    // The working folder would be the shared folder above it, which the
    // removal after the run would empty.
    return "the working folder named after the program would be \"" + folder +
           "\", the folder that holds every launcher's working folder";
  }
  return std::nullopt;
}

const char* LauncherKindName(LauncherKind kind) {
  return kind == LauncherKind::kWindows ? "Windows" : "host";
}

}  // namespace quillmar::cli
