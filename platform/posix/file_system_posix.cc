// The file services on POSIX systems. Times convert between FILETIME and
// struct timespec; the creation time is the file system's birth time where
// statx reports one, else the last-write time (it cannot be set here).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

struct PosixListing {
  std::vector<FolderItem> items;
  size_t next = 0;
};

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

  PathKind QueryPathKind(const char* path) override {
    struct stat info;
    if (lstat(WithoutTrailingSlash(path).c_str(), &info) != 0) return PathKind::kMissing;
    if (S_ISLNK(info.st_mode)) return PathKind::kLink;
    if (S_ISDIR(info.st_mode)) return PathKind::kFolder;
    return S_ISREG(info.st_mode) ? PathKind::kFile : PathKind::kOther;
  }

  FileHandle OpenForReading(const char* path) override {
    // O_NONBLOCK keeps a FIFO from blocking the open; only regular files pass.
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return INVALID_FILE;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
      close(fd);
      return INVALID_FILE;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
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

  bool Close(FileHandle file) override {
    if (file == INVALID_FILE) return true;
    bool closed = false;
    if (outputs_.Abandon(ToFd(file), &closed)) return closed;
    return close(ToFd(file)) == 0;
  }

  bool CreateFolder(const char* path) override {
    return mkdir(WithoutTrailingSlash(path).c_str(), 0777) == 0;
  }

  bool RemoveFile(const char* path) override {
    struct stat info;
    const std::string bare = WithoutTrailingSlash(path);
    if (lstat(bare.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return false;
    return unlink(bare.c_str()) == 0;
  }

  bool RemoveFolder(const char* path) override {
    const std::string bare = WithoutTrailingSlash(path);
    struct stat info;
    if (lstat(bare.c_str(), &info) != 0) return false;
    if (S_ISLNK(info.st_mode)) return unlink(bare.c_str()) == 0;
    return rmdir(bare.c_str()) == 0;
  }

  bool ClearAttributes(const char* path) override {
    const std::string bare = WithoutTrailingSlash(path);
    struct stat info;
    if (lstat(bare.c_str(), &info) != 0 || S_ISLNK(info.st_mode)) return false;
    const mode_t wanted = info.st_mode | S_IWUSR | (S_ISDIR(info.st_mode) ? S_IRUSR | S_IXUSR : 0);
    return chmod(bare.c_str(), wanted & 07777) == 0;
  }

  bool MoveOver(const char* from, const char* to) override { return rename(from, to) == 0; }

  bool CopyPermissions(const char* from, const char* to) override {
    struct stat info;
    return stat(from, &info) == 0 && chmod(to, info.st_mode & 07777) == 0;
  }

  ListingHandle OpenListing(const char* folder) override {
    const std::string bare = WithoutTrailingSlash(folder);
    const int dirFd = open(bare.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return INVALID_LISTING;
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
      struct stat info;
      if (fstatat(dirFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
      item.isLink = S_ISLNK(info.st_mode);
      if (item.isLink && fstatat(dirFd, name, &info, 0) != 0) {
        item.kind = PathKind::kLink;  // dangling
      } else if (S_ISDIR(info.st_mode)) {
        item.kind = item.isLink ? PathKind::kLink : PathKind::kFolder;
      } else {
        item.kind = S_ISREG(info.st_mode) ? PathKind::kFile : PathKind::kOther;
      }
      listing->items.push_back(item);
    }
    closedir(dir);
    std::sort(
        listing->items.begin(), listing->items.end(),
        [](const FolderItem& a, const FolderItem& b) { return ListingOrderLess(a.name, b.name); });
    return reinterpret_cast<ListingHandle>(listing);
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

  FileHandle OpenOutput(const char* path, uint32_t flags) override {
    const int fd = outputs_.Open(path, flags);
    return fd < 0 ? INVALID_FILE : fd;
  }

  bool CommitOutput(FileHandle output, bool flush) override {
    return outputs_.Commit(ToFd(output), flush);
  }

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
