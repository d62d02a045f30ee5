// How a GoogleTest case that cannot run here says so, the same way as the
// shell tests (scripts/skip-lib.sh): it is skipped with its reason, or fails
// where QUILLMAR_REQUIRE names its category (a comma-separated list, or
// "all"), on a machine where that kind of test must run. tests/test_main.cc
// then ends the program with 77, which CTest reports as "Skipped".
#ifndef QUILLMAR_TESTS_SKIP_H_
#define QUILLMAR_TESTS_SKIP_H_

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace quillmar::testing {

// Whether QUILLMAR_REQUIRE names |category| (or says "all").
inline bool Required(std::string_view category) {
  const char* list = std::getenv("QUILLMAR_REQUIRE");
  if (list == nullptr) return false;
  const std::string wanted = "," + std::string(list) + ",";
  return wanted.find("," + std::string(category) + ",") != std::string::npos ||
         wanted.find(",all,") != std::string::npos;
}

}  // namespace quillmar::testing

// QUILLMAR_SKIP(category, reason): ends the current test as skipped, saying
// |reason| (anything a stream takes), or as failed when the category is
// required. Categories are those of scripts/skip-lib.sh.
#define QUILLMAR_SKIP(category, reason)                          \
  do {                                                           \
    if (::quillmar::testing::Required(category)) {               \
      GTEST_FAIL() << "QUILLMAR_REQUIRE names '" << (category)   \
                   << "', but this cannot run here: " << reason; \
    }                                                            \
    GTEST_SKIP() << reason;                                      \
  } while (false)

#endif  // QUILLMAR_TESTS_SKIP_H_
