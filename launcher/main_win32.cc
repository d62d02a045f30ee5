// launcher.exe: the entry point of the Windows launcher. Everything happens
// in the launch sequence; the process always ends with exit code 0.
#include <windows.h>

#include "archive/archive.h"
#include "launcher/launcher.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
#ifdef _WIN64
  // A program file of any size is extracted in bounded memory. The 32-bit
  // launcher holds each payload whole: the streaming would not fit its size
  // budget, and it could not stream a file near 2 GiB anyway, since the
  // decoder addresses the file's whole size at once.
  quillmar::ArchiveOptions options;
  options.largePayloads = quillmar::LargePayloads(quillmar::NativeFileViews());
  quillmar::ConfigureDefaultArchive(options);
#endif
  return quillmar::RunLauncher(quillmar::NativeLauncherHost(), quillmar::ModuleLauncherStorage());
}
