// Scratch files on POSIX: unnamed files in the temporary folder, mapped
// shared so that pages handed back go to the file.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/file_views.h"

namespace quillmar {
namespace {

uint64_t PageSize() {
  static const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  return page;
}

// An unnamed file in $TMPDIR (else /tmp), or -1.
int OpenUnnamedFile() {
  const char* base = std::getenv("TMPDIR");
  const std::string folder = base != nullptr && base[0] != '\0' ? base : "/tmp";
  const int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // A file system without unnamed files: a named one, unnamed at once.
  std::string pattern = folder + "/.quillmar-scratch-XXXXXX";
  const int named = mkostemp(pattern.data(), O_CLOEXEC);
  if (named < 0) return -1;
  unlink(pattern.c_str());
  return named;
}

class PosixFileViews final : public FileViews {
 public:
  uint8_t* MapScratch(uint64_t length) override {
    if (length == 0 || length > SIZE_MAX || length > uint64_t{INT64_MAX}) return nullptr;
    const int fd = OpenUnnamedFile();
    if (fd < 0) return nullptr;
    void* region = MAP_FAILED;
    // The file's blocks are taken now: a page written through the mapping
    // into a file system that has run out of room would end the process
    // (SIGBUS) instead of failing here. Only a file system that cannot
    // take them ahead is left to chance.
    const int taken = fallocate(fd, 0, 0, static_cast<off_t>(length));
    if ((taken == 0 || errno == EOPNOTSUPP) && ftruncate(fd, static_cast<off_t>(length)) == 0) {
      region =
          mmap(nullptr, static_cast<size_t>(length), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    }
    const int error = errno;
    close(fd);  // the mapping keeps the file
    errno = error;
    if (region == MAP_FAILED) return nullptr;
    madvise(region, static_cast<size_t>(length), MADV_SEQUENTIAL);
    return static_cast<uint8_t*>(region);
  }

  void HandBack(const uint8_t* at, uint64_t length) override {
    const uint64_t page = PageSize();
    const auto start = reinterpret_cast<uintptr_t>(at);
    const uint64_t begin = (start + page - 1) / page * page;
    const uint64_t end = (start + length) / page * page;
    // A shared file page keeps what was written to it: it stays in the
    // system's file cache (and reaches the file); only this process lets go.
    if (begin < end) {
      madvise(reinterpret_cast<void*>(begin), static_cast<size_t>(end - begin), MADV_DONTNEED);
    }
  }

  void Release(uint8_t* region, uint64_t length) override {
    if (region != nullptr) munmap(region, static_cast<size_t>(length));
  }
};

}  // namespace

FileViews& NativeFileViews() {
  static PosixFileViews views;
  return views;
}

}  // namespace quillmar
