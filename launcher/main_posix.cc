// quillmar-launcher: the host (POSIX) launcher. The same launch sequence as
// the Windows launcher, on the POSIX launcher services; it always ends with
// exit code 0.
#include "launcher/launcher.h"
#include "platform/posix/launcher_host_posix.h"

int main(int argc, char** argv) {
  quillmar::SetLauncherArguments(argc, argv);
  return quillmar::RunLauncher(quillmar::NativeLauncherHost(), quillmar::ModuleLauncherStorage());
}
