// Keys for keyed archives and the cipher verbs. A key never comes from the
// command line itself (it would show in the process list): it is read from
// --key-file FILE (its bytes, one trailing newline removed) or taken from the
// environment variable QUILLMAR_KEY.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillmar::cli {

// Shortest key the cipher accepts.
inline constexpr size_t MIN_TOOL_KEY_LENGTH = 24;

struct KeySource {
  std::string keyFile;         // empty: none given
  bool useEnvironment = true;  // fall back to QUILLMAR_KEY
};

enum class KeyLoad {
  NONE,    // no key given anywhere
  LOADED,  // *key holds the key
  FAILED,  // a message was printed (unreadable file, key too short)
};

// Loads the key from |source|. A key shorter than 24 bytes is refused with a
// message, never replaced by a default key.
KeyLoad LoadKey(const KeySource& source, std::string* key);

// One stream cannot be both the key and the data, since whichever is read
// first swallows the other: true when |source| reads the key from standard
// input ("--key-file -") and |input| is "-" as well.
bool KeyAndInputShareStandardInput(const KeySource& source, std::string_view input);

}  // namespace quillmar::cli
