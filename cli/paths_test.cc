// Path helpers: folder and file parts, resolution, and folder containment.
#include "cli/paths.h"

#include <gtest/gtest.h>

namespace quillmar::cli {
namespace {

// Checks the string-only helpers on fixed paths and the resolving one against the real file
// system, so the last test needs a /tmp whose parent resolves to the root.
TEST(PathsTest, FolderAndFileParts) {
  struct Case {
    const char* path;
    const char* folder;
    const char* file;
  };
  for (const Case& c : {Case{"name", ".", "name"}, Case{"/name", "/", "name"},
                        Case{"a/b/name", "a/b", "name"}, Case{"/a/", "/a", ""}}) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(FolderOf(c.path), c.folder);
    EXPECT_EQ(FileOf(c.path), c.file);
  }
}

TEST(PathsTest, InsideMeansBelowNotBesideOrEqual) {
  EXPECT_TRUE(IsInside("/src/out", "/src"));
  EXPECT_TRUE(IsInside("/src/a/out", "/src"));
  EXPECT_TRUE(IsInside("/out", "/"));
  EXPECT_FALSE(IsInside("/src", "/src"));
  EXPECT_FALSE(IsInside("/srcx/out", "/src"));  // a sibling that shares the prefix
  EXPECT_FALSE(IsInside("/", "/"));
}

TEST(PathsTest, ResolvedPathResolvesOnlyTheFolder) {
  // FolderOf yields "/tmp/..", which resolves to "/"; ResolvedPath then joins with an empty
  // prefix, so the result has one slash instead of two.
  EXPECT_EQ(ResolvedPath("/tmp/../not-there-yet"), "/not-there-yet");
  EXPECT_EQ(ResolvedPath("/no-such-folder-here/x"), std::nullopt);
}

}  // namespace
}  // namespace quillmar::cli
