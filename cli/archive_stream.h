// An archive given as "-" on the command line. The archive module reads an
// archive from its end and writes it through a temporary file, so neither side
// can work on a pipe directly: standard input is first copied into a scratch
// file, and an archive for standard output is written to one and then copied
// out. Paths other than "-" pass through untouched.
//
// Neither copy outlives the process, however it ends: standard input's has
// no name at all (the module reads it through /proc/self/fd), and the one
// for standard output lies in a private folder that a fatal signal empties
// and removes before the process ends, and that is unnamed again before the
// copy to standard output begins (a reader that goes away then kills the
// process with SIGPIPE).
#pragma once

#include <string>

#include "cli/large_input.h"

namespace quillmar::cli {

class ArchiveStream {
 public:
  ArchiveStream() = default;
  ~ArchiveStream();  // removes the scratch file and its folder
  ArchiveStream(const ArchiveStream&) = delete;
  ArchiveStream& operator=(const ArchiveStream&) = delete;

  // For reading |given|: "-" copies standard input into the scratch file,
  // and refuses one of 2 GiB or more as soon as it passes that. Prints a
  // message and returns false when that fails.
  [[nodiscard]] bool ForReading(const std::string& given);

  // For writing |given|: "-" names a scratch file to write the archive to,
  // which FinishWriting then copies to standard output.
  [[nodiscard]] bool ForWriting(const std::string& given);
  [[nodiscard]] bool FinishWriting();

  // The path to hand to the archive module.
  const std::string& path() const { return path_; }
  // How messages name the archive: "standard input" or "standard output"
  // for "-" (never the scratch file, which is gone when the message is read),
  // else the path in quotes.
  std::string shown() const { return streamName_[0] == '\0' ? "'" + path_ + "'" : streamName_; }
  bool isStandardStream() const { return streamName_[0] != '\0'; }

 private:
  void RemoveFolder();

  std::string path_;
  std::string folder_;  // the private scratch folder of an archive for standard output
  LargeInput input_;    // standard input's copy
  const char* streamName_ = "";
};

}  // namespace quillmar::cli
