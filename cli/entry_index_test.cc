// Entry indices from the command line: what is taken and what is refused.
#include "cli/entry_index.h"

#include <gtest/gtest.h>

namespace quillmar::cli {
namespace {

TEST(ParseEntryIndex, TakesOnlyPlainDecimalIndicesInsideTheList) {
  EXPECT_EQ(ParseEntryIndex("0", 3), 0);
  EXPECT_EQ(ParseEntryIndex("2", 3), 2);
  EXPECT_EQ(ParseEntryIndex("007", 8), 7);
  for (const char* bad :
       {"3", "", "-1", "+1", " 1", "1 ", "0x1", "1e0", "99999999999", "4294967296", "2147483648"}) {
    EXPECT_EQ(ParseEntryIndex(bad, 3), std::nullopt) << "'" << bad << "'";
  }
  EXPECT_EQ(ParseEntryIndex("0", 0), std::nullopt);
}

}  // namespace
}  // namespace quillmar::cli
