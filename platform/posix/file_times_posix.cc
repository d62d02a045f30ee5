// File times between FILETIME and struct timespec, read and set through an open
// descriptor (the creation time where the file system keeps one).
#include "platform/posix/file_times_posix.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace quillmar {

// Splits the sum so that whole seconds become 100 ns steps and nanoseconds are cut, not rounded:
// 250 ns after the 1970 epoch gives 116444736000000000 + 2.
uint64_t TimespecToFileTime(const struct timespec& time) {
  const int64_t seconds = static_cast<int64_t>(time.tv_sec) + FILETIME_UNIX_EPOCH_SECONDS;
  if (seconds < 0) return 0;  // before 1601: the earliest FILETIME
  return static_cast<uint64_t>(seconds) * 10000000u + static_cast<uint64_t>(time.tv_nsec) / 100u;
}

struct timespec FileTimeToTimespec(uint64_t fileTime) {
  struct timespec time;
  const int64_t seconds = static_cast<int64_t>(fileTime / 10000000u);
  // A FILETIME before 1970 gives negative seconds, while tv_nsec still counts forward from 0 to
  // 999999900, the form timespec needs.
  time.tv_sec = static_cast<time_t>(seconds - FILETIME_UNIX_EPOCH_SECONDS);
  time.tv_nsec = static_cast<long>((fileTime % 10000000u) * 100u);
  return time;
}

bool ReadFileTimes(int fd, FileTimes* times) {
  struct statx info;
  if (statx(fd, "", AT_EMPTY_PATH, STATX_MTIME | STATX_BTIME, &info) == 0) {
    const struct timespec written { info.stx_mtime.tv_sec, info.stx_mtime.tv_nsec };
    times->lastWriteTime = TimespecToFileTime(written);
    // A successful call alone does not promise a birth time; the returned mask says whether the
    // file system supplied it.
    if (info.stx_mask & STATX_BTIME) {
      const struct timespec born { info.stx_btime.tv_sec, info.stx_btime.tv_nsec };
      times->creationTime = TimespecToFileTime(born);
    } else {
      times->creationTime = times->lastWriteTime;
    }
    return true;
  }
  struct stat plain;
  // stat has no birth time, so the last-write time stands in below. On failure *times stays
  // untouched.
  if (fstat(fd, &plain) != 0) return false;
  times->lastWriteTime = TimespecToFileTime(plain.st_mtim);
  times->creationTime = times->lastWriteTime;
  return true;
}

}  // namespace quillmar
