// quillmar cipher: enciphers or deciphers one file with the payload cipher, as
// a keyed archive stores its payloads (lead word first). For inspecting and
// preparing payloads by hand; the archive verbs do this on their own.
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "cipher/cipher.h"
#include "cli/exit_codes.h"
#include "cli/files.h"
#include "cli/keys.h"
#include "cli/large_input.h"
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
    "bytes go to a terminal only with -f). Inputs of any size pass through little\n"
    "memory; one payload holds at most 2147483643 bytes (2147483647 enciphered),\n"
    "and a longer input is refused as soon as that is known.\n"
    "\n"
    "Options:\n"
    "      --key-file FILE  the key (at least 24 bytes; one trailing newline is\n"
    "                       dropped); without it the key comes from QUILLMAR_KEY\n"
    "  -f, --force          write enciphered bytes to standard output when it is a\n"
    "                       terminal\n"
    "  -q, --quiet          accepted as on every verb: cipher prints only errors anyway\n"
    "  -h, --help           show this help\n";

// The payload's words, the lead word and the sizes of the format are 32-bit
// and signed: a payload of up to this many bytes fits.
constexpr uint64_t MAX_PLAIN = INT32_MAX - CIPHER_LEAD_WORD_SIZE;
// Bytes read, transformed and written at a time (a whole number of words).
constexpr size_t PIECE = size_t{1} << 20;

int CannotDo(const char* direction, const LargeInput& input, const std::string& why) {
  return Error("cannot %s %s: %s", direction, input.shown().c_str(), why.c_str());
}

// The message for a failure of |input|: one over the size limit is named so.
int Refused(const char* direction, const LargeInput& input, const std::string& error,
            uint64_t limit) {
  if (input.tooLarge()) {
    return CannotDo(direction, input,
                    "it holds more than the " + std::to_string(limit) +
                        " bytes that one payload of the cipher can");
  }
  return Error("%s", error.c_str());
}

// Transforms the rest of |input| through |stream| into |out|.
bool TransformRest(LargeInput& input, CipherStream& stream, OutputStream& out,
                   std::vector<uint8_t>& in, std::vector<uint8_t>& piece, std::string* error) {
  for (;;) {
    const int64_t got = input.Read(in, error);
    if (got < 0) return false;
    if (got == 0) return true;
    const auto length = static_cast<size_t>(got);
    stream.Transform(std::span(in).first(length), std::span(piece).first(length));
    if (!out.Write(std::span(piece).first(length), error)) return false;
    if (length < in.size()) return true;
  }
}

const char* MemoryOr(CipherStatus status) {
  return status == CipherStatus::OUT_OF_MEMORY ? "not enough memory" : CipherStatusText(status);
}

// Enciphering needs the sum of all the payload's words before its first
// byte: the input is read twice (a pipe from a scratch copy).
int Encipher(const std::string& inputPath, const std::string& outputPath, const std::string& key) {
  LargeInput input;
  std::string error;
  if (!input.Open(inputPath, true, MAX_PLAIN, &error))
    return Refused("encipher", input, error, MAX_PLAIN);
  std::vector<uint8_t> in(PIECE), piece(PIECE);
  uint32_t sum = 0;
  for (;;) {
    const int64_t got = input.Read(in, &error);
    if (got < 0) return Refused("encipher", input, error, MAX_PLAIN);
    sum = CipherWordSum(sum, std::span(in).first(static_cast<size_t>(got)));
    if (static_cast<size_t>(got) < in.size()) break;
  }
  if (!input.Rewind(&error)) return Error("%s", error.c_str());
  CipherStream stream;
  uint32_t leadWord = 0;
  if (const CipherStatus status = stream.BeginEncipher(key, sum, &leadWord);
      status != CipherStatus::OK) {
    return CannotDo("encipher", input, MemoryOr(status));
  }
  const uint8_t lead[CIPHER_LEAD_WORD_SIZE] = {
      static_cast<uint8_t>(leadWord), static_cast<uint8_t>(leadWord >> 8),
      static_cast<uint8_t>(leadWord >> 16), static_cast<uint8_t>(leadWord >> 24)};
  OutputStream out;
  if (!out.Open(outputPath, &error) || !out.Write(lead, &error) ||
      !TransformRest(input, stream, out, in, piece, &error) || !out.Commit(&error)) {
    return Refused("encipher", input, error, MAX_PLAIN);
  }
  return EXIT_OK;
}

// Deciphering streams: the lead word, then the payload piece by piece.
int Decipher(const std::string& inputPath, const std::string& outputPath, const std::string& key) {
  LargeInput input;
  std::string error;
  if (!input.Open(inputPath, false, INT32_MAX, &error))
    return Refused("decipher", input, error, INT32_MAX);
  uint8_t lead[CIPHER_LEAD_WORD_SIZE];
  const int64_t got = input.Read(lead, &error);
  if (got < 0) return Refused("decipher", input, error, INT32_MAX);
  if (got < static_cast<int64_t>(sizeof lead)) {
    return Error(
        "%s is too short to be enciphered data (%lld bytes; it must start with a 4-byte "
        "lead word)",
        input.shown().c_str(), static_cast<long long>(got));
  }
  const uint32_t leadWord = uint32_t{lead[0]} | uint32_t{lead[1]} << 8 | uint32_t{lead[2]} << 16 |
                            uint32_t{lead[3]} << 24;
  CipherStream stream;
  if (const CipherStatus status = stream.BeginDecipher(key, leadWord); status != CipherStatus::OK) {
    return CannotDo("decipher", input, MemoryOr(status));
  }
  std::vector<uint8_t> in(PIECE), piece(PIECE);
  OutputStream out;
  if (!out.Open(outputPath, &error) || !TransformRest(input, stream, out, in, piece, &error) ||
      !out.Commit(&error)) {
    return Refused("decipher", input, error, INT32_MAX);
  }
  return EXIT_OK;
}

int RunCipher(std::span<char* const> args) {
  OptionParser parser("cipher", USAGE);
  SharedOptions shared;  // -q is taken as on every verb, with nothing to leave out
  parser.Shared({.quiet = true, .force = true}, &shared);
  KeySource keySource;
  parser.Value("key-file", 0, &keySource.keyFile);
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
  if (encipher && RefusesTerminalOutput(outputPath, shared.force, "enciphered data")) {
    return EXIT_FAILURE_WORK;
  }
  if (KeyAndInputShareStandardInput(keySource, inputPath)) {
    return parser.Fail("the key (--key-file -) and INPUT cannot both be standard input");
  }

  std::string key;
  switch (LoadKey(keySource, &key)) {
    case KeyLoad::LOADED:
      break;
    case KeyLoad::FAILED:
      return EXIT_FAILURE_WORK;
    case KeyLoad::NONE:
      return parser.Fail("no key: give --key-file FILE or set QUILLMAR_KEY");
  }

  return encipher ? Encipher(inputPath, outputPath, key) : Decipher(inputPath, outputPath, key);
}

}  // namespace

QUILLMAR_REGISTER_VERB("cipher", "encipher or decipher one file with an archive key", RunCipher);

}  // namespace quillmar::cli
