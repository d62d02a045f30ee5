// Replacing a file without risking it: the new contents go to a temporary
// file beside the target, which takes the target's place only when complete.
#include "archive/archive_internal.h"

namespace quillmar::archive_internal {

bool ReplacingFile::Create(const char* target) {
  FileSystem& files = ArchivePlatform().files;
  Shell& shell = ArchivePlatform().shell;
  static const char HEX[] = "0123456789abcdef";
  for (int attempt = 0; attempt < 4 && !file_.is_open(); ++attempt) {
    temporary_.Assign(target).Append(".tmp-");
    for (int i = 0; i < 8; ++i) temporary_.Append(HEX[shell.RandomUpTo(15)]);
    if (!temporary_.ok()) return false;
    if (files.QueryPathKind(temporary_.c_str()) != PathKind::kMissing) continue;
    file_ = File::CreateForWriting(files, temporary_.c_str());
  }
  target_.Assign(target);
  return file_.is_open() && target_.ok();
}

bool ReplacingFile::Commit(bool flush) {
  FileSystem& files = ArchivePlatform().files;
  if ((flush && !file_.Flush()) || !file_.Close()) return false;
  // A rewritten file keeps its permissions (a stub stays executable).
  if (files.QueryPathKind(target_.c_str()) != PathKind::kMissing) {
    files.CopyPermissions(target_.c_str(), temporary_.c_str());
  }
  if (!files.MoveOver(temporary_.c_str(), target_.c_str())) return false;
  committed_ = true;
  return true;
}

ReplacingFile::~ReplacingFile() {
  if (committed_ || temporary_.empty()) return;
  file_.Close();
  ArchivePlatform().files.RemoveFile(temporary_.c_str());
}

}  // namespace quillmar::archive_internal
