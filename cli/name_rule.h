// The rule every name in an archive follows, for the messages that refuse a
// file by its name. An archive stores names in Windows-1252 with '\' between
// folders, so a file name (valid UTF-8 on this system) must have a
// Windows-1252 form and may not hold '\'; names for the Windows launcher
// must also be names Windows can create (windows_names.h).
#pragma once

#include <string>
#include <string_view>

namespace quillmar::cli {

// Why the last part of |path| (a file or folder name as the system gives it;
// a trailing '/' is passed over) cannot be stored in an archive: a '\' in it,
// bytes that are not UTF-8, or the first character Windows-1252 lacks, named
// with its code point. A generic reason when none of these is found.
std::string ArchiveNameRefusal(std::string_view path);

}  // namespace quillmar::cli
