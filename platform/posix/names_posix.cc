// Archive names <-> POSIX paths: '\' against '/', Windows-1252 against UTF-8.
#include <string>

#include "platform/code_page.h"
#include "platform/file_system.h"

namespace quillmar {

bool ArchiveNameToNative(std::string_view name, Text* native) {
  std::string utf8 = AnsiToUtf8(name);
  for (char& c : utf8) {
    if (c == '\\') c = '/';
  }
  native->Assign(utf8);
  return native->ok();
}

bool NativeNameToArchive(std::string_view native, Text* name) {
  // A POSIX file name may hold '\', which an archive would read as a separator.
  if (native.find('\\') != std::string_view::npos) return false;
  std::string ansi;
  if (!Utf8ToAnsi(native, &ansi)) return false;
  for (char& c : ansi) {
    if (c == '/') c = '\\';
  }
  name->Assign(ansi);
  return name->ok();
}

}  // namespace quillmar
