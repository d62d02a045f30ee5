// FILETIME values for people and scripts: a UTC calendar date computed from the
// tick count itself, so every value an archive can hold prints the same on
// every host.
#include "cli/file_time.h"

#include <cstdio>

namespace quillmar::cli {
namespace {

constexpr uint64_t TICKS_PER_SECOND = 10'000'000;
constexpr int64_t SECONDS_PER_DAY = 86'400;
// Days from 1601-01-01 to 1970-01-01.
constexpr int64_t DAYS_1601_TO_1970 = 134'774;

struct CivilTime {
  int64_t year;
  unsigned month, day, hour, minute, second;
  uint32_t ticks;  // the fraction of the second, in 100 ns
};

// Proleptic Gregorian date of a day count relative to 1970-01-01 (the
// well-known era-based conversion: 400-year eras of 146097 days).
void CivilFromDays(int64_t days, int64_t* year, unsigned* month, unsigned* day) {
  days += 719'468;
  const int64_t era = (days >= 0 ? days : days - 146'096) / 146'097;
  const auto dayOfEra = static_cast<unsigned>(days - era * 146'097);
  const unsigned yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36'524 - dayOfEra / 146'096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned monthIndex = (5 * dayOfYear + 2) / 153;
  *day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
  *month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
  *year = static_cast<int64_t>(yearOfEra) + era * 400 + (*month <= 2 ? 1 : 0);
}

CivilTime ToCivil(uint64_t fileTime) {
  CivilTime time{};
  const uint64_t seconds = fileTime / TICKS_PER_SECOND;
  time.ticks = static_cast<uint32_t>(fileTime % TICKS_PER_SECOND);
  const auto days = static_cast<int64_t>(seconds / SECONDS_PER_DAY);
  const auto secondOfDay = static_cast<unsigned>(seconds % SECONDS_PER_DAY);
  CivilFromDays(days - DAYS_1601_TO_1970, &time.year, &time.month, &time.day);
  time.hour = secondOfDay / 3600;
  time.minute = secondOfDay / 60 % 60;
  time.second = secondOfDay % 60;
  return time;
}

}  // namespace

std::string FileTimeToIso8601(uint64_t fileTime) {
  const CivilTime time = ToCivil(fileTime);
  char text[48];
  int length = std::snprintf(
      text, sizeof text,
      time.year > 9999 ? "+%05lld-%02u-%02uT%02u:%02u:%02u" : "%04lld-%02u-%02uT%02u:%02u:%02u",
      static_cast<long long>(time.year), time.month, time.day, time.hour, time.minute, time.second);
  if (time.ticks != 0) {
    char fraction[16];
    std::snprintf(fraction, sizeof fraction, ".%07u", time.ticks);
    int digits = 8;
    while (fraction[digits - 1] == '0') --digits;
    length += std::snprintf(text + length, sizeof text - static_cast<size_t>(length), "%.*s",
                            digits, fraction);
  }
  std::snprintf(text + length, sizeof text - static_cast<size_t>(length), "Z");
  return text;
}

std::string FileTimeToDisplay(uint64_t fileTime) {
  const CivilTime time = ToCivil(fileTime);
  char text[40];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02u %02u:%02u:%02u",
                static_cast<long long>(time.year), time.month, time.day, time.hour, time.minute,
                time.second);
  return text;
}

}  // namespace quillmar::cli
