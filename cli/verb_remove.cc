// quillmar remove: takes entries out of an archive and rewrites it.
#include <string>
#include <vector>

#include "cli/archive_session.h"
#include "cli/entry_index.h"
#include "cli/exit_codes.h"
#include "cli/interrupt.h"
#include "cli/launcher_guard.h"
#include "cli/messages.h"
#include "cli/options.h"
#include "cli/printable.h"
#include "cli/verb_registry.h"

namespace quillmar::cli {
namespace {

constexpr char USAGE[] =
    "Usage: quillmar remove ARCHIVE INDEX... [--key-file FILE]\n"
    "Removes the entries INDEX... from ARCHIVE and rewrites it (under its own key,\n"
    "behind its own stub). Every INDEX is as 'quillmar list' shows it before the\n"
    "removal; an INDEX outside the list is refused (exit 2) and nothing changes.\n"
    "The old file is replaced only when the new one was written completely.\n"
    "\n"
    "Options:\n"
    "      --key-file FILE  read the key of a keyed archive from FILE (else QUILLMAR_KEY)\n"
    "  -f, --force          remove a launcher's program too (it then cannot start)\n"
    "  -h, --help           show this help\n";

int RunRemove(std::span<char* const> args) {
  StopOnInterrupt();
  OptionParser parser("remove", USAGE);
  KeySource keys;
  bool force = false;
  parser.Value("key-file", 0, &keys.keyFile);
  parser.Flag("force", 'f', &force);
  std::vector<std::string> positionals;
  if (const auto exitCode = parser.ParseOrExitCode(args, &positionals)) return *exitCode;
  if (positionals.size() < 2) return parser.Fail("give the ARCHIVE and at least one INDEX");

  ArchiveSession archive;
  if (!archive.Open(positionals[0], keys)) return EXIT_FAILURE_WORK;
  std::vector<int32_t> indices;
  const std::vector<std::string> texts(positionals.begin() + 1, positionals.end());
  if (std::string error; !ParseEntryIndices(texts, archive.Entries().size(), &indices, &error)) {
    return parser.Fail("%s", error.c_str());
  }
  // The module writes no archive without entries, so removing them all would
  // silently leave every one in place.
  if (indices.size() == archive.Entries().size()) {
    return Error(
        "removing every entry would leave an empty archive; '%s' is unchanged "
        "(delete the file instead)",
        positionals[0].c_str());
  }
  // A launcher without its program entry extracts everything and then has
  // nothing to start.
  if (const auto launcher = force ? std::nullopt : ReadLauncherProgram(positionals[0])) {
    const std::vector<ListedEntry> entries = archive.Entries();
    for (const int32_t index : indices) {
      const ListedEntry& entry = entries[static_cast<size_t>(index)];
      if (entry.isFolder || entry.name != launcher->archiveName) continue;
      return Error(
          "entry %d ('%s') is the program the launcher '%s' starts; not removed (--force "
          "removes it)",
          index, PrintableText(entry.displayName).c_str(), positionals[0].c_str());
    }
  }
  archive.Remove(indices);
  std::vector<EntryProblem> problems;
  if (!archive.WriteOut(nullptr, &problems)) return EXIT_FAILURE_WORK;
  return ReportProblems(problems) ? EXIT_OK : EXIT_FAILURE_WORK;
}

}  // namespace

QUILLMAR_REGISTER_VERB("remove", "remove entries from an archive", RunRemove);

}  // namespace quillmar::cli
