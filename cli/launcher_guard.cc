// Reading what a launcher file would start, for the verbs' refusals.
#include "cli/launcher_guard.h"

#include <cstdint>
#include <vector>

#include "cli/files.h"
#include "platform/code_page.h"

namespace quillmar::cli {

std::optional<LauncherProgram> ReadLauncherProgram(const std::string& path) {
  // "-" would read standard input: no verb takes a launcher from there.
  if (path == STANDARD_STREAM) return std::nullopt;
  std::vector<uint8_t> bytes;
  std::string error;
  if (!ReadWholeFile(path, &bytes, &error)) return std::nullopt;
  const auto layout = InspectLauncher(bytes, &error);
  if (!layout) return std::nullopt;
  const LaunchSettings record = DecodeLaunchRecord(
      std::span<const uint8_t, RECORD_BYTES>(bytes.data() + layout->recordOffset, RECORD_BYTES));
  LauncherProgram program{layout->kind, record.programName, layout->signatureSize};
  // The host launcher's record holds UTF-8; archive names are Windows-1252.
  if (layout->kind == LauncherKind::HOST && !Utf8ToAnsi(record.programName, &program.archiveName)) {
    return std::nullopt;
  }
  return program;
}

std::string SignedLauncherRefusal(const std::string& path, const char* change) {
  return "'" + path + "' is signed, and " + change +
         " would break the signature; remove it first with 'quillmar settings " + path +
         " --strip-signature' and sign the launcher again afterwards";
}

}  // namespace quillmar::cli
