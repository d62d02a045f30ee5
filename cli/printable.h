// Names from an archive or a scanned tree are outside input: printed as they
// are, a control character in one could move the cursor, retitle the window
// or worse on the user's terminal. What the tool prints for people goes
// through PrintableText first (JSON escapes such characters itself).
#pragma once

#include <string>
#include <string_view>

namespace quillmar::cli {

// |utf8| with every control character - C0, DEL and the C1 range U+0080 to
// U+009F - replaced by '?', as ls does for a terminal.
std::string PrintableText(std::string_view utf8);

}  // namespace quillmar::cli
