// FILETIME (100-nanosecond steps since 1601, UTC) <-> struct timespec, and
// reading a file's two times on POSIX.
#pragma once

#include <time.h>

#include <cstdint>

#include "platform/file_system.h"

namespace quillmar {

// Seconds from 1 January 1601 to 1 January 1970.
inline constexpr int64_t FILETIME_UNIX_EPOCH_SECONDS = 11644473600;

uint64_t TimespecToFileTime(const struct timespec& time);
struct timespec FileTimeToTimespec(uint64_t fileTime);

// Creation time from the birth time when the file system keeps one (else the
// last-write time), and the last-write time, of the open file |fd|.
bool ReadFileTimes(int fd, FileTimes* times);

}  // namespace quillmar
