// The TIME forms of --mtime and SOURCE_DATE_EPOCH, checked against the
// independent FILETIME rendering, and the rules that apply them.
#include "cli/stored_times.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "cli/file_time.h"

namespace quillmar::cli {
namespace {

constexpr uint64_t UNIX_EPOCH = 116'444'736'000'000'000ULL;
constexpr uint64_t SECOND = 10'000'000;

TEST(StoredTimes, AcceptedTimesGiveTheirUtcInstant) {
  const struct {
    const char* text;
    const char* utc;
  } cases[] = {
      {"@0", "1970-01-01T00:00:00Z"},
      {"@1700000000", "2023-11-14T22:13:20Z"},
      {"@-86400", "1969-12-31T00:00:00Z"},
      {"2024-05-01", "2024-05-01T00:00:00Z"},
      {"2024-05-01T12:30", "2024-05-01T12:30:00Z"},
      {"2024-05-01 12:30:15", "2024-05-01T12:30:15Z"},
      {"2024-05-01t12:30:15z", "2024-05-01T12:30:15Z"},
      {"2024-05-01T12:30:15.25Z", "2024-05-01T12:30:15.25Z"},
      {"2024-05-01T12:30:15,123456789Z", "2024-05-01T12:30:15.1234567Z"},
      // Zones: the instant is the same in UTC.
      {"2024-05-01T12:30:00+02:00", "2024-05-01T10:30:00Z"},
      {"2024-05-01T00:10:00-0530", "2024-05-01T05:40:00Z"},
      {"2024-01-01T01:00:00+02", "2023-12-31T23:00:00Z"},
      // Leap days, and the ends of the range.
      {"2000-02-29", "2000-02-29T00:00:00Z"},
      {"2024-02-29T23:59:59", "2024-02-29T23:59:59Z"},
      {"1601-01-01", "1601-01-01T00:00:00Z"},
      {"9999-12-31T23:59:59", "9999-12-31T23:59:59Z"},
  };
  for (const auto& c : cases) {
    std::string problem;
    const std::optional<uint64_t> fileTime = ParseTimeText(c.text, &problem);
    ASSERT_TRUE(fileTime.has_value()) << c.text << ": " << problem;
    EXPECT_EQ(FileTimeToIso8601(*fileTime), c.utc) << c.text;
  }
}

TEST(StoredTimes, RefusesWhatIsNoTime) {
  for (const char* text : {"",
                           "@",
                           "@12x",
                           "@1.5",
                           "@--1",
                           "yesterday",
                           "1700000000",
                           "2024-5-1",
                           "2024-13-01",
                           "2023-02-29",
                           "1900-02-29",
                           "2024-04-31",
                           "2024-05-01T24:00",
                           "2024-05-01T12:60",
                           "2024-05-01T12:30:60",
                           "2024-05-01T12",
                           "2024-05-01T12:30:15.",
                           "2024-05-01Z",
                           "2024-05-01T12:30+2",
                           "2024-05-01T12:30+24:00",
                           "2024-05-01T12:30Z junk",
                           "1600-12-31T23:59:59",
                           "1601-01-01T00:30:00+01:00",
                           "@-11644473601",
                           "@253402300800",
                           "@99999999999999999999"}) {
    std::string problem;
    EXPECT_FALSE(ParseTimeText(text, &problem).has_value()) << text;
    EXPECT_NE(problem.find("ISO 8601"), std::string::npos) << text;
  }
}

TEST(StoredTimes, MtimeSetsAndSourceDateEpochClamps) {
  std::string problem;
  const std::string mtime = "@100";
  // --mtime wins over the environment.
  const auto set = ResolveStoredTimes(&mtime, "50", &problem);
  ASSERT_TRUE(set.has_value()) << problem;
  EXPECT_EQ(set->rule, StoredTimes::Rule::SET);
  EXPECT_EQ(set->Apply(0), UNIX_EPOCH + 100 * SECOND);
  EXPECT_EQ(set->Apply(UNIX_EPOCH), UNIX_EPOCH + 100 * SECOND);

  const auto clamp = ResolveStoredTimes(nullptr, "100", &problem);
  ASSERT_TRUE(clamp.has_value()) << problem;
  const uint64_t limit = UNIX_EPOCH + 100 * SECOND;
  EXPECT_EQ(clamp->Apply(limit + 1), limit);
  EXPECT_EQ(clamp->Apply(limit), limit);
  EXPECT_EQ(clamp->Apply(limit - 1), limit - 1);
  EXPECT_EQ(clamp->Apply(0), 0u) << "a time that was not read stays unrecorded";

  for (const char* unset : {static_cast<const char*>(nullptr), ""}) {
    const auto asRead = ResolveStoredTimes(nullptr, unset, &problem);
    ASSERT_TRUE(asRead.has_value());
    EXPECT_EQ(asRead->Apply(limit + 1), limit + 1);
  }
}

TEST(StoredTimes, RefusesABadTimeInsteadOfIgnoringIt) {
  std::string problem;
  for (const char* epoch : {"-1", "+5", " 5", "5 ", "1.5", "@5", "2024-05-01", "253402300800"}) {
    EXPECT_FALSE(ResolveStoredTimes(nullptr, epoch, &problem).has_value()) << epoch;
    EXPECT_NE(problem.find("SOURCE_DATE_EPOCH"), std::string::npos);
  }
  const std::string mtime = "last week";
  EXPECT_FALSE(ResolveStoredTimes(&mtime, nullptr, &problem).has_value());
  EXPECT_NE(problem.find("--mtime"), std::string::npos);
}

}  // namespace
}  // namespace quillmar::cli
