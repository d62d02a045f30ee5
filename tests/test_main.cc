// The main of every unit test program. GoogleTest counts a skipped case as
// passed in its exit status, and CTest would then report the whole program
// as passed; here a run whose cases all passed or were skipped, with at
// least one skipped, ends with 77 (the tests' SKIP_RETURN_CODE) and names
// each skip with its reason on a "SKIP:" line, from which ./scripts/test-all
// lists them. A run in which no case matched its filter fails: a mistyped
// filter must not pass.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

constexpr int SKIPPED_EXIT_CODE = 77;

// Prints "SKIP: Suite.Case: reason" for every skipped case.
int ReportSkips(const ::testing::UnitTest& tests) {
  int skipped = 0;
  for (int s = 0; s < tests.total_test_suite_count(); ++s) {
    const ::testing::TestSuite& suite = *tests.GetTestSuite(s);
    for (int t = 0; t < suite.total_test_count(); ++t) {
      const ::testing::TestInfo& test = *suite.GetTestInfo(t);
      if (!test.should_run() || !test.result()->Skipped()) continue;
      ++skipped;
      std::string reason;
      const ::testing::TestResult& result = *test.result();
      for (int p = 0; p < result.total_part_count(); ++p) {
        if (result.GetTestPartResult(p).skipped()) reason = result.GetTestPartResult(p).message();
      }
      for (char& c : reason) {
        if (c == '\n') c = ' ';
      }
      std::printf("SKIP: %s.%s: %s\n", suite.name(), test.name(),
                  reason.empty() ? "(no reason given)" : reason.c_str());
    }
  }
  return skipped;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int failed = RUN_ALL_TESTS();
  const ::testing::UnitTest& tests = *::testing::UnitTest::GetInstance();
  if (failed != 0) return failed;
  if (tests.test_to_run_count() == 0) {
    std::printf("FAIL: no test matches the filter '%s'\n", GTEST_FLAG_GET(filter).c_str());
    return 1;
  }
  return ReportSkips(tests) > 0 ? SKIPPED_EXIT_CODE : 0;
}
