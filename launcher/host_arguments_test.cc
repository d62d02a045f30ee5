// The host launcher's command line: its own options only before all others,
// everything else reaching the program as it was given.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/host_launcher.h"

namespace quillmar {
namespace {

// Checks ParseHostArguments against tables of command lines: those that pass through to the
// program, those that select an action, and those that are refused. Parse puts a program name in
// front of each, because the parser skips argv[0]. The parsed result is compared after Parse's
// vector is gone.
HostArguments Parse(std::vector<const char*> arguments) {
  arguments.insert(arguments.begin(), "./tool.run");
  return ParseHostArguments(static_cast<int>(arguments.size()), arguments.data());
}

// The rows probe where the launcher's part ends. "--launcher" lacks the prefix's last dash, so it
// goes to the program and is not an unknown option; of two "--" only the leading one is dropped.
TEST(HostArgumentsTest, ProgramArgumentsPassUnchanged) {
  struct Case {
    std::vector<const char*> given;
    std::vector<std::string> passed;
  };
  const Case cases[] = {
      {{}, {}},
      // What the Windows launcher reads as its switches means nothing here.
      {{"/d", "-c", "config.ini", "/p"}, {"/d", "-c", "config.ini", "/p"}},
      {{"/data/in.txt"}, {"/data/in.txt"}},
      {{"a b", "", "\"quoted\"", "it's"}, {"a b", "", "\"quoted\"", "it's"}},
      // Launcher options only count before the first program argument.
      {{"x", "--launcher-remove"}, {"x", "--launcher-remove"}},
      {{"--", "--launcher-list", "--"}, {"--launcher-list", "--"}},
      {{"--help", "--launcher-help"}, {"--help", "--launcher-help"}},
      {{"--launcher"}, {"--launcher"}},
  };
  for (const Case& c : cases) {
    const HostArguments parsed = Parse(c.given);
    // The action alone would not show a refusal, since an unknown option returns before any action
    // is set.
    EXPECT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.action, HostAction::RUN);
    EXPECT_EQ(parsed.programArguments, c.passed);
  }
}

// The extract rows cover both ways to give the folder, a second '=' inside it, and a folder that
// looks like an option.
TEST(HostArgumentsTest, LauncherOptions) {
  struct Case {
    std::vector<const char*> given;
    HostAction action;
    std::string folder;
  };
  const Case cases[] = {
      {{"--launcher-remove"}, HostAction::REMOVE, ""},
      {{"--launcher-list"}, HostAction::LIST, ""},
      {{"--launcher-check", "--"}, HostAction::CHECK, ""},
      {{"--launcher-info"}, HostAction::INFO, ""},
      {{"--launcher-help"}, HostAction::HELP, ""},
      {{"--launcher-extract", "out dir"}, HostAction::EXTRACT, "out dir"},
      {{"--launcher-extract=x=y"}, HostAction::EXTRACT, "x=y"},
      {{"--launcher-extract", "--launcher-list"}, HostAction::EXTRACT, "--launcher-list"},
  };
  for (const Case& c : cases) {
    const HostArguments parsed = Parse(c.given);
    // The first argument names the failing row, so each row here needs at least one.
    EXPECT_EQ(parsed.error, "") << c.given[0];
    EXPECT_EQ(parsed.action, c.action) << c.given[0];
    EXPECT_EQ(parsed.extractFolder, c.folder) << c.given[0];
    EXPECT_TRUE(parsed.programArguments.empty()) << c.given[0];
  }
}

// Messages are compared whole, so rewording one in the parser means changing its row too.
TEST(HostArgumentsTest, WrongCommandLinesSayWhy) {
  struct Case {
    std::vector<const char*> given;
    std::string error;
  };
  const Case cases[] = {
      {{"--launcher-rm"}, "unknown option '--launcher-rm' (see --launcher-help)"},
      {{"--launcher-list", "--launcher-check"},
       "--launcher-list and --launcher-check cannot be combined"},
      {{"--launcher-extract"}, "--launcher-extract needs a folder"},
      {{"--launcher-extract="}, "--launcher-extract needs a folder"},
      {{"--launcher-list=yes"}, "--launcher-list takes no value"},
      {{"--launcher-remove", "x"}, "--launcher-remove takes no program arguments"},
      {{"--launcher-info", "--", "x"}, "--launcher-info takes no program arguments"},
  };
  for (const Case& c : cases) EXPECT_EQ(Parse(c.given).error, c.error) << c.given[0];
}

}  // namespace
}  // namespace quillmar
