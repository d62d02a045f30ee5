// Entry names and the paths they become: the relative-name check and the
// link-safe walk that opens and makes an entry's folders below the target
// folder, one folder handle at a time.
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

void EntryWalk::LeaveBelow() {
  if (retirement_ != nullptr && below_.is_open()) {
    retirement_->Retire(static_cast<Folder&&>(below_));
  } else {
    below_.Close();
  }
}

EntryFailure EntryWalk::Open(std::string_view relative, bool lastIsFile, Text* leaf) {
  FileSystem& files = files_;
  // A file in the folder the last walk ended in reuses that folder's handle:
  // it is still the folder that walk opened, wherever it is now.
  size_t cut = relative.size();
  while (cut > 0 && !IsSeparator(relative[cut - 1])) --cut;
  const std::string_view folders(relative.data(), cut == 0 ? 0 : cut - 1);
  if (lastIsFile && cut < relative.size() && reusable_ && opened_.view() == folders) {
    leaf->Assign(std::string_view(relative.data() + cut, relative.size() - cut));
    return leaf->ok() ? EntryFailure::NONE : EntryFailure::OUT_OF_MEMORY;
  }
  LeaveBelow();
  opened_.Clear();
  reusable_ = false;
  Text component;
  size_t start = 0;
  while (start < relative.size()) {
    size_t end = start;
    while (end < relative.size() && !IsSeparator(relative[end])) ++end;
    const bool last = end >= relative.size() || end + 1 >= relative.size();
    if (end > start) {
      component.Assign(std::string_view(relative.data() + start, end - start));
      if (!component.ok()) return EntryFailure::OUT_OF_MEMORY;
      const Folder& at = folder();
      if (last && lastIsFile) {
        *leaf = static_cast<Text&&>(component);
        if (!below_.is_open() || end != relative.size()) return EntryFailure::NONE;
        opened_.Assign(folders);
        reusable_ = opened_.ok();
        return EntryFailure::NONE;
      }
      Folder next = at.OpenAt(component.c_str());
      int createError = 0;
      bool made = false;
      if (!next.is_open()) {
        // Missing (or made by someone else meanwhile): make it, then open
        // what is there now, again without following a link.
        SetLastCallError(0);
        made = files.CreateFolderAt(at.handle(), component.c_str());
        if (!made && LastCallError() != EEXIST) createError = LastCallError();
        next = at.OpenAt(component.c_str());
      }
      if (!next.is_open()) {
        // The cause is the failed creation's, when that failed, else the open's.
        const int openError = LastCallError();
        const bool link = files.QueryPathKindAt(at.handle(), component.c_str()) == PathKind::LINK;
        SetLastCallError(createError != 0 ? createError : openError);
        return link ? EntryFailure::LINK_ON_PATH : EntryFailure::CANNOT_CREATE_FILE;
      }
      LeaveBelow();
      below_ = static_cast<Folder&&>(next);
      belowIsFresh_ = made;
    }
    start = end + 1;
  }
  return lastIsFile ? EntryFailure::UNSAFE_NAME : EntryFailure::NONE;
}

}  // namespace quillmar::archive_internal
