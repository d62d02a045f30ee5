// Entry point of the quillmar tool: finds the verb and hands it the rest of
// the command line.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <span>
#include <string_view>

#include "cli/exit_codes.h"
#include "cli/interrupt.h"
#include "cli/messages.h"
#include "cli/options.h"
#include "cli/verb_registry.h"

namespace {

void PrintOverview(std::FILE* out) {
  std::fprintf(out,
               "Usage: quillmar VERB [ARGUMENTS]\n"
               "Packs a program folder into one self-extracting launcher, and creates,\n"
               "inspects and rewrites the archives behind it.\n\nVerbs:\n");
  for (const auto& verb : quillmar::cli::RegisteredVerbs()) {
    std::fprintf(out, "  %-10.*s %.*s\n", static_cast<int>(verb.name.size()), verb.name.data(),
                 static_cast<int>(verb.synopsis.size()), verb.synopsis.data());
  }
  std::fprintf(out,
               "\nRun 'quillmar VERB --help' or 'quillmar help VERB' for the arguments of a\n"
               "verb. Every verb takes -h (--help) and -V (--version); -q (--quiet) leaves\n"
               "out progress bars, summaries and confirmations, never errors or what the\n"
               "verb was asked for.\n");
}

// What went to standard output is only known to have arrived once it is
// flushed: a listing into a full disk or a closed pipe fails here, and the
// exit code must say so rather than report a listing nobody got.
int FinishStandardOutput(int exitCode) {
  errno = 0;
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return exitCode;
  quillmar::cli::Error("cannot write standard output: %s",
                       errno != 0 ? std::strerror(errno) : "write error");
  return exitCode == quillmar::cli::EXIT_OK ? quillmar::cli::EXIT_FAILURE_WORK : exitCode;
}

const quillmar::cli::Verb* FindVerb(std::string_view name) {
  for (const auto& verb : quillmar::cli::RegisteredVerbs()) {
    if (verb.name == name) return &verb;
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quillmar::cli;
  if (argc < 2) {
    PrintOverview(stderr);
    return EXIT_USAGE;
  }
  const std::string_view verbName = argv[1];
  if (verbName == "help" && argc >= 3) {
    // "help VERB" is "VERB --help".
    const Verb* verb = FindVerb(argv[2]);
    if (argc > 3) return UsageError("'help' takes one verb (see 'quillmar --help')");
    if (verb == nullptr) return UsageError("unknown verb '%s' (see 'quillmar --help')", argv[2]);
    char helpOption[] = "--help";
    char* const helpArgs[] = {helpOption};
    return FinishStandardOutput(verb->run(std::span<char* const>(helpArgs)));
  }
  if (verbName == "--help" || verbName == "-h" || verbName == "help") {
    PrintOverview(stdout);
    return FinishStandardOutput(EXIT_OK);
  }
  if (verbName == "--version" || verbName == "-V") {
    PrintVersion();
    return FinishStandardOutput(EXIT_OK);
  }
  if (const Verb* verb = FindVerb(verbName)) {
    int exitCode = EXIT_FAILURE_WORK;
    try {
      exitCode = verb->run(std::span<char* const>(argv + 2, static_cast<size_t>(argc - 2)));
    } catch (const std::bad_alloc&) {
      // The tool's own containers: a lack of memory is said so, and ends
      // the work as a failure, never as a crash (outputs are only replaced
      // once complete, so nothing half-written is left).
      Error("not enough memory; the work was given up");
      return EXIT_FAILURE_WORK;
    }
    // A verb that finished its work before the signal came reports that
    // work; one that gave up reports the interrupt.
    if (exitCode != EXIT_OK && Interrupted()) return ReportInterrupted();
    return FinishStandardOutput(exitCode);
  }
  return UsageError("unknown verb '%s' (see 'quillmar --help')", argv[1]);
}
