// The outputs of the POSIX file system (FileSystem::OpenOutput and
// CommitOutput): what each open output will replace, kept by descriptor.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace quillmar {

class PosixOutputs {
 public:
  // Without |unnamedFiles| every new file gets its short temporary name at
  // once, as on a file system without O_TMPFILE (tests take that path).
  explicit PosixOutputs(bool unnamedFiles = true) : unnamedFiles_(unnamedFiles) {}
  PosixOutputs(const PosixOutputs&) = delete;
  PosixOutputs& operator=(const PosixOutputs&) = delete;

  // The descriptor to write to, or -1 with errno set.
  int Open(const char* path, uint32_t flags);
  // The same for |name| in the open folder |folder| (which stays the
  // caller's); a link at |name| is never followed.
  int OpenAt(int folder, const char* name, uint32_t flags);
  // False with errno set when the output could not be put in place.
  bool Commit(int fd, bool flush);
  // True when |fd| was an open output: it is then abandoned and closed
  // (*closed says whether the close itself succeeded).
  bool Abandon(int fd, bool* closed);

 private:
  struct Output {
    int folder = -1;        // the target's folder, open
    std::string name;       // the target's name in it
    std::string temporary;  // the new file's name there; empty while unnamed
    bool streamed = false;  // a device or FIFO written into directly
    mode_t mode = 0;        // the permissions the new file is given
  };

  // Open's work from the open folder |folder|, which it takes over.
  int OpenIn(int folder, std::string name, uint32_t flags);
  // Takes the record of |fd| out of the table; false when it has none.
  bool Take(int fd, Output* output);

  const bool unnamedFiles_;
  std::mutex mutex_;  // the writer's worker threads open and close files too
  std::map<int, Output> outputs_;
};

}  // namespace quillmar
