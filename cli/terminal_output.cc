// The terminal check of the verbs that write binary data to standard output.
#include "cli/terminal_output.h"

#include <unistd.h>

#include "cli/files.h"
#include "cli/messages.h"

namespace quillmar::cli {

bool RefusesTerminalOutput(const std::string& output, bool force, const char* what) {
  if (force || output != STANDARD_STREAM || isatty(STDOUT_FILENO) != 1) return false;
  Error(
      "%s is binary and standard output is a terminal; not written (redirect it, or "
      "use -f to force)",
      what);
  return true;
}

}  // namespace quillmar::cli
