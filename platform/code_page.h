// Names in an archive are in the Windows ANSI code page (Windows-1252); file
// names on POSIX systems are UTF-8. These two conversions are the boundary
// between them. Both are pure functions over caller buffers, so they cost the
// Windows launcher nothing (it never calls them).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillmar {

// Converts Windows-1252 text to UTF-8. The five bytes that Windows-1252 leaves
// undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the C1 control characters of
// the same value, as Windows' own conversion does, so every name converts.
std::string AnsiToUtf8(std::string_view ansi);

// An archive name as people and scripts on a POSIX system read it: UTF-8, with
// '/' where the archive keeps '\\' between the parts.
std::string ArchiveNameForDisplay(std::string_view archiveName);

// Converts UTF-8 text to Windows-1252. Returns false (and leaves *ansi in an
// unspecified state) when the text is not valid UTF-8 or holds a character that
// Windows-1252 cannot represent.
[[nodiscard]] bool Utf8ToAnsi(std::string_view utf8, std::string* ansi);

}  // namespace quillmar
