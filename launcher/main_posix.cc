// quillmar-launcher: the host (POSIX) launcher, a packed program started as
// a command (launcher/host_launcher.h).
#include <thread>

#include "archive/archive.h"
#include "launcher/host_launcher.h"

int main(int argc, char** argv) {
  // The first start unpacks on every core; the files are written as with one.
  quillmar::ArchiveOptions options;
  options.jobs = static_cast<int32_t>(std::thread::hardware_concurrency());
  // A program file of any size is extracted in bounded memory.
  options.largePayloads = quillmar::LargePayloads(quillmar::NativeFileViews());
  quillmar::ConfigureDefaultArchive(options);
  return quillmar::RunHostLauncher(argc, argv);
}
