// The tool's whole-file reads and writes, through the platform's files.
#include "cli/files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace quillmar::cli {
namespace {

// The largest piece handed to one platform read or write.
constexpr uint32_t CHUNK = 1u << 20;

FileSystem* toolFiles = nullptr;  // null: the native ones
Shell* toolShell = nullptr;

// fread returns a short count only at the end or on an error, and ferror tells the two apart.
// After a failure |contents| keeps what was read so far.
bool ReadStandardInput(std::vector<uint8_t>* contents, std::string* error) {
  contents->clear();
  uint8_t chunk[1 << 16];
  for (;;) {
    const size_t got = std::fread(chunk, 1, sizeof chunk, stdin);
    contents->insert(contents->end(), chunk, chunk + got);
    if (got < sizeof chunk) break;
  }
  if (std::ferror(stdin)) {
    *error = std::string("cannot read standard input: ") + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

Platform ToolPlatform() {
  return Platform{ToolFiles(), toolShell ? *toolShell : NativeShell()};
}

FileSystem& ToolFiles() {
  return toolFiles ? *toolFiles : NativeFileSystem();
}

PathKind ToolPathKind(const std::string& path) {
  FileSystem& files = ToolFiles();
  const PathInFolder item(files, path.c_str(), PathSeparators::HOST);
  if (item.is_open()) return files.QueryPathKindAt(item.handle(), item.name());
  if (!IsSingleName(item.name()) && Folder::Open(files, path.c_str()).is_open()) {
    return PathKind::FOLDER;
  }
  return PathKind::MISSING;
}

// Keeps addresses only: the file system and shell must live until another call replaces them.
void SetToolPlatform(Platform platform) {
  toolFiles = &platform.files;
  toolShell = &platform.shell;
}

// Callers set errno to 0 before the operation, so 0 here means that no reason was given and
// |fallback| speaks instead.
std::string LastFailure(const char* fallback) {
  return errno != 0 ? std::strerror(errno) : fallback;
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* contents, std::string* error) {
  if (path == STANDARD_STREAM) return ReadStandardInput(contents, error);
  FileSystem& files = ToolFiles();
  errno = 0;
  File file = File::OpenForReading(files, path.c_str());
  if (!file.is_open()) {
    *error = errno != 0 ? "cannot open '" + path + "': " + std::strerror(errno)
                        : "'" + path + "' is not a regular file";
    return false;
  }
  // The size only saves reallocations. The loop below decides how much is read, so a file that
  // changes size meanwhile still works.
  const int64_t size = files.FileSizeQuery(path.c_str());
  contents->clear();
  if (size > 0) contents->reserve(static_cast<size_t>(size));
  std::vector<uint8_t> chunk(CHUNK);
  for (;;) {
    errno = 0;
    const int64_t got = file.Read(chunk.data(), CHUNK);
    if (got < 0) {
      *error = "cannot read '" + path + "': " + LastFailure("read error");
      return false;
    }
    contents->insert(contents->end(), chunk.begin(), chunk.begin() + got);
    // A short read is taken as the end. A file of exactly 1 MiB fills the first read, and the
    // second returns 0 and stops the loop.
    if (got < CHUNK) break;
  }
  return true;
}

bool OutputStream::Open(const std::string& path, std::string* error, uint32_t flags) {
  path_ = path;
  standardOutput_ = path == STANDARD_STREAM;
  if (standardOutput_) return true;
  errno = 0;
  file_ = File::OpenOutput(ToolFiles(), path.c_str(),
                           flags | OUTPUT_FOLLOW_LINK | OUTPUT_STREAM_SPECIAL);
  if (!file_.is_open()) {
    *error = "cannot write '" + path + "': " + LastFailure();
    return false;
  }
  return true;
}

bool OutputStream::Write(std::span<const uint8_t> bytes, std::string* error) {
  if (standardOutput_) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size()) return true;
    *error = std::string("cannot write standard output: ") + std::strerror(errno);
    return false;
  }
  for (size_t done = 0; done < bytes.size(); done += CHUNK) {
    const size_t length = std::min<size_t>(CHUNK, bytes.size() - done);
    if (!file_.Write(bytes.data() + done, static_cast<uint32_t>(length))) {
      *error = "cannot write '" + path_ + "': " + LastFailure("is the disk full?");
      return false;
    }
  }
  return true;
}

bool OutputStream::Commit(std::string* error) {
  if (standardOutput_) {
    if (std::fflush(stdout) == 0) return true;
    *error = std::string("cannot write standard output: ") + std::strerror(errno);
    return false;
  }
  if (file_.CommitOutput(true)) return true;
  *error = "cannot write '" + path_ + "': " + LastFailure("is the disk full?");
  return false;
}

bool WriteFileAtomically(const std::string& path, std::span<const uint8_t> contents,
                         std::string* error, uint32_t flags) {
  OutputStream out;
  // An uncommitted output is abandoned when |out| goes.
  return out.Open(path, error, flags) && out.Write(contents, error) && out.Commit(error);
}

}  // namespace quillmar::cli
