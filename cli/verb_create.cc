// quillmar create: makes a new archive from files and folder trees.
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive_format.h"
#include "cli/archive_session.h"
#include "cli/archive_stream.h"
#include "cli/entry_selection.h"
#include "cli/exit_codes.h"
#include "cli/files.h"
#include "cli/interrupt.h"
#include "cli/messages.h"
#include "cli/options.h"
#include "cli/pack_level.h"
#include "cli/paths.h"
#include "cli/progress.h"
#include "cli/stored_times.h"
#include "cli/terminal_output.h"
#include "cli/verb_registry.h"

namespace quillmar::cli {
namespace {

constexpr char USAGE[] =
    "Usage: quillmar create ARCHIVE SOURCE... [--level N] [--with-folder-name]\n"
    "                       [--exclude PATTERN]... [--key-file FILE] [--mtime TIME]\n"
    "                       [-j N] [-f] [-q] [-v]\n"
    "Makes the archive ARCHIVE from each SOURCE: a folder with its whole tree, names\n"
    "relative to it (or beginning with its own name under --with-folder-name); a file\n"
    "under its own name. Empty folders are kept. A link to a file is stored as the\n"
    "file's contents; a link to a folder is not followed and special files are\n"
    "skipped, each with a warning. A source that cannot be read is named and makes\n"
    "the exit code 1, but the archive is still written without it. An existing\n"
    "archive of that name is replaced, any other file only with -f. With a key\n"
    "(--key-file or QUILLMAR_KEY) the archive is keyed. ARCHIVE '-' is standard\n"
    "output (-v then names the entries on standard error), but not a terminal.\n"
    "Every name must have a Windows-1252 form and hold no '\\', and every file must\n"
    "be smaller than 2 GiB; what breaks a rule is named with its reason and left out.\n"
    "\n"
    "Options:\n"
    "      --level N          packing level 0 (fastest) to 9 (smallest); default 4\n"
    "      --with-folder-name names of a folder's entries begin with the folder's name\n"
    "      --exclude PATTERN  leave out what PATTERN matches; repeatable. Without '/'\n"
    "                         it matches the last part of a name at any depth\n"
    "                         ('*.pdb'); with one, the name from the top\n"
    "                         ('build/*.o'); a trailing '/' matches folders ('.git/')\n"
    "      --key-file FILE    encipher under the key in FILE (else QUILLMAR_KEY if set)\n"
    "      --mtime TIME       store TIME as every file's creation and last-write time\n"
    "                         (see Times below)\n"
    "  -f, --force            replace ARCHIVE even when it is not an archive; write\n"
    "                         the archive to a terminal\n"
    "  -q, --quiet            no progress bar\n"
    "  -v, --verbose          name each entry added\n"
    "  -j, --jobs N           pack N files at once; default one per core\n"
    "  -h, --help             show this help\n"
    "\n";

// Under --with-folder-name names begin with the folder's last component, so
// "." or "dir/.." are given by the real name of the folder they stand for; a
// link keeps its own name.
std::string FolderUnderItsOwnName(const std::string& source) {
  std::string path = source;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // Trailing slashes are gone by now, so 'src/./' has become 'src/.' and its last part shows as
  // '.'. A lone '/' is left as it is.
  const std::string last = FileOf(path);
  // When the real name cannot be found the path is used as given, so the caller gets a usable
  // string either way and need not check for failure.
  if (last == "." || last == "..") return RealPath(path).value_or(path);
  return path;
}

int RunCreate(std::span<char* const> args) {
  StopOnInterrupt();
  const std::string usage = std::string(USAGE) + STORED_TIMES_HELP;
  OptionParser parser("create", usage);
  StoredTimesOption timesOption(parser);
  SharedOptions shared;
  parser.Shared({.quiet = true, .verbose = true, .force = true, .jobs = true}, &shared);
  KeySource keys;
  std::string levelText;
  bool withFolderName = false;
  std::vector<std::string> excludes;
  parser.Value("key-file", 0, &keys.keyFile);
  parser.Value("level", 0, &levelText);
  parser.Flag("with-folder-name", 0, &withFolderName);
  parser.Values("exclude", 0, &excludes);
  std::vector<std::string> positionals;
  if (const auto exitCode = parser.ParseOrExitCode(args, &positionals)) return *exitCode;
  ArchiveSession::SetJobs(shared.jobs);
  const std::optional<StoredTimes> times = timesOption.Resolve(parser);
  if (!times) return EXIT_USAGE;
  if (positionals.size() < 2) return parser.Fail("give the ARCHIVE and at least one SOURCE");
  int level = DEFAULT_PACK_LEVEL;
  if (!levelText.empty() && !ParsePackLevel(levelText, &level)) {
    return parser.Fail("--level takes a number from 0 to 9, not '%s'", levelText.c_str());
  }
  if (RefusesTerminalOutput(positionals[0], shared.force, "the archive")) return EXIT_FAILURE_WORK;
  ArchiveStream stream;
  if (!stream.ForWriting(positionals[0])) return EXIT_FAILURE_WORK;
  const std::string& archivePath = stream.path();
  const std::vector<std::string> sources(positionals.begin() + 1, positionals.end());

  FileSystem& files = ToolFiles();
  const int64_t archiveSize = files.FileSizeQuery(archivePath.c_str());
  if (archiveSize == -2) {
    return Error("'%s' is a folder; give the archive's file name", archivePath.c_str());
  }
  // An archive is replaced; any other file is kept, since a slip in the
  // order of the arguments would otherwise cost a source file.
  if (!shared.force && archiveSize > 0 && !ArchiveSession::EndsWithArchive(archivePath)) {
    return Error("'%s' exists and is not an archive; not replaced (--force replaces it)",
                 archivePath.c_str());
  }
  const std::optional<std::string> resolvedArchive = ResolvedPath(archivePath);
  if (!resolvedArchive) {
    return Error("cannot write '%s': its folder does not exist", archivePath.c_str());
  }
  // An archive written inside one of its source folders would be packed into
  // the next archive made from that folder, and scanned while it grows.
  for (const std::string& source : sources) {
    if (files.FileSizeQuery(source.c_str()) != -2) continue;
    if (const auto folder = RealPath(source); folder && IsInside(*resolvedArchive, *folder)) {
      return parser.Fail("the archive '%s' lies inside the source folder '%s'", archivePath.c_str(),
                         source.c_str());
    }
  }

  ArchiveSession archive;
  if (!archive.Create(archivePath, keys, stream.shown())) return EXIT_FAILURE_WORK;
  bool allRead = true;
  for (const std::string& source : sources) {
    errno = 0;
    const int64_t size = files.FileSizeQuery(source.c_str());
    // The size query reports 0 for a special file: only then is the file
    // opened (a FIFO without blocking) to tell it from an empty one.
    const bool regular =
        size > 0 || (size == 0 && (ToolPathKind(source) == PathKind::FILE ||
                                   File::OpenForReading(files, source.c_str()).is_open()));
    if (size == -1) {
      Error("cannot read '%s': %s", source.c_str(), LastFailure("no such file or folder").c_str());
      allRead = false;
    } else if (size == -2) {
      const std::string folder = withFolderName ? FolderUnderItsOwnName(source) : source;
      allRead &= archive.AddFolder(folder, level, withFolderName, excludes) ==
                 ArchiveSession::FolderScan::ADDED;
    } else if (Excludes(excludes, FileOf(source))) {
      continue;  // a file source is stored under its own name
    } else if (regular && static_cast<uint64_t>(size) >= archive_format::FORMAT_SIZE_LIMIT) {
      Error("'%s' is 2 GiB or larger; archives hold files below 2 GiB", source.c_str());
      allRead = false;
    } else if (regular) {
      allRead &= archive.AddFile(source, level);
    } else {
      Warning("'%s' is not a regular file or folder; skipped", source.c_str());
    }
  }
  const std::vector<ListedEntry> entries = archive.Entries();
  if (entries.empty()) {
    return Error("nothing to archive; %s was not written", stream.shown().c_str());
  }
  archive.ApplyStoredTimes(*times);
  uint64_t total = 0;
  for (const ListedEntry& entry : entries) total += entry.fileSize;
  ProgressBar progress("create", total, {.quiet = shared.quiet});
  std::vector<EntryProblem> problems;
  const bool written = archive.WriteOut(&progress, &problems);
  progress.Finish();
  if (!written || !stream.FinishWriting()) return EXIT_FAILURE_WORK;
  if (shared.verbose)
    PrintWrittenEntries(entries, problems, stream.isStandardStream() ? stderr : stdout);
  return ReportProblems(problems) && allRead ? EXIT_OK : EXIT_FAILURE_WORK;
}

}  // namespace

QUILLMAR_REGISTER_VERB("create", "make an archive from files and folders", RunCreate);

}  // namespace quillmar::cli
