// Refusals that keep a launcher startable: the verbs that edit an archive
// ask here whether the file is a launcher and which entry is its program.
#pragma once

#include <optional>
#include <string>

#include "cli/launcher_file.h"

namespace quillmar::cli {

struct LauncherProgram {
  LauncherKind kind = LauncherKind::kWindows;
  std::string archiveName;  // the program's entry name (Windows-1252)
};

// The launcher the file at |path| is, with the entry name of the program
// its settings record starts; nothing for a file that is no launcher (or
// cannot be read, or names a program with no archive form).
std::optional<LauncherProgram> ReadLauncherProgram(const std::string& path);

}  // namespace quillmar::cli
