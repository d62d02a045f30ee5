// quillmar pack: turns a program folder into one launcher file. A copy of the
// launcher gets the program's name and switches in its settings record, and
// the archive of the folder is written behind it. The program file goes into
// the archive last, so that its presence in the working folder means that
// everything before it was extracted.
#include <cerrno>
#include <cstring>
#include <optional>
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
#include "cli/terminal_output.h"
#include "cli/verb_registry.h"
#include "cli/windows_names.h"
#include "image/image.h"
#include "platform/code_page.h"

namespace quillmar::cli {
namespace {

constexpr char USAGE[] =
    "Usage: quillmar pack SOURCE_DIR -o OUTPUT --program NAME [--splash|--no-splash]\n"
    "                     [--large-splash|--no-large-splash]\n"
    "                     [--delete-after-run|--keep-after-run] [--level N]\n"
    "                     [--target win32|win64|host] [--stub FILE] [--exclude PATTERN]...\n"
    "                     [-j N] [-f] [-q] [-v]\n"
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
    "then writes nothing.\n";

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
  if (!ReadWholeFile(path, &bytes, &error) || bytes.empty()) return false;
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

struct PackRequest {
  std::string source;  // resolved folder
  std::string output;
  std::string programName;  // UTF-8, as given
  LaunchRecord record;      // with the record's form of the name
  int level = DEFAULT_PACK_LEVEL;
  bool quiet = false;
  // Where the summary and -v lines go: standard error when standard output
  // carries the launcher (-o -), and the name the summary gives OUTPUT.
  std::FILE* messages = stdout;
  std::string shownOutput;
  bool toStandardOutput = false;  // -o -
  bool force = false;
  LauncherKind kind = LauncherKind::WINDOWS32;
  bool verbose = false;
  std::vector<std::string> excludes;
  BrandingOptions branding;
};

// A switch of the record as the command line gives it: on, off or not given.
struct SwitchOption {
  bool on = false;
  bool off = false;
  bool Resolve(bool kept) const { return on || (!off && kept); }
};

// Windows would fail to create some names, or extract only one of two names
// that differ in case: the launcher would start a program with files missing.
bool AllNamesFitWindows(const ArchiveSession& session) {
  const std::vector<ListedEntry> entries = session.Entries();
  std::vector<std::string> names;
  for (const ListedEntry& entry : entries) names.push_back(entry.name);
  const std::vector<WindowsNameClash> clashes = FindWindowsNameClashes(names);
  for (const WindowsNameClash& clash : clashes) {
    Error("'%s': %s", PrintableText(entries[clash.index].displayName).c_str(),
          PrintableText(AnsiToUtf8(clash.reason)).c_str());
  }
  if (clashes.empty()) return true;
  Error("the launcher was not written: Windows cannot extract %zu of the names", clashes.size());
  return false;
}

// Writes |launcher| and the archive of the source folder behind it, the
// program last, to OUTPUT in one pass.
bool WriteLauncher(const PackRequest& request, std::span<const uint8_t> launcher) {
  ArchiveSession session;
  const std::string shown =
      request.toStandardOutput ? request.shownOutput : "'" + request.shownOutput + "'";
  if (!session.CreateBehindStub(request.output, launcher, shown)) return false;
  switch (session.AddFolder(request.source, request.level, false, request.excludes)) {
    case ArchiveSession::FolderScan::ADDED:
      break;
    case ArchiveSession::FolderScan::UNREADABLE:
      Error("the launcher was not written: the folder could not be read whole");
      return false;
    case ArchiveSession::FolderScan::UNREPRESENTABLE_NAME:
      Error("the launcher was not written: names in the folder cannot be stored in an archive");
      return false;
  }
  if (IsWindows(request.kind) && !AllNamesFitWindows(session)) return false;
  // Move the program to the end of the list: take it out, add it again.
  std::string archiveName;
  if (!Utf8ToAnsi(request.programName, &archiveName)) {
    Error("'%s' has no Windows-1252 form", request.programName.c_str());
    return false;
  }
  int32_t index = -1;
  for (const ListedEntry& entry : session.Entries()) {
    if (!entry.isFolder && entry.name == archiveName) index = entry.index;
  }
  if (index < 0) {
    Error("'%s' was not found while reading the folder", request.programName.c_str());
    return false;
  }
  session.Remove({index});
  if (!session.AddFile(request.source + "/" + request.programName, request.level)) return false;

  ProgressBar progress("pack", session.totalSize(), ProgressOptions{.quiet = request.quiet});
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
  if (request.verbose) PrintWrittenEntries(entries, problems, request.messages);
  return true;
}

int Pack(const PackRequest& request, std::vector<uint8_t> launcher, const LauncherLayout& layout) {
  // A packed launcher given as the stub loses its archive: the new one
  // replaces it instead of hiding it behind a copy.
  launcher.resize(layout.archiveStart);
  const auto text = EncodeLaunchRecord(request.record);
  std::memcpy(launcher.data() + layout.recordOffset, text.data(), text.size());
  if (IsWindows(layout.kind)) {
    std::string problem;
    const std::string launcherName = request.toStandardOutput ? "" : FileOf(request.shownOutput);
    if (!BrandLauncher(&launcher, request.branding, request.source + "/" + request.programName,
                       launcherName, &problem)) {
      return Error("%s", problem.c_str());
    }
  }

  if (!WriteLauncher(request, launcher)) return EXIT_FAILURE_WORK;

  if (!request.quiet) {
    const int64_t size = ToolFiles().FileSizeQuery(request.output.c_str());
    std::fprintf(request.messages, "packed %s into %s (%s launcher, %s, program %s)\n",
                 request.source.c_str(), request.shownOutput.c_str(), LauncherKindName(layout.kind),
                 FormatBytes(size > 0 ? static_cast<uint64_t>(size) : 0).c_str(),
                 request.programName.c_str());
  }
  return EXIT_OK;
}

int RunPack(std::span<char* const> args) {
  StopOnInterrupt();
  OptionParser parser("pack", USAGE);
  JobsOption jobsOption(parser);
  PackRequest request;
  std::string levelText, target, stub;
  bool targetGiven = false;
  SwitchOption splash, largeSplash, deleteAfterRun;
  parser.Value("output", 'o', &request.output);
  parser.Value("program", 0, &request.programName);
  parser.Flag("splash", 0, &splash.on);
  parser.Flag("no-splash", 0, &splash.off);
  parser.Flag("large-splash", 0, &largeSplash.on);
  parser.Flag("no-large-splash", 0, &largeSplash.off);
  parser.Flag("delete-after-run", 0, &deleteAfterRun.on);
  parser.Flag("keep-after-run", 0, &deleteAfterRun.off);
  parser.Values("exclude", 0, &request.excludes);
  parser.Flag("verbose", 'v', &request.verbose);
  parser.Value("level", 0, &levelText);
  parser.Value("target", 0, &target, &targetGiven);
  parser.Value("stub", 0, &stub);
  parser.Flag("quiet", 'q', &request.quiet);
  parser.Flag("force", 'f', &request.force);
  AddBrandingOptions(parser, &request.branding);
  std::vector<std::string> positionals;
  if (const auto exitCode = parser.ParseOrExitCode(args, &positionals)) return *exitCode;
  const std::optional<int> jobs = jobsOption.Count(parser);
  if (!jobs) return EXIT_USAGE;
  ArchiveSession::SetJobs(*jobs);
  if (positionals.size() != 1) return parser.Fail("give exactly one SOURCE_DIR");
  if (const auto problem = BrandingOptionsProblem(request.branding)) {
    return parser.Fail("%s", problem->c_str());
  }
  if (request.output.empty()) return parser.Fail("give the launcher to write with -o OUTPUT");
  if (RefusesTerminalOutput(request.output, request.force, "the launcher")) {
    return EXIT_FAILURE_WORK;
  }
  ArchiveStream stream;
  if (!stream.ForWriting(request.output)) return EXIT_FAILURE_WORK;
  request.shownOutput = stream.isStandardStream() ? "standard output" : request.output;
  request.toStandardOutput = stream.isStandardStream();
  request.output = stream.path();
  if (stream.isStandardStream()) request.messages = stderr;
  if (request.programName.empty() && stub.empty())
    return parser.Fail("give the program to start with --program NAME");
  for (const SwitchOption* s : {&splash, &largeSplash, &deleteAfterRun}) {
    if (s->on && s->off) return parser.Fail("a switch and its opposite contradict");
  }
  if (!levelText.empty() && !ParsePackLevel(levelText, &request.level)) {
    return parser.Fail("--level takes a number from 0 to 9, not '%s'", levelText.c_str());
  }
  std::optional<LauncherKind> wanted;
  if (targetGiven) {
    for (const Target& t : TARGETS) {
      if (target == t.name) wanted = t.kind;
    }
    if (!wanted) return parser.Fail("--target is win32, win64 or host, not '%s'", target.c_str());
  }

  // The source folder, and the output outside it.
  const std::string& sourceArgument = positionals[0];
  if (ToolFiles().FileSizeQuery(sourceArgument.c_str()) != -2) {
    return Error("'%s' is not a folder", sourceArgument.c_str());
  }
  const auto source = RealPath(sourceArgument);
  if (!source)
    return Error("cannot read the folder '%s': %s", sourceArgument.c_str(), std::strerror(errno));
  request.source = *source;
  const std::optional<std::string> resolvedOutput = ResolvedPath(request.output);
  if (!resolvedOutput) {
    return Error("cannot write '%s': its folder does not exist", request.output.c_str());
  }
  const std::string& output = *resolvedOutput;
  if (output == request.source || IsInside(output, request.source)) {
    return parser.Fail("OUTPUT '%s' lies inside SOURCE_DIR; write the launcher elsewhere",
                       request.output.c_str());
  }
  if (ToolFiles().FileSizeQuery(request.output.c_str()) == -2) {
    return Error("'%s' is a folder; give the launcher file to write", request.output.c_str());
  }

  // The launcher to copy.
  std::string stubPath = stub;
  if (stubPath.empty()) {
    const LauncherKind kind = wanted.value_or(LauncherKind::WINDOWS32);
    const auto bundled = BundledLauncher(kind);
    if (!bundled) {
      return Error(
          "the %s launcher (%s) is not installed beside the tool; build it, or give "
          "one with --stub FILE",
          LauncherKindName(kind), LauncherFileName(kind));
    }
    stubPath = *bundled;
  }
  std::vector<uint8_t> launcher;
  std::string error;
  if (!ReadWholeFile(stubPath, &launcher, &error)) return Error("%s", error.c_str());
  auto layout = InspectLauncher(launcher, &error);
  if (!layout)
    return Error("'%s' cannot be used as a launcher: %s", stubPath.c_str(), error.c_str());
  if (layout->signatureSize != 0) {
    // The signature covers what the launcher held; the new launcher is
    // another file and must be signed anew.
    std::string problem;
    if (!StripLauncherSignature(&launcher, &problem)) {
      return Error("'%s' cannot be used as a launcher: its signature cannot be removed: %s",
                   stubPath.c_str(), problem.c_str());
    }
    layout = InspectLauncher(launcher, &error);
    if (!layout)
      return Error("'%s' cannot be used as a launcher: %s", stubPath.c_str(), error.c_str());
    Warning("the stub '%s' is signed; the new launcher is not: sign it after packing",
            stubPath.c_str());
  }
  if (wanted && *wanted != layout->kind) {
    return parser.Fail("the stub '%s' is a %s launcher, not one for --target %s", stubPath.c_str(),
                       LauncherKindName(layout->kind), target.c_str());
  }

  if (!request.force && IsFileButNotLauncher(request.output)) {
    return Error("'%s' exists and is not a launcher; not replaced (--force replaces it)",
                 request.output.c_str());
  }

  // A packed launcher as the stub passes on its settings, except those given.
  LaunchRecord kept;
  if (layout->carriesArchive) {
    kept = DecodeLaunchRecord(std::span<const uint8_t, RECORD_BYTES>(
        launcher.data() + layout->recordOffset, RECORD_BYTES));
  }
  request.record.splash = splash.Resolve(kept.splash);
  request.record.largeSplash = largeSplash.Resolve(kept.largeSplash);
  request.record.deleteAfterRun = deleteAfterRun.Resolve(kept.deleteAfterRun);
  if (request.programName.empty()) {
    if (!layout->carriesArchive) {
      return parser.Fail("give the program to start with --program NAME ('%s' is not packed)",
                         stubPath.c_str());
    }
    request.programName = DisplayRecordName(kept.programName, layout->kind);
  }

  // The program: a name the launcher can use, of a file at the top of the folder.
  std::string problem;
  if (!RecordNameFor(request.programName, layout->kind, &request.record.programName, &problem)) {
    return parser.Fail("%s", problem.c_str());
  }
  if (Excludes(request.excludes, request.programName)) {
    return parser.Fail("--exclude leaves out the program '%s'", request.programName.c_str());
  }
  if (!IsRegularFile(request.source + "/" + request.programName)) {
    return Error("--program '%s' is not a file at the top of '%s'", request.programName.c_str(),
                 sourceArgument.c_str());
  }
  if (layout->kind == LauncherKind::HOST && (request.record.splash || request.record.largeSplash)) {
    Warning("the host launcher has no please-wait window: it extracts without one");
  }
  if (layout->kind == LauncherKind::HOST &&
      !LooksLikeHostProgram(request.source + "/" + request.programName)) {
    Warning(
        "'%s' is neither an ELF program nor a script with a '#!' line: the host launcher "
        "hands it to /bin/sh, which fails at its start unless it is a shell script",
        request.programName.c_str());
  }
  if (layout->kind == LauncherKind::HOST && BrandingGiven(request.branding)) {
    Warning(
        "the host launcher carries no icon or version resource: --icon and the version "
        "fields are ignored");
  }
  if (IsWindows(layout->kind) && request.record.largeSplash && !request.record.splash) {
    Warning("--large-splash has no effect without --splash");
  }
  request.output = output;
  if (!stream.isStandardStream()) request.shownOutput = output;
  request.kind = layout->kind;
  const int exitCode = Pack(request, std::move(launcher), *layout);
  return exitCode == EXIT_OK && !stream.FinishWriting() ? EXIT_FAILURE_WORK : exitCode;
}

}  // namespace

QUILLMAR_REGISTER_VERB("pack", "pack a program folder into one launcher", RunPack);

}  // namespace quillmar::cli
