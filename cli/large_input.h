// Inputs of the verbs that work on one stream of any size (block, cipher),
// which may be far larger than memory: read in pieces, or, where the whole
// must be at hand or its size known first, mapped from the file itself or
// from an unnamed scratch copy of standard input. A mapping hands the pages
// behind the work back to the system, so that only a window of a large file
// stays in memory. POSIX only, like the rest of the tool.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace quillmar::cli {

// A file descriptor that is closed when it goes.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Descriptor& operator=(Descriptor&& other) noexcept;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor();
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Makes an unnamed file below $TMPDIR (else /tmp) for the process's own use:
// nothing of it is left, however the process ends. False with *error.
[[nodiscard]] bool MakeScratchFile(Descriptor* file, std::string* error);

class LargeInput {
 public:
  // Opens |path| ("-": standard input) for reading in pieces. With
  // |needWhole|, anything but a regular file (standard input, a pipe) is
  // first copied into a scratch file, so that its size is known and it can
  // be read again or mapped. An input of more than |limit| bytes is refused
  // as soon as that is known, before anything else is done: false with
  // *error, and tooLarge() true.
  [[nodiscard]] bool Open(const std::string& path, bool needWhole, uint64_t limit,
                          std::string* error);

  // Reads the next piece into |into|: the bytes read (fewer only at the
  // end, 0 there), or -1 with *error. An input that passes its limit while
  // it is read is refused here (-1, tooLarge()).
  int64_t Read(std::span<uint8_t> into, std::string* error);

  // Reads the whole input again from its start (needWhole only).
  [[nodiscard]] bool Rewind(std::string* error);

  // The input's size (needWhole only).
  uint64_t size() const { return size_; }
  // The descriptor to map (needWhole only).
  int descriptor() const { return file_.get(); }
  bool tooLarge() const { return tooLarge_; }
  // "'PATH'" or "standard input", for messages.
  const std::string& shown() const { return shown_; }

 private:
  bool Refuse(std::string* error);

  Descriptor file_;
  std::string shown_;
  uint64_t limit_ = 0;
  uint64_t read_ = 0;
  uint64_t size_ = 0;
  bool tooLarge_ = false;
};

// A whole file mapped into memory. The pages before a point can be handed
// back to the system once the work is past them (a later touch reads them
// in again, so this is never wrong, only slower): only a window of the file
// then stays in memory, whatever its size.
class MappedFile {
 public:
  MappedFile() = default;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  // Maps |size| bytes of |fd| (at least one). |shared|: what is written
  // goes to the file (which must be that long, and open for writing); else
  // a change stays the mapping's own, and is lost when its page is handed
  // back. False with *error; *outOfMemory tells a lack of memory (address
  // space) from other failures.
  [[nodiscard]] bool Map(int fd, uint64_t size, bool shared, std::string* error, bool* outOfMemory);

  uint8_t* data() const { return data_; }
  uint64_t size() const { return size_; }

  // Hands back the whole pages that lie in [from, to).
  void Release(uint64_t from, uint64_t to);

 private:
  uint8_t* data_ = nullptr;
  uint64_t size_ = 0;
};

}  // namespace quillmar::cli
