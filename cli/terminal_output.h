// Packed bytes never go to a terminal by accident: like the compressors,
// the verbs that write an archive, a launcher or enciphered bytes to standard
// output refuse when it is a terminal, unless forced.
#pragma once

#include <string>

namespace quillmar::cli {

// True (after an error message naming |what|, such as "the archive") when
// |output| is "-", standard output is a terminal and |force| is false: the
// verb then writes nothing and exits 1.
[[nodiscard]] bool RefusesTerminalOutput(const std::string& output, bool force, const char* what);

}  // namespace quillmar::cli
