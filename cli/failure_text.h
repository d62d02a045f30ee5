// The causes the tool names in its messages about entries and outputs: the
// archive module's reason, and beside it what the system said (strerror) or
// what the tool knows better ("file too large for the archive").
#pragma once

#include <string>

#include "archive/archive.h"

namespace quillmar::cli {

// The reason for one recorded failure of |entry| (null when the record names
// no entry of the list): the module's text, then ": " and the system's
// error text where the failure carries one. A source that could not be read
// is looked at again for its cause: one past the format's size limit, or
// the error its opening gives now.
std::string FailureText(const ArchiveFailure& failure, const ArchiveEntry* entry);

// Why an output at |path| holding |contents| bytes of files was not written,
// after |archive|'s close or attach failed: the size limit, the system's
// error of the failed output, or the error of a fresh attempt to create it.
// "is the disk full?" when none of them tells.
std::string WriteFailureText(const Archive& archive, const std::string& path, uint64_t contents);

}  // namespace quillmar::cli
