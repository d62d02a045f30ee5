// quillmar attach: writes an archive behind a stub program, which makes a
// self-extracting file.
#include <cstdio>
#include <optional>
#include <string>

#include "archive/archive_format.h"
#include "cli/archive_session.h"
#include "cli/archive_stream.h"
#include "cli/exit_codes.h"
#include "cli/files.h"
#include "cli/interrupt.h"
#include "cli/launcher_guard.h"
#include "cli/messages.h"
#include "cli/options.h"
#include "cli/printable.h"
#include "cli/terminal_output.h"
#include "cli/verb_registry.h"
#include "platform/code_page.h"

namespace quillmar::cli {
namespace {

constexpr char USAGE[] =
    "Usage: quillmar attach STUB ARCHIVE [-o OUTPUT] [--key-file FILE] [-j N] [-f] [-q]\n"
    "Writes the archive ARCHIVE behind the program STUB, so that STUB becomes a\n"
    "self-extracting file. With -o the stub stays untouched and the result is\n"
    "written to OUTPUT instead. A keyed archive stays keyed under the same key.\n"
    "ARCHIVE itself is never changed. Prints what it wrote, unless -q.\n"
    "Refused unless forced: a STUB that is itself an archive (the two swapped), a\n"
    "keyed ARCHIVE behind a launcher, and an ARCHIVE without the program a launcher\n"
    "STUB starts (a file of that name at its top).\n"
    "\n"
    "Options:\n"
    "  -o, --output OUTPUT  write stub + archive to OUTPUT, leaving STUB as it is ('-':\n"
    "                       standard output)\n"
    "      --key-file FILE  read the key of a keyed archive from FILE (else QUILLMAR_KEY)\n"
    "  -f, --force          attach what is refused above anyway; write to a terminal\n"
    "  -q, --quiet          no confirmation\n"
    "  -j, --jobs N         work on N files at once; default one per core\n"
    "  -h, --help           show this help\n";

bool SameFile(const std::string& a, const std::string& b) {
  return ToolFiles().IsSameFile(a.c_str(), b.c_str());
}

// True when the file at |path| is an archive from its first byte: its
// trailer says nothing stands in front of it. Such a STUB is no program, and
// most likely STUB and ARCHIVE were given the other way round.
bool IsArchiveFromStart(const std::string& path) {
  File file = File::OpenForReading(ToolFiles(), path.c_str());
  const int64_t size = ToolFiles().FileSizeQuery(path.c_str());
  uint8_t tail[archive_format::TRAILER_SIZE];
  if (!file.is_open() || size < static_cast<int64_t>(sizeof tail) ||
      !file.Seek(static_cast<uint64_t>(size) - sizeof tail) || !file.ReadExact(tail, sizeof tail)) {
    return false;
  }
  const auto trailer = archive_format::Trailer::DecodeFrom(tail);
  return trailer.HasKnownMagic() && trailer.startOffset == 0;
}

// Whether the plain archive at |path| holds a file named |archiveName| (as
// stored) at its top; nothing, after a message, when it cannot be opened.
std::optional<bool> HoldsFile(const std::string& path, const std::string& archiveName) {
  ArchiveSession archive;
  if (!archive.Open(path, KeySource{"", false})) return std::nullopt;
  for (const ListedEntry& entry : archive.Entries()) {
    if (!entry.isFolder && entry.name == archiveName) return true;
  }
  return false;
}

int RunAttach(std::span<char* const> args) {
  StopOnInterrupt();
  OptionParser parser("attach", USAGE);
  SharedOptions shared;
  parser.Shared({.quiet = true, .force = true, .jobs = true}, &shared);
  KeySource keys;
  std::string output;
  parser.Value("key-file", 0, &keys.keyFile);
  parser.Value("output", 'o', &output);
  std::vector<std::string> positionals;
  if (const auto exitCode = parser.ParseOrExitCode(args, &positionals)) return *exitCode;
  ArchiveSession::SetJobs(shared.jobs);
  if (positionals.size() != 2) return parser.Fail("give the STUB and the ARCHIVE");
  const std::string& stub = positionals[0];
  const std::string& archive = positionals[1];
  if (SameFile(stub, archive)) return parser.Fail("STUB and ARCHIVE are the same file");
  const bool toStream = output == STANDARD_STREAM;
  if (RefusesTerminalOutput(output, shared.force, "the self-extracting file"))
    return EXIT_FAILURE_WORK;
  if (!output.empty() && !toStream && SameFile(output, archive)) {
    return parser.Fail("OUTPUT would overwrite ARCHIVE");
  }
  const std::optional<LauncherProgram> launcher = ReadLauncherProgram(stub);
  if (launcher && launcher->signatureSize != 0) {
    return Error("%s", SignedLauncherRefusal(stub, "attaching an archive to it").c_str());
  }
  if (!shared.force && !launcher && IsArchiveFromStart(stub)) {
    return Error(
        "the stub '%s' is an archive, not a program (were STUB and ARCHIVE swapped?); not "
        "attached (--force attaches it)",
        stub.c_str());
  }
  if (!shared.force && launcher && ArchiveSession::IsKeyed(archive)) {
    return Error(
        "'%s' is a launcher, and a launcher cannot open the keyed archive '%s'; not attached "
        "(--force attaches it)",
        stub.c_str(), archive.c_str());
  }
  // A launcher starts the program its settings name; without it every start fails.
  if (!shared.force && launcher) {
    const std::optional<bool> holds = HoldsFile(archive, launcher->archiveName);
    if (!holds) return EXIT_FAILURE_WORK;
    if (!*holds) {
      return Error(
          "'%s' holds no file '%s' at its top, the program the launcher '%s' starts; not attached "
          "(--force attaches it; 'quillmar settings OUTPUT --program NAME' then names another)",
          archive.c_str(), PrintableText(AnsiToUtf8(launcher->archiveName)).c_str(), stub.c_str());
    }
  }
  ArchiveStream stream;
  if (!stream.ForWriting(output)) return EXIT_FAILURE_WORK;
  const bool inPlace = output.empty() || (!toStream && SameFile(output, stub));
  // Otherwise the stub stays as it is; OUTPUT is replaced only by a complete result.
  const bool attached = inPlace ? ArchiveSession::Attach(stub, archive, keys)
                                : ArchiveSession::Attach(stub, archive, keys, stream.path());
  if (!attached || !stream.FinishWriting()) return EXIT_FAILURE_WORK;
  if (!shared.quiet) {
    std::fprintf(stream.isStandardStream() ? stderr : stdout, "attached %s behind %s in %s\n",
                 archive.c_str(), stub.c_str(),
                 inPlace                     ? stub.c_str()
                 : stream.isStandardStream() ? "standard output"
                                             : output.c_str());
  }
  return EXIT_OK;
}

}  // namespace

QUILLMAR_REGISTER_VERB("attach", "write an archive behind a stub program", RunAttach);

}  // namespace quillmar::cli
