// Each verb of the quillmar tool lives in a file of its own and registers
// itself here at start-up, so that main() only dispatches.
#pragma once

#include <span>
#include <string_view>

namespace quillmar::cli {

// Runs a verb with the arguments after the verb's name. Returns the process
// exit code: 0 success, 1 the work failed, 2 a usage error.
using VerbFunction = int (*)(std::span<char* const> args);

struct Verb {
  std::string_view name;
  std::string_view synopsis;  // one line for the overview of --help
  VerbFunction run;
};

// Registers |verb| (call through QUILLMAR_REGISTER_VERB).
bool RegisterVerb(const Verb& verb);

// The verbs registered so far, in name order.
std::span<const Verb> RegisteredVerbs();

}  // namespace quillmar::cli

#define QUILLMAR_REGISTER_VERB(name, synopsis, function)  \
  static const bool quillmar_verb_registered_##function = \
      ::quillmar::cli::RegisterVerb({name, synopsis, function})
