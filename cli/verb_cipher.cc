// quillmar cipher: enciphers or deciphers one file with the payload cipher, as
// a keyed archive stores its payloads (lead word first). For inspecting and
// preparing payloads by hand; the archive verbs do this on their own.
#include <cstdio>
#include <string>
#include <vector>

#include "cipher/cipher.h"
#include "cli/exit_codes.h"
#include "cli/files.h"
#include "cli/keys.h"
#include "cli/messages.h"
#include "cli/options.h"
#include "cli/terminal_output.h"
#include "cli/verb_registry.h"

namespace quillmar::cli {
namespace {

constexpr char USAGE[] =
    "Usage: quillmar cipher (encipher|decipher) [--key-file FILE] [-f] [-q] INPUT OUTPUT\n"
    "Enciphers INPUT into OUTPUT (4 bytes longer: a lead word, then the enciphered\n"
    "bytes), or deciphers such a file back (4 bytes shorter). Deciphering checks\n"
    "nothing: a wrong key gives wrong bytes of the right length. This cipher is a\n"
    "format requirement of keyed archives, not strong encryption.\n"
    "INPUT may be - for standard input, OUTPUT - for standard output (enciphered\n"
    "bytes go to a terminal only with -f).\n"
    "\n"
    "Options:\n"
    "      --key-file FILE  the key (at least 24 bytes; one trailing newline is\n"
    "                       dropped); without it the key comes from QUILLMAR_KEY\n"
    "  -f, --force          write enciphered bytes to standard output when it is a\n"
    "                       terminal\n"
    "  -q, --quiet          accepted as on every verb: cipher prints only errors anyway\n"
    "  -h, --help           show this help\n";

int RunCipher(std::span<char* const> args) {
  OptionParser parser("cipher", USAGE);
  KeySource keySource;
  parser.Value("key-file", 0, &keySource.keyFile);
  bool quiet = false;  // nothing to leave out: see the usage
  parser.Flag("quiet", 'q', &quiet);
  bool force = false;
  parser.Flag("force", 'f', &force);
  std::vector<std::string> positionals;
  if (const auto exitCode = parser.ParseOrExitCode(args, &positionals)) return *exitCode;
  if (positionals.empty()) return parser.Fail("say 'encipher' or 'decipher'");
  const std::string& direction = positionals[0];
  if (direction != "encipher" && direction != "decipher") {
    return parser.Fail("unknown direction '%s' (say 'encipher' or 'decipher')", direction.c_str());
  }
  if (positionals.size() != 3) return parser.Fail("give INPUT and OUTPUT");
  const std::string& inputPath = positionals[1];
  const std::string& outputPath = positionals[2];
  const bool encipher = direction == "encipher";
  if (encipher && RefusesTerminalOutput(outputPath, force, "enciphered data")) {
    return EXIT_FAILURE_WORK;
  }
  if (KeyAndInputShareStandardInput(keySource, inputPath)) {
    return parser.Fail("the key (--key-file -) and INPUT cannot both be standard input");
  }

  std::string key;
  switch (LoadKey(keySource, &key)) {
    case KeyLoad::kLoaded:
      break;
    case KeyLoad::kFailed:
      return EXIT_FAILURE_WORK;
    case KeyLoad::kNone:
      return parser.Fail("no key: give --key-file FILE or set QUILLMAR_KEY");
  }

  std::vector<uint8_t> input;
  std::string error;
  if (!ReadWholeFile(inputPath, &input, &error)) return Error("%s", error.c_str());
  if (!encipher && input.size() < CIPHER_LEAD_WORD_SIZE) {
    return Error(
        "'%s' is too short to be enciphered data (%zu bytes; it must start with "
        "a 4-byte lead word)",
        inputPath.c_str(), input.size());
  }

  const CipherResult result = encipher ? Encipher(input, key) : Decipher(input, key);
  if (!result.ok()) {
    return Error("cannot %s '%s': %s", direction.c_str(), inputPath.c_str(),
                 CipherStatusText(result.status));
  }
  if (!WriteFileAtomically(outputPath, result.block.bytes(), &error)) {
    return Error("%s", error.c_str());
  }
  return EXIT_OK;
}

}  // namespace

QUILLMAR_REGISTER_VERB("cipher", "encipher or decipher one file with an archive key", RunCipher);

}  // namespace quillmar::cli
