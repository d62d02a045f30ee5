// launcher.exe: the entry point of the Windows launcher. Everything happens
// in the launch sequence; the process always ends with exit code 0.
#include <windows.h>

#include "launcher/launcher.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  return quillmar::RunLauncher(quillmar::NativeLauncherHost(), quillmar::ModuleLauncherStorage());
}
