// Entry indices on the command line (one way to choose entries, beside
// names and globs): the 0-based positions that `quillmar list` shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar::cli {

// Parses one index: decimal digits only (no sign, no spaces, no hex), below
// |entryCount|. Returns nullopt for anything else.
std::optional<int32_t> ParseEntryIndex(std::string_view text, size_t entryCount);

}  // namespace quillmar::cli
