// Names from an archive made safe for a terminal: control characters (C0, DEL
// and the C1 range) become '?', so a hostile name cannot drive the terminal.
#include "cli/printable.h"

namespace quillmar::cli {

std::string PrintableText(std::string_view utf8) {
  std::string text;
  text.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    if (byte < 0x20 || byte == 0x7F) {
      text += '?';
    } else if (byte == 0xC2 && i + 1 < utf8.size() &&
               static_cast<unsigned char>(utf8[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(utf8[i + 1]) <= 0x9F) {
      text += '?';  // U+0080..U+009F, two bytes in UTF-8
      ++i;
    } else {
      text += static_cast<char>(byte);
    }
  }
  return text;
}

}  // namespace quillmar::cli
