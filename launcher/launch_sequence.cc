// The launch sequence: the launcher process's whole life on its one thread.
// The order of the first steps matters: the language is known before any
// message can appear, a development build never creates the single-instance
// object, "/p" and "/c" end before the settings are read, and "/d" is only
// answered by a launcher that passed the single-instance guard, so it never
// removes a folder whose program another launcher is running.
#include <cstring>

#include "launcher/launcher.h"
#include "launcher/path_text.h"

namespace quillmar {
namespace {

// Room for the longest path a host service returns plus what the sequence
// appends; anything beyond HOST_MAX_PATH is refused before use anyway.
constexpr size_t BUILD_CAPACITY = 2 * HOST_TEMP_BUFFER;
using BuiltPath = PathText<BUILD_CAPACITY>;

std::string_view FilePartOf(std::string_view path) {
  for (size_t i = path.size(); i > 0; --i) {
    if (path[i - 1] == '\\' || path[i - 1] == '/') return {path.data() + i, path.size() - i};
  }
  return path;
}

bool IsDevelopmentBuild(std::string_view fileName) {
  if (fileName.size() <= DEV_BUILD_PREFIX_LENGTH) return false;
  for (size_t i = 0; i < DEV_BUILD_PREFIX_LENGTH; ++i) {
    if (UpperAnsi(fileName[i]) != DEV_BUILD_PREFIX[i]) return false;
  }
  return true;
}

enum class LaunchMode { LAUNCH, END, REMOVE };

// The first argument's first two characters, "-" read as "/", lower-cased.
LaunchMode ReadLaunchMode(LauncherHost& host) {
  char argument[8] = {};
  host.GetFirstArgument(argument);
  argument[sizeof argument - 1] = '\0';
  char mode[2] = {};
  for (size_t i = 0; i < 2 && argument[i] != '\0'; ++i) {
    mode[i] = LowerAnsi(argument[i] == '-' ? '/' : argument[i]);
  }
  if (mode[0] != '/') return LaunchMode::LAUNCH;
  if (mode[1] == 'p' || mode[1] == 'c') return LaunchMode::END;
  if (mode[1] == 'd') return LaunchMode::REMOVE;
  return LaunchMode::LAUNCH;
}

// The archive opened again with icons, as the work beside its digest check.
struct ScratchCopy {
  LauncherStorage& storage;
  const char* ownPath;
  int32_t opened = 0;

  static void Make(void* context) {
    auto* copy = static_cast<ScratchCopy*>(context);
    copy->opened = copy->storage.OpenArchive(copy->ownPath, 1);
  }
};

class LaunchSequence {
 public:
  LaunchSequence(LauncherHost& host, LauncherStorage& storage) : host_(host), storage_(storage) {}

  LaunchOutcome Run(const volatile char* record, const volatile char* digestRecord) {
    useGerman_ = ChooseLanguage(host_);

    char ownPath[HOST_FOLDER_BUFFER] = {};
    host_.GetOwnModulePath(ownPath);
    if (IsDevelopmentBuild(FilePartOf(ownPath))) {
      return Fail(LauncherMessage::DEVELOPMENT_BUILD, LaunchOutcome::DEVELOPMENT_BUILD);
    }

    if (!host_.EnsureSingleInstance(INSTANCE_SEMAPHORE_NAME))
      return LaunchOutcome::ANOTHER_INSTANCE;

    const LaunchMode mode = ReadLaunchMode(host_);
    if (mode == LaunchMode::END) return LaunchOutcome::ENDED_QUIETLY;

    const LaunchSettings settings = ReadLaunchSettings(record, LAUNCH_SETTINGS_LENGTH + 1);

    // A name that leaves no folder name, or one that climbs out of it, would
    // make a shared folder the working folder: touch nothing at all then.
    const WorkingFolderLayout layout = host_.GetWorkingFolderLayout();
    const auto rule = layout == WorkingFolderLayout::WINDOWS_TEMP
                          ? settings_format::FolderRule::WINDOWS_TEMP
                          : settings_format::FolderRule::EXTENSION;
    if (!settings_format::IsUsableProgramName(settings.programName, rule)) {
      return LaunchOutcome::ENDED_QUIETLY;
    }
    const std::string_view folderName =
        settings_format::WorkingFolderName(settings.programName, rule);

    char base[HOST_TEMP_BUFFER] = {};
    if (!host_.GetWorkingFolderBase(base)) {
      return Fail(LauncherMessage::START_FAILED, LaunchOutcome::WORKING_FOLDER_UNUSABLE);
    }
    sharedTemp_ = layout == WorkingFolderLayout::WINDOWS_TEMP;
    // Paths that do not fit are refused before anything is written or removed.
    if (!SetWorkingFolder(base, sharedTemp_ ? TEMP_SUBFOLDER : "", folderName,
                          settings.programName)) {
      return Fail(LauncherMessage::ARCHIVE_UNREADABLE, LaunchOutcome::ARCHIVE_UNREADABLE);
    }

    // The working folder lies where every user can write: a folder someone
    // else made there is neither run from, extracted into nor removed. It is
    // left to them, and this user's own temporary folder holds this user's.
    FolderTrust trust = host_.CheckFolderOwner(workingFolder_.c_str());
    if (trust == FolderTrust::UNTRUSTED) trust = MoveToOwnTempFolder(folderName, settings);
    if (trust == FolderTrust::UNTRUSTED) {
      return Fail(LauncherMessage::START_FAILED, LaunchOutcome::WORKING_FOLDER_UNUSABLE);
    }
    const char* workingFolder = workingFolder_.c_str();
    const char* targetPath = targetPath_.c_str();

    if (mode == LaunchMode::REMOVE) {
      storage_.DeleteFolderTree(workingFolder, REMOVAL_PATTERN, REMOVAL_FLAGS);
      return LaunchOutcome::ENDED_QUIETLY;
    }

    SplashWindow splash;
    PrepareSplash(splash, useGerman_, settings.programName, settings.largeSplash);

    // The program in the folder is taken as extracted only when it is the one
    // this launcher carries: another product's program of the same name, an
    // older version's, or the remains of a failed extraction are extracted
    // over. Reading the directory alone costs a few small reads; the icon
    // copy is made only when extraction is needed. An archive that cannot be
    // read goes the way of a first start, so its message comes over the
    // please-wait window when one is asked for.
    ProgramFileState program = ProgramFileState::DIFFERS;
    const int32_t opened = storage_.OpenArchive(ownPath, 0);
    if (opened < 0) {
      // A keyed archive: without its key the launcher can neither extract nor
      // tell whether a program in the folder is its own.
      storage_.CloseArchive();
      return Fail(LauncherMessage::START_FAILED, LaunchOutcome::START_FAILED);
    }
    bool filled = false;
    if (opened == 1) {
      // A filled folder is trusted as the archive's copy: every file of the
      // size and time its entry records (a program file that cannot be
      // opened for reading counts as absent). The archive's digest, whose
      // reading costs more than a whole start from a filled folder, is
      // checked only when there is something to write (Extract).
      program = storage_.CompareWorkingFolder(workingFolder, settings.programName);
      filled = program == ProgramFileState::MATCHES && host_.CanOpenForReading(targetPath);
      storage_.CloseArchive();
    }
    if (program == ProgramFileState::NO_ENTRY) {
      return Fail(LauncherMessage::ARCHIVE_UNREADABLE, LaunchOutcome::PROGRAM_NOT_IN_ARCHIVE);
    }
    if (!filled && !Extract(settings, splash, ownPath, folderName, digestRecord)) return ended_;

    // The paths' texts may have moved to the user's own folder meanwhile.
    if (!host_.RunProgramAndWait(targetPath, "", workingFolder)) {
      return Fail(LauncherMessage::START_FAILED, LaunchOutcome::START_FAILED);
    }
    if (settings.deleteAfterRun) RemoveAfterRun(workingFolder);
    return LaunchOutcome::PROGRAM_ENDED;
  }

 private:
  // The removal of the delete switch. The program has ended, but the system
  // may still hold its folder for a moment (under Wine, 10 starts in 10 left
  // an empty folder behind): while our folder stays, it is tried again.
  void RemoveAfterRun(const char* workingFolder) {
    for (int attempt = 1;; ++attempt) {
      if (storage_.DeleteFolderTree(workingFolder, REMOVAL_PATTERN, REMOVAL_FLAGS)) return;
      if (attempt == REMOVAL_ATTEMPTS) return;
      if (host_.CheckFolderOwner(workingFolder) != FolderTrust::TRUSTED) return;
      host_.Pause(REMOVAL_RETRY_INTERVAL_MS);
    }
  }

  // The working folder |parent|, |middle|, |folderName|, a separator, and the
  // program's path in it. False when either does not fit MAX_PATH.
  bool SetWorkingFolder(std::string_view parent, std::string_view middle,
                        std::string_view folderName, const char* programName) {
    const char separator = host_.PathSeparator();
    workingFolder_ = BuiltPath();
    workingFolder_.Append(parent);
    if (!parent.empty() && parent.back() != separator) workingFolder_.Append(separator);
    workingFolder_.Append(middle);
    workingFolder_.Append(folderName);
    workingFolder_.Append(separator);
    targetPath_ = BuiltPath();
    targetPath_.Append(workingFolder_.view());
    targetPath_.Append(programName);
    return workingFolder_.FitsIn(HOST_MAX_PATH) && targetPath_.FitsIn(HOST_MAX_PATH);
  }

  // Another user's folder of this name in the shared Temp: the working folder
  // becomes the one of the same name in the user's own temporary folder,
  // under the same rules, once. Returns its trust: UNTRUSTED also when there
  // is none (a private-folder host, no temporary folder, a path that does
  // not fit, a second move), and the launcher then ends.
  FolderTrust MoveToOwnTempFolder(std::string_view folderName, const LaunchSettings& settings) {
    char temp[HOST_TEMP_BUFFER] = {};
    if (!sharedTemp_ || !host_.GetTempFolder(temp)) return FolderTrust::UNTRUSTED;
    sharedTemp_ = false;
    if (!SetWorkingFolder(temp, "", folderName, settings.programName)) {
      return FolderTrust::UNTRUSTED;
    }
    return host_.CheckFolderOwner(workingFolder_.c_str());
  }

  // Makes the working folder (or finds it) and checks that it is the user's
  // before anything goes into it: another user may have made one of that
  // name in the shared Temp since the first check, which is left to them,
  // for one in the user's own temporary folder. Once it is the user's, no
  // one else can replace it. False when neither can be used.
  bool MakeWorkingFolder(std::string_view folderName, const LaunchSettings& settings) {
    for (;;) {
      if (!host_.CreateWorkingFolder(workingFolder_.c_str())) return false;
      if (host_.CheckFolderOwner(workingFolder_.c_str()) != FolderTrust::UNTRUSTED) return true;
      if (MoveToOwnTempFolder(folderName, settings) == FolderTrust::UNTRUSTED) return false;
    }
  }

  // Extracts the archive into the working folder, behind the splash window
  // when the settings ask for it and it can be opened. False when the
  // launcher ends here (after its message; ended_ says how).
  bool Extract(const LaunchSettings& settings, SplashWindow& splash, const char* ownPath,
               std::string_view folderName, const volatile char* digestRecord) {
    // A window that cannot be opened does not stop the extraction.
    const bool withSplash = settings.showSplash && OpenSplashWindow(splash, host_);
    if (withSplash) WaitForFirstTick(splash, host_);
    // Only the archive module needs these, and only to extract: the folder's
    // shell icon alone costs about a third of a process start, so an
    // already-extracted start does without both.
    char tempPath[HOST_TEMP_BUFFER] = {};
    host_.GetTempFolder(tempPath);
    storage_.SetSharedValues(tempPath, host_.GetFolderIcon(tempPath));
    // The archive message is shown while the window is still up; it goes
    // away when the process ends.
    // Nothing reaches the working folder from an archive that is not the one
    // its launcher was made with. The open with icons, which makes the
    // scratch copy in the user's private scratch folder, runs while the
    // archive is read against its digest record: beside it, on a thread of
    // the check's own, where the archive module has threads, else after it
    // and only on a match. A refused archive's copy goes with the close.
    ScratchCopy copy{storage_, ownPath};
    if (storage_.OpenArchive(ownPath, 0) != 1 ||
        storage_.CheckArchiveDigestWhile(digestRecord, &ScratchCopy::Make, &copy) >=
            ArchiveDigest::DIFFERS ||  // or UNREADABLE
        copy.opened != 1) {
      storage_.CloseArchive();
      Fail(LauncherMessage::ARCHIVE_UNREADABLE, LaunchOutcome::ARCHIVE_UNREADABLE);
      return false;
    }
    // Made here, not by the extraction, so that it never takes on the rights
    // of the shared folder it lies in.
    if (!MakeWorkingFolder(folderName, settings)) {
      storage_.CloseArchive();
      Fail(LauncherMessage::START_FAILED, LaunchOutcome::WORKING_FOLDER_UNUSABLE);
      return false;
    }
    const char* workingFolder = workingFolder_.c_str();
    const char* targetPath = targetPath_.c_str();
    // The program must also be its entry's file once more: an extraction
    // that could not reopen the archive records no failure but writes nothing.
    const bool complete = storage_.ExtractArchive(workingFolder, settings.programName) &&
                          storage_.CompareWorkingFolder(workingFolder, settings.programName) ==
                              ProgramFileState::MATCHES;
    storage_.CloseArchive();
    if (!complete) {
      // Nothing of a broken extraction is run, and without its program the
      // next start extracts again.
      storage_.RemoveFile(targetPath);
      Fail(storage_.ExtractionLackedMemory() ? LauncherMessage::OUT_OF_MEMORY
                                             : LauncherMessage::ARCHIVE_UNREADABLE,
           LaunchOutcome::ARCHIVE_UNREADABLE);
      return false;
    }
    if (withSplash) CloseSplashWindow(splash, host_);
    return true;
  }

  // Shows |message| and notes |outcome| as the way the launch ended.
  LaunchOutcome Fail(LauncherMessage message, LaunchOutcome outcome) {
    host_.ShowMessage(MESSAGE_TITLE, MessageText(message, useGerman_), MESSAGE_FLAGS);
    ended_ = outcome;
    return outcome;
  }

  LauncherHost& host_;
  LauncherStorage& storage_;
  // The working folder and the program in it; sharedTemp_ while it lies in
  // the shared Temp folder.
  BuiltPath workingFolder_;
  BuiltPath targetPath_;
  bool sharedTemp_ = false;
  bool useGerman_ = false;
  LaunchOutcome ended_ = LaunchOutcome::PROGRAM_ENDED;
};

}  // namespace

LaunchOutcome RunLaunchSequence(LauncherHost& host, LauncherStorage& storage,
                                const volatile char* record, const volatile char* digest) {
  return LaunchSequence(host, storage).Run(record, digest);
}

int RunLauncher(LauncherHost& host, LauncherStorage& storage, const volatile char* record,
                const volatile char* digest) {
  RunLaunchSequence(host, storage, record, digest);
  return 0;
}

int RunLauncher(LauncherHost& host, LauncherStorage& storage) {
  RunLaunchSequence(host, storage, quillmar_launch_settings, OwnDigestRecord());
  return 0;
}

}  // namespace quillmar
