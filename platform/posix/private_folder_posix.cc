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

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace quillmar {
namespace {

constexpr int FOLDER_OPEN_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool Refuse(std::string* problem, const std::string& path, const char* why) {
  *problem = path + ": " + why;
  return false;
}

const char* AbsoluteEnvironmentPath(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] == '/' ? value : nullptr;
}

// Checks an open folder: ours, and not writable by group or others. Read
// and search access of others is taken away too, since nothing in it is
// theirs to see.
bool CheckOwnFolder(int fd, const std::string& path, std::string* problem) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return Refuse(problem, path, std::strerror(errno));
  if (!S_ISDIR(info.st_mode)) return Refuse(problem, path, "not a folder");
  if (info.st_uid != geteuid()) return Refuse(problem, path, "owned by another user");
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return Refuse(problem, path, "writable by other users (it should have mode 0700)");
  }
  if ((info.st_mode & 077) != 0) fchmod(fd, info.st_mode & 0700);
  return true;
}

// Opens an absolute folder path that the user's own environment names (their
// runtime or home folder): links on it are the user's own and are followed.
PosixFolder OpenUserFolder(const std::string& path, std::string* problem) {
  PosixFolder folder;
  folder.fd = UniqueFd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.fd.valid()) {
    Refuse(problem, path, std::strerror(errno));
    return {};
  }
  folder.path = path == "/" ? path : path + "/";
  return folder;
}

std::string HomeFolder() {
  if (const char* home = AbsoluteEnvironmentPath("HOME")) return home;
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
  if (component.empty() || component == "." || component == ".." ||
      component.find('/') != std::string::npos) {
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

PosixFolder OpenLauncherBase(std::string* problem) {
  PosixFolder parent;
  if (const char* runtime = AbsoluteEnvironmentPath("XDG_RUNTIME_DIR")) {
    parent = OpenUserFolder(WithoutTrailingSlashes(runtime), problem);
  } else if (const char* cache = AbsoluteEnvironmentPath("XDG_CACHE_HOME")) {
    parent = OpenUserFolder(WithoutTrailingSlashes(cache), problem);
  } else {
    const std::string home = HomeFolder();
    if (home.empty()) {
      *problem = "no home folder (set HOME or XDG_CACHE_HOME)";
      return {};
    }
    const PosixFolder homeFolder = OpenUserFolder(WithoutTrailingSlashes(home), problem);
    if (!homeFolder.fd.valid()) return {};
    // ~/.cache is the user's own: made private when missing, else used as it is.
    if (mkdirat(homeFolder.fd.get(), ".cache", 0700) != 0 && errno != EEXIST) {
      Refuse(problem, homeFolder.path + ".cache", std::strerror(errno));
      return {};
    }
    parent.fd = UniqueFd(openat(homeFolder.fd.get(), ".cache", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent.fd.valid()) {
      Refuse(problem, homeFolder.path + ".cache", std::strerror(errno));
      return {};
    }
    parent.path = homeFolder.path + ".cache/";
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

bool LockFolder(const PosixFolder& folder, FolderLockMode mode, int patienceMs,
                void (*onWait)(void* context), void* context) {
  const int operation = mode == FolderLockMode::SHARED ? LOCK_SH : LOCK_EX;
  // Polled for a moment first, so the message appears only when a wait is
  // noticeable; then a plain blocking wait.
  constexpr int POLL_MS = 20;
  for (int waited = 0;; waited += POLL_MS) {
    if (flock(folder.fd.get(), operation | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (waited >= patienceMs) break;
    const timespec pause{0, POLL_MS * 1000000L};
    nanosleep(&pause, nullptr);
  }
  if (onWait != nullptr) onWait(context);
  while (flock(folder.fd.get(), operation) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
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
