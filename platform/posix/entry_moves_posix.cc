// Moving a freshly made folder's entries into another folder by renaming
// them: one rename for each entry that the target lacks, a merge for each
// folder that both hold. Every step is relative to the two folders'
// descriptors and follows no link, so what was checked is what is moved
// into, whatever is renamed meanwhile on the way to them.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/posix/private_folder_posix.h"

namespace quillmar {
namespace {

constexpr int FOLDER_OPEN_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool Refuse(std::string* problem, const std::string& path, const char* why) {
  *problem = path + ": " + why;
  return false;
}

// The names in the folder |fd|, read before anything is renamed: a listing
// that entries leave while it is read may skip others.
bool NamesIn(int fd, std::vector<std::string>* names) {
  const int listed = openat(fd, ".", FOLDER_OPEN_FLAGS);
  if (listed < 0) return false;
  DIR* listing = fdopendir(listed);
  if (listing == nullptr) {
    close(listed);
    return false;
  }
  errno = 0;
  while (const dirent* item = readdir(listing)) {
    const std::string_view name = item->d_name;
    if (name != "." && name != "..") names->emplace_back(name);
  }
  const bool complete = errno == 0;
  closedir(listing);
  return complete;
}

// What stands in |to| where an entry of |from| cannot go: the entry itself
// is a regular file or a folder, as an extraction made it.
const char* WhatStands(const struct stat& there) {
  if (S_ISLNK(there.st_mode)) return "a symbolic link stands in the way";
  if (S_ISDIR(there.st_mode)) return "a folder stands where a file belongs";
  if (S_ISREG(there.st_mode)) return "a file stands where a folder belongs";
  return "a special file stands in the way";
}

bool MoveAll(int from, int to, const std::string& toPath, std::string_view last,
             std::string* problem);

// Moves |name| from |from| to |to| (whose path, for messages, is |toPath|).
bool MoveEntry(int from, int to, const std::string& toPath, const std::string& name,
               std::string* problem) {
  const std::string path = toPath + name;
  if (renameat2(from, name.c_str(), to, name.c_str(), RENAME_NOREPLACE) == 0) return true;
  // EINVAL: a file system that cannot refuse to replace; what stands there
  // is then looked at first.
  if (errno != EEXIST && errno != EINVAL) return Refuse(problem, path, std::strerror(errno));
  struct stat source {};
  struct stat there {};
  if (fstatat(from, name.c_str(), &source, AT_SYMLINK_NOFOLLOW) != 0) {
    return Refuse(problem, path, std::strerror(errno));
  }
  const bool free = fstatat(to, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0;
  if (free && errno != ENOENT) return Refuse(problem, path, std::strerror(errno));
  const bool replaces = !free && S_ISREG(source.st_mode) && S_ISREG(there.st_mode);
  if (free || replaces) {
    if (renameat(from, name.c_str(), to, name.c_str()) != 0) {
      return Refuse(problem, path, std::strerror(errno));
    }
    return true;
  }
  if (!S_ISDIR(source.st_mode) || !S_ISDIR(there.st_mode)) {
    return Refuse(problem, path, WhatStands(there));
  }
  const UniqueFd inner(openat(from, name.c_str(), FOLDER_OPEN_FLAGS));
  const UniqueFd into(openat(to, name.c_str(), FOLDER_OPEN_FLAGS));
  if (!inner.valid() || !into.valid()) return Refuse(problem, path, std::strerror(errno));
  return MoveAll(inner.get(), into.get(), path + "/", {}, problem);
}

bool MoveAll(int from, int to, const std::string& toPath, std::string_view last,
             std::string* problem) {
  std::vector<std::string> names;
  if (!NamesIn(from, &names)) return Refuse(problem, toPath, std::strerror(errno));
  bool lastFound = false;
  for (const std::string& name : names) {
    if (!last.empty() && name == last) {
      lastFound = true;
      continue;
    }
    if (!MoveEntry(from, to, toPath, name, problem)) return false;
  }
  return !lastFound || MoveEntry(from, to, toPath, std::string(last), problem);
}

}  // namespace

bool MoveEntriesInto(const PosixFolder& from, const PosixFolder& to, std::string_view last,
                     std::string* problem) {
  if (!from.fd.valid() || !to.fd.valid()) return Refuse(problem, to.path, std::strerror(EBADF));
  return MoveAll(from.fd.get(), to.fd.get(), to.path, last, problem);
}

}  // namespace quillmar
