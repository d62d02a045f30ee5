// Folder removal shared by every platform: it works only through the
// FileSystem interface, so the rule that a link is removed as a link and never
// descended into holds for the real systems and the fake alike. It walks from
// folder handles, so no path below the given folder is resolved twice.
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

// Empties and removes the folder |name| in |parent|. Every step goes through
// folder handles, so a folder swapped for a link while the removal runs is
// removed as a link at most and never descended into.
bool DeleteTreeAt(FileSystem& files, const Folder& parent, const char* name, const char* pattern,
                  uint32_t flags) {
  // First, so that a folder its owner cannot read or write can still be emptied.
  if (flags & DELETE_TREE_CLEAR_ATTRIBUTES) files.ClearAttributesAt(parent.handle(), name);
  {
    const Folder folder = parent.OpenAt(name);
    Listing listing(files, folder);
    if (!listing.is_open()) return false;
    FolderItem item;
    while (listing.Next(&item)) {
      if (!MatchesPattern(pattern, item.name)) continue;
      if (item.isLink) {
        // A junction or folder link goes with RemoveFolderAt, any other link with RemoveFileAt.
        if (!files.RemoveFileAt(folder.handle(), item.name)) {
          files.RemoveFolderAt(folder.handle(), item.name);
        }
      } else if (item.kind == PathKind::FOLDER) {
        if (flags & DELETE_TREE_RECURSE) DeleteTreeAt(files, folder, item.name, pattern, flags);
      } else {
        if (flags & DELETE_TREE_CLEAR_ATTRIBUTES)
          files.ClearAttributesAt(folder.handle(), item.name);
        files.RemoveFileAt(folder.handle(), item.name);
      }
    }
  }
  return files.RemoveFolderAt(parent.handle(), name);
}

}  // namespace

bool DeleteFolderTree(FileSystem& files, const char* folder, const char* pattern, uint32_t flags) {
  // The folder above is the caller's choice and opened as given; from there
  // on nothing is followed.
  const PathInFolder target(files, folder);
  if (!target.is_open()) return false;
  const Folder& parent = target.folder();
  const char* name = target.name();
  // A link given as the folder itself is removed as a link, not emptied.
  if (files.QueryPathKindAt(parent.handle(), name) == PathKind::LINK) {
    return files.RemoveFolderAt(parent.handle(), name) || files.RemoveFileAt(parent.handle(), name);
  }
  return DeleteTreeAt(files, parent, name, pattern, flags);
}

}  // namespace quillmar
