// GNU-style option parsing for the tool's verbs: long options as --name VALUE
// or --name=VALUE, short ones as -o VALUE, "--" ends the options, --help on
// every verb prints its usage and --version (-V) the tool's version.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar::cli {

// Prints "quillmar VERSION" on standard output.
void PrintVersion();

class OptionParser {
 public:
  // |usage| is the text that --help prints (and a usage error points to).
  OptionParser(std::string_view verb, std::string_view usage);

  // An option without a value; sets *target to true when given.
  void Flag(std::string_view longName, char shortName, bool* target);
  // An option with a value; the last one given wins.
  void Value(std::string_view longName, char shortName, std::string* target, bool* seen = nullptr);
  // An option with a value that may be given several times.
  void Values(std::string_view longName, char shortName, std::vector<std::string>* target);

  enum class Outcome {
    RUN,    // options parsed: go on
    HELP,   // --help or --version was printed: exit 0
    ERROR,  // a usage error was printed: exit 2
  };

  // Parses |args|; everything that is not an option lands in |positionals|.
  Outcome Parse(std::span<char* const> args, std::vector<std::string>* positionals);

  // Parse() for verbs that only go on after RUN: returns nullopt to go on,
  // or the exit code to end with (0 after --help, 2 after a usage error).
  std::optional<int> ParseOrExitCode(std::span<char* const> args,
                                     std::vector<std::string>* positionals) {
    const Outcome outcome = Parse(args, positionals);
    if (outcome == Outcome::RUN) return std::nullopt;
    return ExitCodeFor(outcome);
  }

  // Prints a usage error for this verb and returns EXIT_USAGE.
  [[gnu::format(printf, 2, 3)]] int Fail(const char* format, ...) const;

  // Exit code for an outcome other than RUN.
  static int ExitCodeFor(Outcome outcome);

 private:
  struct Option {
    std::string_view longName;
    char shortName;
    bool* flag = nullptr;
    std::string* value = nullptr;
    bool* seen = nullptr;
    std::vector<std::string>* values = nullptr;
  };
  const Option* FindLong(std::string_view name) const;
  const Option* FindShort(char name) const;
  static void Store(const Option& option, std::string_view value);

  std::string_view verb_;
  std::string_view usage_;
  std::vector<Option> options_;
};

// The -j N / --jobs N option of the verbs that write archives: how many files
// are packed at once.
class JobsOption {
 public:
  // Most jobs one may ask for.
  static constexpr int MAX_JOBS = 256;

  // Registers -j/--jobs on |parser|, which must not outlive this.
  explicit JobsOption(OptionParser& parser);

  // After parsing: the count given, or the number of cores when none was;
  // nullopt after printing a usage error for anything but 1 to MAX_JOBS.
  std::optional<int> Count(const OptionParser& parser) const;

 private:
  std::string text_;
};

}  // namespace quillmar::cli
