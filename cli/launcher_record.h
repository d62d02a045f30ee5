// What `pack` and `settings` share about a launcher's settings record: the
// program name as the record holds it, and the record shown to the user.
#pragma once

#include <cstdio>
#include <string>

#include "cli/json.h"
#include "cli/launcher_file.h"

namespace quillmar::cli {

// Sets the program name of |settings| to the bytes the record holds for
// |name| (UTF-8, as given on the command line): Windows-1252 for a Windows
// launcher, the name itself for the host launcher, whose file names are
// UTF-8. Returns false with *problem set and |settings| unchanged when the
// name cannot be used (see ProgramNameProblem) or has no Windows-1252 form.
[[nodiscard]] bool SetRecordName(const std::string& name, LauncherKind kind,
                                 LaunchSettings* settings, std::string* problem);

// The name in a record as UTF-8 for display.
std::string DisplayRecordName(const std::string& recordName, LauncherKind kind);

// Prints the record (program, the three switches) and where the archive is.
void PrintLaunchRecord(std::FILE* out, const LaunchSettings& record, const LauncherLayout& layout);

// The same as members of the JSON object |json| is writing: "launcher" (as
// --target names it), "program", "workingFolder", "splash", "largeSplash",
// "deleteAfterRun", "archiveOffset", "signatureSize" and "archiveDigest"
// (null when none).
void WriteLaunchRecordJson(JsonWriter& json, const LaunchSettings& record,
                           const LauncherLayout& layout);

}  // namespace quillmar::cli
