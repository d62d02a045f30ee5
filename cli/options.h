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

// The options several verbs share. A verb names the ones it takes
// (OptionParser::Shared); the parser reads and checks them, so that every
// verb spells them, and refuses a bad value, the same way.
struct SharedOptionSet {
  bool quiet = false;    // -q, --quiet
  bool verbose = false;  // -v, --verbose
  bool force = false;    // -f, --force
  bool jobs = false;     // -j N, --jobs N
};

// What the shared options said, once parsed and checked.
struct SharedOptions {
  // Most jobs one may ask for.
  static constexpr int MAX_JOBS = 256;

  bool quiet = false;
  bool verbose = false;
  bool force = false;
  // How many files are worked on at once: the count given (1 to MAX_JOBS),
  // else one per core.
  int jobs = 1;
};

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
  // The shared options in |which|, read into |*target|, which must outlive
  // the parse.
  void Shared(SharedOptionSet which, SharedOptions* target);

  enum class Outcome {
    RUN,    // options parsed: go on
    HELP,   // --help or --version was printed: exit 0
    ERROR,  // a usage error was printed: exit 2
  };

  // Parses |args|; everything that is not an option lands in |positionals|.
  // A bad value of a shared option is a usage error.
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
  // Checks and stores what the shared options said; false after a usage error.
  bool FinishShared();

  std::string_view verb_;
  std::string_view usage_;
  std::vector<Option> options_;
  SharedOptions* shared_ = nullptr;
  bool takesJobs_ = false;
  bool jobsGiven_ = false;  // an empty value is refused, not taken for none
  std::string jobsText_;
};

}  // namespace quillmar::cli
