// Where a verb's key comes from: a key file or the environment, never the
// command line (it would show in the process list), with short keys refused.
#include "cli/keys.h"

#include <cstdlib>
#include <vector>

#include "cli/files.h"
#include "cli/messages.h"

namespace quillmar::cli {

KeyLoad LoadKey(const KeySource& source, std::string* key) {
  std::string origin;
  if (!source.keyFile.empty()) {
    std::vector<uint8_t> bytes;
    std::string error;
    if (!ReadWholeFile(source.keyFile, &bytes, &error)) {
      Error("key file: %s", error.c_str());
      return KeyLoad::FAILED;
    }
    key->assign(bytes.begin(), bytes.end());
    if (!key->empty() && key->back() == '\n') key->pop_back();
    if (!key->empty() && key->back() == '\r') key->pop_back();
    origin = "the key in '" + source.keyFile + "'";
  } else if (const char* environment =
                 source.useEnvironment ? std::getenv("QUILLMAR_KEY") : nullptr;
             environment != nullptr && *environment != '\0') {
    *key = environment;
    origin = "the key in QUILLMAR_KEY";
  } else {
    return KeyLoad::NONE;
  }
  if (key->find('\0') != std::string::npos) {
    Error("%s contains a zero byte; keys are text", origin.c_str());
    return KeyLoad::FAILED;
  }
  if (key->size() < MIN_TOOL_KEY_LENGTH) {
    Error("%s is %zu bytes long; a key needs at least %zu", origin.c_str(), key->size(),
          MIN_TOOL_KEY_LENGTH);
    return KeyLoad::FAILED;
  }
  return KeyLoad::LOADED;
}

bool KeyAndInputShareStandardInput(const KeySource& source, std::string_view input) {
  return source.keyFile == STANDARD_STREAM && input == STANDARD_STREAM;
}

}  // namespace quillmar::cli
