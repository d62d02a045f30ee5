// The native regions: a scratch file's pages keep their bytes when handed
// back (they are read in again from the file), and a region far larger than what is touched costs
// only what is touched.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/file_views.h"

namespace quillmar {
namespace {

constexpr uint64_t PAGE = 65536;  // a multiple of every page size in use

// Small and large enough that a whole window of views (Windows maps a
// scratch file in windows of 16 MiB) is handed back, in steps as the
// streaming does, and again.
TEST(NativeFileViews, ScratchFilePagesHandedBackKeepTheirBytes) {
  for (const uint64_t size : {4 * PAGE, uint64_t{40} << 20}) {
    SCOPED_TRACE(size);
    ViewRegion region;
    ASSERT_TRUE(region.MapScratch(NativeFileViews(), size));
    for (uint64_t i = 0; i < region.size(); ++i) region.data()[i] = static_cast<uint8_t>(i * 7 + 1);
    for (uint64_t behind = PAGE; behind < size; behind += size / 4) region.HandBack(0, behind);
    region.HandBack(0, size);
    for (uint64_t i = 0; i < region.size(); ++i) {
      ASSERT_EQ(region.data()[i], static_cast<uint8_t>(i * 7 + 1)) << i;
    }
    region.data()[size - 1] = 9;  // still writable
    EXPECT_EQ(region.data()[size - 1], 9);
  }
}

TEST(NativeFileViews, ARegionBeyondTheAddressSpaceIsRefused) {
  ViewRegion region;
  EXPECT_FALSE(region.MapScratch(NativeFileViews(), UINT64_MAX));
  EXPECT_EQ(region.size(), 0u);
}

}  // namespace
}  // namespace quillmar
