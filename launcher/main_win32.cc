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
  // A program file of any size is extracted in bounded memory, without
  // scratch files: only a block with copies from farther back than this
  // packer ever makes would need them, and such a block is held whole
  // instead. The 32-bit launcher has no room for their code, nor the
  // address space to map one near 2 GiB; the 64-bit one spends its room on
  // unpacking on every processor (the files written as with one), which
  // the 32-bit one has no room for.
  quillmar::ArchiveOptions options;
#ifdef _WIN64
  options.jobs = quillmar::ProcessorCount();
#endif
  options.largePayloads = quillmar::LargePayloads::WithoutScratchFiles();
  quillmar::ConfigureDefaultArchive(options);
  std::exit(
      quillmar::RunLauncher(quillmar::NativeLauncherHost(), quillmar::ModuleLauncherStorage()));
}
