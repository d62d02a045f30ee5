// Archive names are Windows paths already; only '/' becomes '\'.
#include "platform/file_system.h"

namespace quillmar {
namespace {

bool CopyWithBackslashes(std::string_view from, Text* to) {
  to->Assign(from);
  for (size_t i = 0; i < to->size(); ++i) {
    if (to->data()[i] == '/') to->data()[i] = '\\';
  }
  return to->ok();
}

}  // namespace

bool ArchiveNameToNative(std::string_view name, Text* native) {
  return CopyWithBackslashes(name, native);
}

bool NativeNameToArchive(std::string_view native, Text* name) {
  return CopyWithBackslashes(native, name);
}

}  // namespace quillmar
