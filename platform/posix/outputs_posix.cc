// Outputs on POSIX: a file replaced whole, or a device or FIFO written into.
//
// The path is looked up once. Its folder is opened, and every later step
// (following a link, creating the new file, the final rename) works relative
// to an open folder, so nobody can redirect the output between the check and
// the write by swapping a folder. The new file is made with O_TMPFILE where
// the file system supports it: unnamed, it cannot be found or opened by
// anyone and vanishes if the process is killed. At the commit it is linked in
// under the target's name when that is free (a link never replaces anything),
// else under a short temporary name and renamed over the target; where
// O_TMPFILE is missing it is created under that short name from the start.
// The real name is never opened for writing, so a planted hard link or a full
// disk cannot change or truncate the file that is there. The one exception
// is a free name in a folder the caller has just made (OUTPUT_IN_FRESH_FOLDER):
// nothing can be there to lose, so the file is created exclusively under its
// name and written in place.
//
// A new file's permissions are given at its creation (0666, or 0777 for one
// that may be run, less the umask), so the system applies the umask and no
// call reads or changes it.
#include "platform/posix/outputs_posix.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/file_system.h"

namespace quillmar {
namespace {

// More links in one chain than this is a loop (the kernel's own limit).
constexpr int MAX_LINK_HOPS = 40;
constexpr int NAME_ATTEMPTS = 32;

// Keeps errno across clean-up calls that may change it.
class SavedErrno {
 public:
  SavedErrno() : value_(errno) {}
  ~SavedErrno() { errno = value_; }

 private:
  int value_;
};

void CloseKeepingErrno(int fd) {
  if (fd < 0) return;
  SavedErrno saved;
  close(fd);
}

// The process's umask, read without changing it (umask(2) can only be read
// by setting it, which would race with other threads creating files).
mode_t ProcessUmask() {
  if (FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    unsigned value = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, status)) {
      found = std::sscanf(line, "Umask: %o", &value) == 1;
    }
    std::fclose(status);
    if (found) return static_cast<mode_t>(value & 0777);
  }
  const mode_t old = umask(022);
  umask(old);
  return old;
}

// The permissions a new file is created with: the system takes the umask off.
mode_t CreationMode(uint32_t flags) {
  return (flags & OUTPUT_EXECUTABLE) ? 0777 : 0666;
}

// A new runnable file may be run wherever it may be read. Created 0777, it
// has every right the umask leaves; where the umask takes the right to run
// but not the right to read from someone, that right is added back.
bool MakeRunnableWhereReadable(int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return false;
  const mode_t created = info.st_mode & 0777;
  const mode_t plain = created & 0666;
  const mode_t wanted = plain | (plain & 0444) >> 2;
  return wanted == created || fchmod(fd, wanted) == 0;
}

// OUTPUT_TEMPORARY_PREFIX and eight random letters or digits.
std::string TemporaryName() {
  static const char ALPHABET[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char random[8];
  if (getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
    // Only uniqueness matters here (the file is created exclusively).
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t mix = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(getpid()) << 32);
    for (unsigned char& byte : random) {
      mix = mix * 6364136223846793005ull + 1442695040888963407ull;
      byte = static_cast<unsigned char>(mix >> 56);
    }
  }
  char name[sizeof OUTPUT_TEMPORARY_PREFIX + sizeof random];
  std::memcpy(name, OUTPUT_TEMPORARY_PREFIX, sizeof OUTPUT_TEMPORARY_PREFIX - 1);
  char* letters = name + sizeof OUTPUT_TEMPORARY_PREFIX - 1;
  for (size_t i = 0; i < sizeof random; ++i)
    letters[i] = ALPHABET[random[i] % (sizeof ALPHABET - 1)];
  letters[sizeof random] = '\0';
  return name;
}

// Splits |path| into its folder ("." when it has none) and last name.
void SplitPath(const std::string& path, std::string* folder, std::string* name) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    folder->assign(1, '.');
    name->assign(path);
  } else {
    folder->assign(path, 0, slash == 0 ? 1 : slash);
    name->assign(path, slash + 1, std::string::npos);
  }
}

// Opens |folder| relative to |base| for the *at calls that follow.
int OpenFolder(int base, const std::string& folder) {
  return openat(base, folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

bool ReadLinkAt(int folder, const std::string& name, std::string* target) {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t length = readlinkat(folder, name.c_str(), buffer.data(), buffer.size());
    if (length < 0) return false;
    if (static_cast<size_t>(length) < buffer.size()) {
      buffer.resize(static_cast<size_t>(length));
      *target = std::move(buffer);
      return true;
    }
    if (buffer.size() >= (1u << 16)) {
      errno = ENAMETOOLONG;
      return false;
    }
    buffer.resize(buffer.size() * 2);
  }
}

// Opens the device or FIFO |name| in |folder| for writing; fails when what
// was opened is anything else (it changed since it was looked at).
int OpenStream(int folder, const std::string& name, bool throughLink) {
  const int fd = openat(folder, name.c_str(),
                        O_WRONLY | O_CLOEXEC | O_NOCTTY | (throughLink ? 0 : O_NOFOLLOW));
  if (fd < 0) return -1;
  struct stat info {};
  if (fstat(fd, &info) != 0 || !(S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode))) {
    close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

// Creates the new file under a fresh short name in |folder|.
int CreateNamed(int folder, std::string* temporary) {
  for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
    *temporary = TemporaryName();
    const int fd = openat(folder, temporary->c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Gives the unnamed file |fd| the name |name| in |folder|; fails with
// EEXIST when the name is taken.
bool LinkUnnamedAs(int fd, int folder, const char* name) {
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  if (linkat(AT_FDCWD, self, folder, name, AT_SYMLINK_FOLLOW) == 0) return true;
  // Without /proc the descriptor itself can be linked (where permitted).
  return errno == ENOENT && linkat(fd, "", folder, name, AT_EMPTY_PATH) == 0;
}

// Gives the unnamed file |fd| a fresh short name in |folder|.
bool LinkUnnamed(int fd, int folder, std::string* temporary) {
  for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
    *temporary = TemporaryName();
    if (LinkUnnamedAs(fd, folder, temporary->c_str())) return true;
    if (errno != EEXIST) break;
  }
  temporary->clear();
  return false;
}

}  // namespace

int PosixOutputs::OpenAt(int folder, const char* name, uint32_t flags) {
  if (flags & OUTPUT_IN_FRESH_FOLDER) {
    const int fd = OpenInPlace(folder, name, flags);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  const int own = fcntl(folder, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return -1;
  return OpenIn(own, name, flags);
}

int PosixOutputs::OpenInPlace(int folder, const char* name, uint32_t flags) {
  // O_EXCL: a name that is taken (also by a link, which is not followed) fails.
  const int fd = openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        CreationMode(flags));
  if (fd < 0) return -1;
  if ((flags & OUTPUT_EXECUTABLE) && !MakeRunnableWhereReadable(fd)) {
    SavedErrno saved;
    close(fd);
    unlinkat(folder, name, 0);
    return -1;
  }
  Output output;
  output.folder = folder;
  output.ownsFolder = false;
  output.name = name;
  output.inPlace = true;
  output.modeSet = true;
  Keep(fd, std::move(output));
  return fd;
}

void PosixOutputs::Keep(int fd, Output&& output) {
  std::lock_guard<std::mutex> lock(mutex_);
  outputs_[fd] = std::move(output);
}

int PosixOutputs::OpenIn(int folder, std::string name, uint32_t flags) {
  Output output;
  output.modeSet = true;  // a new file's permissions, until a replaced file's are taken
  for (int hops = 0;; ++hops) {
    struct stat info {};
    if (name.empty() || name == "." || name == "..") {
      CloseKeepingErrno(folder);
      errno = EISDIR;
      return -1;
    }
    if (fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) {
        CloseKeepingErrno(folder);
        return -1;
      }
      break;  // a new file
    }
    if (S_ISREG(info.st_mode)) {
      output.targetExisted = true;
      if (!(flags & OUTPUT_NEW_PERMISSIONS)) {
        output.mode = info.st_mode & 07777;
        output.modeSet = false;
      }
      break;
    }
    const bool special = S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode);
    if (special && (flags & OUTPUT_STREAM_SPECIAL)) {
      output.streamed = true;
      break;
    }
    if (!S_ISLNK(info.st_mode)) {
      CloseKeepingErrno(folder);
      errno = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
      return -1;
    }
    if (!(flags & OUTPUT_FOLLOW_LINK) || hops >= MAX_LINK_HOPS) {
      CloseKeepingErrno(folder);
      errno = ELOOP;
      return -1;
    }
    // A link to a device or a FIFO is opened through the link: /dev/stdout
    // leads to a descriptor whose target is no path that could be looked up.
    struct stat target {};
    if ((flags & OUTPUT_STREAM_SPECIAL) && fstatat(folder, name.c_str(), &target, 0) == 0 &&
        (S_ISCHR(target.st_mode) || S_ISFIFO(target.st_mode))) {
      const int fd = OpenStream(folder, name, true);
      CloseKeepingErrno(folder);
      return fd;  // nothing to commit but the close
    }
    std::string link, linkFolder;
    if (!ReadLinkAt(folder, name, &link)) {
      CloseKeepingErrno(folder);
      return -1;
    }
    SplitPath(link, &linkFolder, &name);
    const int next = OpenFolder(folder, linkFolder);
    CloseKeepingErrno(folder);
    if (next < 0) return -1;
    folder = next;
  }

  int fd = -1;
  if (output.streamed) {
    fd = OpenStream(folder, name, false);
    CloseKeepingErrno(folder);
    return fd;
  }
  // An unnamed file can be reached by nobody, so it may have its final
  // permissions from the start; a named one stays private until the commit.
  if (unnamedFiles_) {
    fd = openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC,
                output.modeSet ? CreationMode(flags) : 0600);
    if (fd >= 0 && output.modeSet && (flags & OUTPUT_EXECUTABLE) &&
        !MakeRunnableWhereReadable(fd)) {
      CloseKeepingErrno(fd);
      CloseKeepingErrno(folder);
      return -1;
    }
  }
  if (fd < 0) {
    if (output.modeSet) output.mode = 0666 & ~ProcessUmask();
    output.modeSet = false;
    fd = CreateNamed(folder, &output.temporary);
  }
  if (fd < 0) {
    CloseKeepingErrno(folder);
    return -1;
  }
  if (flags & OUTPUT_EXECUTABLE) output.mode |= (output.mode & 0444) >> 2;
  output.folder = folder;
  output.name = std::move(name);
  Keep(fd, std::move(output));
  return fd;
}

bool PosixOutputs::Take(int fd, Output* output) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = outputs_.find(fd);
  if (it == outputs_.end()) return false;
  *output = std::move(it->second);
  outputs_.erase(it);
  return true;
}

bool PosixOutputs::Commit(int fd, bool flush) {
  Output output;
  // A streamed output has no record: it is only closed.
  if (!Take(fd, &output)) return close(fd) == 0;
  bool ok = (!flush || fsync(fd) == 0) && (output.modeSet || fchmod(fd, output.mode) == 0);
  // An unnamed file takes a free target name directly; over a file it goes
  // by a temporary name and a rename.
  bool named = output.inPlace || !output.temporary.empty();
  if (ok && !named && !output.targetExisted &&
      LinkUnnamedAs(fd, output.folder, output.name.c_str())) {
    output.inPlace = true;
    named = true;
  }
  if (ok && !named)
    ok = (output.targetExisted || errno == EEXIST) &&
         LinkUnnamed(fd, output.folder, &output.temporary);
  if (ok) {
    ok = close(fd) == 0;  // a late write error shows here, before the rename
  } else {
    CloseKeepingErrno(fd);
  }
  if (ok && !output.inPlace) {
    ok = renameat(output.folder, output.temporary.c_str(), output.folder, output.name.c_str()) == 0;
  }
  SavedErrno saved;
  if (!ok) {
    // What was linked in goes again: the target's name only where it was free.
    const std::string& linked = output.inPlace ? output.name : output.temporary;
    if (!linked.empty()) unlinkat(output.folder, linked.c_str(), 0);
  }
  if (output.ownsFolder) close(output.folder);
  return ok;
}

bool PosixOutputs::Abandon(int fd, bool* closed) {
  Output output;
  if (!Take(fd, &output)) return false;
  *closed = close(fd) == 0;
  SavedErrno saved;
  const std::string& linked = output.inPlace ? output.name : output.temporary;
  if (!linked.empty()) unlinkat(output.folder, linked.c_str(), 0);
  if (output.ownsFolder) close(output.folder);
  return true;
}

}  // namespace quillmar
