// The host launcher's own entry: a packed program started as a Linux command.
// It shares the settings record, the working-folder rule and the archive
// checks with the launch sequence of launcher.h, and differs where a command
// must: every argument goes to the program, the program's exit status comes
// back, several instances share a working folder under locks, and the
// launcher's own options are long ones that cannot be mistaken for the
// program's. Host-only code: it uses the C++ library freely and never links
// into the Windows launcher.
#pragma once

#include <string>
#include <vector>

namespace quillmar {

// Exit statuses of the launcher's own failures, above those programs use for
// their own and the same as container runners use for theirs.
inline constexpr int HOST_EXIT_LAUNCHER_FAILED = 125;  // damaged archive, unusable folder
inline constexpr int HOST_EXIT_CANNOT_RUN = 126;       // the program cannot be run
inline constexpr int HOST_EXIT_NOT_IN_ARCHIVE = 127;   // the archive has no such program

enum class HostAction {
  RUN,      // extract when needed, run the program, pass back its status
  REMOVE,   // --launcher-remove: remove the working folder
  EXTRACT,  // --launcher-extract DIR: extract into DIR, run nothing
  LIST,     // --launcher-list
  CHECK,    // --launcher-check: verify every payload
  INFO,     // --launcher-info: the settings and the working folder
  HELP,     // --launcher-help
};

struct HostArguments {
  HostAction action = HostAction::RUN;
  std::string extractFolder;                  // for EXTRACT
  std::vector<std::string> programArguments;  // for RUN, unchanged and in order
  std::string error;                          // not empty: a wrong command line
};

// Reads the command line. The launcher's options are only the arguments that
// begin with "--launcher-" before every other one, and "--" ends them (it is
// not passed on); the first other argument and everything after it are the
// program's, whatever they look like. At most one option; only RUN takes
// program arguments.
HostArguments ParseHostArguments(int argc, const char* const* argv);

// The whole life of the host launcher process; returns its exit status.
int RunHostLauncher(int argc, char** argv);

}  // namespace quillmar
