// Entry indices given on the command line: plain decimal numbers inside the
// list, nothing else, so a typo never selects another entry.
#include "cli/entry_index.h"

namespace quillmar::cli {

std::optional<int32_t> ParseEntryIndex(std::string_view text, size_t entryCount) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value >= entryCount || value > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(value);
}

}  // namespace quillmar::cli
