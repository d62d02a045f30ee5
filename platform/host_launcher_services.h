// The services the host launcher (a packed program started as a command)
// needs beyond LauncherHost: a private base folder and the working folders
// below it, the locks that let several launcher processes share a working
// folder, the checks of the program file in it, and starting the program as
// a shell starts a command.
//
// Folders are reached as handles, each opened from its parent's handle and
// checked on what was opened, so no path is resolved twice: what was checked
// is what is used, whatever another user renames or plants meanwhile. The
// host launcher drives everything through this interface, so its orderings
// are tested against the recording fake (platform/fake/) and the same steps
// run on the real system (platform/posix/). This header includes no OS
// header. Host-only code: it uses the C++ library freely and never links
// into the Windows launcher. Every call happens on the launcher's one thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmar {

using PrivateFolderHandle = intptr_t;
inline constexpr PrivateFolderHandle NO_PRIVATE_FOLDER = -1;

// The lock that several launchers of one program share on its working
// folder: shared while a program runs from it, exclusive while it is
// extracted into or removed. The system drops it when the process ends,
// however the process ends, so a crashed launcher holds nothing.
enum class FolderLockMode { SHARED, EXCLUSIVE };
enum class FolderLockResult { LOCKED, TIMED_OUT, FAILED };

struct ProgramRunResult {
  bool started = false;  // false: the program could not be run (see error)
  int error = 0;         // errno of the failed start
  int status = 0;        // its exit status, or 128 + N when signal N ended it
};

class PrivateFolder;

class HostLauncherServices {
 public:
  virtual ~HostLauncherServices() = default;

  // The launcher's base folder, where its working folders are made: on POSIX
  // $XDG_RUNTIME_DIR/quillmar when XDG_RUNTIME_DIR is an absolute path, else
  // $XDG_CACHE_HOME/quillmar (when absolute), else ~/.cache/quillmar, never
  // below the shared temporary folder. Every level of its path from the root
  // (links resolved) must be owned by the current user or the administrator
  // and writable by no one else unless it has the sticky bit, since whoever
  // may rename an entry of a level can put a folder of theirs in place of
  // ours. The last level is made and checked as OpenFolderAt does. On
  // failure the result is not open and *problem names the path (or the
  // level) and what is wrong with it.
  virtual PrivateFolder OpenBaseFolder(std::string* problem) = 0;

  // Opens the folder |name| (one path component) inside |parent|, creating
  // it (private to the user) first when |create| is set and it is missing.
  // It must be a folder, not a link to one, owned by the current user, that
  // neither its group nor others may open, write or search: another user
  // who could ever open it could hold it (and its lock) open for ever, so
  // such a folder is refused, not repaired. On failure the result is not
  // open, *problem names the path and what is wrong with it, and *missing
  // (when given) tells whether it was simply absent (with |create| unset). A
  // name that is empty, "." or ".." or holds a '/' is refused and nothing is
  // made.
  virtual PrivateFolder OpenFolderAt(const PrivateFolder& parent, std::string_view name,
                                     bool create, std::string* problem, bool* missing) = 0;

  // Makes the folder |name| (one path component, as OpenFolderAt takes it)
  // inside |parent|, private to the user, and opens it, checked as
  // OpenFolderAt checks: a folder that only this call made, so whatever is
  // found in it was put there by its caller. Anything that stands at |name|
  // already (a folder among them) fails it, with *problem naming the path.
  virtual PrivateFolder MakeFolderAt(const PrivateFolder& parent, std::string_view name,
                                     std::string* problem) = 0;

  // Moves everything in |from| into |to|, each entry by one rename (never by
  // copying), the entry named |last| after every other: onto a free name;
  // over a regular file, which it replaces; or, for a folder where a folder
  // stands, by moving what it holds into that folder in the same way. No
  // link is followed on either side. False, with *problem naming the path in
  // |to| and what stands there, when an entry cannot be moved: a link, a
  // special file, a folder where a file belongs or a file where a folder
  // belongs, or a failed rename; the entries moved before stay moved.
  virtual bool MoveEntriesInto(const PrivateFolder& from, const PrivateFolder& to,
                               std::string_view last, std::string* problem) = 0;

  // Closes a handle (NO_PRIVATE_FOLDER is ignored) and with it the lock this
  // process held through it. Called by PrivateFolder.
  virtual void CloseFolder(PrivateFolderHandle folder) = 0;

  // Takes the lock on |folder|, waiting at most |limitMs| for it; a lock
  // this process already holds through the handle is changed into |mode|.
  // |onWait| (when given) is called once when the lock was not had within
  // |patienceMs|, to say why the start waits. TIMED_OUT when another
  // process still held it after |limitMs|, FAILED when the folder cannot be
  // locked at all; either way this process then holds no lock through the
  // handle.
  virtual FolderLockResult LockFolder(const PrivateFolder& folder, FolderLockMode mode,
                                      int patienceMs, int limitMs, void (*onWait)(void* context),
                                      void* context) = 0;

  // Tries to take the exclusive lock without waiting: false when another
  // process holds the folder. Whatever lock this process held through the
  // handle is gone after a false answer.
  virtual bool TryLockFolderExclusive(const PrivateFolder& folder) = 0;

  // Whether |folder| still is the folder named |name| inside |parent|: false
  // when another launcher removed it, or removed it and made a new one of
  // that name, since it was opened.
  virtual bool StillNamedAt(const PrivateFolder& parent, std::string_view name,
                            const PrivateFolder& folder) = 0;

  // Whether |name| inside |folder| is a regular file (not a link) owned by
  // the current user: true, or false with *problem naming the path and what
  // stands there. A missing file is false with *missing set and no problem.
  virtual bool CheckOwnRegularFile(const PrivateFolder& folder, std::string_view name,
                                   bool* missing, std::string* problem) = 0;

  // Adds the owner's execute bit to the regular file |name| inside |folder|
  // (a link is left alone): archives keep no file modes. False when it is
  // not such a file or the mode cannot be changed.
  virtual bool MakeRunnableForOwner(const PrivateFolder& folder, std::string_view name) = 0;

  // Starts the program |name| inside |folder| (its path, folder.path() +
  // name, becomes argv[0]) with |arguments| as argv[1...] in the current
  // folder, with the variables of |environment| set (over any of the same
  // name) in a copy of this process's environment, and waits for it. The
  // file is opened from the folder's handle without following a link and
  // must be a regular file of the current user that no one else may write;
  // the system starts it from that open file, never by looking its name up
  // again. A script (a "#!" line) is read by its interpreter, which opens it
  // by its path: it is started only while that path names the file that was
  // checked (the path's levels are no one else's to change). A file without
  // a "#!" line that the system cannot execute is run by /bin/sh in the same
  // way. Signals that other processes send the launcher while the program
  // runs are passed on to it.
  virtual ProgramRunResult RunProgram(
      const PrivateFolder& folder, std::string_view name, const std::vector<std::string>& arguments,
      const std::vector<std::pair<std::string, std::string>>& environment) = 0;
};

// One open folder of a HostLauncherServices and the path it was opened by
// (with its final '/'), which is for messages and for services that take
// paths. Closed, with the lock held through it, when it goes.
class PrivateFolder {
 public:
  PrivateFolder() = default;
  PrivateFolder(HostLauncherServices& services, PrivateFolderHandle handle, std::string path)
      : services_(&services), handle_(handle), path_(std::move(path)) {}
  ~PrivateFolder() { Close(); }
  PrivateFolder(PrivateFolder&& other) noexcept
      : services_(other.services_), handle_(other.handle_), path_(std::move(other.path_)) {
    other.handle_ = NO_PRIVATE_FOLDER;
  }
  PrivateFolder& operator=(PrivateFolder&& other) noexcept {
    if (this != &other) {
      Close();
      services_ = other.services_;
      handle_ = other.handle_;
      path_ = std::move(other.path_);
      other.handle_ = NO_PRIVATE_FOLDER;
    }
    return *this;
  }
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;

  bool is_open() const { return handle_ != NO_PRIVATE_FOLDER; }
  PrivateFolderHandle handle() const { return handle_; }
  const std::string& path() const { return path_; }
  void Close() {
    if (is_open()) services_->CloseFolder(handle_);
    handle_ = NO_PRIVATE_FOLDER;
  }

 private:
  HostLauncherServices* services_ = nullptr;
  PrivateFolderHandle handle_ = NO_PRIVATE_FOLDER;
  std::string path_;
};

// The build's native services (POSIX hosts only); live until exit.
HostLauncherServices& NativeHostLauncherServices();

}  // namespace quillmar
