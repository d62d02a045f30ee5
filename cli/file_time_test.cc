// FILETIME rendering at known instants and at the ends of the range.
#include "cli/file_time.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace quillmar::cli {
namespace {

// FILETIME of 1970-01-01T00:00:00Z.
constexpr uint64_t UNIX_EPOCH = 116'444'736'000'000'000ULL;
constexpr uint64_t SECOND = 10'000'000;

TEST(FileTime, RendersKnownInstantsInUtc) {
  const struct {
    uint64_t fileTime;
    const char* iso;
    const char* display;
  } cases[] = {
      {0, "1601-01-01T00:00:00Z", "1601-01-01 00:00:00"},
      {UNIX_EPOCH, "1970-01-01T00:00:00Z", "1970-01-01 00:00:00"},
      // 2006-03-03 09:05:07.045 (Unix time 1141376707).
      {UNIX_EPOCH + 1'141'376'707ULL * SECOND + 450'000, "2006-03-03T09:05:07.045Z",
       "2006-03-03 09:05:07"},
      // A leap day, and the last tick of a day.
      {UNIX_EPOCH + 951'782'400ULL * SECOND, "2000-02-29T00:00:00Z", "2000-02-29 00:00:00"},
      {UNIX_EPOCH + 86'400ULL * SECOND - 1, "1970-01-01T23:59:59.9999999Z", "1970-01-01 23:59:59"},
      // The largest FILETIME a damaged archive can carry still renders.
      {UINT64_MAX, "+60056-05-28T05:36:10.9551615Z", "60056-05-28 05:36:10"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FileTimeToIso8601(c.fileTime), c.iso) << c.fileTime;
    EXPECT_EQ(FileTimeToDisplay(c.fileTime), c.display) << c.fileTime;
  }
}

}  // namespace
}  // namespace quillmar::cli
