// The host launcher's start-up and the options that only read its archive:
// --launcher-list, --launcher-check, --launcher-info, --launcher-extract and
// --launcher-help. Messages go to standard error, each line beginning with
// the launcher's file name as a command's do.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "archive/archive.h"
#include "digest/sha256.h"
#include "launcher/host_launcher.h"
#include "launcher/host_launcher_internal.h"
#include "launcher/launcher.h"
#include "platform/code_page.h"
#include "platform/host_launcher_services.h"
#include "platform/launcher_host.h"

namespace quillmar {
namespace {

constexpr char USAGE[] =
    "Usage: %s [LAUNCHER OPTION | --] [ARGUMENT...]\n"
    "Runs the packed program %s with the ARGUMENTs, unchanged and in order, in the\n"
    "current folder; its exit status is the launcher's. The program is extracted into\n"
    "its working folder first unless it is already there.\n"
    "\n"
    "Launcher options (only before every other argument; -- ends them):\n"
    "  --launcher-remove        remove the working folder (unless another instance uses it)\n"
    "  --launcher-extract DIR   extract the program's files into DIR and run nothing\n"
    "  --launcher-list          list the files the launcher carries\n"
    "  --launcher-check         verify every file the launcher carries, and its archive\n"
    "                           against the digest it records (exit status 1 when the\n"
    "                           archive was changed after it was written)\n"
    "  --launcher-info          show the launcher's settings and working folder\n"
    "  --launcher-help          show this help\n"
    "\n"
    "The program finds its files through QUILLMAR_WORKING_FOLDER (the working folder)\n"
    "and QUILLMAR_LAUNCHER (this launcher's path) in its environment.\n"
    "Exit status: the program's own, 128+N when signal N ended it; 125 when the\n"
    "launcher failed, 126 when the program cannot be run, 127 when it is not in the\n"
    "archive.\n";

// "./tool.run" gives "tool.run" and a path without a slash stays whole; a path ending in a slash
// gives an empty name, which RunHostLauncher replaces.
std::string FileNameOf(std::string_view path) {
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

void HostLaunch::Say(const std::string& text) const {
  const std::string line = name_ + ": " + text + "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

// The shared texts are in the ANSI code page, hence the conversion. The language comes from
// useGerman_, so Run has to set that before anything is said this way.
void HostLaunch::SayShared(LauncherMessage message) const {
  Say(AnsiToUtf8(MessageText(message, useGerman_)));
}

int HostLaunch::Run(const HostArguments& arguments) {
  useGerman_ = ChooseLanguage(host_);
  if (!arguments.error.empty()) {
    Say(arguments.error);
    return HOST_EXIT_LAUNCHER_FAILED;
  }
  settings_ = ReadLaunchSettings(record_);
  if (arguments.action == HostAction::HELP) {
    std::printf(USAGE, name_.c_str(), settings_.programName);
    return 0;
  }
  char ownPath[HOST_FOLDER_BUFFER] = {};
  errno = 0;
  if (!host_.GetOwnModulePath(ownPath)) {
    const int error = errno;
    Say(std::string("cannot find the launcher's own file") +
        (error != 0 ? std::string(": ") + std::strerror(error) : std::string()));
    return HOST_EXIT_LAUNCHER_FAILED;
  }
  ownPath_ = ownPath;
  if (settings_format::IsUsableProgramName(settings_.programName,
                                           settings_format::FolderRule::EXTENSION)) {
    folderName_ = settings_format::WorkingFolderName(settings_.programName,
                                                     settings_format::FolderRule::EXTENSION);
  }

  switch (arguments.action) {
    case HostAction::LIST:
      return List();
    case HostAction::CHECK:
      return Check();
    case HostAction::INFO:
      return Info();
    case HostAction::EXTRACT:
      return ExtractTo(arguments.extractFolder);
    default:
      break;
  }
  // A name that gives no folder, or climbs out of it, touches nothing.
  if (folderName_.empty()) {
    Say(std::string("the program name '") + settings_.programName +
        "' gives no usable working folder");
    return HOST_EXIT_LAUNCHER_FAILED;
  }
  return RunOrRemove(arguments);
}

std::string HostLaunch::DigestText(ArchiveDigest check) {
  switch (check) {
    case ArchiveDigest::NONE:
      return "none recorded (the launcher was made without one)";
    case ArchiveDigest::MATCHES:
      return "matches";
    case ArchiveDigest::DIFFERS:
      return "the archive does not match its digest: it was changed or damaged after it was "
             "written";
    case ArchiveDigest::UNREADABLE:
      break;
  }
  return std::string("the archive cannot be read to check its digest") +
         (errno != 0 ? std::string(": ") + std::strerror(errno) : std::string());
}

ArchiveDigest HostLaunch::CheckDigest(std::string* text) {
  const ArchiveDigest check = storage_.CheckArchiveDigest(digest_);
  *text = DigestText(check);
  return check;
}

int HostLaunch::CheckOwnDigest() {
  errno = 0;
  std::string text;
  const ArchiveDigest check = CheckDigest(&text);
  if (check == ArchiveDigest::NONE || check == ArchiveDigest::MATCHES) return 0;
  SayShared(LauncherMessage::ARCHIVE_UNREADABLE);
  Say(text);
  return HOST_EXIT_LAUNCHER_FAILED;
}

int HostLaunch::OpenOwnArchive(bool checked) {
  const int32_t opened = storage_.OpenArchive(ownPath_.c_str(), 0);
  if (opened == 1) {
    if (!checked) return 0;
    const int failed = CheckOwnDigest();
    if (failed) storage_.CloseArchive();
    return failed;
  }
  if (opened < 0) {
    storage_.CloseArchive();
    Say("the archive is keyed; a launcher cannot open a keyed archive");
  } else {
    SayShared(LauncherMessage::ARCHIVE_UNREADABLE);
  }
  return HOST_EXIT_LAUNCHER_FAILED;
}

int HostLaunch::List() {
  if (const int failed = OpenOwnArchive(false)) return failed;
  for (const ArchiveEntry& entry : DefaultArchive().entries()) {
    const std::string name = ArchiveNameForDisplay(entry.name.view());
    if (entry.kind == ENTRY_KIND_FOLDER) {
      // A folder's name ends in its separator (shown as '/'), unless the
      // archive was written by a tool that leaves it out.
      const char* slash = !name.empty() && name.back() == '/' ? "" : "/";
      std::printf("%12s  %s%s\n", "", name.c_str(), slash);
    } else {
      std::printf("%12" PRIu32 "  %s\n", entry.fileSize, name.c_str());
    }
  }
  storage_.CloseArchive();
  return 0;
}

int HostLaunch::Check() {
  if (const int failed = OpenOwnArchive(false)) return failed;
  errno = 0;
  std::string digestText;
  const ArchiveDigest digest = CheckDigest(&digestText);
  const bool digestFails = digest == ArchiveDigest::DIFFERS || digest == ArchiveDigest::UNREADABLE;
  std::printf("%-8s  (the archive's digest: %s)\n", digestFails ? "DAMAGED" : "digest",
              digestText.c_str());
  int damaged = 0;
  Archive& archive = DefaultArchive();
  for (int32_t i = 0; i < archive.entries().size(); ++i) {
    EntryFailure failure = EntryFailure::NONE;
    const EntryCheck check = archive.VerifyEntry(i, &failure);
    const std::string name = ArchiveNameForDisplay(archive.entries()[i].name.view());
    static constexpr const char* WORDS[] = {"verified", "read", "empty", "DAMAGED"};
    if (check == EntryCheck::DAMAGED) {
      ++damaged;
      std::printf("%-8s  %s: %s\n", WORDS[3], name.c_str(), EntryFailureText(failure));
    } else {
      std::printf("%-8s  %s\n", WORDS[static_cast<int>(check)], name.c_str());
    }
  }
  const int32_t total = archive.entries().size();
  storage_.CloseArchive();
  std::fflush(stdout);
  if (damaged > 0) {
    Say(std::to_string(damaged) + " of " + std::to_string(total) + " entries damaged");
  }
  if (digestFails) {
    Say(digestText);
    return 1;
  }
  return damaged > 0 ? HOST_EXIT_LAUNCHER_FAILED : 0;
}

int HostLaunch::Info() {
  const auto yesNo = [](bool value) { return value ? "yes" : "no"; };
  std::string problem;
  const PrivateFolder base = services_.OpenBaseFolder(&problem);
  std::string folder;
  if (folderName_.empty()) {
    folder = "(none: the name gives no usable folder)";
  } else if (!base.is_open()) {
    folder = "(none: " + problem + ")";
  } else {
    folder = base.path() + std::string(folderName_);
  }
  std::printf("program:          %s\n", settings_.programName);
  std::printf("working folder:   %s\n", folder.c_str());
  std::printf("splash:           %s\n", yesNo(settings_.showSplash));
  std::printf("large splash:     %s\n", yesNo(settings_.largeSplash));
  std::printf("delete after run: %s\n", yesNo(settings_.deleteAfterRun));
  if (const int failed = OpenOwnArchive(false)) return failed;
  uint64_t bytes = 0;
  const EntryList& entries = DefaultArchive().entries();
  for (const ArchiveEntry& entry : entries) bytes += entry.fileSize;
  std::printf("archive:          %d entries, %" PRIu64 " bytes\n", entries.size(), bytes);
  digest::Sha256Digest recorded{};
  for (size_t i = 0; digest_ && i < recorded.size(); ++i) {
    recorded[i] = static_cast<uint8_t>(digest_[i]);
  }
  std::printf("archive digest:   %s\n",
              digest::IsAllZero(recorded) ? "none" : digest::HexText(recorded).data());
  storage_.CloseArchive();
  return 0;
}

int HostLaunch::ExtractTo(const std::string& folder) {
  if (const int failed = OpenOwnArchive()) return failed;
  // An extraction that cannot even make its folder records no entry, so the
  // program (packed last) must be there as its entry says, too.
  std::string below = folder;
  if (below.empty() || below.back() != '/') below += '/';
  const bool written = storage_.ExtractArchive(folder.c_str(), settings_.programName);
  const bool complete =
      written && storage_.CompareWorkingFolder(below.c_str(), settings_.programName) !=
                     ProgramFileState::DIFFERS;
  if (!written) SayEntryFailures();
  storage_.CloseArchive();
  if (complete) return 0;
  Say("the extraction into " + folder + " is not complete");
  return HOST_EXIT_LAUNCHER_FAILED;
}

void HostLaunch::SayEntryFailures() const {
  const Archive& archive = DefaultArchive();
  for (int32_t i = 0; i < archive.failureCount(); ++i) {
    const ArchiveFailure failure = archive.failureAt(i);
    const EntryList& entries = archive.entries();
    const std::string name = failure.index >= 0 && failure.index < entries.size()
                                 ? ArchiveNameForDisplay(entries[failure.index].name.view())
                                 : std::string("the archive");
    std::string text = name + ": " + EntryFailureText(failure.reason);
    if (failure.systemError != 0) text.append(": ").append(std::strerror(failure.systemError));
    Say(text);
  }
}

int RunHostLauncher(int argc, char** argv) {
  const std::string name = FileNameOf(argc > 0 && argv[0] != nullptr ? argv[0] : "launcher");
  const HostArguments arguments = ParseHostArguments(argc, argv);
  const HostLaunchPlatform platform{NativeLauncherHost(), ModuleLauncherStorage(),
                                    NativeHostLauncherServices(), quillmar_launch_settings,
                                    OwnDigestRecord()};
  HostLaunch launch(platform, name.empty() ? "launcher" : name);
  const int status = launch.Run(arguments);
  // The launcher's own output (a listing, the settings, the help) has only
  // arrived once flushed: into a full disk or a closed pipe it is a failure.
  // A started program writes through its own descriptors, not this buffer.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    launch.Say(std::string("cannot write standard output: ") + std::strerror(errno));
    return status == 0 ? HOST_EXIT_LAUNCHER_FAILED : status;
  }
  return status;
}

}  // namespace quillmar
