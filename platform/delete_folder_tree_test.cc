// Folder removal on the fake: the whole tree goes, what a link points to stays.
#include <gtest/gtest.h>

#include "platform/fake/fake_platform.h"

namespace quillmar {
namespace {

TEST(DeleteFolderTreeTest, RemovesTheWholeTreeButNotWhatALinkPointsTo) {
  FakePlatform fake;
  fake.AddFile("/w/a.txt", "a");
  fake.AddFile("/w/sub/deep/b.txt", "b");
  fake.AddFolder("/w/empty");
  fake.AddFile("/outside/keep.txt", "k");
  fake.AddLink("/w/escape", "/outside");
  fake.AddLink("/w/file-link", "/outside/keep.txt");

  EXPECT_TRUE(
      DeleteFolderTree(fake, "/w", "*.*", DELETE_TREE_RECURSE | DELETE_TREE_CLEAR_ATTRIBUTES));
  EXPECT_FALSE(fake.Exists("/w"));
  EXPECT_EQ(fake.Contents("/outside/keep.txt"), "k");
}

TEST(DeleteFolderTreeTest, WithoutRecursionOrWithAPatternKeepsTheRest) {
  FakePlatform fake;
  fake.AddFile("/w/a.log", "");
  fake.AddFile("/w/b.txt", "");
  fake.AddFile("/w/sub/c.log", "");
  EXPECT_FALSE(DeleteFolderTree(fake, "/w/", "*.log", 0));
  EXPECT_FALSE(fake.Exists("/w/a.log"));
  EXPECT_TRUE(fake.Exists("/w/b.txt"));
  EXPECT_TRUE(fake.Exists("/w/sub/c.log"));
}

TEST(DeleteFolderTreeTest, MissingOrEmptyFolderNameDoesNothing) {
  FakePlatform fake;
  EXPECT_FALSE(DeleteFolderTree(fake, "", "*.*", 3));
  EXPECT_FALSE(DeleteFolderTree(fake, "/missing", "*.*", 3));
}

TEST(DeleteFolderTreeTest, AFolderLinkGivenAsTheFolderIsRemovedAsALink) {
  FakePlatform fake;
  fake.AddFile("/real/keep", "k");
  fake.AddLink("/work", "/real");
  EXPECT_TRUE(DeleteFolderTree(fake, "/work", "*.*", 3));
  EXPECT_FALSE(fake.Exists("/work"));
  EXPECT_EQ(fake.Contents("/real/keep"), "k");
}

// A folder swapped for a link after the removal opened it: the removal goes
// on in the folder it opened (wherever that is now) and never empties what
// the link points to.
TEST(DeleteFolderTreeTest, AFolderSwappedForALinkDuringTheRemovalIsNeverFollowed) {
  FakePlatform fake;
  fake.AddFile("/w/sub/a.txt", "a");
  fake.AddFile("/outside/keep.txt", "k");
  fake.SetBeforeCall([&](FakeCall call, const std::string& path) {
    if (call == FakeCall::REMOVE_FILE && path == "/w/sub/a.txt" && !fake.Exists("/w/moved")) {
      fake.Move("/w/sub", "/w/moved");
      fake.AddLink("/w/sub", "/outside");
    }
  });
  DeleteFolderTree(fake, "/w", "*.*", DELETE_TREE_RECURSE);
  EXPECT_EQ(fake.Contents("/outside/keep.txt"), "k");
  EXPECT_FALSE(fake.Exists("/w/moved/a.txt"));
  EXPECT_EQ(fake.OpenFolderCount(), 0u);
}

}  // namespace
}  // namespace quillmar
