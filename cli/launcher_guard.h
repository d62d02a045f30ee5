// Refusals that keep a launcher startable: the verbs that edit an archive
// ask here whether the file is a launcher and which entry is its program.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cli/launcher_file.h"

namespace quillmar::cli {

struct LauncherProgram {
  LauncherKind kind = LauncherKind::WINDOWS32;
  std::string archiveName;     // the program's entry name (Windows-1252)
  uint64_t signatureSize = 0;  // bytes of its code signature (0: unsigned)
};

// The launcher the file at |path| is, with the entry name of the program
// its settings record starts; nothing for a file that is no launcher (or
// cannot be read, or names a program with no archive form).
std::optional<LauncherProgram> ReadLauncherProgram(const std::string& path);

// The refusal for a verb that would rewrite the archive of the signed
// launcher at |path|: the signature covers the archive, so |change| ("removing
// entries") would leave a launcher whose signature no longer verifies.
std::string SignedLauncherRefusal(const std::string& path, const char* change);

}  // namespace quillmar::cli
