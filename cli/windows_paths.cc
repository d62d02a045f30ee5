// The paths a Windows launcher makes for each entry, measured against the
// limits of the calls it makes them with.
#include "cli/windows_paths.h"

#include <cstdio>

#include "platform/code_page.h"
#include "platform/file_system.h"

namespace quillmar::cli {
namespace {

constexpr std::string_view WINDOWS_TEMP = "C:\\Windows\\Temp\\";
// The user's temporary folder as messages show it, and its length with a
// user name of 20 characters.
constexpr std::string_view USER_TEMP_SHOWN = "C:\\Users\\<user>\\AppData\\Local\\Temp\\";
constexpr size_t USER_NAME_LENGTH = 20;
constexpr size_t USER_TEMP_LENGTH = USER_TEMP_SHOWN.size() - 6 + USER_NAME_LENGTH;
// The scratch folder's name, a local date and time (ddmmyyyy-hhmmss-m) at
// its longest, and the folder of the copies in it.
constexpr std::string_view SCRATCH_FOLDER = "31122027-235959-999\\test\\";
// The temporary name a file is written under beside its own.
constexpr size_t TEMPORARY_NAME_LENGTH = sizeof OUTPUT_TEMPORARY_PREFIX - 1 + 8;

// Keeps the worst of an entry's paths.
void Consider(LongWindowsPath* worst, LongWindowsPath::Part part, size_t length, size_t limit,
              std::string_view folder = {}) {
  if (length <= limit) return;
  if (worst->length > worst->limit && length - limit <= worst->Excess()) return;
  worst->part = part;
  worst->length = length;
  worst->limit = limit;
  worst->folder.assign(folder);
}

}  // namespace

const char WINDOWS_FOLDER_ASSUMPTION[] =
    "C:\\Windows\\Temp\\ (the Windows folder as most machines have it, C:\\Windows)";
const char USER_TEMP_ASSUMPTION[] =
    "C:\\Users\\<user>\\AppData\\Local\\Temp\\ (a user name of 20 characters, the longest "
    "Windows allows)";

AssumedFolder AssumedWindowsFolder(WindowsPlace place, std::string_view folderName) {
  AssumedFolder folder;
  switch (place) {
    case WindowsPlace::WORKING_FOLDER:
      folder.shown.assign(WINDOWS_TEMP).append(folderName).append("\\");
      folder.length = folder.shown.size();
      break;
    case WindowsPlace::OWN_TEMP_WORKING_FOLDER:
      folder.shown.assign(USER_TEMP_SHOWN).append(folderName).append("\\");
      folder.length = USER_TEMP_LENGTH + folderName.size() + 1;
      break;
    case WindowsPlace::SCRATCH_COPY:
      folder.shown.assign(USER_TEMP_SHOWN).append(SCRATCH_FOLDER);
      folder.length = USER_TEMP_LENGTH + SCRATCH_FOLDER.size();
      break;
  }
  return folder;
}

std::vector<LongWindowsPath> FindLongWindowsPaths(std::span<const std::string> names,
                                                  size_t folderLength) {
  std::vector<LongWindowsPath> found;
  for (size_t index = 0; index < names.size(); ++index) {
    const std::string& name = names[index];
    LongWindowsPath worst;
    worst.index = index;
    // Each folder on the way, made one at a time: the path up to a '\'.
    size_t lastSeparator = std::string::npos;
    for (size_t i = 0; i < name.size(); ++i) {
      if (name[i] != '\\') continue;
      lastSeparator = i;
      Consider(&worst, LongWindowsPath::Part::FOLDER, folderLength + i + 1,
               WINDOWS_FOLDER_PATH_LIMIT, std::string_view(name).substr(0, i));
    }
    const bool isFolder = !name.empty() && name.back() == '\\';
    if (!isFolder) {
      const size_t folderPart = lastSeparator == std::string::npos ? 0 : lastSeparator + 1;
      Consider(&worst, LongWindowsPath::Part::FILE, folderLength + name.size() + 1,
               WINDOWS_PATH_LIMIT);
      Consider(&worst, LongWindowsPath::Part::TEMPORARY_FILE,
               folderLength + folderPart + TEMPORARY_NAME_LENGTH + 1, WINDOWS_PATH_LIMIT);
    }
    if (worst.length > worst.limit) found.push_back(worst);
  }
  return found;
}

std::string DescribeLongWindowsPath(const LongWindowsPath& path, const AssumedFolder& folder) {
  char text[256];
  std::snprintf(text, sizeof text, "%zu character%s too long for Windows in ", path.Excess(),
                path.Excess() == 1 ? "" : "s");
  std::string description = text;
  description += AnsiToUtf8(folder.shown);
  switch (path.part) {
    case LongWindowsPath::Part::FILE:
      std::snprintf(text, sizeof text,
                    ": its path there would have %zu characters with the terminating zero, of "
                    "the %zu that Windows allows (MAX_PATH)",
                    path.length, path.limit);
      description += text;
      break;
    case LongWindowsPath::Part::TEMPORARY_FILE:
      std::snprintf(text, sizeof text,
                    ": the launcher writes it beside its name as %s and 8 characters first, a "
                    "path of %zu characters with the terminating zero, of the %zu that Windows "
                    "allows (MAX_PATH)",
                    OUTPUT_TEMPORARY_PREFIX, path.length, path.limit);
      description += text;
      break;
    case LongWindowsPath::Part::FOLDER:
      description += ": its folder '" + ArchiveNameForDisplay(path.folder) + "'";
      std::snprintf(text, sizeof text,
                    " would have %zu characters with the terminating zero, of the %zu that "
                    "Windows allows a folder (MAX_PATH less 12)",
                    path.length, path.limit);
      description += text;
      break;
  }
  return description;
}

}  // namespace quillmar::cli
