// launcher.exe: the entry point of the Windows launcher. Everything happens
// in the launch sequence; the process always ends with exit code 0.
//
// The image starts here, not in the C runtime's start-up code (it is linked
// with -nostartfiles): that code parses a command line into arguments,
// installs an exception filter that maps faults to signals, runs the
// thread-local-storage callbacks and registers unwind tables, none of which
// the launcher uses, and it was about 3 KiB of the image. The system DLL of
// the C runtime sets itself up when it is loaded; what is left to do is done
// here: the kind of program its error messages are shown for, the check that
// nothing needs relocating at run time, the static constructors, and exit(),
// which runs the static destructors.
#include <windows.h>

#include <cstdlib>

#include "archive/archive.h"
#include "launcher/launcher.h"
#include "platform/threads.h"

extern "C" {
void __main();  // the static constructors, once (the compiler's runtime)
void __cdecl __set_app_type(int type);
void QuillmarCheckNoPseudoRelocations();  // launcher/lean_runtime_win32.cc
}

namespace {
constexpr int GUI_APP = 2;
}  // namespace

// The system enters with the stack aligned to 4 bytes only on 32-bit
// Windows; the code below may keep SSE values on it.
extern "C" [[noreturn]] __attribute__((force_align_arg_pointer)) void QuillmarLauncherStart() {
  __set_app_type(GUI_APP);
  QuillmarCheckNoPseudoRelocations();
  __main();
#ifdef _WIN64
  // The first start unpacks on every processor; the files are written as
  // with one. A program file of any size is extracted in bounded memory.
  // The 32-bit launcher does both on its one thread and holds each payload
  // whole: neither fits its size budget.
  quillmar::ArchiveOptions options;
  options.jobs = quillmar::ProcessorCount();
  options.largePayloads = quillmar::LargePayloads(quillmar::NativeFileViews());
  quillmar::ConfigureDefaultArchive(options);
#endif
  std::exit(
      quillmar::RunLauncher(quillmar::NativeLauncherHost(), quillmar::ModuleLauncherStorage()));
}
