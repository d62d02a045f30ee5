// Finding the settings record in a launcher file from its section table
// (read by the image module), where an appended archive starts, and the
// tool's side of the record's text.
#include "cli/launcher_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "archive/archive_format.h"
#include "digest/sha256.h"
#include "image/image.h"

namespace quillmar::cli {
namespace {

using settings_format::FolderRule;

FolderRule FolderRuleOf(LauncherKind kind) {
  return IsWindows(kind) ? FolderRule::WINDOWS_TEMP : FolderRule::EXTENSION;
}

// Which Windows launcher the PE image |pe| is: the width comes from the
// optional header's form, and the processor must be the one of that width
// that the launchers are built for (an image for another processor would
// not start where the user means it to). Nothing, with *error saying why,
// for any other PE file.
std::optional<LauncherKind> WindowsKindOf(const image::PeHeaders& pe, std::string* error) {
  // The optional header's fields were read only for a known form.
  if (pe.directoriesOffset == 0) {
    *error = "it is a PE file without a program's optional header";
    return std::nullopt;
  }
  const LauncherKind kind = pe.is64 ? LauncherKind::WINDOWS64 : LauncherKind::WINDOWS32;
  const uint16_t machine = pe.is64 ? image::MACHINE_AMD64 : image::MACHINE_I386;
  if (pe.machine != machine) {
    char text[160];
    std::snprintf(text, sizeof text, "it is a %s program for processor 0x%04X, not for %s",
                  pe.is64 ? "PE32+" : "PE32", pe.machine, pe.is64 ? "x86-64" : "x86");
    *error = text;
    return std::nullopt;
  }
  return kind;
}

}  // namespace

std::optional<LauncherLayout> InspectLauncher(std::span<const uint8_t> bytes, std::string* error) {
  image::ImageLayout image;
  const image::ImageProblem problem = image::ReadImage(bytes, &image);
  if (problem != image::ImageProblem::NONE) {
    *error = image::ImageProblemText(problem);
    return std::nullopt;
  }
  LauncherLayout layout;
  layout.kind = LauncherKind::HOST;
  if (image.format == image::ImageFormat::PE) {
    const auto kind = WindowsKindOf(image.pe, error);
    if (!kind) return std::nullopt;
    layout.kind = *kind;
  }
  const auto records = image.SectionsNamed(RECORD_SECTION_NAME);
  if (records.empty()) {
    *error = "it holds no settings record (no .qmset section)";
    return std::nullopt;
  }
  if (records.size() > 1) {
    *error = "it has more than one .qmset section";
    return std::nullopt;
  }
  const image::Section& record = *records[0];
  if (record.size < RECORD_BYTES || bytes[record.fileOffset + LAUNCH_SETTINGS_LENGTH] != 0) {
    *error = "its .qmset section does not hold a settings record";
    return std::nullopt;
  }
  layout.recordOffset = record.fileOffset;
  if (record.size >= settings_format::RECORD_SECTION_BYTES) {
    layout.digestOffset = record.fileOffset + settings_format::DIGEST_RECORD_OFFSET;
    std::memcpy(layout.digest.data(), bytes.data() + layout.digestOffset, layout.digest.size());
  }
  layout.imageEnd = image.imageEnd;
  layout.archiveEnd = bytes.size();
  if (image.format == image::ImageFormat::PE && image.pe.directoriesOffset != 0) {
    layout.checksumOffset = image.pe.ChecksumOffset();
  }
  image::SignatureSpan signature;
  if (image.format == image::ImageFormat::PE && image::FindSignature(bytes, &signature)) {
    layout.signatureSize = signature.tableSize;
    layout.archiveEnd = std::max(signature.contentEnd, layout.imageEnd);
  }
  layout.archiveStart = layout.archiveEnd;

  using archive_format::TRAILER_SIZE;
  if (layout.archiveEnd >= TRAILER_SIZE) {
    const auto trailer =
        archive_format::Trailer::DecodeFrom(bytes.data() + (layout.archiveEnd - TRAILER_SIZE));
    if (trailer.HasKnownMagic()) {
      if (trailer.startOffset < layout.imageEnd ||
          trailer.startOffset > layout.archiveEnd - TRAILER_SIZE) {
        *error = "it ends with an archive trailer whose start lies inside the launcher image";
        return std::nullopt;
      }
      layout.carriesArchive = true;
      layout.archiveStart = trailer.startOffset;
    }
  }
  return layout;
}

bool StripLauncherSignature(std::vector<uint8_t>* file, std::string* problem) {
  using archive_format::TRAILER_SIZE;
  if (file->size() >= TRAILER_SIZE &&
      archive_format::Trailer::DecodeFrom(file->data() + (file->size() - TRAILER_SIZE))
          .HasKnownMagic()) {
    *problem = "its certificate table entry names the end of its archive";
    return false;
  }
  const image::StripProblem stripped = image::StripSignature(file);
  if (stripped == image::StripProblem::NONE || stripped == image::StripProblem::NOT_SIGNED) {
    return true;
  }
  *problem = image::StripProblemText(stripped);
  return false;
}

void WriteLauncherChecksum(std::span<uint8_t> file) {
  image::ImageLayout image;
  if (image::ReadImage(file, &image) == image::ImageProblem::NONE &&
      image.format == image::ImageFormat::PE) {
    (void)image::WritePeChecksum(file, image.pe);
  }
}

LaunchSettings DecodeLaunchRecord(std::span<const uint8_t, RECORD_BYTES> record) {
  return LaunchSettings::DecodeFrom(
      std::span(reinterpret_cast<const char*>(record.data()), record.size()));
}

std::array<uint8_t, LAUNCH_SETTINGS_LENGTH> EncodeLaunchRecord(const LaunchSettings& record) {
  char text[LAUNCH_SETTINGS_LENGTH];
  record.EncodeTo(text);
  std::array<uint8_t, LAUNCH_SETTINGS_LENGTH> bytes;
  std::memcpy(bytes.data(), text, sizeof text);
  return bytes;
}

std::string WorkingFolderName(std::string_view name, LauncherKind kind) {
  return std::string(settings_format::WorkingFolderName(name, FolderRuleOf(kind)));
}

std::optional<std::string> ProgramNameProblem(std::string_view name, LauncherKind kind) {
  if (name.empty()) return "the program name is empty";
  if (name.size() > NAME_FIELD_LENGTH) {
    return "the program name is " + std::to_string(name.size()) +
           " bytes long; the launcher's record holds at most " + std::to_string(NAME_FIELD_LENGTH);
  }
  if (name.find_first_of("/\\") != std::string_view::npos || name == "." || name == "..") {
    return "the program must be a file at the top of the source folder, named without a "
           "folder part";
  }
  if (name.find('\0') != std::string_view::npos) return "the program name holds a zero byte";
  if (name.back() == ' ') {
    return "the program name ends with a blank, which the launcher would drop";
  }
  if (IsWindows(kind)) {
    if (name.find_first_of(":<>\"|?*") != std::string_view::npos) {
      return "the program name holds a character Windows does not allow in file names";
    }
    if (name.size() < 5 || name[name.size() - 4] != '.') {
      return "a Windows launcher needs a program name with a four-character extension such as "
             "\".exe\" and at least one character before it (the working folder is named "
             "after that part)";
    }
  }
  if (!settings_format::IsUsableProgramName(name, FolderRuleOf(kind))) {
    // The working folder would be the shared folder above it (or one farther
    // up), which the removal after the run would empty; the launcher refuses
    // to start such a name at all.
    return "the working folder named after the program would be \"" +
           WorkingFolderName(name, kind) +
           "\", the folder that holds every launcher's working folder";
  }
  return std::nullopt;
}

std::string DigestText(const LauncherLayout& layout) {
  if (layout.digestOffset == 0 || digest::IsAllZero(layout.digest)) return "none";
  return digest::HexText(layout.digest).data();
}

const char* LauncherKindName(LauncherKind kind) {
  switch (kind) {
    case LauncherKind::WINDOWS32:
      return "32-bit Windows";
    case LauncherKind::WINDOWS64:
      return "64-bit Windows";
    case LauncherKind::HOST:
      return "host";
  }
  return "unknown";
}

}  // namespace quillmar::cli
