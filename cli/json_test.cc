// JSON quoting: every character JSON requires escaped, malformed UTF-8 made safe.
#include "cli/json.h"

#include <gtest/gtest.h>

namespace quillmar::cli {
namespace {

// Inputs and expected texts are C++ literals, so each JSON backslash appears doubled here: the
// expected text for a single backslash is two backslashes, spelled as four.
TEST(JsonQuote, EscapesWhatJsonRequires) {
  const struct {
    // This is a std::string so that a row can hold a zero byte: "nul\0in" passes the length 6,
    // which counts the zero.
    std::string input;
    std::string quoted;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\\b\\c.txt", "\"a\\\\b\\\\c.txt\""},  // archive names are full of backslashes
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"tab\there\nnl", "\"tab\\there\\nnl\""},
      {std::string("\x01\x1f", 2), "\"\\u0001\\u001f\""},
      {std::string("nul\0in", 6), "\"nul\\u0000in\""},
      {"caf\xC3\xA9 \xE2\x82\xAC", "\"caf\xC3\xA9 \xE2\x82\xAC\""},  // valid UTF-8 is kept
      {"\x7f", "\"\x7f\""},
      {"x\xC2\x9B"
       "2J",
       "\"x\\u009b2J\""},  // a C1 control, which some terminals obey
  };
  for (const auto& c : cases) EXPECT_EQ(JsonQuote(c.input), c.quoted) << c.input;
}

// JsonQuote moves on by one byte after a malformed sequence, so one U+FFFD appears for each bad
// byte. F4 90 80 80 would decode to 0x110000, past the last code point, and gives four.
TEST(JsonQuote, ReplacesMalformedUtf8SoTheOutputStaysValid) {
  const std::string replacement = "\xEF\xBF\xBD";
  const struct {
    std::string input;
    std::string quoted;
  } cases[] = {
      {"\xE9t\xE9", "\"" + replacement + "t" + replacement + "\""},  // Windows-1252 bytes
      {"\xC0\xAF", "\"" + replacement + replacement + "\""},         // overlong '/'
      {"\xED\xA0\x80", "\"" + replacement + replacement + replacement + "\""},  // surrogate
      {"\xE2\x82", "\"" + replacement + replacement + "\""},                    // cut short
      {"\xF4\x90\x80\x80", "\"" + replacement + replacement + replacement + replacement + "\""},
  };
  for (const auto& c : cases) EXPECT_EQ(JsonQuote(c.input), c.quoted);
}

TEST(JsonWriter, NestsObjectsAndArraysWithCommasAndIndentation) {
  std::string out;
  JsonWriter json(&out);
  json.BeginObject();
  json.Key("name");
  json.String("x");
  json.Key("empty");
  // Nothing is written at this level, so Close adds no line break and the brackets stay together.
  json.BeginArray();
  json.EndArray();
  json.Key("list");
  json.BeginArray();
  // Array values have no key; the writer breaks the line itself, with four spaces at depth two.
  json.Number(-1);
  json.BeginObject();
  json.Key("ok");
  json.Bool(true);
  json.EndObject();
  json.EndArray();
  json.EndObject();
  EXPECT_EQ(out,
            "{\n"
            "  \"name\": \"x\",\n"
            "  \"empty\": [],\n"
            "  \"list\": [\n"
            "    -1,\n"
            "    {\n"
            "      \"ok\": true\n"
            "    }\n"
            "  ]\n"
            "}");
}

}  // namespace
}  // namespace quillmar::cli
