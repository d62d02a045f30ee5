// The paths a Windows launcher makes for each entry, measured against the
// limits of the calls it makes them with.
#include "cli/windows_paths.h"

#include <algorithm>
#include <cstdio>

#include "cli/messages.h"
#include "cli/printable.h"
#include "launcher/settings_format.h"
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

// Warnings of the places that depend on the user, past this many entries
// only counted: a deep tree would otherwise bury every other message.
constexpr size_t WARNINGS_SHOWN = 5;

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

AssumedFolder LongestWorkingFolder() {
  AssumedFolder folder;
  folder.shown.assign(WINDOWS_TEMP).append("<program name of 46 characters>\\");
  folder.length = WINDOWS_TEMP.size() + (settings_format::NAME_FIELD_LENGTH - 4) + 1;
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

bool CheckWindowsPaths(std::span<const std::string> names,
                       std::span<const std::string> displayNames, std::string_view folderName,
                       bool allowLong) {
  const AssumedFolder working = AssumedWindowsFolder(WindowsPlace::WORKING_FOLDER, folderName);
  const std::vector<LongWindowsPath> tooLong = FindLongWindowsPaths(names, working.length);
  std::vector<bool> reported(names.size(), false);
  for (const LongWindowsPath& path : tooLong) {
    reported[path.index] = true;
    const std::string name = PrintableText(displayNames[path.index]);
    const std::string why = DescribeLongWindowsPath(path, working);
    if (allowLong) {
      Warning("'%s': %s", name.c_str(), why.c_str());
    } else {
      Error("'%s': %s", name.c_str(), why.c_str());
    }
  }
  if (!tooLong.empty() && !allowLong) {
    Error(
        "the launcher was not written: %zu of its paths would pass Windows' limit in its working "
        "folder, assumed %s; shorten them, or give --allow-long-paths to write it anyway",
        tooLong.size(), WINDOWS_FOLDER_ASSUMPTION);
    return false;
  }

  // The places below the user's temporary folder: each entry once, where
  // it passes the most.
  struct Place {
    WindowsPlace place;
    const char* consequence;
  };
  const Place places[] = {
      {WindowsPlace::OWN_TEMP_WORKING_FOLDER,
       "the launcher works there when another user's folder of its name stands in "
       "C:\\Windows\\Temp\\, and would then fail to extract it"},
      {WindowsPlace::SCRATCH_COPY,
       "its copy there, made on the first start for the files' icons, would fail, and that start "
       "unpacks the file a second time instead of moving the copy"},
  };
  std::vector<LongWindowsPath> worst(names.size());
  std::vector<const Place*> worstPlace(names.size(), nullptr);
  std::vector<AssumedFolder> folders;
  for (const Place& place : places) {
    folders.push_back(AssumedWindowsFolder(place.place, folderName));
    for (const LongWindowsPath& path : FindLongWindowsPaths(names, folders.back().length)) {
      if (reported[path.index]) continue;
      if (worstPlace[path.index] && path.Excess() <= worst[path.index].Excess()) continue;
      worst[path.index] = path;
      worstPlace[path.index] = &place;
    }
  }
  size_t warned = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    const Place* place = worstPlace[i];
    if (!place) continue;
    if (++warned > WARNINGS_SHOWN) continue;
    const AssumedFolder& folder = folders[static_cast<size_t>(place - places)];
    Warning("'%s': may be %s; %s", PrintableText(displayNames[i]).c_str(),
            DescribeLongWindowsPath(worst[i], folder).c_str(), place->consequence);
  }
  if (warned > WARNINGS_SHOWN) {
    Warning("%zu more paths may pass Windows' limit below the user's temporary folder",
            warned - WARNINGS_SHOWN);
  }
  if (warned > 0) Warning("the user's temporary folder was assumed %s", USER_TEMP_ASSUMPTION);
  return true;
}

}  // namespace quillmar::cli
