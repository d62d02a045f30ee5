// The platform layer: the one interface through which the archive module and
// the launcher reach the operating system. It includes no OS header; each
// system's implementation lives in platform/posix/ or platform/win32/, and
// platform/fake/ holds the recording, fault-injecting fake for tests.
#pragma once

#include "platform/byte_block.h"
#include "platform/file_system.h"
#include "platform/shell.h"
#include "platform/text.h"

// Launcher services (process, semaphore, locale, window) come in their own
// header; add its #include line here:
#include "platform/launcher_host.h"

namespace quillmar {

// The services one module instance uses, taken by reference or set once.
struct Platform {
  FileSystem& files;
  Shell& shell;
};

// The native services of this build.
inline Platform NativePlatform() {
  return Platform{NativeFileSystem(), NativeShell()};
}

}  // namespace quillmar
