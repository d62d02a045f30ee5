// Entry indices on the command line (`remove`, `extract --entry`): the
// 0-based positions that `quillmar list` shows.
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

// Parses every text of |texts| into *indices, dropping repeats and keeping
// the first-seen order. On the first bad one returns false and sets *error to
// a message that names it and says what is allowed.
[[nodiscard]] bool ParseEntryIndices(const std::vector<std::string>& texts, size_t entryCount,
                                     std::vector<int32_t>* indices, std::string* error);

}  // namespace quillmar::cli
