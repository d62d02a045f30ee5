// Entry indices given on the command line: plain decimal numbers inside the
// list, nothing else, so a typo never selects another entry.
#include "cli/entry_index.h"

#include <algorithm>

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

bool ParseEntryIndices(const std::vector<std::string>& texts, size_t entryCount,
                       std::vector<int32_t>* indices, std::string* error) {
  indices->clear();
  for (const std::string& text : texts) {
    const std::optional<int32_t> index = ParseEntryIndex(text, entryCount);
    if (!index) {
      *error = "'" + text + "' is not an entry index: " +
               (entryCount == 0 ? std::string("the archive has no entries")
                                : "the archive's entries are 0 to " +
                                      std::to_string(entryCount - 1) + " (see 'quillmar list')");
      return false;
    }
    if (std::find(indices->begin(), indices->end(), *index) == indices->end()) {
      indices->push_back(*index);
    }
  }
  return true;
}

}  // namespace quillmar::cli
