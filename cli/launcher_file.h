// A launcher file as the packing tool sees it: an executable image (a PE32
// file for the 32-bit Windows launcher, a PE32+ file for the 64-bit one, an
// ELF file for the host launcher) that holds the settings record
// (launcher/settings_format.h) in a section of its own, possibly followed by
// an archive.
//
// The file is outside input (any file can be given as --stub or to
// `settings`): the image module reads its headers with every field checked
// against the file's size, and a file whose section table yields no record
// is refused.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/settings_format.h"

namespace quillmar::cli {

using settings_format::LAUNCH_SETTINGS_LENGTH;
using settings_format::NAME_FIELD_LENGTH;
using settings_format::RECORD_BYTES;
using settings_format::RECORD_SECTION_NAME;

enum class LauncherKind {
  WINDOWS32,  // a PE32 image for x86: the 32-bit Windows launcher
  WINDOWS64,  // a PE32+ image for x86-64: the 64-bit Windows launcher
  HOST,       // an ELF image: the host (POSIX) launcher
};

// True for both Windows launchers, which share the record's rules, the
// resources and everything else but the image's width.
constexpr bool IsWindows(LauncherKind kind) {
  return kind != LauncherKind::HOST;
}

// What the packing tool needs to know about a launcher file.
struct LauncherLayout {
  LauncherKind kind = LauncherKind::WINDOWS32;
  uint64_t recordOffset = 0;  // file offset of the record's first byte
  uint64_t imageEnd = 0;      // first byte after every header and section of the image
  // Where an appended archive starts (its trailer's startOffset), or the
  // archive end when the file carries none. Everything from here up to the
  // archive end is the archive.
  uint64_t archiveStart = 0;
  // The file's size, or in a signed launcher where its signature begins
  // (less the signing tool's padding).
  uint64_t archiveEnd = 0;
  bool carriesArchive = false;
  // Bytes of the signature's certificate table (0: unsigned). The tool does
  // not verify it; it only keeps it out of the archive.
  uint64_t signatureSize = 0;
  // File offset of the PE checksum field (0: not a PE image).
  uint64_t checksumOffset = 0;
  // File offset of the archive digest record (0: a launcher too old to have
  // one, whose section holds the settings record alone), and what it holds
  // (all zero: no digest recorded).
  uint64_t digestOffset = 0;
  std::array<uint8_t, settings_format::DIGEST_RECORD_BYTES> digest{};
};

// The digest a launcher records as 64 hexadecimal digits; "none" when it
// records none (an all-zero record, or no record at all).
std::string DigestText(const LauncherLayout& layout);

// The values of a settings record.
using settings_format::LaunchSettings;

// Finds the record in |file| from its section table, which launcher it is,
// whether it is signed, and where an appended archive starts. Returns the
// layout, or nothing with *error saying why: not a PE or ELF image, a header
// that does not fit the file, a PE file that is no program for x86 (PE32) or
// x86-64 (PE32+), no ".qmset" section, a section too small for the record or
// without the zero byte after it, or an archive trailer whose startOffset
// lies inside the image (cutting there would cut the launcher itself).
std::optional<LauncherLayout> InspectLauncher(std::span<const uint8_t> file, std::string* error);

// Removes the code signature of the Windows launcher |*file| (a table that
// image::StripSignature accepts, which holds no archive's end either: an
// archive trailer ending the file means that the entry names the archive's
// own bytes). True once the file carries none (also when it declared none);
// false with *problem saying why, and *file unchanged.
[[nodiscard]] bool StripLauncherSignature(std::vector<uint8_t>* file, std::string* problem);

// Writes the PE checksum of the Windows launcher |file| (the whole file, its
// archive included) into its header; does nothing for other images.
void WriteLauncherChecksum(std::span<uint8_t> file);

// Reads a record the way the launcher does (LaunchSettings::DecodeFrom).
LaunchSettings DecodeLaunchRecord(std::span<const uint8_t, RECORD_BYTES> record);

// The 53 characters of a record: the name left-aligned and padded with blanks
// to 50 characters, then "j" or "n" for each flag.
std::array<uint8_t, LAUNCH_SETTINGS_LENGTH> EncodeLaunchRecord(const LaunchSettings& record);

// Why |name| (the bytes the record will hold) cannot name the program of a
// launcher of |kind|, or nothing when it can: it must be a plain file name
// (no separator, not "." or ".."), at most 50 bytes, must not end with a blank
// (the launcher drops trailing blanks), must not be empty; for Windows it
// must end in a four-character extension such as ".exe" with at least one
// character before it (the working folder is named after what precedes it)
// and hold no character Windows forbids in file names.
std::optional<std::string> ProgramNameProblem(std::string_view name, LauncherKind kind);

// The working folder's name the launcher of |kind| derives from a program
// name (settings_format::WorkingFolderName).
std::string WorkingFolderName(std::string_view programName, LauncherKind kind);

// "32-bit Windows", "64-bit Windows" or "host", to stand before "launcher".
const char* LauncherKindName(LauncherKind kind);

}  // namespace quillmar::cli
