// What the host launcher can start: a program the system runs (an ELF image
// or a script with a "#!" line). Anything else it hands to /bin/sh, which
// fails on a binary at the first start, not when it is packed.
#pragma once

#include <string>

namespace quillmar::cli {

// True when the file at |path| begins with an ELF header or "#!", or cannot
// be read (the pack itself then says why).
bool LooksLikeHostProgram(const std::string& path);

}  // namespace quillmar::cli
