// Archives through standard input and output: a private scratch folder (made
// by mkdtemp, mode 0700, so nobody else can plant or read the file) holds the
// archive while the module works on it.
#include "cli/archive_stream.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "archive/archive_format.h"
#include "cli/files.h"
#include "cli/messages.h"

namespace quillmar::cli {
namespace {

// Copies everything from |from| to |to|, counting the bytes in *copied;
// false on a read or write error. Stops (true) once more than |limit| bytes
// were copied, so an endless stream cannot fill the disk.
bool CopyAll(int from, int to, uint64_t* copied, uint64_t limit = UINT64_MAX) {
  char buffer[1 << 16];
  while (*copied <= limit) {
    const ssize_t got = ::read(from, buffer, sizeof buffer);
    if (got == 0) return true;
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(to, buffer + done, static_cast<size_t>(got - done));
      if (put < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      done += put;
    }
    *copied += static_cast<uint64_t>(got);
  }
  return true;
}

}  // namespace

ArchiveStream::~ArchiveStream() {
  if (folder_.empty()) return;
  // The module may leave its own temporary file beside the archive after a
  // failure; the folder is ours alone, so everything in it goes.
  if (DIR* dir = ::opendir(folder_.c_str())) {
    while (const dirent* item = ::readdir(dir)) {
      if (std::strcmp(item->d_name, ".") == 0 || std::strcmp(item->d_name, "..") == 0) continue;
      ::unlinkat(::dirfd(dir), item->d_name, 0);
    }
    ::closedir(dir);
  }
  ::rmdir(folder_.c_str());
}

bool ArchiveStream::MakeScratch(const char* fileName) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/quillmar-stream-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    Error("cannot make a scratch folder for '-': %s", std::strerror(errno));
    return false;
  }
  folder_ = pattern;
  path_ = folder_ + "/" + fileName;
  return true;
}

bool ArchiveStream::ForReading(const std::string& given) {
  if (given != STANDARD_STREAM) {
    path_ = given;
    return true;
  }
  streamName_ = "standard input";
  if (!MakeScratch("standard-input.qar")) return false;
  const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  uint64_t bytes = 0;
  // No archive reaches the format's size limit: a longer stream is refused
  // once it passes it, not spooled whole.
  const bool copied =
      fd >= 0 && CopyAll(STDIN_FILENO, fd, &bytes, archive_format::FORMAT_SIZE_LIMIT - 1);
  const int savedErrno = errno;
  if (fd >= 0 && ::close(fd) != 0 && copied) {
    Error("cannot keep standard input: %s", std::strerror(errno));
    return false;
  }
  if (!copied) {
    Error("cannot read the archive from standard input: %s", std::strerror(savedErrno));
    return false;
  }
  if (bytes == 0) {
    Error("standard input is empty: there is no archive to read");
    return false;
  }
  if (bytes >= archive_format::FORMAT_SIZE_LIMIT) {
    Error("standard input holds 2 GiB or more; archives stay below 2 GiB");
    return false;
  }
  return true;
}

bool ArchiveStream::ForWriting(const std::string& given) {
  if (given != STANDARD_STREAM) {
    path_ = given;
    return true;
  }
  streamName_ = "standard output";
  return MakeScratch("standard-output.qar");
}

bool ArchiveStream::FinishWriting() {
  if (folder_.empty()) return true;
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  uint64_t bytes = 0;
  const bool copied = fd >= 0 && CopyAll(fd, STDOUT_FILENO, &bytes);
  const int savedErrno = errno;
  if (fd >= 0) ::close(fd);
  if (!copied) {
    Error("cannot write the archive to standard output: %s", std::strerror(savedErrno));
    return false;
  }
  return true;
}

}  // namespace quillmar::cli
