// quillmar block: packs one file into a packed block, unpacks a block back,
// or prints the checksum a block header would carry. For inspecting the
// codec by hand and for scripts; archives do this per entry on their own.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "cli/exit_codes.h"
#include "cli/files.h"
#include "cli/messages.h"
#include "cli/options.h"
#include "cli/terminal_output.h"
#include "cli/verb_registry.h"
#include "codec/block_format.h"
#include "codec/codec.h"

namespace quillmar::cli {
namespace {

constexpr char USAGE[] =
    "Usage: quillmar block pack [--level N] [-f] [-q] INPUT OUTPUT\n"
    "       quillmar block unpack [-q] INPUT OUTPUT\n"
    "       quillmar block checksum [-q] INPUT\n"
    "Packs INPUT into one packed block, unpacks a packed block back into the\n"
    "bytes it holds (checking its checksum), or prints the checksum of INPUT as\n"
    "a block header stores it (0x%08X; 0 for files under 4 bytes).\n"
    "A pack that does not make the data smaller writes nothing and fails, as\n"
    "does an unpack of a damaged block; an existing OUTPUT is then kept.\n"
    "INPUT may be - for standard input, OUTPUT - for standard output (a packed\n"
    "block goes to a terminal only with -f).\n"
    "\n"
    "Options:\n"
    "      --level N  window of the packer: 0 (1 KiB) to 8 (64 KiB); 9 packs\n"
    "                 like 8 (default 4)\n"
    "  -f, --force    write a packed block to standard output when it is a terminal\n"
    "  -q, --quiet    accepted as on every verb: block prints only errors (and the\n"
    "                 checksum it is asked for) anyway\n"
    "  -h, --help     show this help\n";

// A block is at most 4 GiB long, and the packer needs 8 bytes of headroom.
constexpr uint64_t MAX_PACK_INPUT = 0xFFFFFFFFu - 8;

bool ParseLevel(const std::string& text, int32_t* level) {
  if (text.size() != 1 || text[0] < '0' || text[0] > '9') return false;
  *level = text[0] - '0';
  return true;
}

int Pack(const std::string& inputPath, const std::string& outputPath, int32_t level) {
  std::vector<uint8_t> input;
  std::string error;
  if (!ReadWholeFile(inputPath, &input, &error)) return Error("%s", error.c_str());
  if (input.empty()) return Error("cannot pack '%s': the file is empty", inputPath.c_str());
  if (input.size() > MAX_PACK_INPUT) {
    return Error("cannot pack '%s': %zu bytes is more than one block holds", inputPath.c_str(),
                 input.size());
  }
  const auto length = static_cast<uint32_t>(input.size());
  std::vector<uint8_t> block;
  try {
    block.resize(static_cast<size_t>(length) + 8);
  } catch (const std::bad_alloc&) {
    return Error("cannot pack '%s': out of memory", inputPath.c_str());
  }
  const uint32_t packedLength = PackBlock(input.data(), block.data(), length, level);
  if (packedLength == 0) {
    return Error("cannot pack '%s': it does not get smaller as a packed block (%" PRIu32
                 " bytes); nothing written",
                 inputPath.c_str(), length);
  }
  block.resize(packedLength);
  if (!WriteFileAtomically(outputPath, block, &error)) return Error("%s", error.c_str());
  return EXIT_OK;
}

uint32_t HeaderField(const std::vector<uint8_t>& block, uint32_t offset) {
  return static_cast<uint32_t>(block[offset]) | static_cast<uint32_t>(block[offset + 1]) << 8 |
         static_cast<uint32_t>(block[offset + 2]) << 16 |
         static_cast<uint32_t>(block[offset + 3]) << 24;
}

// Explains why a block failed: a checksum mismatch is told apart from a
// damaged stream by decoding once more with the check switched off.
int ReportDamage(const std::string& inputPath, std::vector<uint8_t>& block, uint8_t* output,
                 uint32_t unpackedSize) {
  using namespace block_format;
  const uint32_t stored = HeaderField(block, CHECKSUM_OFFSET);
  if (stored != CHECKSUM_OFF) {
    std::memset(&block[CHECKSUM_OFFSET], 0, 4);
    const uint32_t produced =
        UnpackBlock(block.data(), static_cast<uint32_t>(block.size()), output, unpackedSize);
    if (produced == unpackedSize) {
      return Error("'%s' is damaged: checksum mismatch (stored 0x%08" PRIX32
                   ", computed 0x%08" PRIX32 "); nothing written",
                   inputPath.c_str(), stored, BlockChecksum(output, unpackedSize));
    }
  }
  return Error("'%s' is damaged: its stream does not decode to the %" PRIu32
               " bytes its header announces; nothing written",
               inputPath.c_str(), unpackedSize);
}

int Unpack(const std::string& inputPath, const std::string& outputPath) {
  using namespace block_format;
  std::vector<uint8_t> block;
  std::string error;
  if (!ReadWholeFile(inputPath, &block, &error)) return Error("%s", error.c_str());
  if (block.size() < PACKED_BLOCK_HEADER_SIZE || block[0] != MAGIC_0 || block[1] != MAGIC_1) {
    return Error("'%s' is not a packed block (it does not start with \"JC\" and a 10-byte header)",
                 inputPath.c_str());
  }
  if (block.size() > 0xFFFFFFFFu) {
    return Error("'%s' is larger than any packed block can be", inputPath.c_str());
  }
  const uint32_t unpackedSize = HeaderField(block, UNPACKED_SIZE_OFFSET);
  // The packer never writes an empty block, and the decoder's result could
  // not tell one from a failure.
  if (unpackedSize == 0) {
    return Error("'%s' holds no data (its header announces 0 bytes); nothing written",
                 inputPath.c_str());
  }
  // Not zero-filled: the decoder writes every byte it reports.
  std::unique_ptr<uint8_t[]> output(new (std::nothrow)
                                        uint8_t[unpackedSize == 0 ? 1 : unpackedSize]);
  if (!output) {
    return Error("cannot unpack '%s': no memory for the %" PRIu32 " bytes its header announces",
                 inputPath.c_str(), unpackedSize);
  }
  const uint32_t produced =
      UnpackBlock(block.data(), static_cast<uint32_t>(block.size()), output.get(), unpackedSize);
  // A short stream passes the decoder only when the checksum is switched
  // off; the tool still calls it damaged, since the header promised more.
  if (produced == 0 || produced != unpackedSize) {
    return ReportDamage(inputPath, block, output.get(), unpackedSize);
  }
  if (!WriteFileAtomically(outputPath, std::span<const uint8_t>(output.get(), produced), &error)) {
    return Error("%s", error.c_str());
  }
  return EXIT_OK;
}

int Checksum(const std::string& inputPath) {
  std::vector<uint8_t> input;
  std::string error;
  if (!ReadWholeFile(inputPath, &input, &error)) return Error("%s", error.c_str());
  if (input.size() > 0xFFFFFFFFu) {
    return Error("'%s' is larger than any block can hold", inputPath.c_str());
  }
  std::printf("0x%08" PRIX32 "\n",
              BlockChecksum(input.data(), static_cast<uint32_t>(input.size())));
  return EXIT_OK;
}

int RunBlock(std::span<char* const> args) {
  OptionParser parser("block", USAGE);
  std::string levelText;
  bool levelGiven = false;
  parser.Value("level", 0, &levelText, &levelGiven);
  bool quiet = false;  // nothing to leave out: see the usage
  parser.Flag("quiet", 'q', &quiet);
  bool force = false;
  parser.Flag("force", 'f', &force);
  std::vector<std::string> positionals;
  if (const auto exitCode = parser.ParseOrExitCode(args, &positionals)) return *exitCode;
  if (positionals.empty()) return parser.Fail("say 'pack', 'unpack' or 'checksum'");
  const std::string& action = positionals[0];
  if (action != "pack" && levelGiven) return parser.Fail("--level only applies to 'pack'");

  if (action == "pack") {
    int32_t level = DEFAULT_PACK_LEVEL;
    if (levelGiven && !ParseLevel(levelText, &level)) {
      return parser.Fail("--level takes a number from 0 to 9, not '%s'", levelText.c_str());
    }
    if (positionals.size() != 3) return parser.Fail("pack needs INPUT and OUTPUT");
    if (RefusesTerminalOutput(positionals[2], force, "a packed block")) return EXIT_FAILURE_WORK;
    return Pack(positionals[1], positionals[2], level);
  }
  if (action == "unpack") {
    if (positionals.size() != 3) return parser.Fail("unpack needs INPUT and OUTPUT");
    return Unpack(positionals[1], positionals[2]);
  }
  if (action == "checksum") {
    if (positionals.size() != 2) return parser.Fail("checksum needs exactly one INPUT");
    return Checksum(positionals[1]);
  }
  return parser.Fail("unknown action '%s' (say 'pack', 'unpack' or 'checksum')", action.c_str());
}

}  // namespace

QUILLMAR_REGISTER_VERB("block", "pack, unpack or checksum one packed block", RunBlock);

}  // namespace quillmar::cli
