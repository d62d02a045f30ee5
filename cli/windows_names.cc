// Windows's rules for names, checked on the archive's own Windows-1252 names.
#include "cli/windows_names.h"

#include <cstdint>
#include <map>

namespace quillmar::cli {
namespace {

// Windows-1252 upper case as Windows compares names: ASCII, the Latin-1
// letters and the four pairs Windows-1252 keeps in 0x80-0x9F.
char Upper(char c) {
  const auto u = static_cast<uint8_t>(c);
  if (u >= 'a' && u <= 'z') return static_cast<char>(u - 32);
  if (u >= 0xE0 && u <= 0xFE && u != 0xF7) return static_cast<char>(u - 32);
  switch (u) {
    case 0x9A:
      return static_cast<char>(0x8A);  // s with caron
    case 0x9C:
      return static_cast<char>(0x8C);  // oe
    case 0x9E:
      return static_cast<char>(0x8E);  // z with caron
    case 0xFF:
      return static_cast<char>(0x9F);  // y with diaeresis
    default:
      return c;
  }
}

std::string UpperName(std::string_view name) {
  std::string upper(name);
  for (char& c : upper) c = Upper(c);
  return upper;
}

bool IsDeviceName(std::string_view component) {
  std::string_view base = component.substr(0, component.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  const std::string upper = UpperName(base);
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  return upper.size() == 4 &&
         (upper.compare(0, 3, "COM") == 0 || upper.compare(0, 3, "LPT") == 0) && upper[3] >= '1' &&
         upper[3] <= '9';
}

}  // namespace

std::optional<std::string> WindowsNameProblem(std::string_view component) {
  if (IsDeviceName(component)) return "is a device name on Windows";
  for (const char c : component) {
    if (static_cast<uint8_t>(c) < 0x20) return "holds a control character, which Windows forbids";
    if (std::string_view("<>:\"|?*").find(c) != std::string_view::npos) {
      return std::string("holds '") + c + "', which Windows forbids in names";
    }
  }
  if (!component.empty() && (component.back() == '.' || component.back() == ' ')) {
    return "ends with a dot or blank, which Windows drops";
  }
  return std::nullopt;
}

std::vector<WindowsNameClash> FindWindowsNameClashes(const std::vector<std::string>& names) {
  std::vector<WindowsNameClash> clashes;
  // Every path a name makes (its folders too), by its upper-cased form: the
  // spelling first seen and whether it is a folder.
  struct Seen {
    std::string spelling;
    bool folder;
  };
  std::map<std::string, Seen> paths;
  for (size_t index = 0; index < names.size(); ++index) {
    std::string_view name = names[index];
    const bool isFolderEntry = !name.empty() && name.back() == '\\';
    if (isFolderEntry) name.remove_suffix(1);
    std::optional<std::string> problem;
    size_t start = 0;
    while (!problem && start <= name.size()) {
      size_t end = name.find('\\', start);
      if (end == std::string_view::npos) end = name.size();
      const std::string_view component = name.substr(start, end - start);
      if (auto why = WindowsNameProblem(component)) {
        // The message names the entry first: name the part only when it is
        // not the whole name.
        problem = component.size() == name.size()
                      ? *why
                      : std::string("'").append(component).append("' ").append(*why);
        break;
      }
      const bool folder = end < name.size() || isFolderEntry;
      const std::string_view path = name.substr(0, end);
      auto [it, added] = paths.try_emplace(UpperName(path), Seen{std::string(path), folder});
      if (!added && (it->second.spelling != path || it->second.folder != folder)) {
        problem = it->second.spelling != path
                      ? "differs from '" + it->second.spelling + "' only in letter case"
                      : "is both a file and a folder";
      }
      start = end + 1;
    }
    if (problem) clashes.push_back({index, *problem});
  }
  return clashes;
}

}  // namespace quillmar::cli
