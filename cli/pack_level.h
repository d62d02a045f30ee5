// The --level option of the verbs that pack (create, pack).
#pragma once

#include <string_view>

#include "codec/codec.h"

namespace quillmar::cli {

// Parses a level from 0 (smallest window, fastest) to 9 (largest window).
// Returns false for anything else.
[[nodiscard]] inline bool ParsePackLevel(std::string_view text, int* level) {
  if (text.size() != 1 || text[0] < '0' || text[0] > '9') return false;
  *level = text[0] - '0';
  return true;
}

}  // namespace quillmar::cli
