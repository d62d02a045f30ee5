// Text and ByteBlock: building paths and numbers, and sizes that cannot be had failing cleanly.
#include "platform/text.h"

#include <gtest/gtest.h>

#include "platform/byte_block.h"

namespace quillmar {
namespace {

TEST(TextTest, BuildsPathsAndNumbers) {
  Text path("C:\\dir");
  // 0 must still yield one digit, and 4294967295 is the largest value, filling all ten places of
  // the digit buffer.
  path.Append('\\').Append("files\\").AppendNumber(0).Append('-').AppendNumber(4294967295u);
  EXPECT_TRUE(path.ok());
  EXPECT_EQ(path.view(), "C:\\dir\\files\\0-4294967295");
  EXPECT_EQ(path.c_str()[path.size()], '\0');
  path.Truncate(6);
  EXPECT_EQ(path.view(), "C:\\dir");
  EXPECT_TRUE(path.EndsWith('r'));
}

TEST(TextTest, EmptyTextIsAnEmptyCString) {
  // Nothing has been allocated here, so c_str() must supply an empty string itself and back() must
  // not read through the null pointer.
  Text empty;
  EXPECT_STREQ(empty.c_str(), "");
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty.back(), '\0');
}

TEST(TextTest, AssignFromItselfAndMove) {
  Text text("abcdef");
  // The source view has to stay readable until the new block is filled; Assign frees the old one
  // only afterwards.
  text.Assign(text.view().substr(2));  // overlaps its own storage
  EXPECT_EQ(text.view(), "cdef");
  Text moved(static_cast<Text&&>(text));
  EXPECT_EQ(moved.view(), "cdef");
  EXPECT_TRUE(text.empty());
  Text copy = moved.Copy();
  copy.Append("!");
  EXPECT_EQ(moved.view(), "cdef");
  EXPECT_EQ(copy.view(), "cdef!");
}

TEST(ByteBlockTest, IsZeroFilledAndReleases) {
  ByteBlock block;
  ASSERT_TRUE(block.Reset(64));
  for (uint8_t byte : block.span()) EXPECT_EQ(byte, 0);
  uint8_t* raw = block.Release();
  EXPECT_TRUE(block.empty());
  free(raw);
  EXPECT_TRUE(block.Reset(0));
  EXPECT_EQ(block.data(), nullptr);
}

TEST(ByteBlockTest, ImpossibleSizeFailsCleanly) {
  ByteBlock block;
  EXPECT_FALSE(block.Reset(SIZE_MAX));
  EXPECT_TRUE(block.empty());
}

}  // namespace
}  // namespace quillmar

#if defined(__SANITIZE_ADDRESS__)
#define QUILLMAR_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUILLMAR_UNDER_ASAN 1
#endif
#endif

#ifdef QUILLMAR_UNDER_ASAN
// AddressSanitizer ends the program on an allocation larger than it can
// serve; the C library returns null, which is what the code under test
// handles. With this, ASan returns null too (it still reports every memory
// error), so the impossible size above is tested in the sanitizer build.
extern "C" const char* __asan_default_options() {
  return "allocator_may_return_null=1";
}
#endif
