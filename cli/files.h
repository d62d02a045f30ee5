// Whole-file helpers for the tool's verbs, and the platform the tool reaches
// the disk through (the native one; tests put the fake in its place).
//
// An output is the platform's (FileSystem::OpenOutput): a regular file is
// replaced whole and only when everything was written, a symbolic link is
// written through to its target (the link stays), a character device or FIFO
// is written into directly, and "-" is standard output.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace quillmar::cli {

// The name that stands for standard input or output, where a verb reads or
// writes one stream.
inline constexpr char STANDARD_STREAM[] = "-";

// The platform the tool's files and the archive module go through.
Platform ToolPlatform();
FileSystem& ToolFiles();
// What |path| names on the tool's files, not following a link at its last
// item; a path that ends at a folder itself ("/", ".", "..") is a folder.
PathKind ToolPathKind(const std::string& path);
// Replaces it (tests); the archive module is switched with it by the next
// ArchiveSession.
void SetToolPlatform(Platform platform);

// Reads the whole file at |path| ("-": standard input). On failure returns
// false and sets *error to a message naming the file and the reason.
[[nodiscard]] bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* contents,
                                 std::string* error);

// Writes |contents| as the output |path| ("-": standard output), with the
// platform's OUTPUT_* |flags| beyond following links and streaming into
// devices. On failure returns false, sets *error, and leaves |path| as it was.
[[nodiscard]] bool WriteFileAtomically(const std::string& path, std::span<const uint8_t> contents,
                                       std::string* error, uint32_t flags = 0);

// An output written piece by piece, by the rules of WriteFileAtomically:
// |path| is replaced (or written into, for a device) only by Commit; one
// that is never committed is abandoned, the old file left as it was.
// Standard output ("-") is written as it comes.
class OutputStream {
 public:
  [[nodiscard]] bool Open(const std::string& path, std::string* error, uint32_t flags = 0);
  [[nodiscard]] bool Write(std::span<const uint8_t> bytes, std::string* error);
  [[nodiscard]] bool Commit(std::string* error);

 private:
  File file_;
  std::string path_;
  bool standardOutput_ = false;
};

// The reason of the last failed platform call in words (the native POSIX
// file system leaves errno set; the fake does not, hence the fallback).
std::string LastFailure(const char* fallback = "it could not be opened");

}  // namespace quillmar::cli
