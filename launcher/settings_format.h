// The launcher's settings record, the one definition that the launcher (which
// reads it from its own image) and the packing tool (which finds and patches
// it in a copy of the launcher) share: its sizes, its default text and
// section, how its text decodes, and how the working folder is named after
// the program. Header-only and allocation-free, so it costs the small Windows
// launcher nothing it does not use.
//
// The record is 53 single-byte characters followed by a zero byte:
//   positions 1-50  the program's name, left-aligned, padded with blanks
//   position 51     "j" or "n": extract behind the please-wait window
//   position 52     "j" or "n": the tall please-wait window
//   position 53     "j" or "n": remove the working folder after the run
//
// The section holds a second record behind it, the archive digest: the
// SHA-256 of the archive the launcher carries, written by the tool that
// wrote the archive; all zero (or a section too short to hold it) means that
// the launcher has none to check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

// The default text and the section's name as literals, for the launcher's
// definition of the record (launcher/settings_record.cc): assembler text and
// section attributes cannot take a constexpr value.
#define QUILLMAR_RECORD_DEFAULT "Tolvaspin.exe                                     nnn"
#define QUILLMAR_RECORD_SECTION ".qmset"

namespace quillmar::settings_format {

// Characters of the record, without its zero byte.
inline constexpr size_t LAUNCH_SETTINGS_LENGTH = 53;
// Characters of the name field.
inline constexpr size_t NAME_FIELD_LENGTH = 50;
// Bytes the record takes in the launcher file: its characters and the zero byte.
inline constexpr size_t RECORD_BYTES = LAUNCH_SETTINGS_LENGTH + 1;
// Bytes of the archive digest record and where it starts in the section:
// right behind the settings record.
inline constexpr size_t DIGEST_RECORD_BYTES = 32;
inline constexpr size_t DIGEST_RECORD_OFFSET = RECORD_BYTES;
// Bytes of the whole section: both records.
inline constexpr size_t RECORD_SECTION_BYTES = DIGEST_RECORD_OFFSET + DIGEST_RECORD_BYTES;
// The letter that means yes (after lower-casing); every other byte means no.
inline constexpr char FLAG_YES = 'j';
// The letter the tool writes for no.
inline constexpr char FLAG_NO = 'n';
// The section that holds the record and nothing else, in PE and ELF launchers.
inline constexpr std::string_view RECORD_SECTION_NAME = QUILLMAR_RECORD_SECTION;
// The record the launcher is built with.
inline constexpr std::string_view DEFAULT_RECORD_TEXT = QUILLMAR_RECORD_DEFAULT;
static_assert(DEFAULT_RECORD_TEXT.size() == LAUNCH_SETTINGS_LENGTH);

// The lower-casing of flags and of the launcher's command-line switch: A-Z
// and 0xC0-0xDE (0xD7 included) get 0x20 added, every other byte stays.
constexpr char LowerAnsi(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if ((byte >= 0x41 && byte <= 0x5A) || (byte >= 0xC0 && byte <= 0xDE)) {
    return static_cast<char>(byte + 0x20);
  }
  return c;
}

// What a record says: the program's name and the three switches. The one
// form of the settings for the launcher (which reads its own record), the
// tool (which reads and patches a launcher's) and their tests. The name is
// held in place, so the launcher needs no allocation to have it.
struct LaunchSettings {
  // The name as the record holds it (Windows-1252 in a Windows launcher,
  // UTF-8 in the host one), without its trailing blanks, zero-terminated.
  char programName[NAME_FIELD_LENGTH + 1] = {};
  bool showSplash = false;
  bool largeSplash = false;
  bool deleteAfterRun = false;

  constexpr std::string_view ProgramName() const {
    size_t length = 0;
    while (length < NAME_FIELD_LENGTH && programName[length] != '\0') ++length;
    return std::string_view(programName, length);
  }

  // Sets the name: its first 50 bytes, up to a zero byte.
  constexpr void SetProgramName(std::string_view name) {
    size_t length = 0;
    for (; length < NAME_FIELD_LENGTH && length < name.size() && name[length] != '\0'; ++length) {
      programName[length] = name[length];
    }
    for (; length <= NAME_FIELD_LENGTH; ++length) programName[length] = '\0';
  }

  // The record's text up to the first zero byte (at most 53 characters):
  // the name is its first 50 characters without trailing blanks (0x20 only,
  // and only at the end); a flag is yes when the character at its position
  // lower-cases to "j", and no when the text does not reach it. Never fails.
  static constexpr LaunchSettings DecodeFrom(std::span<const char> record) {
    size_t length = 0;
    while (length < record.size() && length < LAUNCH_SETTINGS_LENGTH && record[length] != '\0') {
      ++length;
    }
    const auto flag = [&](size_t position) {
      return position < length && LowerAnsi(record[position]) == FLAG_YES;
    };
    size_t nameLength = length < NAME_FIELD_LENGTH ? length : NAME_FIELD_LENGTH;
    while (nameLength > 0 && record[nameLength - 1] == ' ') --nameLength;
    LaunchSettings settings;
    settings.SetProgramName(std::string_view(record.data(), nameLength));
    settings.showSplash = flag(NAME_FIELD_LENGTH);
    settings.largeSplash = flag(NAME_FIELD_LENGTH + 1);
    settings.deleteAfterRun = flag(NAME_FIELD_LENGTH + 2);
    return settings;
  }

  // The 53 characters: the name padded with blanks to 50, then "j" or "n"
  // per flag. The zero byte after them is the launcher's and is not written.
  constexpr void EncodeTo(std::span<char, LAUNCH_SETTINGS_LENGTH> out) const {
    const std::string_view name = ProgramName();
    for (size_t i = 0; i < NAME_FIELD_LENGTH; ++i) out[i] = i < name.size() ? name[i] : ' ';
    out[NAME_FIELD_LENGTH] = showSplash ? FLAG_YES : FLAG_NO;
    out[NAME_FIELD_LENGTH + 1] = largeSplash ? FLAG_YES : FLAG_NO;
    out[NAME_FIELD_LENGTH + 2] = deleteAfterRun ? FLAG_YES : FLAG_NO;
  }
};

// How a launcher names its working folder after the program.
enum class FolderRule {
  WINDOWS_TEMP,  // the name without its last four characters (normally ".exe")
  EXTENSION,     // the name without its extension, a dot after the first character
};

// The working folder's name for |programName|; empty when nothing is left.
// (No substr here: its range check would link the C++ runtime's exceptions
// into the launcher.)
constexpr std::string_view WorkingFolderName(std::string_view programName, FolderRule rule) {
  if (rule == FolderRule::WINDOWS_TEMP) {
    return programName.size() > 4 ? std::string_view(programName.data(), programName.size() - 4)
                                  : std::string_view();
  }
  for (size_t i = programName.size(); i > 1; --i) {
    const char c = programName[i - 1];
    if (c == '/' || c == '\\') break;
    if (c == '.') return std::string_view(programName.data(), i - 1);
  }
  return programName;
}

// True when some component of |path| is made only of dots and blanks: ".."
// climbs out of the working folder, and Windows reads "..." or ". ." the same
// way.
constexpr bool HasDotsOnlyComponent(std::string_view path) {
  bool onlyDots = true;
  size_t length = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '\\' || path[i] == '/') {
      if (length > 0 && onlyDots) return true;
      onlyDots = true;
      length = 0;
      continue;
    }
    ++length;
    if (path[i] != '.' && path[i] != ' ') onlyDots = false;
  }
  return false;
}

// True when a launcher may use |programName| at all: the working folder named
// after it is not empty and neither it nor the name climbs out, so that no
// shared folder (the one above every working folder, or one farther up) is
// ever extracted into or removed. The launcher touches nothing otherwise.
constexpr bool IsUsableProgramName(std::string_view programName, FolderRule rule) {
  const std::string_view folder = WorkingFolderName(programName, rule);
  return !folder.empty() && !HasDotsOnlyComponent(folder) && !HasDotsOnlyComponent(programName);
}

}  // namespace quillmar::settings_format
