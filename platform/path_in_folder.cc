// Taking a path apart once, so that the calls after it work relative to an
// open folder and never look the path up again.
#include "platform/file_system.h"

namespace quillmar {
namespace {

bool IsPathSeparator(char c, PathSeparators separators) {
  return c == '/' || c == PATH_SEPARATOR || (c == '\\' && separators == PathSeparators::EITHER);
}

}  // namespace

PathInFolder::PathInFolder(FileSystem& files, const char* path, PathSeparators separators) {
  if (!path || !*path) return;
  std::string_view bare(path);
  while (bare.size() > 1 && IsPathSeparator(bare.back(), separators)) bare.remove_suffix(1);
  size_t cut = bare.size();
  while (cut > 0 && !IsPathSeparator(bare[cut - 1], separators)) --cut;
  // (No substr here: its range check would pull exception support into the launcher.)
  Text folderPath(cut == 0 ? std::string_view(".") : std::string_view(bare.data(), cut));
  name_.Assign(std::string_view(bare.data() + cut, bare.size() - cut));
  if (!folderPath.ok() || !name_.ok() || !IsSingleName(name_.c_str())) return;
  folder_ = Folder::Open(files, folderPath.c_str());
}

File File::OpenOutput(FileSystem& files, const char* path, uint32_t flags) {
  const size_t length = path ? std::string_view(path).size() : 0;
  if (length == 0 || IsPathSeparator(path[length - 1], PathSeparators::HOST)) {
    SetLastCallError(EISDIR);
    return File();
  }
  const PathInFolder target(files, path, PathSeparators::HOST);
  if (!IsSingleName(target.name())) {
    SetLastCallError(EISDIR);  // "." or "..": a folder
    return File();
  }
  if (!target.is_open()) return File();
  return File(files, files.OpenOutputAt(target.handle(), target.name(), flags));
}

}  // namespace quillmar
