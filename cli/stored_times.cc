// Parsing the times of --mtime and SOURCE_DATE_EPOCH into FILETIMEs, and the
// rule that turns a source's times into the stored ones.
#include "cli/stored_times.h"

#include <cstdlib>
#include <utility>

namespace quillmar::cli {
namespace {

constexpr int64_t TICKS_PER_SECOND = 10'000'000;
constexpr int64_t SECONDS_PER_DAY = 86'400;
// Seconds from 1601-01-01 (where FILETIME counts from) to 1970-01-01.
constexpr int64_t SECONDS_1601_TO_1970 = 11'644'473'600;
// 9999-12-31T23:59:59 UTC in seconds since 1970: the last second a
// four-digit year can name.
constexpr int64_t LAST_SECOND = 253'402'300'799;
// The ISO 8601 forms named in the messages.
constexpr char TIME_FORMS[] =
    "give @SECONDS since 1970 or an ISO 8601 date or date and time, such as "
    "2024-05-01 or 2024-05-01T12:30:00Z";

// Days from 1970-01-01 to the proleptic Gregorian date (the era-based
// conversion: 400-year eras of 146097 days).
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
  year -= month <= 2 ? 1 : 0;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yearOfEra = static_cast<unsigned>(year - era * 400);
  const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146'097 + static_cast<int64_t>(dayOfEra) - 719'468;
}

bool IsLeapYear(int64_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

unsigned DaysInMonth(int64_t year, unsigned month) {
  constexpr unsigned DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : DAYS[month - 1];
}

// Reads through a text, one field at a time.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool AtEnd() const { return position_ == text_.size(); }
  char Peek() const { return AtEnd() ? '\0' : text_[position_]; }
  bool Take(char c) {
    if (Peek() != c) return false;
    ++position_;
    return true;
  }
  // Exactly |count| decimal digits.
  bool Digits(size_t count, unsigned* value) {
    if (text_.size() - position_ < count) return false;
    unsigned result = 0;
    for (size_t i = 0; i < count; ++i) {
      const char c = text_[position_ + i];
      if (c < '0' || c > '9') return false;
      result = result * 10 + static_cast<unsigned>(c - '0');
    }
    position_ += count;
    *value = result;
    return true;
  }
  // One or more decimal digits, as a fraction of a second in 100 ns ticks
  // (digits past the seventh are dropped).
  bool FractionTicks(int64_t* ticks) {
    size_t digits = 0;
    int64_t result = 0;
    while (Peek() >= '0' && Peek() <= '9') {
      if (digits < 7) result = result * 10 + (Peek() - '0');
      ++digits;
      ++position_;
    }
    for (size_t i = digits; i < 7; ++i) result *= 10;
    *ticks = result;
    return digits > 0;
  }

 private:
  std::string_view text_;
  size_t position_ = 0;
};

// A whole number of seconds, bounded so that it cannot overflow, with a
// leading '-' when |allowSign|.
bool ParseSeconds(std::string_view text, bool allowSign, int64_t* seconds) {
  bool negative = false;
  if (allowSign && !text.empty() && text[0] == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  if (text.empty() || text.size() > 15) return false;
  int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  *seconds = negative ? -value : value;
  return true;
}

// Seconds since 1970 and ticks as a FILETIME, or nullopt outside years 1601 to 9999.
std::optional<uint64_t> ToFileTime(int64_t seconds, int64_t ticks) {
  if (seconds < -SECONDS_1601_TO_1970 || seconds > LAST_SECOND) return std::nullopt;
  return static_cast<uint64_t>((seconds + SECONDS_1601_TO_1970) * TICKS_PER_SECOND + ticks);
}

// The zone after a time: its offset from UTC in seconds.
bool ParseZone(Reader& reader, int64_t* offset) {
  *offset = 0;
  if (reader.AtEnd()) return true;
  if (reader.Take('Z') || reader.Take('z')) return reader.AtEnd();
  int sign = 0;
  if (reader.Take('+')) sign = 1;
  if (sign == 0 && reader.Take('-')) sign = -1;
  unsigned hours = 0, minutes = 0;
  if (sign == 0 || !reader.Digits(2, &hours)) return false;
  if (!reader.AtEnd()) {
    reader.Take(':');
    if (!reader.Digits(2, &minutes)) return false;
  }
  if (!reader.AtEnd() || hours > 23 || minutes > 59) return false;
  *offset = sign * (static_cast<int64_t>(hours) * 3600 + minutes * 60);
  return true;
}

std::optional<uint64_t> ParseIso8601(std::string_view text) {
  Reader reader(text);
  unsigned year = 0, month = 0, day = 0;
  if (!reader.Digits(4, &year) || !reader.Take('-') || !reader.Digits(2, &month) ||
      !reader.Take('-') || !reader.Digits(2, &day)) {
    return std::nullopt;
  }
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return std::nullopt;
  unsigned hour = 0, minute = 0, second = 0;
  int64_t ticks = 0, offset = 0;
  if (!reader.AtEnd()) {
    if (!reader.Take('T') && !reader.Take('t') && !reader.Take(' ')) return std::nullopt;
    if (!reader.Digits(2, &hour) || !reader.Take(':') || !reader.Digits(2, &minute)) {
      return std::nullopt;
    }
    if (reader.Take(':')) {
      if (!reader.Digits(2, &second)) return std::nullopt;
      if ((reader.Take('.') || reader.Take(',')) && !reader.FractionTicks(&ticks)) {
        return std::nullopt;
      }
    }
    if (hour > 23 || minute > 59 || second > 59 || !ParseZone(reader, &offset)) {
      return std::nullopt;
    }
  }
  const int64_t seconds = DaysFromCivil(year, month, day) * SECONDS_PER_DAY + hour * 3600 +
                          minute * 60 + second - offset;
  return ToFileTime(seconds, ticks);
}

}  // namespace

const char STORED_TIMES_HELP[] =
    "Times: each file keeps its creation and last-write times. With SOURCE_DATE_EPOCH\n"
    "set (seconds since 1970-01-01 UTC), no time later than it is stored; --mtime TIME\n"
    "stores TIME for every file instead. TIME is @SECONDS since 1970, or an ISO 8601\n"
    "date or date and time: 2024-05-01, 2024-05-01T12:30:00, with a zone such as Z or\n"
    "+02:00 (without one, UTC). The same folder then gives the same bytes, from any\n"
    "copy of it and at any time.\n";

uint64_t StoredTimes::Apply(uint64_t time) const {
  switch (rule) {
    case Rule::AS_READ:
      return time;
    case Rule::CLAMP:
      return time > fileTime ? fileTime : time;
    case Rule::SET:
      return fileTime;
  }
  return time;
}

std::optional<uint64_t> ParseTimeText(std::string_view text, std::string* problem) {
  std::optional<uint64_t> fileTime;
  int64_t seconds = 0;
  if (!text.empty() && text[0] == '@') {
    if (ParseSeconds(text.substr(1), true, &seconds)) fileTime = ToFileTime(seconds, 0);
  } else {
    fileTime = ParseIso8601(text);
  }
  if (!fileTime) {
    // Built in a fresh string, a character first: g++ 12 at -O3 takes the
    // usual operator+ chain on a one-character literal for an overlapping
    // copy (-Wrestrict).
    std::string message(1, '\'');
    message.append(text);
    message.append("' is not a time between the years 1601 and 9999: ");
    message.append(TIME_FORMS);
    *problem = std::move(message);
  }
  return fileTime;
}

std::optional<StoredTimes> ResolveStoredTimes(const std::string* mtime, const char* sourceDateEpoch,
                                              std::string* problem) {
  if (mtime) {
    const std::optional<uint64_t> fileTime = ParseTimeText(*mtime, problem);
    if (!fileTime) {
      *problem = "--mtime: " + *problem;
      return std::nullopt;
    }
    return StoredTimes{StoredTimes::Rule::SET, *fileTime};
  }
  if (!sourceDateEpoch || *sourceDateEpoch == '\0') return StoredTimes{};
  int64_t seconds = 0;
  std::optional<uint64_t> fileTime;
  if (ParseSeconds(sourceDateEpoch, false, &seconds)) fileTime = ToFileTime(seconds, 0);
  if (!fileTime) {
    *problem = std::string("SOURCE_DATE_EPOCH is '") + sourceDateEpoch +
               "', not a whole number of seconds since 1970-01-01 UTC (up to the year 9999)";
    return std::nullopt;
  }
  return StoredTimes{StoredTimes::Rule::CLAMP, *fileTime};
}

StoredTimesOption::StoredTimesOption(OptionParser& parser) {
  parser.Value("mtime", 0, &text_, &given_);
}

std::optional<StoredTimes> StoredTimesOption::Resolve(const OptionParser& parser) const {
  std::string problem;
  std::optional<StoredTimes> times =
      ResolveStoredTimes(given_ ? &text_ : nullptr, std::getenv("SOURCE_DATE_EPOCH"), &problem);
  if (!times) parser.Fail("%s", problem.c_str());
  return times;
}

}  // namespace quillmar::cli
