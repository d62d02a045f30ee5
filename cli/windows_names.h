// The names Windows cannot create. An archive packed for the Windows launcher
// must extract whole there, so pack refuses such names before it writes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar::cli {

// Why Windows cannot create a file or folder named |component| (one path
// component in Windows-1252), or nothing when it can: a device name (CON,
// PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, with any extension), one of the
// characters < > : " | ? * or a control character, a trailing dot or blank.
std::optional<std::string> WindowsNameProblem(std::string_view component);

// One name of a list that Windows cannot extract as it is.
struct WindowsNameClash {
  size_t index;        // of the name in the list
  std::string reason;  // in words
};

// Checks archive names ('\'-separated Windows-1252; a folder entry ends with
// '\'): every component by WindowsNameProblem, and any two names (or a name
// and a folder on another's way) that differ only in letter case, since
// Windows would extract only one of them.
std::vector<WindowsNameClash> FindWindowsNameClashes(const std::vector<std::string>& names);

}  // namespace quillmar::cli
