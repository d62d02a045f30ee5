// Replacing a file without risking it, through the platform's outputs: the
// new contents take the target's place only when complete.
#include "archive/archive_internal.h"

namespace quillmar::archive_internal {

bool ReplacingFile::Create(const char* target, uint32_t flags) {
  return Noted([&] {
    file_ = File::OpenOutput(files_, target, flags);
    return file_.is_open();
  });
}

bool ReplacingFile::CreateAt(FolderHandle folder, const char* name, uint32_t flags) {
  return Noted([&] {
    file_ = File(files_, files_.OpenOutputAt(folder, name, flags));
    return file_.is_open();
  });
}

}  // namespace quillmar::archive_internal
