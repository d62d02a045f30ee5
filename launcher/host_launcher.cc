// The host launcher's run: find or make the working folder in the user's
// private base, make sure the program there is the one this launcher carries
// (extracting when it is not), run it with the caller's arguments, folder and
// standard streams, and pass its status back.
//
// Several launcher processes of one program share the working folder: each
// holds a shared lock on it while its program runs, and takes the exclusive
// lock to extract into it or remove it. A start that finds an extraction in
// progress waits for it; a removal that finds the folder in use leaves it.
// Locks are taken again after every wait and the folder's identity and the
// program are checked under each, because another launcher may have removed
// or refilled the folder meanwhile.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "launcher/host_launcher.h"
#include "launcher/host_launcher_internal.h"
#include "launcher/launcher.h"
#include "platform/host_launcher_services.h"

namespace quillmar {
namespace {

// A start waits this long before it says that it waits for another instance.
constexpr int LOCK_PATIENCE_MS = 1000;
// And at most this long in all: a holder that keeps the folder longer (a
// hung instance, a program of another version that still runs) is named
// instead of waited for without end.
constexpr int LOCK_LIMIT_MS = 60 * 1000;
// Rounds of lock, check, extract: more than two means other launchers keep
// changing the folder under this one.
constexpr int MAX_ROUNDS = 8;
// An extraction first fills a folder beside the working folder, named
// after it with this behind: longer than any program name, so that no
// working folder, of this program or another, can ever have that name.
constexpr char UNPACKING_SUFFIX[] = ".unpacking-while-the-launcher-checks-its-own-archive";
static_assert(sizeof(UNPACKING_SUFFIX) - 1 >= NAME_FIELD_LENGTH);

struct UnpackingWork {
  LauncherStorage* storage;
  const char* folder;
  const char* programName;
  bool written = false;
};

void Unpack(void* context) {
  auto* work = static_cast<UnpackingWork*>(context);
  work->written = work->storage->ExtractArchive(work->folder, work->programName);
}

void SayWaitingForExtraction(void* context) {
  auto* launch = static_cast<HostLaunch*>(context);
  launch->Say("waiting for another instance to finish with " + launch->FolderForMessages());
}

void SayWaitingForOthers(void* context) {
  auto* launch = static_cast<HostLaunch*>(context);
  launch->Say("waiting for the other instances that use " + launch->FolderForMessages() +
              " to end");
}

}  // namespace

std::string HostLaunch::FolderForMessages() const {
  return workingFolder_.empty() ? std::string("the working folder") : workingFolder_;
}

int HostLaunch::RunOrRemove(const HostArguments& arguments) {
  const bool removing = arguments.action == HostAction::REMOVE;
  // The directory alone: no icon copy, so the archive is extracted once. Its
  // digest is checked only with an extraction: reading the whole archive
  // costs more than a start from a filled folder.
  if (!removing) {
    if (const int failed = OpenOwnArchive(false)) return failed;
  }
  std::string problem;
  const PrivateFolder base = services_.OpenBaseFolder(&problem);
  if (!base.is_open()) {
    if (!removing) storage_.CloseArchive();
    Say(problem);
    return HOST_EXIT_LAUNCHER_FAILED;
  }
  workingFolder_ = base.path() + std::string(folderName_);
  if (removing) return Remove(base);

  PrivateFolder folder;
  const int ready = PrepareWorkingFolder(base, &folder);
  storage_.CloseArchive();
  if (ready != 0) return ready;

  // The format keeps no modes: the program, a plain file of ours in our
  // private folder (checked above), is made runnable for its owner.
  services_.MakeRunnableForOwner(folder, settings_.programName);
  const ProgramRunResult run = services_.RunProgram(
      folder, settings_.programName, arguments.programArguments,
      {{"QUILLMAR_WORKING_FOLDER", workingFolder_}, {"QUILLMAR_LAUNCHER", ownPath_}});
  if (!run.started) {
    SayShared(LauncherMessage::START_FAILED);
    Say(folder.path() + settings_.programName + ": " + std::strerror(run.error));
    return HOST_EXIT_CANNOT_RUN;
  }
  if (settings_.deleteAfterRun) {
    // Only the last instance removes the folder; the others leave it to it.
    if (services_.TryLockFolderExclusive(folder)) {
      if (services_.StillNamedAt(base, folderName_, folder)) {
        storage_.DeleteFolderTree(folder.path().c_str(), REMOVAL_PATTERN, REMOVAL_FLAGS);
      }
    } else {
      Say(workingFolder_ + " is in use by another instance: left in place");
    }
  }
  return run.status;
}

// Returns 0 with *folder open and share-locked, holding the program this
// launcher carries; else the exit status after the message.
int HostLaunch::PrepareWorkingFolder(const PrivateFolder& base, PrivateFolder* folder) {
  std::string problem;
  for (int round = 0; round < MAX_ROUNDS; ++round) {
    *folder = services_.OpenFolderAt(base, folderName_, true, &problem, nullptr);
    if (!folder->is_open()) {
      Say(problem);
      return HOST_EXIT_LAUNCHER_FAILED;
    }
    if (const int failed = Lock(*folder, FolderLockMode::SHARED, SayWaitingForExtraction)) {
      return failed;
    }
    // Removed by another instance while this one waited: start again.
    if (!services_.StillNamedAt(base, folderName_, *folder)) continue;
    ProgramFileState state = ProgramState(*folder);
    if (state == ProgramFileState::MATCHES) return 0;
    if (state == ProgramFileState::NO_ENTRY) return NoProgramEntry();
    if (!problem_.empty()) return Refuse();

    // Extraction needs the folder alone: no program of another version may
    // run from it while its files are replaced.
    if (const int failed = Lock(*folder, FolderLockMode::EXCLUSIVE, SayWaitingForOthers)) {
      return failed;
    }
    if (!services_.StillNamedAt(base, folderName_, *folder)) continue;
    state = ProgramState(*folder);
    if (!problem_.empty()) return Refuse();
    if (state != ProgramFileState::MATCHES) {
      if (const int failed = ExtractChecked(base, *folder)) return failed;
    }
    // Back to the shared lock; the next round checks the program again.
  }
  Say(workingFolder_ + ": other launchers keep changing it; try again");
  return HOST_EXIT_LAUNCHER_FAILED;
}

int HostLaunch::Lock(const PrivateFolder& folder, FolderLockMode mode,
                     void (*sayWaiting)(void* context)) {
  errno = 0;  // the system's cause of a failed lock, where it gives one
  switch (services_.LockFolder(folder, mode, LOCK_PATIENCE_MS, LOCK_LIMIT_MS, sayWaiting, this)) {
    case FolderLockResult::LOCKED:
      return 0;
    case FolderLockResult::TIMED_OUT:
      Say(workingFolder_ + ": another instance still holds it after " +
          std::to_string(LOCK_LIMIT_MS / 1000) + " seconds; giving up (try again once it ends)");
      return HOST_EXIT_LAUNCHER_FAILED;
    case FolderLockResult::FAILED:
      break;
  }
  const int error = errno;
  Say(workingFolder_ + ": cannot be locked" +
      (error != 0 ? std::string(": ") + std::strerror(error) : std::string()));
  return HOST_EXIT_LAUNCHER_FAILED;
}

ProgramFileState HostLaunch::ProgramState(const PrivateFolder& folder) {
  problem_.clear();
  bool missing = false;
  if (!services_.CheckOwnRegularFile(folder, settings_.programName, &missing, &problem_) &&
      !missing) {
    return ProgramFileState::DIFFERS;
  }
  const std::string program = folder.path() + settings_.programName;
  return storage_.CompareWorkingFolder(folder.path().c_str(), settings_.programName);
}

int HostLaunch::NoProgramEntry() {
  SayShared(LauncherMessage::ARCHIVE_UNREADABLE);
  Say(std::string("the archive holds no program named '") + settings_.programName + "'");
  return HOST_EXIT_NOT_IN_ARCHIVE;
}

int HostLaunch::Refuse() {
  SayShared(LauncherMessage::START_FAILED);
  Say(problem_);
  return HOST_EXIT_LAUNCHER_FAILED;
}

std::string HostLaunch::UnpackingFolderName() const {
  return std::string(folderName_) + UNPACKING_SUFFIX;
}

// Nothing from an archive that fails its digest may reach the working folder
// or run, yet reading the whole archive first would cost the first start as
// much again as a third of its extraction. So the extraction fills a fresh
// private folder beside the working folder while the archive is read and
// digested beside it; only once the digest matched are its entries moved
// into the working folder (a rename each), the program last. A start killed
// before that leaves the working folder as it was, and the unpacked folder,
// never run from, for the next start to remove.
int HostLaunch::ExtractChecked(const PrivateFolder& base, const PrivateFolder& folder) {
  const std::string unpackingName = UnpackingFolderName();
  const std::string unpackingPath = base.path() + unpackingName;
  // Left by a start that was killed: its files were never checked.
  storage_.DeleteFolderTree(unpackingPath.c_str(), REMOVAL_PATTERN, REMOVAL_FLAGS);
  std::string problem;
  PrivateFolder unpacking = services_.MakeFolderAt(base, unpackingName, &problem);
  if (!unpacking.is_open()) {
    SayShared(LauncherMessage::START_FAILED);
    Say(problem);
    return HOST_EXIT_LAUNCHER_FAILED;
  }
  UnpackingWork work{&storage_, unpacking.path().c_str(), settings_.programName};
  errno = 0;
  // A check that could not read the archive leaves its own cause in errno,
  // whatever the extraction beside it left there.
  const ArchiveDigest digest = storage_.CheckArchiveDigestWhile(digest_, Unpack, &work);
  const std::string digestText = DigestText(digest);
  bool moved = false;
  if (digest < ArchiveDigest::DIFFERS && work.written) {
    // The program's own entry (or the folder that holds it) goes last.
    std::string_view last = settings_.programName;
    last = last.substr(0, last.find_first_of("/\\"));
    moved = services_.MoveEntriesInto(unpacking, folder, last, &problem);
  }
  unpacking.Close();
  storage_.DeleteFolderTree(unpackingPath.c_str(), REMOVAL_PATTERN, REMOVAL_FLAGS);
  if (digest >= ArchiveDigest::DIFFERS) {
    SayShared(LauncherMessage::ARCHIVE_UNREADABLE);
    Say(digestText);
    return HOST_EXIT_LAUNCHER_FAILED;
  }
  if (!work.written) {
    SayShared(LauncherMessage::ARCHIVE_UNREADABLE);
    SayEntryFailures();
    return HOST_EXIT_LAUNCHER_FAILED;
  }
  // Without its program the next start extracts again.
  const std::string program = folder.path() + settings_.programName;
  if (!moved) {
    storage_.RemoveFile(program.c_str());
    SayShared(LauncherMessage::START_FAILED);
    Say(problem);
    return HOST_EXIT_LAUNCHER_FAILED;
  }
  if (storage_.CompareWorkingFolder(folder.path().c_str(), settings_.programName) !=
      ProgramFileState::MATCHES) {
    storage_.RemoveFile(program.c_str());
    SayShared(LauncherMessage::ARCHIVE_UNREADABLE);
    Say(workingFolder_ + ": the moved files do not match their entries");
    return HOST_EXIT_LAUNCHER_FAILED;
  }
  return 0;
}

int HostLaunch::Remove(const PrivateFolder& base) {
  std::string problem;
  bool missing = false;
  const PrivateFolder folder = services_.OpenFolderAt(base, folderName_, false, &problem, &missing);
  if (!folder.is_open()) {
    if (missing) return 0;  // nothing to remove
    Say(problem);
    return HOST_EXIT_LAUNCHER_FAILED;
  }
  if (!services_.TryLockFolderExclusive(folder)) {
    Say(workingFolder_ + " is in use by another instance: left in place");
    return HOST_EXIT_LAUNCHER_FAILED;
  }
  if (!services_.StillNamedAt(base, folderName_, folder)) return 0;  // removed meanwhile
  // What a killed extraction left beside it goes too.
  storage_.DeleteFolderTree((base.path() + UnpackingFolderName()).c_str(), REMOVAL_PATTERN,
                            REMOVAL_FLAGS);
  storage_.DeleteFolderTree(folder.path().c_str(), REMOVAL_PATTERN, REMOVAL_FLAGS);
  if (services_.StillNamedAt(base, folderName_, folder)) {
    Say(workingFolder_ + ": could not be removed whole");
    return HOST_EXIT_LAUNCHER_FAILED;
  }
  return 0;
}

}  // namespace quillmar
