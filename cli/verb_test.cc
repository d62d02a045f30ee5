// quillmar test: checks every payload of an archive without writing anything.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/archive_session.h"
#include "cli/exit_codes.h"
#include "cli/messages.h"
#include "cli/options.h"
#include "cli/printable.h"
#include "cli/verb_registry.h"

namespace quillmar::cli {
namespace {

constexpr char USAGE[] =
    "Usage: quillmar test ARCHIVE [--key-file FILE]\n"
    "Reads every payload of ARCHIVE and says, per entry, whether it was verified (a\n"
    "packed payload, whose checksum matched), only read (a stored payload carries no\n"
    "checksum) or damaged. Writes nothing. Exit code 1 when any entry is damaged.\n"
    "\n"
    "Options:\n"
    "      --key-file FILE  read the key of a keyed archive from FILE (else QUILLMAR_KEY)\n"
    "  -h, --help           show this help\n";

const char* Word(Verification verification) {
  switch (verification) {
    case Verification::kVerified:
      return "verified";
    case Verification::kReadOnly:
      return "read";
    case Verification::kEmpty:
      return "empty";
    case Verification::kDamaged:
      return "DAMAGED";
  }
  // Reached only by a value outside the four cases above; the switch has no default.
  return "?";
}

int RunTest(std::span<char* const> args) {
  OptionParser parser("test", USAGE);
  KeySource keys;
  parser.Value("key-file", 0, &keys.keyFile);
  std::vector<std::string> positionals;
  if (const auto exitCode = parser.ParseOrExitCode(args, &positionals)) return *exitCode;
  if (positionals.size() != 1) return parser.Fail("give exactly one ARCHIVE");

  ArchiveSession archive;
  if (!archive.Open(positionals[0], keys)) return EXIT_FAILURE_WORK;
  size_t counts[4] = {};
  for (const VerifiedEntry& result : archive.Verify()) {
    ++counts[static_cast<size_t>(result.verification)];
    if (result.verification == Verification::kDamaged) {
      std::printf("%5d  %-8s  %s: %s\n", result.entry.index, Word(result.verification),
                  PrintableText(result.entry.displayName).c_str(), result.reason.c_str());
    } else {
      std::printf("%5d  %-8s  %s\n", result.entry.index, Word(result.verification),
                  PrintableText(result.entry.displayName).c_str());
    }
  }
  const size_t damaged = counts[static_cast<size_t>(Verification::kDamaged)];
  std::printf("%zu verified, %zu read (stored, no checksum), %zu empty, %zu damaged\n",
              counts[static_cast<size_t>(Verification::kVerified)],
              counts[static_cast<size_t>(Verification::kReadOnly)],
              counts[static_cast<size_t>(Verification::kEmpty)], damaged);
  std::fflush(stdout);
  if (damaged > 0) {
    return Error("%s: %zu damaged entr%s", positionals[0].c_str(), damaged,
                 damaged == 1 ? "y" : "ies");
  }
  return EXIT_OK;
}

}  // namespace

QUILLMAR_REGISTER_VERB("test", "check every payload of an archive", RunTest);

}  // namespace quillmar::cli
