// The file services on POSIX systems. Times convert between FILETIME and
// struct timespec; the creation time is the file system's birth time where
// statx reports one, else the last-write time (it cannot be set here).
// Folder handles are descriptors, and every call relative to one is the
// matching *at call with O_NOFOLLOW or AT_SYMLINK_NOFOLLOW, so no name is
// resolved twice.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "digest/sha256.h"
#include "platform/file_system.h"
#include "platform/listing_order.h"
#include "platform/posix/file_times_posix.h"
#include "platform/posix/outputs_posix.h"

namespace quillmar {
namespace {

// Drops trailing '/' (but keeps "/" itself), as the size query asks.
std::string WithoutTrailingSlash(const char* path) {
  std::string bare(path);
  while (bare.size() > 1 && bare.back() == '/') bare.pop_back();
  return bare;
}

int ToFd(FileHandle file) {
  return static_cast<int>(file);
}

// Whether a call relative to |folder| may name |name|. A folder that could
// not be opened fails before any system call, so errno still says why.
bool IsItem(FolderHandle folder, const char* name) {
  return folder != INVALID_FOLDER && IsSingleName(name);
}

struct PosixListing {
  std::vector<FolderItem> items;
  size_t next = 0;
};

// Opens a folder through |open| (an open or openat), read-only where it may
// be read, else only as a place (enough for the *at calls, not for a listing).
template <typename OpenCall>
FolderHandle OpenFolderDescriptor(OpenCall open) {
  int fd = open(O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && errno == EACCES) fd = open(O_PATH | O_DIRECTORY | O_CLOEXEC);
  return fd < 0 ? INVALID_FOLDER : fd;
}

// What a listing needs of each item to report a file's details.
constexpr unsigned DETAILS = STATX_TYPE | STATX_SIZE | STATX_MTIME;

// statx of |name| in |dirFd| (|flags|: AT_SYMLINK_NOFOLLOW or 0); where the
// system has no statx, fstatat's answer without a birth time.
bool StatItem(int dirFd, const char* name, int flags, struct statx* info) {
  if (statx(dirFd, name, flags, DETAILS | STATX_MODE | STATX_BTIME, info) == 0) return true;
  if (errno != ENOSYS) return false;
  struct stat plain;
  if (fstatat(dirFd, name, &plain, flags) != 0) return false;
  *info = {};
  info->stx_mask = DETAILS | STATX_MODE;
  info->stx_mode = static_cast<uint16_t>(plain.st_mode);
  info->stx_size = static_cast<uint64_t>(plain.st_size);
  info->stx_mtime.tv_sec = plain.st_mtim.tv_sec;
  info->stx_mtime.tv_nsec = static_cast<uint32_t>(plain.st_mtim.tv_nsec);
  return true;
}

// Lists the folder open as |dirFd| and takes the descriptor over.
ListingHandle ListFolder(int dirFd) {
  DIR* dir = fdopendir(dirFd);
  if (!dir) {
    close(dirFd);
    return INVALID_LISTING;
  }
  auto* listing = new PosixListing;
  while (const dirent* found = readdir(dir)) {
    const char* name = found->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    const size_t length = std::strlen(name);
    if (length >= FolderItem::NAME_CAPACITY) continue;
    FolderItem item{};
    std::memcpy(item.name, name, length + 1);
    // One statx gives the kind, and for a file the size and both times a
    // scan records, so it need not look the file up again.
    struct statx info;
    if (!StatItem(dirFd, name, AT_SYMLINK_NOFOLLOW, &info)) continue;
    item.isLink = S_ISLNK(info.stx_mode);
    if (item.isLink && !StatItem(dirFd, name, 0, &info)) {
      item.kind = PathKind::LINK;  // dangling
    } else if (S_ISDIR(info.stx_mode)) {
      item.kind = item.isLink ? PathKind::LINK : PathKind::FOLDER;
    } else if (S_ISREG(info.stx_mode)) {
      item.kind = PathKind::FILE;
      item.detailed = (info.stx_mask & DETAILS) == DETAILS;
      item.size = info.stx_size;
      item.times.lastWriteTime =
          TimespecToFileTime(timespec{info.stx_mtime.tv_sec, info.stx_mtime.tv_nsec});
      item.times.creationTime =
          (info.stx_mask & STATX_BTIME)
              ? TimespecToFileTime(timespec{info.stx_btime.tv_sec, info.stx_btime.tv_nsec})
              : item.times.lastWriteTime;
    } else {
      item.kind = PathKind::OTHER;
    }
    listing->items.push_back(item);
  }
  closedir(dir);
  std::sort(
      listing->items.begin(), listing->items.end(),
      [](const FolderItem& a, const FolderItem& b) { return ListingOrderLess(a.name, b.name); });
  return reinterpret_cast<ListingHandle>(listing);
}

// Keeps |fd| (opened with O_NONBLOCK, so that a FIFO cannot block the open)
// only when it is a regular file. O_NONBLOCK changes nothing for the reads
// and writes of a regular file, so it stays.
FileHandle KeepRegularFile(int fd) {
  if (fd < 0) return INVALID_FILE;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return INVALID_FILE;
  }
  return fd;
}

PathKind KindOf(const struct stat& info) {
  if (S_ISLNK(info.st_mode)) return PathKind::LINK;
  if (S_ISDIR(info.st_mode)) return PathKind::FOLDER;
  return S_ISREG(info.st_mode) ? PathKind::FILE : PathKind::OTHER;
}

// The mode that makes a file writable by its owner, and a folder also
// readable and searchable, so that it can be emptied and removed.
mode_t DeletableMode(const struct stat& info) {
  return (info.st_mode | S_IWUSR | (S_ISDIR(info.st_mode) ? S_IRUSR | S_IXUSR : 0)) & 07777;
}

class PosixFileSystem final : public FileSystem {
 public:
  ~PosixFileSystem() {
    // The private temporary folder goes when it is empty; scratch folders
    // inside are removed by their owners.
    if (!temporaryFolder_.empty()) rmdir(temporaryFolder_.c_str());
  }

  int64_t FileSizeQuery(const char* path) override {
    struct stat info;
    if (stat(WithoutTrailingSlash(path).c_str(), &info) != 0) return -1;
    if (S_ISDIR(info.st_mode)) return -2;
    return S_ISREG(info.st_mode) ? static_cast<int64_t>(info.st_size) : 0;
  }

  FileHandle OpenForReading(const char* path) override {
    return KeepRegularFile(open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  }

  FileHandle CreateForWriting(const char* path) override {
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    return fd < 0 ? INVALID_FILE : fd;
  }

  bool Seek(FileHandle file, uint64_t position) override {
    return lseek(ToFd(file), static_cast<off_t>(position), SEEK_SET) >= 0;
  }

  int64_t Read(FileHandle file, void* buffer, uint32_t length) override {
    uint32_t done = 0;
    while (done < length) {
      const ssize_t got = read(ToFd(file), static_cast<char*>(buffer) + done, length - done);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return -1;
      if (got == 0) break;
      done += static_cast<uint32_t>(got);
    }
    return done;
  }

  bool Write(FileHandle file, const void* data, uint32_t length) override {
    uint32_t done = 0;
    while (done < length) {
      const ssize_t put = write(ToFd(file), static_cast<const char*>(data) + done, length - done);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return false;
      done += static_cast<uint32_t>(put);
    }
    return true;
  }

  bool GetTimes(FileHandle file, FileTimes* times) override {
    return ReadFileTimes(ToFd(file), times);
  }

  bool SetTimes(FileHandle file, const FileTimes& times) override {
    struct timespec both[2];
    both[0].tv_sec = 0;
    both[0].tv_nsec = UTIME_OMIT;  // the last-access time stays as it is
    both[1] = FileTimeToTimespec(times.lastWriteTime);
    return futimens(ToFd(file), both) == 0;
  }

  bool Flush(FileHandle file) override { return fsync(ToFd(file)) == 0; }

  bool DigestFileRange(FileHandle file, uint32_t position, uint32_t length,
                       uint8_t* digest) override {
    constexpr size_t PIECE = size_t{1} << 20;
    std::vector<uint8_t> piece(std::min<size_t>(length, PIECE));
    digest::Sha256 sha;
    while (length > 0) {
      const size_t want = std::min<size_t>(length, PIECE);
      const ssize_t got = pread(ToFd(file), piece.data(), want, static_cast<off_t>(position));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      sha.Add(std::span(piece.data(), static_cast<size_t>(got)));
      position += static_cast<uint32_t>(got);
      length -= static_cast<uint32_t>(got);
    }
    const digest::Sha256Digest result = sha.Finish();
    std::memcpy(digest, result.data(), result.size());
    return true;
  }

  bool Close(FileHandle file) override {
    if (file == INVALID_FILE) return true;
    bool closed = false;
    if (outputs_.Abandon(ToFd(file), &closed)) return closed;
    return close(ToFd(file)) == 0;
  }

  // mkdir applies the umask, which can only take rights away.
  bool CreatePrivateFolder(const char* path) override {
    return mkdir(WithoutTrailingSlash(path).c_str(), 0700) == 0;
  }

  bool MoveOver(const char* from, const char* to) override { return rename(from, to) == 0; }

  bool CopyPermissions(const char* from, const char* to) override {
    struct stat info;
    return stat(from, &info) == 0 && chmod(to, info.st_mode & 07777) == 0;
  }

  bool NextItem(ListingHandle handle, FolderItem* item) override {
    auto* listing = reinterpret_cast<PosixListing*>(handle);
    if (!listing || listing->next >= listing->items.size()) return false;
    *item = listing->items[listing->next++];
    return true;
  }

  void CloseListing(ListingHandle handle) override {
    delete reinterpret_cast<PosixListing*>(handle);
  }

  FolderHandle OpenFolder(const char* path) override {
    const std::string bare = WithoutTrailingSlash(path);
    return OpenFolderDescriptor([&](int flags) { return open(bare.c_str(), flags); });
  }

  FolderHandle OpenFolderAt(FolderHandle folder, const char* name) override {
    if (!IsItem(folder, name)) return INVALID_FOLDER;
    return OpenFolderDescriptor(
        [&](int flags) { return openat(ToFd(folder), name, flags | O_NOFOLLOW); });
  }

  void CloseFolder(FolderHandle folder) override {
    if (folder != INVALID_FOLDER) close(ToFd(folder));
  }

  PathKind QueryPathKindAt(FolderHandle folder, const char* name) override {
    struct stat info;
    if (!IsItem(folder, name) || fstatat(ToFd(folder), name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
      return PathKind::MISSING;
    }
    return KindOf(info);
  }

  bool CreateFolderAt(FolderHandle folder, const char* name) override {
    return IsItem(folder, name) && mkdirat(ToFd(folder), name, 0777) == 0;
  }

  bool RemoveFileAt(FolderHandle folder, const char* name) override {
    // unlinkat without AT_REMOVEDIR refuses a folder and removes a link itself.
    return IsItem(folder, name) && unlinkat(ToFd(folder), name, 0) == 0;
  }

  bool RemoveFolderAt(FolderHandle folder, const char* name) override {
    if (!IsItem(folder, name)) return false;
    if (unlinkat(ToFd(folder), name, AT_REMOVEDIR) == 0) return true;
    struct stat info;
    return errno == ENOTDIR && fstatat(ToFd(folder), name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISLNK(info.st_mode) && unlinkat(ToFd(folder), name, 0) == 0;
  }

  bool ClearAttributesAt(FolderHandle folder, const char* name) override {
    if (!IsItem(folder, name)) return false;
    // An O_PATH descriptor pins the item without needing any permission on
    // it; the change goes through the descriptor's own entry in /proc, so a
    // link swapped in after the open is never followed.
    const int fd = openat(ToFd(folder), name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info;
    bool changed = false;
    if (fstat(fd, &info) == 0 && !S_ISLNK(info.st_mode)) {
      const std::string self = "/proc/self/fd/" + std::to_string(fd);
      changed = chmod(self.c_str(), DeletableMode(info)) == 0;
    }
    close(fd);
    return changed;
  }

  ListingHandle OpenListingAt(FolderHandle folder) override {
    if (folder == INVALID_FOLDER) return INVALID_LISTING;
    const int dirFd = openat(ToFd(folder), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return dirFd < 0 ? INVALID_LISTING : ListFolder(dirFd);
  }

  bool TemporaryFolder(Text* path) override {
    if (temporaryFolder_.empty()) {
      const char* system = std::getenv("TMPDIR");
      std::string pattern = system && *system == '/' ? system : "/tmp";
      while (pattern.size() > 1 && pattern.back() == '/') pattern.pop_back();
      pattern += "/quillmar-XXXXXX";
      // mkdtemp makes the folder with a random name and mode 0700, so no
      // other user can read or plant anything in it.
      if (!mkdtemp(pattern.data())) return false;
      temporaryFolder_ = pattern;
    }
    path->Assign(temporaryFolder_).Append('/');
    return path->ok();
  }

  bool IsSameFile(const char* a, const char* b) override {
    struct stat first, second;
    return stat(a, &first) == 0 && stat(b, &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
  }

  FileHandle OpenOutputAt(FolderHandle folder, const char* name, uint32_t flags) override {
    if (!IsItem(folder, name)) return INVALID_FILE;
    const int fd = outputs_.OpenAt(ToFd(folder), name, flags);
    return fd < 0 ? INVALID_FILE : fd;
  }

  bool CommitOutput(FileHandle output, bool flush) override {
    return outputs_.Commit(ToFd(output), flush);
  }

  MoveResult MoveFileAt(FolderHandle from, const char* name, FolderHandle to, const char* toName,
                        uint64_t size, uint64_t lastWriteTime) override {
    struct stat info;
    if (!IsItem(from, name) || !IsItem(to, toName) ||
        fstatat(ToFd(from), name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<uint64_t>(info.st_size) != size ||
        TimespecToFileTime(info.st_mtim) != lastWriteTime) {
      return MoveResult::NOT_MOVED;
    }
    // Between two file systems rename fails with EXDEV: nothing is copied.
    if (renameat2(ToFd(from), name, ToFd(to), toName, RENAME_NOREPLACE) == 0) {
      return MoveResult::MOVED;
    }
    // EINVAL: a file system that cannot refuse to replace; the name is then
    // looked at first.
    if (errno != EEXIST && errno != EINVAL) return MoveResult::NOT_MOVED;
    struct stat there;
    const bool free = fstatat(ToFd(to), toName, &there, AT_SYMLINK_NOFOLLOW) != 0;
    if (free ? errno != ENOENT : !S_ISREG(there.st_mode)) return MoveResult::NOT_MOVED;
    if (renameat(ToFd(from), name, ToFd(to), toName) != 0) return MoveResult::NOT_MOVED;
    return free ? MoveResult::MOVED : MoveResult::REPLACED;
  }

  // Without RENAME_NOREPLACE (EINVAL) nothing is moved: a rename would
  // replace an empty folder at |toName|.
  bool MoveFolderAt(FolderHandle from, const char* name, FolderHandle to,
                    const char* toName) override {
    struct stat info;
    return IsSingleName(name) && IsSingleName(toName) &&
           fstatat(ToFd(from), name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode) &&
           renameat2(ToFd(from), name, ToFd(to), toName, RENAME_NOREPLACE) == 0;
  }

  bool FileMatchesAt(FolderHandle folder, const char* name, uint64_t size,
                     uint64_t lastWriteTime) override {
    struct stat info;
    return IsSingleName(name) && fstatat(ToFd(folder), name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(info.st_mode) && static_cast<uint64_t>(info.st_size) == size &&
           TimespecToFileTime(info.st_mtim) == lastWriteTime;
  }

  // Every call is a system call on the descriptors given; the outputs' table has its lock.
  bool TakesCallsFromAnyThread() override { return true; }

  // A rename keeps the moved file's times, and there is no creation time to set.
  bool OutputNeedsTimesAgain(FileHandle) override { return false; }
  bool SetReplacedFileTimesAt(FolderHandle, const char*, const FileTimes&) override { return true; }

 private:
  std::string temporaryFolder_;
  PosixOutputs outputs_;
};

}  // namespace

FileSystem& NativeFileSystem() {
  static PosixFileSystem files;
  return files;
}

}  // namespace quillmar
