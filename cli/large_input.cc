// Large inputs: read in pieces through a 1 MiB buffer, copied whole into an
// unnamed scratch file where a pipe must be read twice or mapped, and
// mapped with their pages handed back behind the work.
#include "cli/large_input.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cli/files.h"

namespace quillmar::cli {
namespace {

constexpr size_t PIECE = size_t{1} << 20;

std::string Reason() {
  return std::strerror(errno);
}

// Writes all of |bytes| to |fd|.
bool WriteAll(int fd, const uint8_t* bytes, size_t length) {
  while (length > 0) {
    const ssize_t put = ::write(fd, bytes, length);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += put;
    length -= static_cast<size_t>(put);
  }
  return true;
}

}  // namespace

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

Descriptor::~Descriptor() {
  if (fd_ >= 0) ::close(fd_);
}

bool MakeScratchFile(Descriptor* file, std::string* error) {
  const char* base = std::getenv("TMPDIR");
  const std::string folder = base != nullptr && base[0] != '\0' ? base : "/tmp";
  *file = Descriptor(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600));
  if (file->valid()) return true;
  // A file system without unnamed files: a named one, unnamed at once.
  std::string pattern = folder + "/quillmar-scratch-XXXXXX";
  *file = Descriptor(::mkostemp(pattern.data(), O_CLOEXEC));
  if (file->valid() && ::unlink(pattern.c_str()) == 0) return true;
  *error = "cannot make a scratch file in " + folder + ": " + Reason();
  *file = Descriptor();
  return false;
}

bool LargeInput::Refuse(std::string* error) {
  tooLarge_ = true;
  *error = shown_ + " holds more than " + std::to_string(limit_) + " bytes";
  return false;
}

bool LargeInput::Open(const std::string& path, bool needWhole, uint64_t limit, std::string* error) {
  limit_ = limit;
  const bool standardInput = path == STANDARD_STREAM;
  shown_ = standardInput ? "standard input" : "'" + path + "'";
  if (standardInput) {
    file_ = Descriptor(::dup(STDIN_FILENO));
  } else {
    file_ = Descriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  }
  if (!file_.valid()) {
    *error = "cannot open " + shown_ + ": " + Reason();
    return false;
  }
  struct stat info {};
  if (::fstat(file_.get(), &info) != 0) {
    *error = "cannot read " + shown_ + ": " + Reason();
    return false;
  }
  if (S_ISDIR(info.st_mode)) {
    *error = shown_ + " is a folder";
    return false;
  }
  if (S_ISREG(info.st_mode)) {
    size_ = static_cast<uint64_t>(info.st_size);
    if (size_ > limit_) return Refuse(error);
    return true;
  }
  if (!needWhole) return true;

  // A pipe or a device: copied, up to the limit and no further.
  Descriptor scratch;
  if (!MakeScratchFile(&scratch, error)) return false;
  std::vector<uint8_t> piece(PIECE);
  for (;;) {
    const int64_t got = Read(piece, error);
    if (got < 0) return false;
    if (got == 0) break;
    if (!WriteAll(scratch.get(), piece.data(), static_cast<size_t>(got))) {
      *error = "cannot keep a copy of " + shown_ + ": " + Reason();
      return false;
    }
  }
  size_ = read_;
  file_ = std::move(scratch);
  return Rewind(error);
}

int64_t LargeInput::Read(std::span<uint8_t> into, std::string* error) {
  size_t filled = 0;
  while (filled < into.size()) {
    const ssize_t got = ::read(file_.get(), into.data() + filled, into.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *error = "cannot read " + shown_ + ": " + Reason();
      return -1;
    }
    if (got == 0) break;
    filled += static_cast<size_t>(got);
    read_ += static_cast<uint64_t>(got);
    if (read_ > limit_) {
      Refuse(error);
      return -1;
    }
  }
  return static_cast<int64_t>(filled);
}

bool LargeInput::Rewind(std::string* error) {
  if (::lseek(file_.get(), 0, SEEK_SET) != 0) {
    *error = "cannot read " + shown_ + " again: " + Reason();
    return false;
  }
  read_ = 0;
  return true;
}

MappedFile::~MappedFile() {
  if (data_ != nullptr) ::munmap(data_, size_);
}

bool MappedFile::Map(int fd, uint64_t size, bool shared, std::string* error, bool* outOfMemory) {
  *outOfMemory = false;
  if (size == 0 || size > SIZE_MAX) {
    *outOfMemory = size != 0;
    *error = "it does not fit this process's memory";
    return false;
  }
  void* mapped = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE,
                        shared ? MAP_SHARED : MAP_PRIVATE, fd, 0);
  if (mapped == MAP_FAILED) {
    *outOfMemory = errno == ENOMEM;
    *error = Reason();
    return false;
  }
  data_ = static_cast<uint8_t*>(mapped);
  size_ = size;
  ::madvise(mapped, static_cast<size_t>(size), MADV_SEQUENTIAL);
  return true;
}

void MappedFile::Release(uint64_t from, uint64_t to) {
  const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  const uint64_t begin = (from + page - 1) / page * page;
  const uint64_t end = std::min(to, size_) / page * page;
  // Written pages of a shared mapping are the file's: they stay in the
  // system's file cache (and reach the file), only this process lets go.
  if (begin < end) ::madvise(data_ + begin, static_cast<size_t>(end - begin), MADV_DONTNEED);
}

}  // namespace quillmar::cli
