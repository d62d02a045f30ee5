// The "test" verb (quillmar test): checks every payload of an archive without
// writing anything.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/archive_session.h"
#include "cli/archive_stream.h"
#include "cli/entry_selection.h"
#include "cli/exit_codes.h"
#include "cli/files.h"
#include "cli/json.h"
#include "cli/keys.h"
#include "cli/launcher_file.h"
#include "cli/messages.h"
#include "cli/options.h"
#include "cli/printable.h"
#include "cli/verb_registry.h"
#include "cli/windows_names.h"
#include "cli/windows_paths.h"
#include "platform/code_page.h"

namespace quillmar::cli {
namespace {

constexpr char USAGE[] =
    "Usage: quillmar test ARCHIVE [PATTERN...] [--entry PATTERN]... [-j N] [--key-file FILE]\n"
    "                     [--windows] [--json] [-q]\n"
    "Reads every payload of ARCHIVE (or of the entries the PATTERNs choose: names,\n"
    "folders, globs or indices, as for 'extract') and says, per entry, whether it was\n"
    "verified (a packed payload, whose checksum matched), only read (a stored payload\n"
    "carries no checksum) or damaged. A launcher's archive is also checked against\n"
    "the digest its launcher records (the SHA-256 of the archive as it was written),\n"
    "which covers stored payloads too: while it matches they count as verified.\n"
    "Writes nothing. Exit code 1 when any entry is damaged or the digest does not\n"
    "match. ARCHIVE '-' is read from standard input.\n"
    "\n"
    "Options:\n"
    "      --entry PATTERN  check only the entries PATTERN chooses; repeatable\n"
    "  -j, --jobs N         unpack N files at once; default one per core\n"
    "      --key-file FILE  read the key of a keyed archive from FILE (else QUILLMAR_KEY)\n"
    "      --windows        also name the entries a Windows launcher could not extract:\n"
    "                       names Windows cannot create, and paths past its limit of\n"
    "                       260 characters (MAX_PATH, with the terminating zero) in the\n"
    "                       working folder, assumed C:\\Windows\\Temp\\NAME\\ (NAME: the\n"
    "                       launcher's program less its extension; for an archive\n"
    "                       alone, the longest that can be: 46 characters)\n"
    "      --json           print the results as one JSON document, for scripts:\n"
    "                       {\"format\": 1, \"archive\", \"entries\": [{\"index\", \"name\",\n"
    "                       \"result\", \"reason\"}], \"verified\", \"read\", \"empty\",\n"
    "                       \"damaged\", \"digest\"} (a result is one of those four\n"
    "                       words; digest: \"matches\", \"differs\", \"unreadable\",\n"
    "                       \"none\" recorded, or null for an archive without a launcher);\n"
    "                       with --windows also \"windows\": [{\"index\", \"name\",\n"
    "                       \"reason\"}]\n"
    "  -q, --quiet          name only the damaged entries; no summary\n"
    "  -h, --help           show this help\n";

const char* Word(Verification verification) {
  switch (verification) {
    case Verification::VERIFIED:
      return "verified";
    case Verification::READ_ONLY:
      return "read";
    case Verification::EMPTY:
      return "empty";
    case Verification::DAMAGED:
      return "DAMAGED";
  }
  return "?";
}

constexpr Verification VERIFICATIONS[] = {Verification::VERIFIED, Verification::READ_ONLY,
                                          Verification::EMPTY, Verification::DAMAGED};
constexpr const char* JSON_COUNT_NAMES[] = {"verified", "read", "empty", "damaged"};

// An entry that a Windows launcher could not extract, and why.
struct WindowsProblem {
  int32_t index;
  std::string displayName;
  std::string reason;
};

// The working folder a Windows launcher would extract the archive at |path|
// into: the one its program names when the archive follows a launcher,
// else the longest one a program's name gives.
AssumedFolder WindowsWorkingFolder(const std::string& path, uint32_t startOffset) {
  // A launcher's image is small: a larger prefix is no launcher of ours.
  constexpr uint32_t LARGEST_LAUNCHER = 64 << 20;
  if (startOffset == 0 || startOffset > LARGEST_LAUNCHER) return LongestWorkingFolder();
  std::vector<uint8_t> prefix(startOffset);
  File file = File::OpenForReading(ToolFiles(), path.c_str());
  std::string error;
  if (!file.ReadExact(prefix.data(), startOffset)) return LongestWorkingFolder();
  const std::optional<LauncherLayout> layout = InspectLauncher(prefix, &error);
  if (!layout || layout->recordOffset + RECORD_BYTES > prefix.size()) {
    return LongestWorkingFolder();
  }
  const LaunchSettings record = DecodeLaunchRecord(
      std::span<const uint8_t, RECORD_BYTES>(prefix.data() + layout->recordOffset, RECORD_BYTES));
  const std::string folderName = WorkingFolderName(record.programName, LauncherKind::WINDOWS32);
  if (folderName.empty()) return LongestWorkingFolder();
  return AssumedWindowsFolder(WindowsPlace::WORKING_FOLDER, folderName);
}

// The chosen entries that a Windows launcher could not extract, in list
// order: names Windows cannot create, then paths past its limit.
std::vector<WindowsProblem> FindWindowsProblems(const std::vector<ListedEntry>& entries,
                                                const std::vector<bool>& chosen,
                                                const AssumedFolder& folder) {
  std::vector<std::string> names;
  for (const ListedEntry& entry : entries) names.push_back(entry.name);
  std::vector<WindowsProblem> problems;
  for (const WindowsNameClash& clash : FindWindowsNameClashes(names)) {
    if (!chosen[clash.index]) continue;
    problems.push_back(
        {entries[clash.index].index, entries[clash.index].displayName, AnsiToUtf8(clash.reason)});
  }
  for (const LongWindowsPath& path : FindLongWindowsPaths(names, folder.length)) {
    if (!chosen[path.index]) continue;
    problems.push_back({entries[path.index].index, entries[path.index].displayName,
                        DescribeLongWindowsPath(path, folder)});
  }
  return problems;
}

// The digest check's word in the JSON document, and in the text after
// "archive digest: ".
const char* DigestWord(DigestCheck check) {
  switch (check) {
    case DigestCheck::NONE:
      return "none";
    case DigestCheck::MATCHES:
      return "matches";
    case DigestCheck::DIFFERS:
      return "differs";
    case DigestCheck::UNREADABLE:
      return "unreadable";
  }
  return "?";
}

void PrintJson(const std::string& archive, const std::vector<VerifiedEntry>& results,
               const size_t counts[4], const std::vector<WindowsProblem>* windows,
               const std::optional<DigestCheck>& digest) {
  std::string text;
  JsonWriter json(&text);
  json.BeginDocument();
  json.Key("archive");
  json.String(archive);
  json.Key("entries");
  json.BeginArray();
  for (const VerifiedEntry& result : results) {
    json.BeginObject();
    json.Key("index");
    json.Number(result.entry.index);
    json.Key("name");
    json.String(result.entry.displayName);
    json.Key("result");
    json.String(JSON_COUNT_NAMES[static_cast<size_t>(result.verification)]);
    json.Key("reason");
    if (result.verification == Verification::DAMAGED) {
      json.String(result.reason);
    } else {
      json.Null();
    }
    json.EndObject();
  }
  json.EndArray();
  for (const Verification verification : VERIFICATIONS) {
    const auto at = static_cast<size_t>(verification);
    json.Key(JSON_COUNT_NAMES[at]);
    json.Number(static_cast<int64_t>(counts[at]));
  }
  json.Key("digest");
  if (digest) {
    json.String(DigestWord(*digest));
  } else {
    json.Null();
  }
  if (windows) {
    json.Key("windows");
    json.BeginArray();
    for (const WindowsProblem& problem : *windows) {
      json.BeginObject();
      json.Key("index");
      json.Number(problem.index);
      json.Key("name");
      json.String(problem.displayName);
      json.Key("reason");
      json.String(problem.reason);
      json.EndObject();
    }
    json.EndArray();
  }
  json.EndObject();
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stdout);
}

int RunTest(std::span<char* const> args) {
  OptionParser parser("test", USAGE);
  SharedOptions shared;
  parser.Shared({.quiet = true, .jobs = true}, &shared);
  KeySource keys;
  bool json = false, windows = false;
  std::vector<std::string> selectors;
  parser.Value("key-file", 0, &keys.keyFile);
  parser.Values("entry", 0, &selectors);
  parser.Flag("json", 0, &json);
  parser.Flag("windows", 0, &windows);
  std::vector<std::string> positionals;
  if (const auto exitCode = parser.ParseOrExitCode(args, &positionals)) return *exitCode;
  ArchiveSession::SetJobs(shared.jobs);
  if (positionals.empty()) return parser.Fail("give the ARCHIVE");
  selectors.insert(selectors.end(), positionals.begin() + 1, positionals.end());

  if (KeyAndInputShareStandardInput(keys, positionals[0])) {
    return parser.Fail("the key (--key-file -) and ARCHIVE cannot both be standard input");
  }
  ArchiveSession archive;
  ArchiveStream stream;
  if (!stream.ForReading(positionals[0]) || !archive.Open(stream.path(), keys, stream.shown())) {
    return EXIT_FAILURE_WORK;
  }
  std::vector<bool> chosen(archive.Entries().size(), selectors.empty());
  if (!selectors.empty()) {
    const EntrySelection selection = SelectEntries(archive.Entries(), selectors);
    if (!selection.unmatched.empty()) {
      return parser.Fail("%s", UnmatchedMessage(selection, positionals[0]).c_str());
    }
    for (const int32_t index : selection.indices) chosen[static_cast<size_t>(index)] = true;
  }
  // The launcher's digest covers every byte of the archive, stored payloads
  // (which carry no checksum) among them.
  std::optional<DigestCheck> digest;
  if (const auto recorded = archive.LauncherDigest()) digest = archive.CheckDigest(*recorded);
  const bool digestMatches = digest == DigestCheck::MATCHES;
  const bool digestFails = digest == DigestCheck::DIFFERS || digest == DigestCheck::UNREADABLE;
  size_t counts[4] = {};
  std::vector<VerifiedEntry> results;
  for (VerifiedEntry& result : archive.Verify()) {
    if (!chosen[static_cast<size_t>(result.entry.index)]) continue;
    if (digestMatches && result.verification == Verification::READ_ONLY) {
      result.verification = Verification::VERIFIED;
    }
    ++counts[static_cast<size_t>(result.verification)];
    if (json) {
      results.push_back(std::move(result));
    } else if (result.verification == Verification::DAMAGED) {
      std::printf("%5d  %-8s  %s: %s\n", result.entry.index, Word(result.verification),
                  PrintableText(result.entry.displayName).c_str(), result.reason.c_str());
    } else if (!shared.quiet) {
      std::printf("%5d  %-8s  %s\n", result.entry.index, Word(result.verification),
                  PrintableText(result.entry.displayName).c_str());
    }
  }
  std::vector<WindowsProblem> windowsProblems;
  if (windows) {
    const AssumedFolder folder = WindowsWorkingFolder(stream.path(), archive.startOffset());
    windowsProblems = FindWindowsProblems(archive.Entries(), chosen, folder);
    if (!json) {
      for (const WindowsProblem& problem : windowsProblems) {
        std::printf("%5d  %-8s  %s: %s\n", problem.index, "WINDOWS",
                    PrintableText(problem.displayName).c_str(),
                    PrintableText(problem.reason).c_str());
      }
    }
  }
  const size_t damaged = counts[static_cast<size_t>(Verification::DAMAGED)];
  if (json) {
    PrintJson(positionals[0], results, counts, windows ? &windowsProblems : nullptr, digest);
  } else if (digestFails || (digest && !shared.quiet)) {
    std::printf("archive digest: %s%s\n", digestFails ? "DAMAGED, " : "", DigestWord(*digest));
  }
  if (!json && !shared.quiet) {
    std::printf("%zu verified, %zu read (stored, no checksum), %zu empty, %zu damaged",
                counts[static_cast<size_t>(Verification::VERIFIED)],
                counts[static_cast<size_t>(Verification::READ_ONLY)],
                counts[static_cast<size_t>(Verification::EMPTY)], damaged);
    if (windows) std::printf(", %zu Windows could not extract", windowsProblems.size());
    std::printf("\n");
  }
  std::fflush(stdout);
  if (digestFails) {
    Error(
        "%s: the archive %s its launcher's digest: it was changed or damaged after it was "
        "written",
        positionals[0].c_str(),
        digest == DigestCheck::DIFFERS ? "does not match" : "cannot be read to check");
  }
  if (damaged > 0) {
    return Error("%s: %zu damaged entr%s", positionals[0].c_str(), damaged,
                 damaged == 1 ? "y" : "ies");
  }
  if (digestFails) return EXIT_FAILURE_WORK;
  if (!windowsProblems.empty()) {
    return Error("%s: %zu entr%s that a Windows launcher could not extract", positionals[0].c_str(),
                 windowsProblems.size(), windowsProblems.size() == 1 ? "y" : "ies");
  }
  return EXIT_OK;
}

}  // namespace

QUILLMAR_REGISTER_VERB("test", "check every payload of an archive", RunTest);

}  // namespace quillmar::cli
