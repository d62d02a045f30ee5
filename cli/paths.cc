// Path helpers of the tool: the folder and file parts of a path, its resolved
// form, and whether one path lies inside a folder.
#include "cli/paths.h"

#include <climits>
#include <cstdlib>

namespace quillmar::cli {

std::optional<std::string> RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return std::nullopt;
  return std::string(resolved);
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string FileOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::optional<std::string> ResolvedPath(const std::string& path) {
  const std::optional<std::string> folder = RealPath(FolderOf(path));
  if (!folder) return std::nullopt;
  return (*folder == "/" ? "" : *folder) + "/" + FileOf(path);
}

bool IsInside(const std::string& path, const std::string& folder) {
  if (folder == "/") return path.size() > 1 && path[0] == '/';
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         path[folder.size()] == '/';
}

}  // namespace quillmar::cli
