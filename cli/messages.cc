// The tool's messages on standard error, all in one form: "quillmar: error: ...".
#include "cli/messages.h"

#include <cstdarg>
#include <cstdio>

#include "cli/exit_codes.h"

namespace quillmar::cli {
namespace {

// Writes a prefix, the formatted text and a newline to standard error, so callers pass text
// without a line end. Error, UsageError and Warning pack their arguments into a va_list and share
// this path.
void Print(const char* kind, const char* format, va_list args) {
  std::fprintf(stderr, "quillmar: %s: ", kind);
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
}

}  // namespace

int Error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Print("error", format, args);
  va_end(args);
  return EXIT_FAILURE_WORK;
}

int UsageError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // Looks the same as Error to the user; only the exit code differs.
  Print("error", format, args);
  va_end(args);
  return EXIT_USAGE;
}

void Warning(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Print("warning", format, args);
  va_end(args);
}

}  // namespace quillmar::cli
