// FILETIME values (100-nanosecond ticks since 1601-01-01 UTC, as archives
// store them) rendered for people and for scripts.
#pragma once

#include <cstdint>
#include <string>

namespace quillmar::cli {

// ISO 8601 in UTC: "2006-03-03T09:05:07Z", with the fraction of a second
// (up to 7 digits, trailing zeros dropped) when there is one, and a "+" and
// five digits for years past 9999, which only a damaged archive carries.
std::string FileTimeToIso8601(uint64_t fileTime);

// "2006-03-03 09:05:07" in UTC, for the listing's columns.
std::string FileTimeToDisplay(uint64_t fileTime);

}  // namespace quillmar::cli
