// The host launcher's command line: its own options first, then the
// program's arguments untouched, so that "/d", "-c" or "--help" given to a
// packed command reach the command.
#include <cstring>
#include <string_view>

#include "launcher/host_launcher.h"

namespace quillmar {
namespace {

// Splits the command line in one pass: leading arguments with the launcher's prefix are looked up
// in OPTIONS, and "--" or the first argument without the prefix hands the rest to the program. One
// option at most is accepted, since each selects a different action. A mistake is reported through
// |error|, with other fields possibly half filled, so callers have to look at |error| first.
constexpr std::string_view OPTION_PREFIX = "--launcher-";

struct OptionName {
  std::string_view name;
  HostAction action;
};
constexpr OptionName OPTIONS[] = {
    {"--launcher-remove", HostAction::REMOVE}, {"--launcher-extract", HostAction::EXTRACT},
    {"--launcher-list", HostAction::LIST},     {"--launcher-check", HostAction::CHECK},
    {"--launcher-info", HostAction::INFO},     {"--launcher-help", HostAction::HELP},
};

}  // namespace

HostArguments ParseHostArguments(int argc, const char* const* argv) {
  HostArguments parsed;
  std::string_view chosen;
  int i = 1;
  for (; i < argc; ++i) {
    std::string_view argument = argv[i];
    if (argument == "--") {
      ++i;
      break;
    }
    if (argument.substr(0, OPTION_PREFIX.size()) != OPTION_PREFIX) break;
    std::string_view value;
    bool hasValue = false;
    // Only the first '=' splits, so a folder may contain one itself.
    if (const size_t equals = argument.find('='); equals != std::string_view::npos) {
      value = argument.substr(equals + 1);
      argument = argument.substr(0, equals);
      hasValue = true;
    }
    const OptionName* option = nullptr;
    for (const OptionName& known : OPTIONS) {
      if (argument == known.name) option = &known;
    }
    if (option == nullptr) {
      parsed.error = "unknown option '" + std::string(argument) + "' (see --launcher-help)";
      return parsed;
    }
    // Giving the same option twice is refused here as well.
    if (!chosen.empty()) {
      parsed.error = std::string(chosen) + " and " + std::string(argument) + " cannot be combined";
      return parsed;
    }
    chosen = option->name;
    parsed.action = option->action;
    if (option->action == HostAction::EXTRACT) {
      if (!hasValue) {
        if (i + 1 >= argc) {
          parsed.error = "--launcher-extract needs a folder";
          return parsed;
        }
        // The next argument is the folder whatever it looks like, even "--" or another launcher
        // option.
        value = argv[++i];
      }
      if (value.empty()) {
        parsed.error = "--launcher-extract needs a folder";
        return parsed;
      }
      parsed.extractFolder = value;
    } else if (hasValue) {
      parsed.error = std::string(argument) + " takes no value";
      return parsed;
    }
  }
  for (; i < argc; ++i) parsed.programArguments.emplace_back(argv[i]);
  // Arguments can still follow an option, directly or after "--", so this waits until they are
  // collected.
  if (parsed.action != HostAction::RUN && !parsed.programArguments.empty()) {
    parsed.error = std::string(chosen) + " takes no program arguments";
  }
  return parsed;
}

}  // namespace quillmar
