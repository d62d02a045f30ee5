// quillmar remove: takes entries out of an archive and rewrites it.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/archive_session.h"
#include "cli/entry_selection.h"
#include "cli/exit_codes.h"
#include "cli/files.h"
#include "cli/interrupt.h"
#include "cli/launcher_guard.h"
#include "cli/messages.h"
#include "cli/options.h"
#include "cli/printable.h"
#include "cli/progress.h"
#include "cli/verb_registry.h"

namespace quillmar::cli {
namespace {

constexpr char USAGE[] =
    "Usage: quillmar remove ARCHIVE PATTERN... [--entry PATTERN]... [--key-file FILE]\n"
    "                       [-j N] [-f] [-q] [-v]\n"
    "Removes the entries that the PATTERNs choose from ARCHIVE and rewrites it (under\n"
    "its own key, behind its own stub). A PATTERN is a name, a folder (all of it), a\n"
    "glob ('*.pdb'; '*' also matches '/') or an index as 'quillmar list' shows it\n"
    "before the removal. A PATTERN that chooses nothing is refused (exit 2) and\n"
    "nothing changes. The old file is replaced only when the new one was written\n"
    "completely.\n"
    "\n"
    "Options:\n"
    "      --entry PATTERN  one more PATTERN (for a name that begins with '-')\n"
    "      --key-file FILE  read the key of a keyed archive from FILE (else QUILLMAR_KEY)\n"
    "  -f, --force          remove a launcher's program too (it then cannot start)\n"
    "  -q, --quiet          no progress bar\n"
    "  -v, --verbose        name each entry removed\n"
    "  -j, --jobs N         work on N files at once; default one per core\n"
    "  -h, --help           show this help\n";

int RunRemove(std::span<char* const> args) {
  StopOnInterrupt();
  OptionParser parser("remove", USAGE);
  SharedOptions shared;
  parser.Shared({.quiet = true, .verbose = true, .force = true, .jobs = true}, &shared);
  KeySource keys;
  std::vector<std::string> selectors;
  parser.Value("key-file", 0, &keys.keyFile);
  parser.Values("entry", 0, &selectors);
  std::vector<std::string> positionals;
  if (const auto exitCode = parser.ParseOrExitCode(args, &positionals)) return *exitCode;
  ArchiveSession::SetJobs(shared.jobs);
  if (positionals.empty()) return parser.Fail("give the ARCHIVE and at least one PATTERN");
  selectors.insert(selectors.end(), positionals.begin() + 1, positionals.end());
  if (selectors.empty()) return parser.Fail("give at least one PATTERN of the entries to remove");

  if (positionals[0] == STANDARD_STREAM) {
    return parser.Fail(
        "an archive on standard input cannot be rewritten in place (for a file "
        "named '-', say './-')");
  }
  const std::optional<LauncherProgram> launcher = ReadLauncherProgram(positionals[0]);
  if (launcher && launcher->signatureSize != 0) {
    return Error("%s", SignedLauncherRefusal(positionals[0], "removing entries").c_str());
  }
  ArchiveSession archive;
  if (!archive.Open(positionals[0], keys)) return EXIT_FAILURE_WORK;
  const std::vector<ListedEntry> entries = archive.Entries();
  const EntrySelection selection = SelectEntries(entries, selectors);
  if (!selection.unmatched.empty()) {
    return parser.Fail("%s", UnmatchedMessage(selection, positionals[0]).c_str());
  }
  // The module writes no archive without entries, so removing them all would
  // silently leave every one in place.
  if (selection.indices.size() == entries.size()) {
    return Error(
        "removing every entry would leave an empty archive; '%s' is unchanged "
        "(delete the file instead)",
        positionals[0].c_str());
  }
  // A launcher without its program entry extracts everything and then has
  // nothing to start.
  if (launcher && !shared.force) {
    for (const int32_t index : selection.indices) {
      const ListedEntry& entry = entries[static_cast<size_t>(index)];
      if (entry.isFolder || entry.name != launcher->archiveName) continue;
      return Error(
          "entry %d ('%s') is the program the launcher '%s' starts; not removed (--force "
          "removes it)",
          index, PrintableText(entry.displayName).c_str(), positionals[0].c_str());
    }
  }
  uint64_t total = 0;
  for (const ListedEntry& entry : entries) total += entry.fileSize;
  for (const int32_t index : selection.indices)
    total -= entries[static_cast<size_t>(index)].fileSize;
  archive.Remove(selection.indices);
  ProgressBar progress("remove", total, {.quiet = shared.quiet});
  std::vector<EntryProblem> problems;
  const bool written = archive.WriteOut(&progress, &problems);
  progress.Finish();
  if (!written) return EXIT_FAILURE_WORK;
  if (shared.verbose) {
    for (const int32_t index : selection.indices) {
      std::printf("removed %s\n",
                  PrintableText(entries[static_cast<size_t>(index)].displayName).c_str());
    }
  }
  return ReportProblems(problems) ? EXIT_OK : EXIT_FAILURE_WORK;
}

}  // namespace

// The macro builds its variable's name from RunRemove, so the last argument must be a plain
// identifier and can be registered only once in this file.
QUILLMAR_REGISTER_VERB("remove", "remove entries from an archive", RunRemove);

}  // namespace quillmar::cli
