// quillmar settings: shows the settings record of a built launcher and, with
// options, rewrites it in place (atomically: the file is replaced only when
// the new one is complete). The archive behind the launcher stays as it is.
#include <cstring>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "cli/archive_session.h"
#include "cli/exit_codes.h"
#include "cli/files.h"
#include "cli/launcher_branding.h"
#include "cli/launcher_file.h"
#include "cli/launcher_record.h"
#include "cli/messages.h"
#include "cli/options.h"
#include "cli/verb_registry.h"
#include "image/image.h"
#include "platform/code_page.h"

namespace quillmar::cli {
namespace {

constexpr char USAGE[] =
    "Usage: quillmar settings LAUNCHER [--program NAME] [--splash|--no-splash]\n"
    "                         [--large-splash|--no-large-splash]\n"
    "                         [--delete-after-run|--keep-after-run] [--strip-signature]\n"
    "                         [--json] [-q]\n"
    "Shows the settings of the launcher LAUNCHER: which launcher it is (Windows,\n"
    "32-bit or 64-bit, or host), the program it starts, its three switches and\n"
    "whether it is signed. With options, changes them in the file; the archive\n"
    "stays as it is. A signed launcher's settings are changed only together with\n"
    "--strip-signature: change settings before signing.\n"
    "\n"
    "Options:\n"
    "      --program NAME       start NAME, a file at the top of the launcher's archive\n"
    "      --splash             show the please-wait window while extracting\n"
    "      --no-splash          extract without it\n"
    "      --large-splash       the tall please-wait window\n"
    "      --no-large-splash    the small one\n"
    "      --delete-after-run   remove the working folder when the program has ended\n"
    "      --keep-after-run     keep it, so the next start skips the extraction\n"
    "      --strip-signature    remove the launcher's code signature (sign it again after)\n"
    "      --json               show the settings as one JSON document, for scripts:\n"
    "                           {\"format\": 1, \"launcher\": \"win32\"|\"win64\"|\"host\",\n"
    "                           \"program\", \"workingFolder\", \"splash\", \"largeSplash\",\n"
    "                           \"deleteAfterRun\", \"archiveOffset\", \"signatureSize\",\n"
    "                           \"archiveDigest\" (the SHA-256 of the archive as written,\n"
    "                           which the launcher checks), and for Windows \"icon\" and\n"
    "                           \"versionInfo\"} (null: none)\n"
    "  -q, --quiet              after a change, do not show the new settings\n"
    "  -h, --help               show this help\n";

// Shows the settings as text or as one JSON document.
void ShowSettings(const LaunchSettings& record, const LauncherLayout& layout,
                  std::span<const uint8_t> bytes, bool json) {
  if (!json) {
    PrintLaunchRecord(stdout, record, layout);
    if (IsWindows(layout.kind)) PrintBranding(stdout, bytes);
    return;
  }
  std::string text;
  JsonWriter writer(&text);
  writer.BeginDocument();
  WriteLaunchRecordJson(writer, record, layout);
  if (IsWindows(layout.kind)) WriteBrandingJson(writer, bytes);
  writer.EndObject();
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stdout);
}

// A pair of opposite switches: neither, one, or (a usage error) both.
struct Switch {
  // The option names without their dashes, as parser.Flag takes them; the contradiction message
  // adds the "--". Two separate flags keep "not given" apart from "switched off".
  const char* on;
  const char* off;
  bool setOn = false;
  bool setOff = false;
};

// True when the archive behind the launcher holds a file |recordName| at its
// top. A keyed archive cannot be listed without its key: it passes.
bool ArchiveHoldsProgram(const std::string& path, const std::string& recordName,
                         const LauncherLayout& layout, std::span<const uint8_t> bytes) {
  const LauncherKind kind = layout.kind;
  const auto trailer =
      archive_format::Trailer::DecodeFrom(bytes.data() + layout.archiveEnd - TRAILER_SIZE);
  if (trailer.keyed()) return true;
  ArchiveSession session;
  if (!session.Open(path, KeySource{"", false})) return false;
  // Archive names are Windows-1252; the host launcher's record holds UTF-8.
  std::string archiveName = recordName;
  if (kind == LauncherKind::HOST && !Utf8ToAnsi(recordName, &archiveName)) return false;
  for (const ListedEntry& entry : session.Entries()) {
    if (!entry.isFolder && entry.name == archiveName) return true;
  }
  return false;
}

int RunSettings(std::span<char* const> args) {
  OptionParser parser("settings", USAGE);
  SharedOptions shared;
  parser.Shared({.quiet = true}, &shared);
  std::string program;
  bool programGiven = false, json = false;
  bool stripSignature = false;
  Switch splash{"splash", "no-splash"}, large{"large-splash", "no-large-splash"},
      remove{"delete-after-run", "keep-after-run"};
  parser.Value("program", 0, &program, &programGiven);
  parser.Flag("json", 0, &json);
  for (Switch* s : {&splash, &large, &remove}) {
    parser.Flag(s->on, 0, &s->setOn);
    parser.Flag(s->off, 0, &s->setOff);
  }
  parser.Flag("strip-signature", 0, &stripSignature);
  std::vector<std::string> positionals;
  if (const auto exitCode = parser.ParseOrExitCode(args, &positionals)) return *exitCode;
  if (positionals.size() != 1) return parser.Fail("give exactly one LAUNCHER");
  for (const Switch* s : {&splash, &large, &remove}) {
    if (s->setOn && s->setOff) return parser.Fail("--%s and --%s contradict", s->on, s->off);
  }
  const std::string& path = positionals[0];

  std::vector<uint8_t> bytes;
  std::string error;
  if (!ReadWholeFile(path, &bytes, &error)) return Error("%s", error.c_str());
  auto layout = InspectLauncher(bytes, &error);
  if (!layout) return Error("'%s' is not a launcher: %s", path.c_str(), error.c_str());
  LaunchSettings record = DecodeLaunchRecord(
      std::span<const uint8_t, RECORD_BYTES>(bytes.data() + layout->recordOffset, RECORD_BYTES));

  const bool changing = programGiven || splash.setOn || splash.setOff || large.setOn ||
                        large.setOff || remove.setOn || remove.setOff;
  if (!changing && !stripSignature) {
    ShowSettings(record, *layout, bytes, json);
    return EXIT_OK;
  }
  // Any change breaks the signature, which covers the record and the
  // archive: only an explicit request removes it.
  if (layout->signatureSize != 0 && !stripSignature) {
    return Error(
        "'%s' is signed, and changing its settings would break the signature; change the "
        "settings before signing, or give --strip-signature to remove the signature (and "
        "sign it again afterwards)",
        path.c_str());
  }
  if (stripSignature && IsWindows(layout->kind)) {
    // Only a real table at the end is cut, and only when a launcher is left.
    std::string problem;
    if (!StripLauncherSignature(&bytes, &problem)) {
      return Error("cannot remove the signature of '%s': %s; it is unchanged", path.c_str(),
                   problem.c_str());
    }
    layout = InspectLauncher(bytes, &error);
    if (!layout) {
      return Error(
          "cannot remove the signature of '%s': what is left is no launcher (%s); it is "
          "unchanged",
          path.c_str(), error.c_str());
    }
  }

  if (programGiven) {
    std::string problem;
    if (!SetRecordName(program, layout->kind, &record, &problem)) {
      return parser.Fail("%s", problem.c_str());
    }
    if (layout->carriesArchive && !ArchiveHoldsProgram(path, record.programName, *layout, bytes)) {
      return Error("the archive of '%s' holds no file '%s' at its top; the settings are unchanged",
                   path.c_str(), program.c_str());
    }
  }
  const auto apply = [](const Switch& s, bool* flag) {
    if (s.setOn) *flag = true;
    if (s.setOff) *flag = false;
  };
  apply(splash, &record.showSplash);
  apply(large, &record.largeSplash);
  apply(remove, &record.deleteAfterRun);
  if (large.setOn && !record.showSplash) {
    Warning("the large window has no effect without the please-wait window (--splash)");
  }

  const auto text = EncodeLaunchRecord(record);
  std::memcpy(bytes.data() + layout->recordOffset, text.data(), text.size());
  if (IsWindows(layout->kind)) WriteLauncherChecksum(bytes);
  // The launcher is replaced whole and keeps its permissions.
  if (!WriteFileAtomically(path, bytes, &error)) {
    return Error("%s", error.c_str());
  }
  if (!shared.quiet) ShowSettings(record, *layout, bytes, json);
  return EXIT_OK;
}

}  // namespace

// The registry sorts at each registration, so these verbs come out as rekey, remove, settings
// whichever file is initialised first.
QUILLMAR_REGISTER_VERB("settings", "show or change the settings of a launcher", RunSettings);

}  // namespace quillmar::cli
