// quillmar extract: writes an archive's entries below a folder.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "cli/archive_session.h"
#include "cli/archive_stream.h"
#include "cli/entry_selection.h"
#include "cli/exit_codes.h"
#include "cli/files.h"
#include "cli/interrupt.h"
#include "cli/keys.h"
#include "cli/messages.h"
#include "cli/options.h"
#include "cli/printable.h"
#include "cli/progress.h"
#include "cli/verb_registry.h"

namespace quillmar::cli {
namespace {

constexpr char USAGE[] =
    "Usage: quillmar extract ARCHIVE [PATTERN...] [-C DIR] [--entry PATTERN]... [--flat]\n"
    "                        [-j N] [-k] [--key-file FILE] [-q] [-v]\n"
    "Writes the entries of ARCHIVE below DIR (the current folder by default), with\n"
    "their recorded creation and last-write times; with PATTERNs only the entries\n"
    "they choose. A PATTERN is a name ('data/a.txt'), a folder ('data', for all of\n"
    "it), a glob ('*.dll', 'data/*': '*' also matches '/') or an index from\n"
    "'quillmar list'; '/' or '\\' may separate the parts. An existing file of the\n"
    "same name is replaced, as tar does, unless -k keeps it. No entry is ever\n"
    "written outside DIR. Empty folders are made only when the whole archive is\n"
    "extracted. ARCHIVE '-' is read from standard input.\n"
    "\n"
    "Options:\n"
    "  -C, --directory DIR  extract below DIR (made when missing)\n"
    "      --entry PATTERN  extract only the entries PATTERN chooses; repeatable\n"
    "      --flat           with PATTERNs: write each file directly into DIR under the\n"
    "                       last part of its name (two files of one such name are\n"
    "                       refused)\n"
    "  -j, --jobs N         unpack and write N files at once; default one per core\n"
    "                       (the same files and messages whatever N is)\n"
    "  -k, --keep-old-files keep files that already exist below DIR (default: replace)\n"
    "      --key-file FILE  read the key of a keyed archive from FILE (else QUILLMAR_KEY)\n"
    "  -q, --quiet          no progress bar\n"
    "  -v, --verbose        name each file extracted (and each one kept under -k)\n"
    "  -h, --help           show this help\n";

// Makes |folder| and the folders above it, as mkdir -p does. The target is
// the user's own choice, so links on its way are followed; below it the
// module follows none.
bool MakeTargetFolder(const std::string& folder) {
  FileSystem& files = ToolFiles();
  for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    const std::string prefix = folder.substr(0, slash);
    errno = 0;
    const PathInFolder level(files, prefix.c_str(), PathSeparators::HOST);
    if (!files.CreateFolderAt(level.handle(), level.name()) && errno != EEXIST) {
      // The creation's error, not the size query's that finds it missing.
      const int error = errno;
      if (files.FileSizeQuery(prefix.c_str()) == -1) {
        errno = error;
        Error("cannot make the folder '%s': %s", prefix.c_str(), LastFailure("it failed").c_str());
        return false;
      }
    }
    if (slash == std::string::npos) break;
  }
  if (files.FileSizeQuery(folder.c_str()) != -2) {
    Error("cannot make the folder '%s': a file is in the way", folder.c_str());
    return false;
  }
  return true;
}

// Where entry |name| (display form) lands below |folder|.
std::string TargetOf(const std::string& folder, const ListedEntry& entry, bool flat) {
  std::string name = entry.displayName;
  // 'data/a.txt' becomes 'a.txt'. For a name without '/' rfind returns npos, and npos + 1 wraps to
  // 0, so the whole name is kept.
  if (flat) name = name.substr(name.rfind('/') + 1);
  return folder + "/" + name;
}

bool Exists(const std::string& path) {
  return ToolPathKind(path) != PathKind::MISSING;
}

int RunExtract(std::span<char* const> args) {
  StopOnInterrupt();
  OptionParser parser("extract", USAGE);
  SharedOptions shared;
  parser.Shared({.quiet = true, .verbose = true, .jobs = true}, &shared);
  KeySource keys;
  std::string folder = ".";
  std::vector<std::string> selectors;
  bool flat = false, keepOld = false;
  parser.Value("key-file", 0, &keys.keyFile);
  parser.Value("directory", 'C', &folder);
  parser.Values("entry", 0, &selectors);
  parser.Flag("flat", 0, &flat);
  parser.Flag("keep-old-files", 'k', &keepOld);
  std::vector<std::string> positionals;
  if (const auto exitCode = parser.ParseOrExitCode(args, &positionals)) return *exitCode;
  ArchiveSession::SetJobs(shared.jobs);
  if (positionals.empty()) return parser.Fail("give the ARCHIVE");
  selectors.insert(selectors.end(), positionals.begin() + 1, positionals.end());
  if (flat && selectors.empty()) return parser.Fail("--flat needs a PATTERN or --entry");
  if (folder.empty()) return parser.Fail("-C needs a folder");
  if (const int64_t size = ToolFiles().FileSizeQuery(folder.c_str()); size != -1 && size != -2) {
    return Error("'%s' exists and is not a folder", folder.c_str());
  }

  if (KeyAndInputShareStandardInput(keys, positionals[0])) {
    return parser.Fail("the key (--key-file -) and ARCHIVE cannot both be standard input");
  }
  ArchiveSession archive;
  ArchiveStream stream;
  if (!stream.ForReading(positionals[0]) || !archive.Open(stream.path(), keys, stream.shown())) {
    return EXIT_FAILURE_WORK;
  }
  const std::vector<ListedEntry> entries = archive.Entries();
  const bool everything = selectors.empty();
  std::vector<int32_t> indices;
  if (everything) {
    for (const ListedEntry& entry : entries) indices.push_back(entry.index);
  } else {
    const EntrySelection selection = SelectEntries(entries, selectors);
    if (!selection.unmatched.empty()) {
      return parser.Fail("%s", UnmatchedMessage(selection, positionals[0]).c_str());
    }
    indices = selection.indices;
  }
  // Folder entries stand for empty folders, which only the whole extraction
  // makes; a pattern that chose only those extracts nothing.
  std::vector<int32_t> files, kept;
  for (const int32_t index : indices) {
    const ListedEntry& entry = entries[static_cast<size_t>(index)];
    if (entry.isFolder) continue;
    (keepOld && Exists(TargetOf(folder, entry, flat)) ? kept : files).push_back(index);
  }
  // --flat drops the folders, so two chosen files of the same last name
  // would land on one path and the second would silently replace the first.
  if (flat) {
    std::map<std::string, int32_t> byTarget;
    for (const int32_t index : indices) {
      const ListedEntry& entry = entries[static_cast<size_t>(index)];
      if (entry.isFolder) continue;
      const auto [first, added] = byTarget.try_emplace(TargetOf(folder, entry, flat), index);
      if (added) continue;
      const ListedEntry& earlier = entries[static_cast<size_t>(first->second)];
      return parser.Fail("--flat would write both '%s' and '%s' to '%s'; choose one of them",
                         PrintableText(earlier.displayName).c_str(),
                         PrintableText(entry.displayName).c_str(),
                         PrintableText(first->first).c_str());
    }
  }
  if (!everything && files.empty() && kept.empty()) {
    Warning("the entries chosen are empty folders; nothing was extracted");
    return EXIT_OK;
  }

  if (!MakeTargetFolder(folder)) return EXIT_FAILURE_WORK;
  uint64_t total = 0;
  for (const int32_t index : files) total += entries[static_cast<size_t>(index)].fileSize;
  ProgressBar progress("extract", total, {.quiet = shared.quiet});
  const std::vector<EntryProblem> problems =
      everything && kept.empty() ? archive.ExtractAll(folder, &progress)
                                 : archive.ExtractSome(files, folder, flat, &progress);
  progress.Finish();
  if (shared.verbose && !Interrupted()) {
    std::vector<ListedEntry> written;
    for (const int32_t index : files) written.push_back(entries[static_cast<size_t>(index)]);
    PrintWrittenEntries(written, problems);
    for (const int32_t index : kept) {
      std::printf("kept %s\n",
                  PrintableText(entries[static_cast<size_t>(index)].displayName).c_str());
    }
  }
  if (!kept.empty() && !shared.quiet && !shared.verbose) {
    std::printf("kept %zu existing file%s (-k)\n", kept.size(), kept.size() == 1 ? "" : "s");
  }
  const bool allWritten = ReportProblems(problems);
  // Stopped early: main reports the interrupt.
  return allWritten && !Interrupted() ? EXIT_OK : EXIT_FAILURE_WORK;
}

}  // namespace

QUILLMAR_REGISTER_VERB("extract", "write an archive's entries below a folder", RunExtract);

}  // namespace quillmar::cli
