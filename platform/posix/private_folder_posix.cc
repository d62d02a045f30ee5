// Private folders of the host launcher. A shared temporary folder lets any
// user pre-create the launcher's folder name and block or steer every
// launch, so the base lives in the user's runtime or cache folder, and each
// folder on the way is created 0700, opened with O_NOFOLLOW from its parent's
// descriptor and checked on the descriptor it will be used by.
#include "platform/posix/private_folder_posix.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace quillmar {
namespace {

constexpr int FOLDER_OPEN_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool IsUsableFolderName(const std::string& component) {
  return !component.empty() && component != "." && component != ".." &&
         component.find('/') == std::string::npos;
}

bool Refuse(std::string* problem, const std::string& path, const char* why) {
  *problem = path + ": " + why;
  return false;
}

const char* AbsoluteEnvironmentPath(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] == '/' ? value : nullptr;
}

// Checks an open folder: ours, and open to no one else. A folder that others
// could ever open is not made private now: one of them may already hold it
// open, and with it its lock, for as long as they like.
bool CheckOwnFolder(int fd, const std::string& path, std::string* problem) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return Refuse(problem, path, std::strerror(errno));
  if (!S_ISDIR(info.st_mode)) return Refuse(problem, path, "not a folder");
  if (info.st_uid != geteuid()) return Refuse(problem, path, "owned by another user");
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return Refuse(problem, path, "writable by other users (it should have mode 0700)");
  }
  if ((info.st_mode & 077) != 0) {
    return Refuse(problem, path,
                  "open to other users, who may hold it open (it should have mode 0700; "
                  "remove it to start afresh)");
  }
  return true;
}

// Checks one level of the path to the base: whoever may rename its entries
// can put a folder of theirs where ours was. Its owner (if another user) or
// anyone who may write into it without the sticky bit can.
bool CheckLevel(int fd, const std::string& path, std::string* problem) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return Refuse(problem, path, std::strerror(errno));
  if (info.st_uid != geteuid() && info.st_uid != 0) {
    return Refuse(problem, path,
                  "owned by another user, who could replace the launcher's folders below it");
  }
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0) {
    return Refuse(problem, path,
                  "other users may write into it and it has no sticky bit, so they could "
                  "replace the launcher's folders below it (chmod go-w it)");
  }
  return true;
}

// Opens an absolute folder path that the user's own environment names (their
// runtime or home folder). Its links are followed once, to the real path;
// that path is then walked level by level from the root, each level opened
// from the one above without following a link and checked (CheckLevel).
PosixFolder OpenUserFolder(const std::string& path, std::string* problem) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) {
    Refuse(problem, path, std::strerror(errno));
    return {};
  }
  const std::string real = resolved;
  std::free(resolved);
  // Search access is all a level needs to be walked (O_PATH).
  constexpr int LEVEL_FLAGS = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  PosixFolder folder;
  folder.fd = UniqueFd(open("/", LEVEL_FLAGS));
  folder.path.assign(1, '/');
  if (!folder.fd.valid()) {
    Refuse(problem, "/", std::strerror(errno));
    return {};
  }
  if (!CheckLevel(folder.fd.get(), "/", problem)) return {};
  for (size_t at = 1; at < real.size();) {
    const size_t slash = std::min(real.find('/', at), real.size());
    const std::string name = real.substr(at, slash - at);
    at = slash + 1;
    if (name.empty()) continue;
    const std::string levelPath = folder.path + name;
    UniqueFd level(openat(folder.fd.get(), name.c_str(), LEVEL_FLAGS));
    if (!level.valid()) {
      Refuse(problem, levelPath, std::strerror(errno));
      return {};
    }
    if (!CheckLevel(level.get(), levelPath, problem)) return {};
    folder.fd = std::move(level);
    folder.path = levelPath + "/";
  }
  return folder;
}

// The user's home folder: $HOME, or when that is not set (or not an absolute
// path) the one the user database gives. *unsetProblem says what was wrong
// with $HOME then, for a message should that folder fail too.
std::string HomeFolder(std::string* unsetProblem) {
  if (const char* home = AbsoluteEnvironmentPath("HOME")) return home;
  const char* given = std::getenv("HOME");
  *unsetProblem = given == nullptr || given[0] == '\0'
                      ? std::string("HOME is not set")
                      : "HOME is not an absolute path ('" + std::string(given) + "')";
  *unsetProblem += " (nor XDG_RUNTIME_DIR or XDG_CACHE_HOME)";
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir[0] == '/') {
    return entry->pw_dir;
  }
  return {};
}

}  // namespace

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = other.Release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) close(fd_);
}

PosixFolder OpenPrivateFolderAt(const PosixFolder& parent, std::string_view name, bool create,
                                std::string* problem, bool* missing) {
  if (missing != nullptr) *missing = false;
  const std::string component(name);
  const std::string path = parent.path + component;
  if (!IsUsableFolderName(component)) {
    Refuse(problem, path, "not a usable folder name");
    return {};
  }
  if (create && mkdirat(parent.fd.get(), component.c_str(), 0700) != 0 && errno != EEXIST) {
    Refuse(problem, path, std::strerror(errno));
    return {};
  }
  PosixFolder folder;
  folder.fd = UniqueFd(openat(parent.fd.get(), component.c_str(), FOLDER_OPEN_FLAGS));
  if (!folder.fd.valid()) {
    const int error = errno;
    if (error == ELOOP || error == ENOTDIR) {
      Refuse(problem, path, "not a folder (a link or a file stands there)");
    } else {
      if (missing != nullptr) *missing = error == ENOENT;
      Refuse(problem, path, error == ENOENT ? "missing" : std::strerror(error));
    }
    return {};
  }
  if (!CheckOwnFolder(folder.fd.get(), path, problem)) return {};
  folder.path = path + "/";
  return folder;
}

PosixFolder MakePrivateFolderAt(const PosixFolder& parent, std::string_view name,
                                std::string* problem) {
  const std::string component(name);
  const std::string path = parent.path + component;
  if (!IsUsableFolderName(component)) {
    Refuse(problem, path, "not a usable folder name");
    return {};
  }
  if (mkdirat(parent.fd.get(), component.c_str(), 0700) != 0) {
    Refuse(problem, path,
           errno == EEXIST ? "something stands there already" : std::strerror(errno));
    return {};
  }
  return OpenPrivateFolderAt(parent, name, false, problem);
}

PosixFolder OpenLauncherBase(std::string* problem) {
  PosixFolder parent;
  if (const char* runtime = AbsoluteEnvironmentPath("XDG_RUNTIME_DIR")) {
    parent = OpenUserFolder(WithoutTrailingSlashes(runtime), problem);
  } else if (const char* cache = AbsoluteEnvironmentPath("XDG_CACHE_HOME")) {
    parent = OpenUserFolder(WithoutTrailingSlashes(cache), problem);
  } else {
    std::string unset;
    const std::string home = HomeFolder(&unset);
    if (home.empty()) {
      *problem =
          unset + " and the user database names no home folder; set HOME to a folder of yours";
      return {};
    }
    const PosixFolder homeFolder = OpenUserFolder(WithoutTrailingSlashes(home), problem);
    if (!homeFolder.fd.valid()) {
      // The folder the user database gives stood in for $HOME: say so.
      if (!unset.empty()) {
        *problem = unset + " and the user database's home folder cannot be used (" + *problem +
                   "); set HOME to a folder of yours";
      }
      return {};
    }
    // ~/.cache is the user's own: made private when missing, else walked
    // into (it may be a link) and checked like the levels above it.
    if (mkdirat(homeFolder.fd.get(), ".cache", 0700) != 0 && errno != EEXIST) {
      Refuse(problem, homeFolder.path + ".cache", std::strerror(errno));
      return {};
    }
    parent = OpenUserFolder(homeFolder.path + ".cache", problem);
  }
  if (!parent.fd.valid()) return {};
  return OpenPrivateFolderAt(parent, "quillmar", true, problem);
}

bool CheckOwnRegularFile(const PosixFolder& folder, std::string_view name, bool* missing,
                         std::string* problem) {
  const std::string component(name);
  const std::string path = folder.path + component;
  *missing = false;
  struct stat info {};
  if (fstatat(folder.fd.get(), component.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) {
      *missing = true;
      return false;
    }
    return Refuse(problem, path, std::strerror(errno));
  }
  if (S_ISLNK(info.st_mode)) return Refuse(problem, path, "a symbolic link, not the program");
  if (!S_ISREG(info.st_mode)) return Refuse(problem, path, "not a regular file");
  if (info.st_uid != geteuid()) return Refuse(problem, path, "owned by another user");
  return true;
}

UniqueFd OpenOwnProgram(const PosixFolder& folder, std::string_view name, int* error) {
  const std::string component(name);
  UniqueFd program(
      openat(folder.fd.get(), component.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!program.valid()) {
    *error = errno == ELOOP ? EACCES : errno;
    return {};
  }
  struct stat info {};
  if (fstat(program.get(), &info) != 0) {
    *error = errno;
    return {};
  }
  if (!S_ISREG(info.st_mode) || info.st_uid != geteuid() ||
      (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    *error = EACCES;
    return {};
  }
  return program;
}

bool MakeRunnableForOwner(const PosixFolder& folder, std::string_view name) {
  const std::string component(name);
  struct stat info {};
  if (fstatat(folder.fd.get(), component.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(info.st_mode)) {
    return false;
  }
  if ((info.st_mode & S_IXUSR) != 0) return true;
  return fchmodat(folder.fd.get(), component.c_str(), (info.st_mode & 07777) | S_IXUSR, 0) == 0;
}

FolderLockResult LockFolder(const PosixFolder& folder, FolderLockMode mode, int patienceMs,
                            int limitMs, void (*onWait)(void* context), void* context) {
  const int operation = mode == FolderLockMode::SHARED ? LOCK_SH : LOCK_EX;
  // Polled, so that the wait has an end: often at first, so a short wait
  // stays short and the message appears only when the wait is noticeable;
  // then every POLL_MAX_MS.
  constexpr int POLL_MS = 20;
  constexpr int POLL_MAX_MS = 200;
  bool said = false;
  for (int waited = 0, pause = POLL_MS;; waited += pause) {
    if (flock(folder.fd.get(), operation | LOCK_NB) == 0) return FolderLockResult::LOCKED;
    if (errno != EWOULDBLOCK && errno != EINTR) {
      flock(folder.fd.get(), LOCK_UN);
      return FolderLockResult::FAILED;
    }
    if (waited >= limitMs) break;
    if (waited >= patienceMs) {
      if (!said && onWait != nullptr) onWait(context);
      said = true;
      pause = POLL_MAX_MS;
    }
    const timespec rest{0, pause * 1000000L};
    nanosleep(&rest, nullptr);
  }
  // A lock held before the call was given up by the failed conversion.
  flock(folder.fd.get(), LOCK_UN);
  return FolderLockResult::TIMED_OUT;
}

bool TryLockFolderExclusive(const PosixFolder& folder) {
  return flock(folder.fd.get(), LOCK_EX | LOCK_NB) == 0;
}

bool StillNamedAt(const PosixFolder& parent, std::string_view name, const PosixFolder& folder) {
  struct stat named {
  }, held{};
  const std::string component(name);
  return fstatat(parent.fd.get(), component.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         fstat(folder.fd.get(), &held) == 0 && named.st_dev == held.st_dev &&
         named.st_ino == held.st_ino;
}

}  // namespace quillmar
