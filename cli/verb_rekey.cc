// quillmar rekey: rewrites an archive under a new key, or as a plain archive.
#include <optional>
#include <string>
#include <vector>

#include "cli/archive_session.h"
#include "cli/exit_codes.h"
#include "cli/files.h"
#include "cli/interrupt.h"
#include "cli/launcher_guard.h"
#include "cli/messages.h"
#include "cli/options.h"
#include "cli/progress.h"
#include "cli/verb_registry.h"

namespace quillmar::cli {
namespace {

constexpr char USAGE[] =
    "Usage: quillmar rekey ARCHIVE [--key-file OLD] (--new-key-file NEW | --no-key)\n"
    "                      [-j N] [-f] [-q] [-v]\n"
    "Rewrites ARCHIVE with every payload enciphered under the key in NEW, or as a\n"
    "plain archive with --no-key. Payloads are carried over, never repacked. The old\n"
    "file is replaced only when the new one was written completely.\n"
    "\n"
    "Options:\n"
    "      --key-file OLD      the archive's present key (else QUILLMAR_KEY)\n"
    "      --new-key-file NEW  the new key (at least 24 bytes; one trailing newline\n"
    "                          is dropped)\n"
    "      --no-key            write a plain archive\n"
    "  -f, --force             give a launcher a keyed archive anyway (it cannot open it)\n"
    "  -q, --quiet             no progress bar\n"
    "  -v, --verbose           name each entry rewritten\n"
    "  -j, --jobs N            work on N files at once; default one per core\n"
    "  -h, --help              show this help\n";

int RunRekey(std::span<char* const> args) {
  StopOnInterrupt();
  OptionParser parser("rekey", USAGE);
  SharedOptions shared;
  parser.Shared({.quiet = true, .verbose = true, .force = true, .jobs = true}, &shared);
  KeySource oldKeys;
  KeySource newKeys{.keyFile = {}, .useEnvironment = false};
  bool noKey = false;
  parser.Value("key-file", 0, &oldKeys.keyFile);
  parser.Value("new-key-file", 0, &newKeys.keyFile);
  parser.Flag("no-key", 0, &noKey);
  std::vector<std::string> positionals;
  if (const auto exitCode = parser.ParseOrExitCode(args, &positionals)) return *exitCode;
  ArchiveSession::SetJobs(shared.jobs);
  if (positionals.size() != 1) return parser.Fail("give exactly one ARCHIVE");
  if (noKey == !newKeys.keyFile.empty()) {
    return parser.Fail("give either --new-key-file NEW or --no-key");
  }
  std::string newKey;
  if (!noKey && LoadKey(newKeys, &newKey) != KeyLoad::LOADED) return EXIT_FAILURE_WORK;
  // Refused before the launcher check, which would read "-" as standard input.
  if (positionals[0] == STANDARD_STREAM) {
    return parser.Fail(
        "an archive on standard input cannot be rewritten in place (for a file "
        "named '-', say './-')");
  }
  const std::optional<LauncherProgram> launcher = ReadLauncherProgram(positionals[0]);
  if (launcher && launcher->signatureSize != 0) {
    return Error("%s", SignedLauncherRefusal(positionals[0], "rekeying its archive").c_str());
  }
  if (!noKey && !shared.force && launcher) {
    return Error(
        "'%s' is a launcher, and a launcher cannot open a keyed archive; not rekeyed "
        "(--force rekeys it)",
        positionals[0].c_str());
  }
  ArchiveSession archive;
  if (!archive.Open(positionals[0], oldKeys)) return EXIT_FAILURE_WORK;
  if (noKey && !archive.keyed()) {
    Warning("'%s' is already a plain archive; nothing to do", positionals[0].c_str());
    return EXIT_OK;
  }
  const std::vector<ListedEntry> entries = archive.Entries();
  uint64_t total = 0;
  for (const ListedEntry& entry : entries) total += entry.fileSize;
  if (!archive.Rekey(newKey)) return EXIT_FAILURE_WORK;
  ProgressBar progress("rekey", total, {.quiet = shared.quiet});
  std::vector<EntryProblem> problems;
  const bool written = archive.WriteOut(&progress, &problems);
  progress.Finish();
  if (!written) return EXIT_FAILURE_WORK;
  if (shared.verbose) PrintWrittenEntries(entries, problems);
  return ReportProblems(problems) ? EXIT_OK : EXIT_FAILURE_WORK;
}

}  // namespace

// Defines a static bool whose initialiser calls RegisterVerb. The name and synopsis are kept as
// string_views, so they must be literals or otherwise outlive the registry.
QUILLMAR_REGISTER_VERB("rekey", "rewrite an archive under a new key, or without one", RunRekey);

}  // namespace quillmar::cli
