// Messages of the quillmar tool, all to standard error, in the form
// "quillmar: error: ...". Error and UsageError return the exit code to use so
// that a verb can write `return Error("...")`.
#pragma once

namespace quillmar::cli {

// Prints "quillmar: error: <text>" and returns EXIT_FAILURE_WORK.
[[gnu::format(printf, 1, 2)]] int Error(const char* format, ...);

// Prints "quillmar: error: <text>" and returns EXIT_USAGE.
[[gnu::format(printf, 1, 2)]] int UsageError(const char* format, ...);

// Prints "quillmar: warning: <text>".
[[gnu::format(printf, 1, 2)]] void Warning(const char* format, ...);

}  // namespace quillmar::cli
