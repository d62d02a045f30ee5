// The reason a name is refused names what in it breaks the rule.
#include "cli/name_rule.h"

#include <gtest/gtest.h>

namespace quillmar::cli {
namespace {

TEST(ArchiveNameRefusal, NamesWhatBreaksTheRule) {
  const struct {
    const char* path;
    const char* says;
  } cases[] = {
      {"src/back\\slash", "holds '\\'"},
      {"src/snow\xE2\x98\x83.txt", "'\xE2\x98\x83' (U+2603) has no Windows-1252 form"},
      {"src/emoji\xF0\x9F\x98\x80/", "(U+1F600) has no Windows-1252 form"},  // a folder
      {"src/latin1-\xE9t\xE9", "not valid UTF-8"},  // a Latin-1 name, not UTF-8
      {"src/over\xC0\xAF", "not valid UTF-8"},      // an overlong '/'
      {"src/cut\xE2\x98", "not valid UTF-8"},
      // Only the last part counts: the folders on the way were archived.
      {"caf\xC3\xA9-\xE2\x98\x83/ok", "the name has no Windows-1252 form"},
  };
  for (const auto& c : cases) {
    EXPECT_NE(ArchiveNameRefusal(c.path).find(c.says), std::string::npos)
        << c.path << ": " << ArchiveNameRefusal(c.path);
  }
}

}  // namespace
}  // namespace quillmar::cli
