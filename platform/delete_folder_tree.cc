// Folder removal shared by every platform: it works only through the
// FileSystem interface, so the rule that a link is removed as a link and never
// descended into holds for the real systems and the fake alike.
#include <cstring>

#include "platform/file_system.h"

namespace quillmar {
namespace {

// Windows-style wildcard match: '*' any run, '?' any one character, and "*.*"
// matching every name (with or without a dot), as FindFirstFileA treats it.
bool MatchesPattern(const char* pattern, const char* name) {
  if (std::strcmp(pattern, "*.*") == 0 || std::strcmp(pattern, "*") == 0) return true;
  const char* starPattern = nullptr;
  const char* starName = nullptr;
  while (*name) {
    if (*pattern == '?' || *pattern == *name) {
      ++pattern;
      ++name;
    } else if (*pattern == '*') {
      starPattern = pattern++;
      starName = name;
    } else if (starPattern) {
      pattern = starPattern + 1;
      name = ++starName;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == '\0';
}

bool IsSeparator(char c) {
  return c == '/' || c == '\\';
}

}  // namespace

bool DeleteFolderTree(FileSystem& files, const char* folder, const char* pattern, uint32_t flags) {
  if (!folder || !*folder) return false;
  Text base(folder);
  if (!IsSeparator(base.back())) base.Append(PATH_SEPARATOR);
  if (!base.ok()) return false;
  // A link given as the folder itself is removed as a link, not emptied.
  Text bare(std::string_view(base.c_str(), base.size() - 1));
  if (!bare.ok()) return false;
  if (files.QueryPathKind(bare.c_str()) == PathKind::kLink) {
    return files.RemoveFolder(bare.c_str()) || files.RemoveFile(bare.c_str());
  }
  {
    Listing listing(files, base.c_str());
    if (!listing.is_open()) return false;
    FolderItem item;
    while (listing.Next(&item)) {
      if (!MatchesPattern(pattern, item.name)) continue;
      Text path(base.view());
      path.Append(item.name);
      if (!path.ok()) continue;
      if (item.isLink) {
        // A junction or folder link goes with RemoveFolder, any other link with RemoveFile.
        if (!files.RemoveFile(path.c_str())) files.RemoveFolder(path.c_str());
      } else if (item.kind == PathKind::kFolder) {
        if (flags & DELETE_TREE_RECURSE) DeleteFolderTree(files, path.c_str(), pattern, flags);
      } else {
        if (flags & DELETE_TREE_CLEAR_ATTRIBUTES) files.ClearAttributes(path.c_str());
        files.RemoveFile(path.c_str());
      }
    }
  }
  if (flags & DELETE_TREE_CLEAR_ATTRIBUTES) files.ClearAttributes(bare.c_str());
  return files.RemoveFolder(bare.c_str());
}

}  // namespace quillmar
