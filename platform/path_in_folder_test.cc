// A path is taken apart once: which folder holds its last item and what that
// item is called, by either separator rule.
#include <gtest/gtest.h>

#include <string>

#include "platform/fake/fake_platform.h"

namespace quillmar {
namespace {

TEST(PathInFolderTest, OpensTheFolderOfTheLastItemOnce) {
  FakePlatform fake;
  fake.AddFile("/w/sub/f", "x");
  struct Case {
    const char* path;
    PathSeparators separators;
    bool open;
    std::string name;
    std::string inFolder;  // an item that the opened folder holds
  };
  const Case cases[] = {
      {"/w/sub/f", PathSeparators::EITHER, true, "f", "f"},
      {"/w/sub/", PathSeparators::EITHER, true, "sub", "sub"},  // trailing separator ignored
      {"\\w\\sub\\f", PathSeparators::EITHER, true, "f", "f"},
      {"/w/missing/f", PathSeparators::EITHER, false, "f", ""},  // no folder to open
      {"/", PathSeparators::EITHER, false, "", ""},              // a root has no last item
      {"/w/..", PathSeparators::EITHER, false, "..", ""},
      {"", PathSeparators::EITHER, false, "", ""},
#ifndef _WIN32
      // On POSIX '\' is part of a name when only the host's separator counts.
      {"/w/sub\\f", PathSeparators::HOST, true, "sub\\f", "sub"},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const PathInFolder item(fake, c.path, c.separators);
    EXPECT_EQ(item.is_open(), c.open);
    EXPECT_EQ(item.name(), c.name);
    if (c.open) {
      EXPECT_NE(fake.QueryPathKindAt(item.handle(), c.inFolder.c_str()), PathKind::MISSING);
    }
  }
  EXPECT_EQ(fake.OpenFolderCount(), 0u);  // each closed with its item
}

}  // namespace
}  // namespace quillmar
