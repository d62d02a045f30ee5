// Whole-file helpers for the tool's verbs. Outputs are written to a temporary
// file beside the target and renamed over it only when everything was
// written, so a failed write never leaves a partial file or loses an old one.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quillmar::cli {

// Reads the whole file at |path|. On failure returns false and sets *error to
// a message naming the file and the reason.
[[nodiscard]] bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* contents,
                                 std::string* error);

// Writes |contents| to |path| atomically (temporary file, flush, rename). On
// failure returns false, sets *error, and leaves |path| as it was.
[[nodiscard]] bool WriteFileAtomically(const std::string& path, std::span<const uint8_t> contents,
                                       std::string* error, unsigned mode = 0644);

}  // namespace quillmar::cli
