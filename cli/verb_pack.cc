// quillmar pack: turns a program folder into one launcher file. A copy of the
// launcher gets the program's name and switches in its settings record, and
// the archive of the folder is written behind it. The program file goes into
// the archive last, so that its presence in the working folder means that
// everything before it was extracted.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "cli/archive_session.h"
#include "cli/archive_stream.h"
#include "cli/entry_selection.h"
#include "cli/exit_codes.h"
#include "cli/files.h"
#include "cli/host_program.h"
#include "cli/interrupt.h"
#include "cli/launcher_branding.h"
#include "cli/launcher_file.h"
#include "cli/launcher_record.h"
#include "cli/messages.h"
#include "cli/options.h"
#include "cli/pack_level.h"
#include "cli/paths.h"
#include "cli/printable.h"
#include "cli/progress.h"
#include "cli/stored_times.h"
#include "cli/terminal_output.h"
#include "cli/verb_registry.h"
#include "cli/windows_names.h"
#include "cli/windows_paths.h"
#include "image/image.h"
#include "platform/code_page.h"

namespace quillmar::cli {
namespace {

constexpr char USAGE[] =
    "Usage: quillmar pack SOURCE_DIR -o OUTPUT --program NAME [--splash|--no-splash]\n"
    "                     [--large-splash|--no-large-splash]\n"
    "                     [--delete-after-run|--keep-after-run] [--level N]\n"
    "                     [--target win32|win64|host] [--stub FILE] [--exclude PATTERN]...\n"
    "                     [--mtime TIME] [--allow-long-paths] [-j N] [-f] [-q] [-v]\n"
    "                     [--icon auto|FILE.ico|none] [--version-info auto|none]\n"
    "                     [--product-name T] [--product-version V] [--file-version V]\n"
    "                     [--company T] [--description T] [--copyright T]\n"
    "Packs the folder SOURCE_DIR into the launcher OUTPUT. Started, OUTPUT extracts the\n"
    "folder into its working folder (unless NAME is already there), starts NAME there,\n"
    "waits for it to end and, with --delete-after-run, removes the working folder.\n"
    "NAME is a file at the top of SOURCE_DIR; the working folder is named after it.\n"
    "\n"
    "Options:\n"
    "  -o, --output OUTPUT    the launcher to write (replaced only when complete;\n"
    "                         '-': standard output, the summary then on standard error)\n"
    "      --program NAME     the program to start (at most 50 characters; for Windows\n"
    "                         with a four-character extension such as .exe)\n"
    "      --splash           show a please-wait window while extracting (Windows)\n"
    "      --large-splash     with --splash: the tall window, with the icon (--icon)\n"
    "      --delete-after-run remove the working folder when the program has ended\n"
    "      --level N          packing level 0 (fastest) to 9 (smallest); default 4\n"
    "      --target T         win32 (the 32-bit Windows launcher, default), win64 (the\n"
    "                         64-bit one, for x86-64 Windows) or host (this system)\n"
    "      --no-splash, --no-large-splash, --keep-after-run\n"
    "                         the opposites, to turn off what a packed stub had on\n"
    "      --stub FILE        use FILE as the launcher (which one it is, is read from\n"
    "                         it); a packed launcher's archive is replaced, not kept,\n"
    "                         and its program and switches are kept unless --program\n"
    "                         or a switch is given\n"
    "      --exclude PATTERN  leave out what PATTERN matches; repeatable ('*.pdb' at\n"
    "                         any depth, 'build/*.o' from the top, '.git/' folders)\n"
    "      --mtime TIME       store TIME as every file's creation and last-write time\n"
    "                         (see Times below)\n"
    "      --allow-long-paths write a Windows launcher even when paths in it pass\n"
    "                         Windows' limit in its working folder (see Paths below)\n"
    "      --icon I           the Windows launcher's icon: auto (the program's own, when\n"
    "                         it has one; the default), FILE.ico, or none (the stock one)\n"
    "      --version-info V   auto (the program's version resource, the default) or none\n"
    "      --product-name, --product-version, --file-version, --company, --description,\n"
    "      --copyright T      write these fields of the launcher's version resource\n"
    "  -f, --force            replace OUTPUT even when it is not a launcher; write the\n"
    "                         launcher to a terminal\n"
    "  -q, --quiet            no progress bar, no summary\n"
    "  -v, --verbose          name each file packed\n"
    "  -j, --jobs N           pack N files at once; default one per core\n"
    "  -h, --help             show this help\n"
    "\n"
    "The archive is not keyed: the launcher has no key to open it with.\n"
    "\n"
    "Names: every name in the folder must have a Windows-1252 form and hold no '\\'\n"
    "(archives store names so); for a Windows launcher it must also be one Windows\n"
    "can create (no device name such as CON, none of < > : \" | ? *, no trailing dot\n"
    "or blank, no two names that differ only in letter case). Files must be smaller\n"
    "than 2 GiB. pack names every file that breaks a rule, each with its reason, and\n"
    "then writes nothing.\n"
    "\n"
    "Paths: Windows takes no path of 260 characters or more (MAX_PATH, the\n"
    "terminating zero counted; a folder's 248) where the launcher writes it. A\n"
    "Windows launcher extracts to its working folder, assumed C:\\Windows\\Temp\\NAME\\\n"
    "(NAME: the program less its extension; the Windows folder as most machines have\n"
    "it): pack names every path that would pass the limit there, by how much, and\n"
    "writes nothing unless --allow-long-paths. It warns of paths that may pass it\n"
    "below the user's temporary folder, assumed C:\\Users\\<user>\\AppData\\Local\\Temp\\\n"
    "(a user name of 20 characters), where the first start makes a scratch copy and\n"
    "where the working folder moves when another user's stands in its place.\n"
    "\n";

// The launchers shipped with the tool, by file name.
const char* LauncherFileName(LauncherKind kind) {
  switch (kind) {
    case LauncherKind::WINDOWS32:
      return "launcher.exe";
    case LauncherKind::WINDOWS64:
      return "launcher64.exe";
    case LauncherKind::HOST:
      break;
  }
  return "quillmar-launcher";
}

// --target's values.
struct Target {
  const char* name;
  LauncherKind kind;
};
constexpr Target TARGETS[] = {{"win32", LauncherKind::WINDOWS32},
                              {"win64", LauncherKind::WINDOWS64},
                              {"host", LauncherKind::HOST}};

// Opening is the test, so the answer is true only for a file that this process may also read.
bool IsRegularFile(const std::string& path) {
  return File::OpenForReading(ToolFiles(), path.c_str()).is_open();
}

// True for an existing file with contents that is no launcher: pack replaces
// only launchers unless forced, since a slip in the arguments would otherwise
// cost that file (a device or FIFO is written into, never replaced).
bool IsFileButNotLauncher(const std::string& path) {
  if (!IsRegularFile(path)) return false;
  std::vector<uint8_t> bytes;
  std::string error;
  // An empty file has no contents to lose, so it may be replaced without --force.
  if (!ReadWholeFile(path, &bytes, &error) || bytes.empty()) return false;
  // The reason InspectLauncher gives is dropped; the caller words its own message.
  return !InspectLauncher(bytes, &error).has_value();
}

// The launcher shipped with the tool: beside it (the build folder), else in
// ../lib/quillmar/ (an installed tool).
std::optional<std::string> BundledLauncher(LauncherKind kind) {
  const auto self = RealPath("/proc/self/exe");
  if (!self) return std::nullopt;
  const std::string folder = FolderOf(*self);
  const char* file = LauncherFileName(kind);
  for (const std::string& candidate :
       {folder + "/" + file, FolderOf(folder) + "/lib/quillmar/" + file}) {
    if (IsRegularFile(candidate)) return candidate;
  }
  return std::nullopt;
}

// A switch of the record as the command line gives it: on, off or not given.
struct SwitchOption {
  bool on = false;
  bool off = false;
  // With neither switch given the stub's setting stays. For a stub with the splash on, --no-splash
  // gives false || (false && true), which is false. If both were set, on would win, so RunPack
  // refuses that pair beforehand.
  bool Resolve(bool kept) const { return on || (!off && kept); }
};

// What the command line asks for, checked without looking at any file.
struct PackRequest {
  std::string sourceArgument;
  std::string output;       // as given; "-" is standard output
  std::string programName;  // UTF-8, as given; empty: the one a packed stub names
  std::string stub;         // empty: the launcher of the target, shipped with the tool
  std::optional<LauncherKind> target;
  std::string targetText;  // --target's value as given
  SwitchOption splash, largeSplash, deleteAfterRun;
  int level = DEFAULT_PACK_LEVEL;
  SharedOptions shared;
  std::vector<std::string> excludes;
  BrandingOptions branding;
  StoredTimes times;
  bool allowLongPaths = false;
};

// The request resolved against the file system: everything packing needs.
struct PackPlan {
  std::string source;  // the real folder
  std::string output;  // the resolved file to write (the scratch file for -o -)
  // How the summary names OUTPUT, and where the summary and -v lines go:
  // standard error when standard output carries the launcher (-o -).
  std::string shownOutput;
  bool toStandardOutput = false;
  std::FILE* messages = stdout;
  std::string stubPath;
  std::vector<uint8_t> launcher;  // the stub's bytes, without a signature
  LauncherLayout layout;
  std::string programName;  // UTF-8
  LaunchSettings record;    // with the record's form of the program's name
};

// Reads the options into |request|. Returns the exit code to end with (0
// after --help, 2 after a usage error), or nothing to go on.
std::optional<int> ReadPackRequest(std::span<char* const> args, OptionParser& parser,
                                   PackRequest* request) {
  std::string levelText;
  bool targetGiven = false;
  parser.Shared({.quiet = true, .verbose = true, .force = true, .jobs = true}, &request->shared);
  parser.Value("output", 'o', &request->output);
  parser.Value("program", 0, &request->programName);
  parser.Flag("splash", 0, &request->splash.on);
  parser.Flag("no-splash", 0, &request->splash.off);
  parser.Flag("large-splash", 0, &request->largeSplash.on);
  parser.Flag("no-large-splash", 0, &request->largeSplash.off);
  parser.Flag("delete-after-run", 0, &request->deleteAfterRun.on);
  parser.Flag("keep-after-run", 0, &request->deleteAfterRun.off);
  parser.Values("exclude", 0, &request->excludes);
  parser.Value("level", 0, &levelText);
  parser.Value("target", 0, &request->targetText, &targetGiven);
  parser.Value("stub", 0, &request->stub);
  parser.Flag("allow-long-paths", 0, &request->allowLongPaths);
  AddBrandingOptions(parser, &request->branding);
  StoredTimesOption timesOption(parser);
  std::vector<std::string> positionals;
  if (const auto exitCode = parser.ParseOrExitCode(args, &positionals)) return exitCode;
  const std::optional<StoredTimes> times = timesOption.Resolve(parser);
  if (!times) return EXIT_USAGE;
  request->times = *times;

  if (positionals.size() != 1) return parser.Fail("give exactly one SOURCE_DIR");
  request->sourceArgument = positionals[0];
  if (const auto problem = BrandingOptionsProblem(request->branding)) {
    return parser.Fail("%s", problem->c_str());
  }
  if (request->output.empty()) return parser.Fail("give the launcher to write with -o OUTPUT");
  if (request->programName.empty() && request->stub.empty()) {
    return parser.Fail("give the program to start with --program NAME");
  }
  for (const SwitchOption* s :
       {&request->splash, &request->largeSplash, &request->deleteAfterRun}) {
    if (s->on && s->off) return parser.Fail("a switch and its opposite contradict");
  }
  if (!levelText.empty() && !ParsePackLevel(levelText, &request->level)) {
    return parser.Fail("--level takes a number from 0 to 9, not '%s'", levelText.c_str());
  }
  if (targetGiven) {
    for (const Target& t : TARGETS) {
      if (request->targetText == t.name) request->target = t.kind;
    }
    if (!request->target) {
      return parser.Fail("--target is win32, win64 or host, not '%s'", request->targetText.c_str());
    }
  }
  return std::nullopt;
}

// The source folder, and the output (|outputPath|) outside it.
std::optional<int> ResolveSourceAndOutput(const PackRequest& request, const OptionParser& parser,
                                          const std::string& outputPath, PackPlan* plan) {
  const std::string& sourceArgument = request.sourceArgument;
  if (ToolFiles().FileSizeQuery(sourceArgument.c_str()) != -2) {
    return Error("'%s' is not a folder", sourceArgument.c_str());
  }
  const auto source = RealPath(sourceArgument);
  if (!source) {
    return Error("cannot read the folder '%s': %s", sourceArgument.c_str(), std::strerror(errno));
  }
  plan->source = *source;
  const std::optional<std::string> output = ResolvedPath(outputPath);
  if (!output) return Error("cannot write '%s': its folder does not exist", outputPath.c_str());
  if (*output == plan->source || IsInside(*output, plan->source)) {
    return parser.Fail("OUTPUT '%s' lies inside SOURCE_DIR; write the launcher elsewhere",
                       outputPath.c_str());
  }
  if (ToolFiles().FileSizeQuery(outputPath.c_str()) == -2) {
    return Error("'%s' is a folder; give the launcher file to write", outputPath.c_str());
  }
  plan->output = *output;
  return std::nullopt;
}

// The launcher to copy (the stub given, or the one of the target shipped with
// the tool), read and inspected, and without a signature.
std::optional<int> ResolveLauncher(const PackRequest& request, const OptionParser& parser,
                                   PackPlan* plan) {
  plan->stubPath = request.stub;
  if (plan->stubPath.empty()) {
    const LauncherKind kind = request.target.value_or(LauncherKind::WINDOWS32);
    const auto bundled = BundledLauncher(kind);
    if (!bundled) {
      return Error(
          "the %s launcher (%s) is not installed beside the tool; build it, or give "
          "one with --stub FILE",
          LauncherKindName(kind), LauncherFileName(kind));
    }
    plan->stubPath = *bundled;
  }
  const char* stubPath = plan->stubPath.c_str();
  std::string error;
  if (!ReadWholeFile(plan->stubPath, &plan->launcher, &error)) return Error("%s", error.c_str());
  auto layout = InspectLauncher(plan->launcher, &error);
  if (!layout) return Error("'%s' cannot be used as a launcher: %s", stubPath, error.c_str());
  if (layout->signatureSize != 0) {
    // The signature covers what the launcher held; the new launcher is
    // another file and must be signed anew.
    std::string problem;
    if (!StripLauncherSignature(&plan->launcher, &problem)) {
      return Error("'%s' cannot be used as a launcher: its signature cannot be removed: %s",
                   stubPath, problem.c_str());
    }
    layout = InspectLauncher(plan->launcher, &error);
    if (!layout) return Error("'%s' cannot be used as a launcher: %s", stubPath, error.c_str());
    Warning("the stub '%s' is signed; the new launcher is not: sign it after packing", stubPath);
  }
  if (request.target && *request.target != layout->kind) {
    return parser.Fail("the stub '%s' is a %s launcher, not one for --target %s", stubPath,
                       LauncherKindName(layout->kind), request.targetText.c_str());
  }
  plan->layout = *layout;
  return std::nullopt;
}

// The settings record: the switches and the program, a name the launcher can
// use of a file at the top of the folder. A packed launcher as the stub
// passes on its settings, except those given.
std::optional<int> ResolveProgram(const PackRequest& request, const OptionParser& parser,
                                  PackPlan* plan) {
  const LauncherLayout& layout = plan->layout;
  LaunchSettings kept;
  if (layout.carriesArchive) {
    kept = DecodeLaunchRecord(std::span<const uint8_t, RECORD_BYTES>(
        plan->launcher.data() + layout.recordOffset, RECORD_BYTES));
  }
  LaunchSettings& record = plan->record;
  record.showSplash = request.splash.Resolve(kept.showSplash);
  record.largeSplash = request.largeSplash.Resolve(kept.largeSplash);
  record.deleteAfterRun = request.deleteAfterRun.Resolve(kept.deleteAfterRun);
  plan->programName = request.programName;
  if (plan->programName.empty()) {
    if (!layout.carriesArchive) {
      return parser.Fail("give the program to start with --program NAME ('%s' is not packed)",
                         plan->stubPath.c_str());
    }
    plan->programName = DisplayRecordName(kept.programName, layout.kind);
  }
  const std::string& programName = plan->programName;
  std::string problem;
  if (!SetRecordName(programName, layout.kind, &record, &problem)) {
    return parser.Fail("%s", problem.c_str());
  }
  if (Excludes(request.excludes, programName)) {
    return parser.Fail("--exclude leaves out the program '%s'", programName.c_str());
  }
  if (!IsRegularFile(plan->source + "/" + programName)) {
    return Error("--program '%s' is not a file at the top of '%s'", programName.c_str(),
                 request.sourceArgument.c_str());
  }
  return std::nullopt;
}

// What the chosen launcher will not do of what was asked.
void WarnAboutUnusedOptions(const PackRequest& request, const PackPlan& plan) {
  const LaunchSettings& record = plan.record;
  if (plan.layout.kind == LauncherKind::HOST) {
    if (record.showSplash || record.largeSplash) {
      Warning("the host launcher has no please-wait window: it extracts without one");
    }
    if (!LooksLikeHostProgram(plan.source + "/" + plan.programName)) {
      Warning(
          "'%s' is neither an ELF program nor a script with a '#!' line: the host launcher "
          "hands it to /bin/sh, which fails at its start unless it is a shell script",
          plan.programName.c_str());
    }
    if (BrandingGiven(request.branding)) {
      Warning(
          "the host launcher carries no icon or version resource: --icon and the version "
          "fields are ignored");
    }
  } else if (record.largeSplash && !record.showSplash) {
    Warning("--large-splash has no effect without --splash");
  }
}

// Resolves |request| into |plan|; |stream| stands for OUTPUT until it is
// written. Returns the exit code to end with, or nothing to go on.
std::optional<int> ResolvePack(const PackRequest& request, const OptionParser& parser,
                               ArchiveStream& stream, PackPlan* plan) {
  if (RefusesTerminalOutput(request.output, request.shared.force, "the launcher")) {
    return EXIT_FAILURE_WORK;
  }
  if (!stream.ForWriting(request.output)) return EXIT_FAILURE_WORK;
  plan->toStandardOutput = stream.isStandardStream();
  if (plan->toStandardOutput) plan->messages = stderr;
  const std::string& outputPath = stream.path();
  if (const auto exitCode = ResolveSourceAndOutput(request, parser, outputPath, plan)) {
    return exitCode;
  }
  if (const auto exitCode = ResolveLauncher(request, parser, plan)) return exitCode;
  if (!request.shared.force && IsFileButNotLauncher(outputPath)) {
    return Error("'%s' exists and is not a launcher; not replaced (--force replaces it)",
                 outputPath.c_str());
  }
  if (const auto exitCode = ResolveProgram(request, parser, plan)) return exitCode;
  WarnAboutUnusedOptions(request, *plan);
  plan->shownOutput = plan->toStandardOutput ? "standard output" : plan->output;
  return std::nullopt;
}

// Windows would fail to create some names, or extract only one of two names
// that differ in case: the launcher would start a program with files missing.
bool AllNamesFitWindows(const ArchiveSession& session) {
  const std::vector<ListedEntry> entries = session.Entries();
  std::vector<std::string> names;
  // names follows the order of entries, so a clash's index into names also finds the display form
  // in entries.
  for (const ListedEntry& entry : entries) names.push_back(entry.name);
  const std::vector<WindowsNameClash> clashes = FindWindowsNameClashes(names);
  // Each clash is named before the function gives up, so one run shows all the names that have to
  // change.
  for (const WindowsNameClash& clash : clashes) {
    Error("'%s': %s", PrintableText(entries[clash.index].displayName).c_str(),
          PrintableText(AnsiToUtf8(clash.reason)).c_str());
  }
  if (clashes.empty()) return true;
  Error("the launcher was not written: Windows cannot extract %zu of the names", clashes.size());
  return false;
}

// Every path must fit Windows' limit where the launcher writes it, or a
// start would end with some files missing.
bool PathsFitWindows(const ArchiveSession& session, const PackRequest& request,
                     const PackPlan& plan) {
  std::vector<std::string> names, displayNames;
  for (const ListedEntry& entry : session.Entries()) {
    names.push_back(entry.name);
    displayNames.push_back(entry.displayName);
  }
  return CheckWindowsPaths(names, displayNames,
                           WorkingFolderName(plan.record.programName, plan.layout.kind),
                           request.allowLongPaths);
}

// The launcher's bytes, in memory: the stub cut where its own archive
// started (a packed launcher given as the stub loses its archive, which the
// new one replaces instead of hiding it behind a copy), the settings record
// written, and for Windows the program's icon and version resource.
bool MakeLauncherBytes(const PackRequest& request, PackPlan* plan) {
  std::vector<uint8_t>& launcher = plan->launcher;
  launcher.resize(plan->layout.archiveStart);
  const auto text = EncodeLaunchRecord(plan->record);
  std::memcpy(launcher.data() + plan->layout.recordOffset, text.data(), text.size());
  if (!IsWindows(plan->layout.kind)) return true;
  std::string problem;
  const std::string launcherName = plan->toStandardOutput ? "" : FileOf(plan->shownOutput);
  if (!BrandLauncher(&launcher, request.branding, plan->source + "/" + plan->programName,
                     launcherName, &problem)) {
    Error("%s", problem.c_str());
    return false;
  }
  return true;
}

// Writes the launcher's bytes and the archive of the source folder behind
// them, the program last, to OUTPUT in one pass.
bool WriteLauncher(const PackRequest& request, const PackPlan& plan) {
  ArchiveSession::SetJobs(request.shared.jobs);
  ArchiveSession session;
  const std::string shown = plan.toStandardOutput ? plan.shownOutput : "'" + plan.shownOutput + "'";
  if (!session.CreateBehindStub(plan.output, plan.launcher, shown)) return false;
  switch (session.AddFolder(plan.source, request.level, false, request.excludes)) {
    case ArchiveSession::FolderScan::ADDED:
      break;
    case ArchiveSession::FolderScan::UNREADABLE:
      Error("the launcher was not written: the folder could not be read whole");
      return false;
    case ArchiveSession::FolderScan::UNREPRESENTABLE_NAME:
      Error("the launcher was not written: names in the folder cannot be stored in an archive");
      return false;
  }
  // Both checks name every entry they refuse, in one run.
  if (IsWindows(plan.layout.kind)) {
    const bool namesFit = AllNamesFitWindows(session);
    if (!PathsFitWindows(session, request, plan) || !namesFit) return false;
  }
  // Move the program to the end of the list: take it out, add it again.
  std::string archiveName;
  if (!Utf8ToAnsi(plan.programName, &archiveName)) {
    Error("'%s' has no Windows-1252 form", plan.programName.c_str());
    return false;
  }
  int32_t index = -1;
  for (const ListedEntry& entry : session.Entries()) {
    if (!entry.isFolder && entry.name == archiveName) index = entry.index;
  }
  if (index < 0) {
    Error("'%s' was not found while reading the folder", plan.programName.c_str());
    return false;
  }
  session.Remove({index});
  if (!session.AddFile(plan.source + "/" + plan.programName, request.level)) return false;
  session.ApplyStoredTimes(request.times);

  ProgressBar progress("pack", session.totalSize(), ProgressOptions{.quiet = request.shared.quiet});
  const std::vector<ListedEntry> entries = session.Entries();  // the close empties the list
  std::vector<EntryProblem> problems;
  if (!session.WriteOut(&progress, &problems)) {
    if (!problems.empty()) {
      ReportProblems(problems);
      Error("the launcher was not written: files of the folder could not be archived");
    }
    return false;
  }
  progress.Finish();
  if (request.shared.verbose) PrintWrittenEntries(entries, problems, plan.messages);
  return true;
}

// The summary line.
void ReportPacked(const PackRequest& request, const PackPlan& plan) {
  if (request.shared.quiet) return;
  const int64_t size = ToolFiles().FileSizeQuery(plan.output.c_str());
  std::fprintf(plan.messages, "packed %s into %s (%s launcher, %s, program %s)\n",
               plan.source.c_str(), plan.shownOutput.c_str(), LauncherKindName(plan.layout.kind),
               FormatBytes(size > 0 ? static_cast<uint64_t>(size) : 0).c_str(),
               plan.programName.c_str());
}

int RunPack(std::span<char* const> args) {
  StopOnInterrupt();
  const std::string usage = std::string(USAGE) + STORED_TIMES_HELP;
  OptionParser parser("pack", usage);
  PackRequest request;
  if (const auto exitCode = ReadPackRequest(args, parser, &request)) return *exitCode;

  ArchiveStream stream;  // OUTPUT, which may be standard output
  PackPlan plan;
  if (const auto exitCode = ResolvePack(request, parser, stream, &plan)) return *exitCode;

  if (!MakeLauncherBytes(request, &plan) || !WriteLauncher(request, plan)) {
    return EXIT_FAILURE_WORK;
  }
  // Before the copy to standard output, which takes the scratch file's name away.
  ReportPacked(request, plan);
  return stream.FinishWriting() ? EXIT_OK : EXIT_FAILURE_WORK;
}

}  // namespace

QUILLMAR_REGISTER_VERB("pack", "pack a program folder into one launcher", RunPack);

}  // namespace quillmar::cli
