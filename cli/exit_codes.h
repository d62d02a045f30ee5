// Exit codes of the quillmar tool, as tar, zip and 7z users expect them.
#pragma once

namespace quillmar::cli {

inline constexpr int EXIT_OK = 0;            // the work was done
inline constexpr int EXIT_FAILURE_WORK = 1;  // the work failed (a message says why)
inline constexpr int EXIT_USAGE = 2;         // the command line was wrong

}  // namespace quillmar::cli
