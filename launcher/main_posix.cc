// quillmar-launcher: the host (POSIX) launcher, a packed program started as
// a command (launcher/host_launcher.h).
#include "launcher/host_launcher.h"

int main(int argc, char** argv) {
  return quillmar::RunHostLauncher(argc, argv);
}
