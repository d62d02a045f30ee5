// The options several verbs share: registered only where a verb asks for
// them, and -j checked the same way for every verb.
#include "cli/options.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quillmar::cli {
namespace {

// Parses |args| (after the verb) with the shared options in |which|.
std::optional<int> ParseShared(SharedOptionSet which, std::vector<std::string> args,
                               SharedOptions* shared, std::string* err = nullptr) {
  OptionParser parser("verb", "usage\n");
  parser.Shared(which, shared);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  std::vector<std::string> positionals;
  testing::internal::CaptureStderr();
  const std::optional<int> exitCode = parser.ParseOrExitCode(argv, &positionals);
  const std::string captured = testing::internal::GetCapturedStderr();
  if (err) *err = captured;
  return exitCode;
}

TEST(SharedOptionsTest, JobsCountsFromOneToTheMost) {
  struct Case {
    const char* text;
    std::optional<int> jobs;  // nullopt: a usage error
  };
  for (const Case& c : {Case{"1", 1}, Case{"16", 16}, Case{"256", 256}, Case{"0", std::nullopt},
                        Case{"257", std::nullopt}, Case{"-3", std::nullopt},
                        Case{"x", std::nullopt}, Case{"3x", std::nullopt}, Case{" 3", std::nullopt},
                        Case{"", std::nullopt}, Case{"99999999999", std::nullopt}}) {
    SCOPED_TRACE(c.text);
    SharedOptions shared;
    std::string err;
    const auto exitCode =
        ParseShared({.jobs = true}, {std::string("--jobs=") + c.text}, &shared, &err);
    if (c.jobs) {
      EXPECT_EQ(exitCode, std::nullopt) << err;
      EXPECT_EQ(shared.jobs, *c.jobs);
    } else {
      EXPECT_EQ(exitCode, 2);
      EXPECT_EQ(err, "quillmar: error: verb: --jobs takes a number from 1 to 256, not '" +
                         std::string(c.text) + "'\nTry 'quillmar verb --help'.\n");
    }
  }
}

TEST(SharedOptionsTest, JobsDefaultToTheCores) {
  SharedOptions shared;
  ASSERT_EQ(ParseShared({.jobs = true}, {}, &shared), std::nullopt);
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  EXPECT_EQ(shared.jobs, cores == 0 ? 1 : std::min(cores, SharedOptions::MAX_JOBS));
}

TEST(SharedOptionsTest, FlagsInBothFormsAndOnlyWhereAsked) {
  SharedOptions shared;
  ASSERT_EQ(ParseShared({.quiet = true, .verbose = true, .force = true, .jobs = true},
                        {"-q", "--verbose", "-f", "-j", "3"}, &shared),
            std::nullopt);
  EXPECT_TRUE(shared.quiet);
  EXPECT_TRUE(shared.verbose);
  EXPECT_TRUE(shared.force);
  EXPECT_EQ(shared.jobs, 3);

  // A verb that takes only -q refuses the others as unknown.
  for (const char* other : {"-v", "--force", "-j2"}) {
    SCOPED_TRACE(other);
    SharedOptions only;
    std::string err;
    EXPECT_EQ(ParseShared({.quiet = true}, {"-q", other}, &only, &err), 2);
    EXPECT_NE(err.find("unknown option"), std::string::npos) << err;
  }
}

}  // namespace
}  // namespace quillmar::cli
