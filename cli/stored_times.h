// The times that create and pack store for each file. By default they are the
// source file's own; SOURCE_DATE_EPOCH (the reproducible-builds convention)
// clamps them, so that no stored time is later than it; --mtime TIME sets
// them all. Two copies of a folder, made at different times, then give the
// same archive byte for byte: a copy's creation time is the time it was
// made, which nothing else could make equal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/options.h"

namespace quillmar::cli {

// What happens to the times read from a source file.
struct StoredTimes {
  enum class Rule : uint8_t {
    AS_READ,  // stored as the source has them
    CLAMP,    // a time later than |fileTime| is stored as |fileTime|
    SET,      // every time is |fileTime|
  };
  Rule rule = Rule::AS_READ;
  uint64_t fileTime = 0;  // FILETIME

  // The time stored for a file whose source has |time|. A time of 0 (the
  // source's times could not be read) is clamped to nothing, but set.
  uint64_t Apply(uint64_t time) const;
};

// Parses a TIME of --mtime into a FILETIME: "@SECONDS" (seconds since
// 1970-01-01 UTC, as date +%s prints them, '-' allowed) or an ISO 8601 date
// or date and time: "2024-05-01", "2024-05-01T12:30", "2024-05-01T12:30:15",
// a fraction of the second after the seconds, 'T' or a blank between date
// and time, and a zone "Z", "+02:00", "-0530" or "+02". A time without a
// zone is UTC, so that a build gives the same archive in every time zone.
// Years 1601 to 9999, the ones an archive's times and this text can hold.
// std::nullopt when |text| is none of these, with the reason in *problem.
std::optional<uint64_t> ParseTimeText(std::string_view text, std::string* problem);

// The rule for a verb: --mtime's TIME when given (|mtime| not null) sets
// every time, whatever SOURCE_DATE_EPOCH says; else |sourceDateEpoch| (the
// variable's value, null or empty when unset), a whole number of seconds
// since 1970-01-01 UTC, clamps them. std::nullopt, with the reason in
// *problem, for a TIME or a SOURCE_DATE_EPOCH that is not such a time: a
// build that asked for reproducible output must not silently lose it.
std::optional<StoredTimes> ResolveStoredTimes(const std::string* mtime, const char* sourceDateEpoch,
                                              std::string* problem);

// The help text's lines on TIME and SOURCE_DATE_EPOCH, shared by the verbs
// that take --mtime.
extern const char STORED_TIMES_HELP[];

// The --mtime TIME option of the verbs that add files (create, pack).
class StoredTimesOption {
 public:
  // Registers --mtime on |parser|, which must not outlive this.
  explicit StoredTimesOption(OptionParser& parser);

  // After parsing: the rule from --mtime and the environment's
  // SOURCE_DATE_EPOCH; nullopt after printing a usage error (exit 2).
  std::optional<StoredTimes> Resolve(const OptionParser& parser) const;

 private:
  std::string text_;
  bool given_ = false;
};

}  // namespace quillmar::cli
