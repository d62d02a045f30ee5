// Windows-1252 to and from UTF-8, for archive names on POSIX hosts.
#include "platform/code_page.h"

#include <cstdint>

namespace quillmar {
namespace {

// Unicode code points of the bytes 0x80..0x9F; the rest of Windows-1252 is
// Latin-1, where byte and code point agree.
constexpr char16_t HIGH_CONTROL_RANGE[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80..87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88..8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90..97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98..9F
};

// The parameter is unsigned so that bytes from 0x80 up compare and index correctly. Byte 0x80
// becomes 0x20AC through the table, while 0xE9 stays 0xE9.
uint32_t CodePointOf(unsigned char byte) {
  return byte >= 0x80 && byte <= 0x9F ? HIGH_CONTROL_RANGE[byte - 0x80] : byte;
}

// Three bytes are enough here, since no code point from CodePointOf exceeds 0x2122. For example,
// 0x20AC is written as E2 82 AC.
void AppendUtf8(uint32_t codePoint, std::string* out) {
  if (codePoint < 0x80) {
    out->push_back(static_cast<char>(codePoint));
  } else if (codePoint < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
    out->push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
    out->push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  }
}

// Decodes one UTF-8 sequence at |text|[*position]; false for a malformed,
// overlong or surrogate sequence.
bool NextCodePoint(std::string_view text, size_t* position, uint32_t* codePoint) {
  // Plain char may be signed, which would break the comparison with 0x80 below.
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(*position);
  int extra = 0;
  uint32_t value = 0;
  uint32_t minimum = 0;
  if (lead < 0x80) {
    *codePoint = lead;
    *position += 1;
    return true;
  } else if ((lead & 0xE0) == 0xC0) {
    // The minimum is the smallest value that needs this length. It exposes overlong forms: C0 80
    // decodes to 0, below 0x80, and is refused.
    extra = 1, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, value = lead & 0x07, minimum = 0x10000;
  } else {
    // A continuation byte in lead position, or a lead of 0xF8 and above.
    return false;
  }
  // The last byte needed is at *position + extra, so a sequence cut off by the end of the text
  // fails before it is read.
  if (*position + extra >= text.size()) return false;
  for (int i = 1; i <= extra; ++i) {
    const unsigned char next = byte(*position + i);
    if ((next & 0xC0) != 0x80) return false;
    value = (value << 6) | (next & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
  *codePoint = value;
  *position += 1 + extra;
  return true;
}

// Reverses CodePointOf. Code points 0x80 to 0x9F must go through the table: 0x81 is found there
// and converts, but 0x80 is not and fails.
bool AnsiByteFor(uint32_t codePoint, char* out) {
  if (codePoint < 0x80 || (codePoint >= 0xA0 && codePoint <= 0xFF)) {
    *out = static_cast<char>(codePoint);
    return true;
  }
  for (int i = 0; i < 32; ++i) {
    if (HIGH_CONTROL_RANGE[i] == codePoint) {
      *out = static_cast<char>(0x80 + i);
      return true;
    }
  }
  return false;
}

}  // namespace

std::string AnsiToUtf8(std::string_view ansi) {
  std::string out;
  // Only a starting size; characters outside ASCII take two or three bytes and make the string
  // grow.
  out.reserve(ansi.size());
  for (const char c : ansi) AppendUtf8(CodePointOf(static_cast<unsigned char>(c)), &out);
  return out;
}

bool Utf8ToAnsi(std::string_view utf8, std::string* ansi) {
  ansi->clear();
  ansi->reserve(utf8.size());
  size_t position = 0;
  // Each successful decode moves position by at least one byte, so the loop ends. Empty text
  // succeeds with an empty result.
  while (position < utf8.size()) {
    uint32_t codePoint = 0;
    char byte = 0;
    if (!NextCodePoint(utf8, &position, &codePoint) || !AnsiByteFor(codePoint, &byte)) return false;
    ansi->push_back(byte);
  }
  return true;
}

std::string ArchiveNameForDisplay(std::string_view archiveName) {
  std::string name = AnsiToUtf8(archiveName);
  // Replacing bytes after the conversion cannot damage a character, because every byte of a
  // multi-byte UTF-8 sequence is 0x80 or higher.
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  return name;
}

}  // namespace quillmar
