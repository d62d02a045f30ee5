// The POSIX launcher host: the launcher's services for the host launcher.
// Working folders live in a private per-user folder, the single-instance guard
// is a lock the system drops when the process ends, messages go to standard
// error, and there are no windows (the launcher extracts without its
// please-wait window).
#pragma once

#include <string>

#include "platform/launcher_host.h"

namespace quillmar {

// Hands the host launcher its command line; argv[1] is the first argument.
// Call before RunLauncher.
void SetLauncherArguments(int argc, char** argv);

// The private per-user folder below which working folders are made, with its
// final '/' (OpenLauncherBase in private_folder_posix.h says where). Returns
// false when it cannot be made, or when what stands there is not a folder of
// the current user that only they may write (another user's folder, a link,
// a file).
bool PrivateLauncherFolder(std::string* folder);

}  // namespace quillmar
