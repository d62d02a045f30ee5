// Whether the files a Windows launcher carries fit Windows' path limit in the
// places the launcher writes them. The launcher works with the "A" calls,
// which take no path of MAX_PATH (260) characters or more, the terminating
// zero counted, and make no folder whose path leaves no room for an 8.3 name
// in it (MAX_PATH - 12); each file is written beside its name as
// OUTPUT_TEMPORARY_PREFIX and eight characters first, then renamed. A path
// past these limits fails on the user's machine, so pack checks them first.
//
// The places are known only there: the Windows folder (where the working
// folder's Temp lies) and the user's temporary folder differ from machine to
// machine. The checks take the usual ones, stated in every message:
// C:\Windows\Temp\ for the working folder, and for the user's temporary
// folder C:\Users\ with a user name of 20 characters (the longest a Windows
// account name has) and \AppData\Local\Temp\.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar::cli {

// MAX_PATH: a path and its terminating zero.
inline constexpr size_t WINDOWS_PATH_LIMIT = 260;
// A folder's path and its terminating zero, as CreateDirectoryA takes it.
inline constexpr size_t WINDOWS_FOLDER_PATH_LIMIT = WINDOWS_PATH_LIMIT - 12;

// The places a Windows launcher writes the files it carries to.
enum class WindowsPlace : uint8_t {
  // The working folder: the Windows folder's Temp\ and the folder name.
  WORKING_FOLDER,
  // The working folder in the user's own temporary folder, used when
  // another user's folder of that name stands in the Windows folder's Temp.
  OWN_TEMP_WORKING_FOLDER,
  // The scratch copy that the first start unpacks below the user's
  // temporary folder for the files' icons and then moves into the working
  // folder: a file whose copy does not fit is unpacked a second time there.
  SCRATCH_COPY,
};

// The folder (ending in '\') that |place| assumes for a launcher whose
// working folder is named |folderName|: its length, and how messages show it
// (the user's name as <user>).
struct AssumedFolder {
  std::string shown;
  size_t length = 0;
};
AssumedFolder AssumedWindowsFolder(WindowsPlace place, std::string_view folderName);
// The working folder of the longest name a program gives (46 characters: a
// name of 50 less its extension), for an archive whose launcher is not known.
AssumedFolder LongestWorkingFolder();

// The one of an entry's paths that passes a limit the most.
struct LongWindowsPath {
  size_t index = 0;  // into the names checked
  enum class Part : uint8_t {
    FILE,            // the file's own path
    TEMPORARY_FILE,  // the temporary file written beside it first
    FOLDER,          // a folder on its path, or the folder entry itself
  };
  Part part = Part::FILE;
  std::string folder;  // for FOLDER: that folder's archive name, without a trailing '\'
  size_t length = 0;   // of that path, with its terminating zero
  size_t limit = 0;    // what Windows allows it, with its terminating zero
  size_t Excess() const { return length - limit; }
};

// The entries among |names| (archive names: '\' between parts, a folder
// entry's ending in '\', one byte a character) whose paths below a folder of
// |folderLength| characters (its final '\' counted) pass a limit, in the
// order of |names|, each with its worst path.
std::vector<LongWindowsPath> FindLongWindowsPaths(std::span<const std::string> names,
                                                  size_t folderLength);

// What |path| found below |folder| means, for a message after the entry's
// name: "12 characters too long for Windows in C:\Windows\Temp\Tool\: its
// path there would have 272 characters with the terminating zero, of the 260
// that Windows allows (MAX_PATH)".
std::string DescribeLongWindowsPath(const LongWindowsPath& path, const AssumedFolder& folder);

// pack's check of a Windows launcher's entries, |names| (archive names) and
// |displayNames| (the same in UTF-8, as messages show them), for a working
// folder named |folderName|. Names each entry whose path passes a limit in
// the working folder, by how much, as an error, and returns false, unless
// |allowLong| (then each is a warning and it returns true). Warns of the
// entries that may pass one in the places that depend on the user: the
// working folder in the user's own temporary folder and the first start's
// scratch copy (at most a few lines, then a count).
bool CheckWindowsPaths(std::span<const std::string> names,
                       std::span<const std::string> displayNames, std::string_view folderName,
                       bool allowLong);

// The assumptions, for messages and help texts.
extern const char WINDOWS_FOLDER_ASSUMPTION[];
extern const char USER_TEMP_ASSUMPTION[];

}  // namespace quillmar::cli
