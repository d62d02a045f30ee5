// GNU-style option parsing shared by every verb: long and short options, values,
// repeated values, and usage errors reported the same way everywhere.
#include "cli/options.h"

#include <algorithm>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <thread>

#include "cli/exit_codes.h"

namespace quillmar::cli {

// Turns a verb's command line into values: the verb registers its options with pointers to its own
// variables, and Parse then walks the arguments once and writes through those pointers.
// Registration must come before Parse, and the variables must live until it returns. JobsOption
// registers itself the same way, so its Count has a meaning only after Parse.
OptionParser::OptionParser(std::string_view verb, std::string_view usage)
    : verb_(verb), usage_(usage) {}

void OptionParser::Flag(std::string_view longName, char shortName, bool* target) {
  options_.push_back({.longName = longName, .shortName = shortName, .flag = target});
}

void OptionParser::Value(std::string_view longName, char shortName, std::string* target,
                         bool* seen) {
  options_.push_back({.longName = longName, .shortName = shortName, .value = target, .seen = seen});
}

void OptionParser::Values(std::string_view longName, char shortName,
                          std::vector<std::string>* target) {
  options_.push_back({.longName = longName, .shortName = shortName, .values = target});
}

void OptionParser::Shared(SharedOptionSet which, SharedOptions* target) {
  shared_ = target;
  if (which.quiet) Flag("quiet", 'q', &target->quiet);
  if (which.verbose) Flag("verbose", 'v', &target->verbose);
  if (which.force) Flag("force", 'f', &target->force);
  if (which.jobs) {
    takesJobs_ = true;
    Value("jobs", 'j', &jobsText_, &jobsGiven_);
  }
}

bool OptionParser::FinishShared() {
  if (!takesJobs_) return true;
  constexpr int MAX_JOBS = SharedOptions::MAX_JOBS;
  if (!jobsGiven_) {
    const unsigned cores = std::thread::hardware_concurrency();
    shared_->jobs = cores == 0 ? 1 : std::min(static_cast<int>(cores), MAX_JOBS);
    return true;
  }
  int count = 0;
  const char* end = jobsText_.data() + jobsText_.size();
  const auto [parsedEnd, error] = std::from_chars(jobsText_.data(), end, count);
  if (error != std::errc() || parsedEnd != end || count < 1 || count > MAX_JOBS) {
    Fail("--jobs takes a number from 1 to %d, not '%s'", MAX_JOBS, jobsText_.c_str());
    return false;
  }
  shared_->jobs = count;
  return true;
}

const OptionParser::Option* OptionParser::FindLong(std::string_view name) const {
  for (const auto& option : options_) {
    // The check for an empty name matters for an argument such as "--=x", whose name part is empty
    // and would otherwise match an option without a long form.
    if (!option.longName.empty() && option.longName == name) return &option;
  }
  return nullptr;
}

const OptionParser::Option* OptionParser::FindShort(char name) const {
  for (const auto& option : options_) {
    if (option.shortName != 0 && option.shortName == name) return &option;
  }
  return nullptr;
}

// A repeated single value replaces the earlier one, while a list option keeps them in the order
// given.
void OptionParser::Store(const Option& option, std::string_view value) {
  if (option.value) *option.value = std::string(value);
  if (option.seen) *option.seen = true;
  if (option.values) option.values->emplace_back(value);
}

OptionParser::Outcome OptionParser::Parse(std::span<char* const> args,
                                          std::vector<std::string>* positionals) {
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      positionals->emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      std::fwrite(usage_.data(), 1, usage_.size(), stdout);
      return Outcome::HELP;
    }
    if (arg == "--version" || arg == "-V") {
      PrintVersion();
      return Outcome::HELP;
    }
    const bool isLong = arg[1] == '-';
    std::string_view name = isLong ? arg.substr(2) : arg.substr(1, 1);
    std::string_view inlineValue;
    bool hasInlineValue = false;
    if (isLong) {
      if (const auto equals = name.find('='); equals != std::string_view::npos) {
        inlineValue = name.substr(equals + 1);
        name = name.substr(0, equals);
        hasInlineValue = true;
      }
    } else if (arg.size() > 2) {
      inlineValue = arg.substr(2);
      hasInlineValue = true;
    }
    const Option* option = isLong ? FindLong(name) : FindShort(name[0]);
    if (option == nullptr) {
      Fail("unknown option '%.*s'", static_cast<int>(arg.size()), arg.data());
      return Outcome::ERROR;
    }
    if (option->flag) {
      if (hasInlineValue) {
        Fail("option '%.*s' takes no value", static_cast<int>(arg.size()), arg.data());
        return Outcome::ERROR;
      }
      *option->flag = true;
      continue;
    }
    if (!hasInlineValue) {
      if (i + 1 >= args.size()) {
        Fail("option '%.*s' needs a value", static_cast<int>(arg.size()), arg.data());
        return Outcome::ERROR;
      }
      inlineValue = args[++i];
    }
    Store(*option, inlineValue);
  }
  return FinishShared() ? Outcome::RUN : Outcome::ERROR;
}

int OptionParser::Fail(const char* format, ...) const {
  std::fprintf(stderr, "quillmar: error: %.*s: ", static_cast<int>(verb_.size()), verb_.data());
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fprintf(stderr, "\nTry 'quillmar %.*s --help'.\n", static_cast<int>(verb_.size()),
               verb_.data());
  return EXIT_USAGE;
}

void PrintVersion() {
  std::printf("quillmar %s\n", QUILLMAR_VERSION);
}

int OptionParser::ExitCodeFor(Outcome outcome) {
  return outcome == Outcome::HELP ? EXIT_OK : EXIT_USAGE;
}

}  // namespace quillmar::cli
