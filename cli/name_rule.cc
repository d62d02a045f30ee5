// The reasons a name cannot be stored, found character by character.
#include "cli/name_rule.h"

#include <cstdint>
#include <cstdio>

#include "platform/code_page.h"

namespace quillmar::cli {
namespace {

// The length of the well-formed UTF-8 sequence at the start of |text|, or 0.
size_t SequenceLength(std::string_view text) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = byte(0);
  const size_t length = lead < 0x80                    ? 1
                        : lead >= 0xC2 && lead <= 0xDF ? 2
                        : lead >= 0xE0 && lead <= 0xEF ? 3
                        : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                       : 0;
  if (length == 0 || text.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
  }
  // Overlong forms, surrogates and code points past U+10FFFF.
  if ((lead == 0xE0 && byte(1) < 0xA0) || (lead == 0xED && byte(1) > 0x9F) ||
      (lead == 0xF0 && byte(1) < 0x90) || (lead == 0xF4 && byte(1) > 0x8F)) {
    return 0;
  }
  return length;
}

uint32_t CodePoint(std::string_view sequence) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(sequence[i]); };
  if (sequence.size() == 1) return byte(0);
  uint32_t value = byte(0) & (0x7F >> sequence.size());
  for (size_t i = 1; i < sequence.size(); ++i) value = value << 6 | (byte(i) & 0x3F);
  return value;
}

}  // namespace

std::string ArchiveNameRefusal(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.find('\\') != std::string_view::npos) {
    return "the name holds '\\', which an archive reads as the separator between folders";
  }
  for (size_t at = 0; at < name.size();) {
    const size_t length = SequenceLength(name.substr(at));
    if (length == 0) return "the name is not valid UTF-8 text";
    const std::string_view character = name.substr(at, length);
    std::string ansi;
    if (!Utf8ToAnsi(character, &ansi)) {
      // Appended piece by piece: gcc 12 at -O3 warns, wrongly, of an
      // overlapping copy in a chain of string additions here.
      char codePoint[16];
      std::snprintf(codePoint, sizeof codePoint, "U+%04X", CodePoint(character));
      std::string reason = "'";
      reason.append(character).append("' (").append(codePoint).append(") has no Windows-1252 form");
      return reason;
    }
    at += length;
  }
  return "the name has no Windows-1252 form";
}

}  // namespace quillmar::cli
