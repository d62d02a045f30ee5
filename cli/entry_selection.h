// Choosing entries of an archive on the command line (extract, list, test,
// remove): by name, by glob pattern or by the index that `quillmar list`
// shows.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/archive_session.h"

namespace quillmar::cli {

// True when the glob |pattern| matches |name| (both with '/' between parts):
// '*' matches any run of characters, '/' included, '?' one character and
// "[...]" one of a set, as in the shell; case counts.
bool GlobMatches(std::string_view pattern, std::string_view name);

// True when |selector| chooses the entry |name|: the pattern matches the
// whole name or one of the folders above it, so that naming a folder takes
// its whole tree. Either '/' or '\' may separate the parts of |selector|, and
// a leading "./" or trailing '/' is ignored.
bool SelectorChooses(std::string_view selector, std::string_view name);

struct EntrySelection {
  std::vector<int32_t> indices;        // in archive order, each once
  std::vector<std::string> unmatched;  // selectors that chose nothing
};

// Applies every selector to |names| (display names; a folder's ends in '/').
// A selector that chooses no entry by name but is a decimal number below the
// number of entries chooses the entry of that index.
EntrySelection SelectEntries(std::span<const std::string> names,
                             std::span<const std::string> selectors);
// The same on a listing.
EntrySelection SelectEntries(std::span<const ListedEntry> entries,
                             std::span<const std::string> selectors);

// True when one of the --exclude |patterns| of create and pack leaves out the
// item |name| (relative to the folder packed, '/' between its parts; a
// folder's ends in '/'). A pattern without '/' matches the last part of the
// name at any depth ('*.pdb', 'Thumbs.db'); one with '/' inside matches the
// whole name from the top ('build/*.o'); a trailing '/' matches folders only
// ('.git/'). '\\' may stand for '/'.
bool Excludes(std::span<const std::string> patterns, std::string_view name);

// "'x' chooses no entry of 'a.qar' (see 'quillmar list')", for the first
// unmatched selector.
std::string UnmatchedMessage(const EntrySelection& selection, std::string_view archive);

}  // namespace quillmar::cli
