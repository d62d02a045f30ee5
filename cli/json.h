// A small streaming JSON writer for the tool's machine-readable output
// (`list`, `test` and `settings` with --json). It keeps the commas and the
// indentation right and escapes
// strings; text that is not valid UTF-8 (a path from the command line) shows
// U+FFFD where it breaks, so the output is always valid JSON.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar::cli {

// The "format" member every document of the tool begins with. It grows when
// a member changes its meaning or goes away; members are added without it.
inline constexpr int JSON_FORMAT = 1;

class JsonWriter {
 public:
  // Appends to *out, indenting nested values by two spaces.
  explicit JsonWriter(std::string* out) : out_(out) {}

  // Opens the document's object with its "format" member; EndObject closes it.
  void BeginDocument();
  void BeginObject() { Open('{'); }
  void EndObject() { Close('}'); }
  void BeginArray() { Open('['); }
  void EndArray() { Close(']'); }

  // The name of the next member of the current object.
  void Key(std::string_view name);

  void String(std::string_view utf8);
  void Number(int64_t value);
  void Bool(bool value);
  // For what is not there (an unrecorded time, no signature).
  void Null();

 private:
  void BeforeValue();
  void Open(char bracket);
  void Close(char bracket);
  void NewLine();

  std::string* out_;
  std::vector<bool> hasMembers_;  // one per open object or array
  bool afterKey_ = false;
};

// |text| as a JSON string literal, quotes included. Control characters become
// \n, \t, ... or \u00XX, a malformed UTF-8 sequence U+FFFD; everything else
// is copied byte for byte.
std::string JsonQuote(std::string_view text);

}  // namespace quillmar::cli
