// Causes for the tool's messages, from the failure record, the archive's
// write error and, where those say nothing, a second look at the file.
#include "cli/failure_text.h"

#include <cerrno>
#include <cstring>

#include "archive/archive_format.h"
#include "cli/files.h"

namespace quillmar::cli {

std::string FailureText(const ArchiveFailure& failure, const ArchiveEntry* entry) {
  std::string text = EntryFailureText(failure.reason);
  int systemError = failure.systemError;
  if (failure.reason == EntryFailure::UNREADABLE_SOURCE && entry != nullptr) {
    // The size a file was added with is clamped at the limit.
    if (entry->fileSize >= archive_format::FORMAT_SIZE_LIMIT) {
      return "file too large for the archive (at most 2 GiB)";
    }
    errno = 0;
    const File probe = File::OpenForReading(ToolFiles(), entry->sourcePath.c_str());
    if (!probe.is_open()) systemError = errno;
  }
  if (systemError != 0) text.append(": ").append(std::strerror(systemError));
  return text;
}

std::string WriteFailureText(const Archive& archive, const std::string& path, uint64_t contents) {
  if (contents >= archive_format::FORMAT_SIZE_LIMIT) return "an archive stays below 2 GiB";
  if (archive.writeError() != 0) return std::strerror(archive.writeError());
  // Where the new file cannot even be made beside the target, that is why;
  // the probe's new file is abandoned at once. A device or FIFO is written
  // into, never made anew, so a probe says nothing about it.
  if (ToolPathKind(path) != PathKind::OTHER) {
    errno = 0;
    const File probe = File::OpenOutput(ToolFiles(), path.c_str(), OUTPUT_FOLLOW_LINK);
    if (!probe.is_open() && errno != 0) return std::strerror(errno);
  }
  return "is the disk full?";
}

}  // namespace quillmar::cli
