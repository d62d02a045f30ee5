// The outputs of the POSIX file system (FileSystem::OpenOutputAt and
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

  // The descriptor to write to for |name| in the open folder |folder|
  // (which stays the caller's), or -1 with errno set.
  int OpenAt(int folder, const char* name, uint32_t flags);
  // False with errno set when the output could not be put in place.
  bool Commit(int fd, bool flush);
  // True when |fd| was an open output: it is then abandoned and closed
  // (*closed says whether the close itself succeeded).
  bool Abandon(int fd, bool* closed);

 private:
  struct Output {
    int folder = -1;             // the target's folder, open
    bool ownsFolder = true;      // |folder| is closed with the output
    std::string name;            // the target's name in it
    std::string temporary;       // the new file's name there; empty while unnamed
    bool streamed = false;       // a device or FIFO written into directly
    bool inPlace = false;        // written under |name| itself (OUTPUT_IN_FRESH_FOLDER)
    bool targetExisted = false;  // |name| held a file when the output was opened
    // The new file was created with the permissions it keeps (a new file's,
    // which the system derives from the umask): nothing to change at the commit.
    bool modeSet = false;
    mode_t mode = 0;  // else the permissions the new file is given
  };

  // OpenAt's work from the open folder |folder|, which it takes over.
  int OpenIn(int folder, std::string name, uint32_t flags);
  // OpenAt with OUTPUT_IN_FRESH_FOLDER: the new file under |name| itself;
  // -1 with errno EEXIST when the name is taken.
  int OpenInPlace(int folder, const char* name, uint32_t flags);
  void Keep(int fd, Output&& output);
  // Takes the record of |fd| out of the table; false when it has none.
  bool Take(int fd, Output* output);

  const bool unnamedFiles_;
  std::mutex mutex_;  // the writer's worker threads open and close files too
  std::map<int, Output> outputs_;
};

}  // namespace quillmar
