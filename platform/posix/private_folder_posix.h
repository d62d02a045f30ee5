// Folders that no other user can plant into, for the host launcher: its base
// folder, the working folders below it, the program file in them and the
// locks that let several launcher processes share a working folder: the
// POSIX side of platform/host_launcher_services.h.
//
// Every folder is reached from its parent's descriptor, opened without
// following a link and checked on that descriptor, so no path is resolved
// twice: what was checked is what is used. Host-only code (std::string).
#pragma once

#include <string>
#include <string_view>

#include "platform/host_launcher_services.h"

namespace quillmar {

// |path| without the '/' at its end ("/" itself stays).
std::string WithoutTrailingSlashes(std::string path);

// A file descriptor that is closed when it goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// An open folder and the path it was opened by (with its final '/'), which
// is used for messages and for handing to services that take paths.
struct PosixFolder {
  UniqueFd fd;
  std::string path;
};

// Opens the folder |name| (one path component) inside |parent|, creating it
// with mode 0700 first when |create| is set and it is missing. It must be a
// folder (not a link to one) owned by the current user that neither its group
// nor others may open, write or search (mode 0700; one that others could
// open is refused, never repaired).
// On failure the result holds no descriptor and *problem names the path and
// what is wrong with it; *missing (when given) tells whether it was simply
// absent (with |create| unset).
PosixFolder OpenPrivateFolderAt(const PosixFolder& parent, std::string_view name, bool create,
                                std::string* problem, bool* missing = nullptr);

// Makes the folder |name| inside |parent| with mode 0700 and opens it as
// OpenPrivateFolderAt does; anything at |name| already fails it.
PosixFolder MakePrivateFolderAt(const PosixFolder& parent, std::string_view name,
                                std::string* problem);

// Moves everything in |from| into |to| as HostLauncherServices::
// MoveEntriesInto says (entry_moves_posix.cc).
bool MoveEntriesInto(const PosixFolder& from, const PosixFolder& to, std::string_view last,
                     std::string* problem);

// The host launcher's base folder, where its working folders are made:
// $XDG_RUNTIME_DIR/quillmar when XDG_RUNTIME_DIR is an absolute path, else
// $XDG_CACHE_HOME/quillmar (when absolute), else ~/.cache/quillmar (the
// home folder from $HOME when absolute, else the user database). A missing
// ~/.cache is made with mode 0700. Never below the shared temporary folder.
// Every level of the path, links resolved, from the root down must be owned
// by the current user or root and writable by no one else unless it has the
// sticky bit; *problem names the first level that is not.
PosixFolder OpenLauncherBase(std::string* problem);

// Whether |name| inside |folder| is a regular file (not a link) owned by the
// current user: true, or false with *problem naming the path. A missing file
// is false with *missing set (and no problem).
bool CheckOwnRegularFile(const PosixFolder& folder, std::string_view name, bool* missing,
                         std::string* problem);

// Opens the program |name| inside |folder| to be started from: without
// following a link, and only a regular file of the current user that no one
// else may write. Not valid, with *error an errno value, otherwise.
UniqueFd OpenOwnProgram(const PosixFolder& folder, std::string_view name, int* error);

// Adds the owner's execute bit to the regular file |name| inside |folder|
// (a link is left alone). False when it is not such a file or the mode
// cannot be changed.
bool MakeRunnableForOwner(const PosixFolder& folder, std::string_view name);

// The folder locks (FolderLockMode) are locks on the folder's descriptor,
// which the system drops when the process ends, however it ends.
// Takes the lock, waiting at most |limitMs|; |onWait| is called once when
// the lock was not had within |patienceMs| (to say why the start waits).
// TIMED_OUT when another process still held it then, FAILED when the folder
// cannot be locked at all; this process then holds no lock on it.
FolderLockResult LockFolder(const PosixFolder& folder, FolderLockMode mode, int patienceMs,
                            int limitMs, void (*onWait)(void* context), void* context);
// Tries to take the exclusive lock without waiting: false when another
// process holds the folder. Whatever lock this process held on it is gone
// after a false answer.
bool TryLockFolderExclusive(const PosixFolder& folder);

// Whether |folder|'s descriptor still is the folder named |name| inside
// |parent| (a removal by another launcher may have taken it away while this
// one waited for its lock).
bool StillNamedAt(const PosixFolder& parent, std::string_view name, const PosixFolder& folder);

}  // namespace quillmar
