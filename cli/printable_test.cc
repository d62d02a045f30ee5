// Hostile names on a terminal: every control sequence is defused, text stays.
#include "cli/printable.h"

#include <gtest/gtest.h>

namespace quillmar::cli {
namespace {

TEST(PrintableText, ReplacesEveryControlCharacterAndKeepsTheRest) {
  const struct {
    std::string name;
    std::string printed;
  } cases[] = {
      {"sub\\caf\xC3\xA9 \xE2\x82\xAC.txt", "sub\\caf\xC3\xA9 \xE2\x82\xAC.txt"},
      {"\x1B]0;owned\x07.txt", "?]0;owned?.txt"},  // a window-title sequence
      {"a\nb\rc\td\x7F", "a?b?c?d?"},              // C0 and DEL
      {"x\xC2\x9B"
       "2J",
       "x?2J"},                                  // U+009B, the one-byte CSI
      {"\xC2\xA0\xC2\xBF", "\xC2\xA0\xC2\xBF"},  // just past the C1 range
      {"cut\xC2", "cut\xC2"},                    // a lone lead byte is no control
  };
  for (const auto& c : cases) EXPECT_EQ(PrintableText(c.name), c.printed);
}

}  // namespace
}  // namespace quillmar::cli
