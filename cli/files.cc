// Whole-file reads and atomic whole-file writes for the tool's verbs.
#include "cli/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace quillmar::cli {
namespace {

std::string Describe(const std::string& path, int errorNumber) {
  return "'" + path + "': " + std::strerror(errorNumber);
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* contents, std::string* error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot open " + Describe(path, errno);
    return false;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    *error = "'" + path + "' is not a regular file";
    ::close(fd);
    return false;
  }
  contents->clear();
  contents->reserve(static_cast<size_t>(info.st_size));
  uint8_t chunk[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *error = "cannot read " + Describe(path, errno);
      ::close(fd);
      return false;
    }
    if (got == 0) break;
    contents->insert(contents->end(), chunk, chunk + got);
  }
  ::close(fd);
  return true;
}

bool WriteFileAtomically(const std::string& path, std::span<const uint8_t> contents,
                         std::string* error, unsigned mode) {
  std::string temporary = path + ".quillmar-XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) {
    *error = "cannot create a file beside " + Describe(path, errno);
    return false;
  }
  bool ok = true;
  int failure = 0;
  size_t done = 0;
  while (ok && done < contents.size()) {
    const ssize_t wrote = ::write(fd, contents.data() + done, contents.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      ok = false;
      failure = wrote < 0 ? errno : ENOSPC;
    } else {
      done += static_cast<size_t>(wrote);
    }
  }
  if (ok && ::fchmod(fd, mode) != 0) ok = false, failure = errno;
  if (ok && ::fsync(fd) != 0) ok = false, failure = errno;
  if (::close(fd) != 0 && ok) ok = false, failure = errno;
  if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) ok = false, failure = errno;
  if (!ok) {
    ::unlink(temporary.c_str());
    *error = "cannot write " + Describe(path, failure);
  }
  return ok;
}

}  // namespace quillmar::cli
