// Entry names and the paths they become: the relative-name check and the
// link-safe creation of an entry's folders below the target folder.
#include "archive/archive_internal.h"

namespace quillmar::archive_internal {
namespace {

// A component that Windows would read as "." or ".." (it drops trailing dots
// and blanks), or that is nothing but dots and blanks.
bool IsDotComponent(std::string_view component) {
  if (component.empty()) return false;
  for (char c : component) {
    if (c != '.' && c != ' ') return false;
  }
  return true;
}

}  // namespace

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

void EnsureTrailingSeparator(Text* path) {
  if (path->empty() || !IsSeparator(path->back())) path->Append(PATH_SEPARATOR);
}

bool IsRelativeName(std::string_view name) {
  if (name.empty() || IsSeparator(name[0])) return false;
  size_t start = 0;
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && name[i] == ':') return false;  // drive letter or stream name
    if (i == name.size() || IsSeparator(name[i])) {
      if (IsDotComponent(std::string_view(name.data() + start, i - start))) return false;
      start = i + 1;
    }
  }
  return true;
}

EntryFailure PrepareEntryPath(const char* folder, std::string_view relative, bool lastIsFile,
                              Text* path) {
  FileSystem& files = ArchivePlatform().files;
  path->Assign(folder);
  size_t start = 0;
  while (start < relative.size()) {
    size_t end = start;
    while (end < relative.size() && !IsSeparator(relative[end])) ++end;
    const bool last = end >= relative.size() || end + 1 >= relative.size();
    if (end > start) {
      path->Append(std::string_view(relative.data() + start, end - start));
      if (!path->ok()) return EntryFailure::kOutOfMemory;
      const PathKind kind = files.QueryPathKind(path->c_str());
      if (kind == PathKind::kLink) return EntryFailure::kLinkOnPath;
      if (last && lastIsFile) {
        if (kind != PathKind::kMissing && kind != PathKind::kFile) {
          return EntryFailure::kCannotCreateFile;
        }
        return EntryFailure::kNone;
      }
      if (kind == PathKind::kMissing) {
        files.CreateFolder(path->c_str());  // a failure shows when the file is created
      } else if (kind != PathKind::kFolder) {
        return EntryFailure::kCannotCreateFile;
      }
      path->Append(PATH_SEPARATOR);
    }
    start = end + 1;
  }
  return path->ok() ? EntryFailure::kNone : EntryFailure::kOutOfMemory;
}

}  // namespace quillmar::archive_internal
