// Running the packed program from the host launcher as a shell runs a
// command: the caller's current folder, standard input, output and error,
// all arguments unchanged, its exit status passed back, and the signals that
// other processes send the launcher passed on to the program.
// Host-only code (std::string, std::vector).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/host_launcher_services.h"  // ProgramRunResult

namespace quillmar {

// Starts |program| (an absolute path, which also becomes argv[0]) with
// |arguments| as argv[1...], in the current folder (or in |folder| when one
// is given; a folder it cannot enter is a failed start), with the variables of
// |environment| set (over any of the same name) in a copy of this process's
// environment, and waits for it. A file without a "#!" line that the system
// cannot execute is run by /bin/sh, as a shell would. While the program runs,
// SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2, SIGWINCH and SIGCONT
// that another process sends the launcher are sent on to the program; those
// that the terminal sends its foreground processes reach the program directly
// and are not sent twice. A signal the launcher was started ignoring stays
// ignored for the program.
//
// With |programFd| (an open regular file), the system starts the program from
// that file (fexecve) and |program| is only its argv[0]; a script, which its
// interpreter opens by name, and a file run by /bin/sh are started by
// |program| only while that path names the file of |programFd| (else the
// start fails with ESTALE).
ProgramRunResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                            const std::vector<std::pair<std::string, std::string>>& environment,
                            const char* folder = nullptr, int programFd = -1);

}  // namespace quillmar
