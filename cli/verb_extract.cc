// quillmar extract: writes an archive's entries below a folder.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "cli/archive_session.h"
#include "cli/entry_index.h"
#include "cli/exit_codes.h"
#include "cli/interrupt.h"
#include "cli/messages.h"
#include "cli/options.h"
#include "cli/progress.h"
#include "cli/verb_registry.h"

namespace quillmar::cli {
namespace {

constexpr char USAGE[] =
    "Usage: quillmar extract ARCHIVE [-C DIR] [--key-file FILE] [--entry INDEX]... [--flat] [-q]\n"
    "Writes the entries of ARCHIVE below DIR (the current folder by default), with\n"
    "their recorded creation and last-write times. Existing files of the same name\n"
    "are replaced. No entry is ever written outside DIR.\n"
    "\n"
    "Options:\n"
    "  -C, --directory DIR  extract below DIR (made when missing)\n"
    "      --entry INDEX    extract only the entry INDEX (see 'quillmar list'); repeatable\n"
    "      --flat           with --entry: write each file directly into DIR under the\n"
    "                       last part of its name\n"
    "      --key-file FILE  read the key of a keyed archive from FILE (else QUILLMAR_KEY)\n"
    "  -q, --quiet          no progress bar\n"
    "  -h, --help           show this help\n";

// Makes |folder| and the folders above it, as mkdir -p does. The target is
// the user's own choice, so links on its way are followed; below it the
// module follows none.
bool MakeTargetFolder(const std::string& folder) {
  for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    const std::string prefix = folder.substr(0, slash);
    if (::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) {
      Error("cannot make the folder '%s': %s", prefix.c_str(), std::strerror(errno));
      return false;
    }
    if (slash == std::string::npos) break;
  }
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    Error("cannot make the folder '%s': a file is in the way", folder.c_str());
    return false;
  }
  return true;
}

int RunExtract(std::span<char* const> args) {
  StopOnInterrupt();
  OptionParser parser("extract", USAGE);
  KeySource keys;
  std::string folder = ".";
  std::vector<std::string> entryTexts;
  bool flat = false, quiet = false;
  parser.Value("key-file", 0, &keys.keyFile);
  parser.Value("directory", 'C', &folder);
  parser.Values("entry", 0, &entryTexts);
  parser.Flag("flat", 0, &flat);
  parser.Flag("quiet", 'q', &quiet);
  std::vector<std::string> positionals;
  if (const auto exitCode = parser.ParseOrExitCode(args, &positionals)) return *exitCode;
  if (positionals.size() != 1) return parser.Fail("give exactly one ARCHIVE");
  if (flat && entryTexts.empty()) return parser.Fail("--flat needs --entry INDEX");
  if (folder.empty()) return parser.Fail("-C needs a folder");
  struct stat info {};
  if (::stat(folder.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) {
    return Error("'%s' exists and is not a folder", folder.c_str());
  }

  ArchiveSession archive;
  if (!archive.Open(positionals[0], keys)) return EXIT_FAILURE_WORK;
  const std::vector<ListedEntry> entries = archive.Entries();
  std::vector<int32_t> indices;
  if (std::string error; !ParseEntryIndices(entryTexts, entries.size(), &indices, &error)) {
    return parser.Fail("%s", error.c_str());
  }

  if (!MakeTargetFolder(folder)) return EXIT_FAILURE_WORK;
  uint64_t total = 0;
  if (entryTexts.empty()) {
    for (const ListedEntry& entry : entries) total += entry.fileSize;
  } else {
    for (const int32_t index : indices) total += entries[static_cast<size_t>(index)].fileSize;
  }
  ProgressBar progress("extract", total, {.quiet = quiet});
  const std::vector<EntryProblem> problems =
      entryTexts.empty() ? archive.ExtractAll(folder, &progress)
                         : archive.ExtractSome(indices, folder, flat, &progress);
  progress.Finish();
  const bool allWritten = ReportProblems(problems);
  // Stopped early: main reports the interrupt.
  return allWritten && !Interrupted() ? EXIT_OK : EXIT_FAILURE_WORK;
}

}  // namespace

QUILLMAR_REGISTER_VERB("extract", "write an archive's entries below a folder", RunExtract);

}  // namespace quillmar::cli
