// quillmar block: packs one file into a packed block, unpacks a block back,
// or prints the checksum a block header would carry. For inspecting the
// codec by hand and for scripts; archives do this per entry on their own.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "cli/exit_codes.h"
#include "cli/files.h"
#include "cli/large_input.h"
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

// Takes exactly one digit: "7" gives 7, while "10", "+4" and an empty text fail and leave *level
// unchanged.
bool ParseLevel(const std::string& text, int32_t* level) {
  if (text.size() != 1 || text[0] < '0' || text[0] > '9') return false;
  *level = text[0] - '0';
  return true;
}

// Bytes copied to the output at a time, and how far the work moves before
// the pages behind it are handed back (a window far wider than the packer's
// reach of 64 KiB, and than any stretch the decoder reads ahead).
constexpr size_t PIECE = size_t{1} << 20;
constexpr uint64_t RELEASE_STEP = uint64_t{16} << 20;
// A block and its stream are at most 4 GiB long.
constexpr uint64_t MAX_BLOCK = 0xFFFFFFFFu;

// The encoder's work areas, told apart from its other reasons to give up.
bool workAreaMissing = false;
void* AllocateWorkArea(uint32_t size) {
  void* area = std::calloc(1, size);
  if (area == nullptr) workAreaMissing = true;
  return area;
}
int32_t ReleaseWorkArea(void* area) {
  std::free(area);
  return 1;
}

// A block's input and output while the codec works through them: what lies
// behind the work is handed back as it moves on.
struct Window {
  MappedFile* input;
  MappedFile* output;
  // For the decoder, which tells its output only: where its input stands,
  // taken from the share of the output done.
  double inputPerOutput = 0;
  uint64_t inputReleased = 0;
  uint64_t outputReleased = 0;

  // Hands back what lies more than RELEASE_STEP behind, a step at a time.
  void MovedTo(uint64_t inputAt, uint64_t outputAt) {
    Behind(*input, inputAt, &inputReleased);
    Behind(*output, outputAt, &outputReleased);
  }
  static void Behind(MappedFile& file, uint64_t at, uint64_t* released) {
    if (at < *released + 2 * RELEASE_STEP) return;
    file.Release(*released, at - RELEASE_STEP);
    *released = at - RELEASE_STEP;
  }
};

int32_t PackMoved(void* context, uint32_t consumed, uint32_t written) {
  static_cast<Window*>(context)->MovedTo(consumed, written);
  return 1;
}

void UnpackMoved(void* context, uint32_t produced) {
  auto* window = static_cast<Window*>(context);
  window->MovedTo(static_cast<uint64_t>(produced * window->inputPerOutput), produced);
}

// Maps |input| whole, for reading (a page the work changes stays its own).
bool MapInput(const LargeInput& input, MappedFile* mapped, const char* doing, int* exitCode) {
  std::string why;
  bool outOfMemory = false;
  if (mapped->Map(input.descriptor(), input.size(), false, &why, &outOfMemory)) return true;
  *exitCode = Error("cannot %s %s: %s", doing, input.shown().c_str(),
                    outOfMemory ? "not enough memory" : why.c_str());
  return false;
}

// A scratch file of |size| bytes, mapped for writing.
bool MapScratch(uint64_t size, Descriptor* file, MappedFile* mapped, const char* doing,
                const LargeInput& input, int* exitCode) {
  std::string why;
  bool outOfMemory = false;
  if (!MakeScratchFile(file, &why)) {
    *exitCode = Error("cannot %s %s: %s", doing, input.shown().c_str(), why.c_str());
    return false;
  }
  if (::ftruncate(file->get(), static_cast<off_t>(size)) != 0) {
    *exitCode = Error("cannot %s %s: no room for its result in the temporary folder: %s", doing,
                      input.shown().c_str(), std::strerror(errno));
    return false;
  }
  if (mapped->Map(file->get(), size, true, &why, &outOfMemory)) return true;
  *exitCode = Error("cannot %s %s: %s", doing, input.shown().c_str(),
                    outOfMemory ? "not enough memory" : why.c_str());
  return false;
}

// Writes the first |length| bytes of |result| as |outputPath|, handing the
// pages back behind the copy.
int WriteResult(MappedFile& result, uint64_t length, const std::string& outputPath) {
  std::string error;
  OutputStream out;
  if (!out.Open(outputPath, &error)) return Error("%s", error.c_str());
  for (uint64_t at = 0; at < length; at += PIECE) {
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(PIECE, length - at));
    if (!out.Write(std::span<const uint8_t>(result.data() + at, piece), &error)) {
      return Error("%s", error.c_str());
    }
    result.Release(at, at + piece);
  }
  if (!out.Commit(&error)) return Error("%s", error.c_str());
  return EXIT_OK;
}

// The input is mapped whole (a pipe from a scratch copy, refused as soon as
// it passes what a block holds), and the block is made in a mapped scratch
// file, then copied to the output: the memory in use stays a window of both,
// whatever their size.
int Pack(const std::string& inputPath, const std::string& outputPath, int32_t level) {
  LargeInput input;
  std::string error;
  if (!input.Open(inputPath, true, MAX_PACK_INPUT, &error)) {
    if (!input.tooLarge()) return Error("%s", error.c_str());
    return Error("cannot pack %s: it holds more than the %" PRIu64 " bytes that one block can",
                 input.shown().c_str(), MAX_PACK_INPUT);
  }
  if (input.size() == 0) return Error("cannot pack %s: it is empty", input.shown().c_str());
  const auto length = static_cast<uint32_t>(input.size());
  int exitCode = EXIT_FAILURE_WORK;
  MappedFile in, block;
  Descriptor blockFile;
  if (!MapInput(input, &in, "pack", &exitCode) ||
      !MapScratch(uint64_t{length} + 8, &blockFile, &block, "pack", input, &exitCode)) {
    return exitCode;
  }
  Window window{&in, &block};
  PackOptions options;
  options.level = level;
  options.progress = PackMoved;
  options.progressContext = &window;
  options.allocate = AllocateWorkArea;
  options.release = ReleaseWorkArea;
  workAreaMissing = false;
  const uint32_t packedLength = PackBlockWith(in.data(), block.data(), length, options);
  if (packedLength == 0 && workAreaMissing) {
    return Error("cannot pack %s: not enough memory for the packer's work areas",
                 input.shown().c_str());
  }
  if (packedLength == 0) {
    return Error("cannot pack %s: it does not get smaller as a packed block (%" PRIu32
                 " bytes); nothing written",
                 input.shown().c_str(), length);
  }
  return WriteResult(block, packedLength, outputPath);
}

uint32_t HeaderField(const uint8_t* block, uint32_t offset) {
  return static_cast<uint32_t>(block[offset]) | static_cast<uint32_t>(block[offset + 1]) << 8 |
         static_cast<uint32_t>(block[offset + 2]) << 16 |
         static_cast<uint32_t>(block[offset + 3]) << 24;
}

// Explains why a block failed: a checksum mismatch is told apart from a
// damaged stream by decoding once more with the check switched off (on the
// mapping's own copy of the header's page).
int ReportDamage(const LargeInput& input, MappedFile& block, MappedFile& output,
                 uint32_t unpackedSize) {
  using namespace block_format;
  const uint32_t stored = HeaderField(block.data(), CHECKSUM_OFFSET);
  if (stored != CHECKSUM_OFF) {
    std::memset(block.data() + CHECKSUM_OFFSET, 0, 4);
    Window window{&block, &output};
    window.inputPerOutput = static_cast<double>(block.size()) / unpackedSize;
    const uint32_t produced = UnpackBlockWith(block.data(), static_cast<uint32_t>(block.size()),
                                              output.data(), unpackedSize, UnpackMoved, &window);
    if (produced == unpackedSize) {
      BlockChecksumInPieces computed;
      for (uint64_t at = 0; at < unpackedSize; at += PIECE) {
        computed.Add(output.data() + at,
                     static_cast<uint32_t>(std::min<uint64_t>(PIECE, unpackedSize - at)));
        output.Release(at, at + PIECE);
      }
      return Error("%s is damaged: checksum mismatch (stored 0x%08" PRIX32 ", computed 0x%08" PRIX32
                   "); nothing written",
                   input.shown().c_str(), stored, computed.Finish());
    }
  }
  return Error("%s is damaged: its stream does not decode to the %" PRIu32
               " bytes its header announces; nothing written",
               input.shown().c_str(), unpackedSize);
}

// The block is mapped whole, and its contents are made in a mapped scratch
// file of the size its header announces, then copied to the output.
int Unpack(const std::string& inputPath, const std::string& outputPath) {
  using namespace block_format;
  LargeInput input;
  std::string error;
  if (!input.Open(inputPath, true, MAX_BLOCK, &error)) {
    if (!input.tooLarge()) return Error("%s", error.c_str());
    return Error("%s is larger than any packed block can be", input.shown().c_str());
  }
  int exitCode = EXIT_FAILURE_WORK;
  MappedFile block;
  const bool large = input.size() >= PACKED_BLOCK_HEADER_SIZE;
  if (large && !MapInput(input, &block, "unpack", &exitCode)) return exitCode;
  if (!large || block.data()[0] != MAGIC_0 || block.data()[1] != MAGIC_1) {
    return Error("%s is not a packed block (it does not start with \"JC\" and a 10-byte header)",
                 input.shown().c_str());
  }
  const uint32_t unpackedSize = HeaderField(block.data(), UNPACKED_SIZE_OFFSET);
  // The packer never writes an empty block, and the decoder's result could
  // not tell one from a failure.
  if (unpackedSize == 0) {
    return Error("%s holds no data (its header announces 0 bytes); nothing written",
                 input.shown().c_str());
  }
  MappedFile output;
  Descriptor outputFile;
  if (!MapScratch(unpackedSize, &outputFile, &output, "unpack", input, &exitCode)) {
    return exitCode;
  }
  Window window{&block, &output};
  window.inputPerOutput = static_cast<double>(block.size()) / unpackedSize;
  const uint32_t produced = UnpackBlockWith(block.data(), static_cast<uint32_t>(block.size()),
                                            output.data(), unpackedSize, UnpackMoved, &window);
  // A short stream passes the decoder only when the checksum is switched
  // off; the tool still calls it damaged, since the header promised more.
  if (produced == 0 || produced != unpackedSize) {
    return ReportDamage(input, block, output, unpackedSize);
  }
  return WriteResult(output, produced, outputPath);
}

// Read in pieces: the checksum needs no more of the input at once.
int Checksum(const std::string& inputPath) {
  LargeInput input;
  std::string error;
  if (!input.Open(inputPath, false, MAX_BLOCK, &error)) {
    if (!input.tooLarge()) return Error("%s", error.c_str());
    return Error("%s is larger than any block can hold", input.shown().c_str());
  }
  std::vector<uint8_t> piece(PIECE);
  BlockChecksumInPieces checksum;
  for (;;) {
    const int64_t got = input.Read(piece, &error);
    if (got < 0 && input.tooLarge()) {
      return Error("%s is larger than any block can hold", input.shown().c_str());
    }
    if (got < 0) return Error("%s", error.c_str());
    checksum.Add(piece.data(), static_cast<uint32_t>(got));
    if (static_cast<size_t>(got) < piece.size()) break;
  }
  std::printf("0x%08" PRIX32 "\n", checksum.Finish());
  return EXIT_OK;
}

int RunBlock(std::span<char* const> args) {
  OptionParser parser("block", USAGE);
  SharedOptions shared;  // -q is taken as on every verb, with nothing to leave out
  parser.Shared({.quiet = true, .force = true}, &shared);
  std::string levelText;
  bool levelGiven = false;
  parser.Value("level", 0, &levelText, &levelGiven);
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
    if (RefusesTerminalOutput(positionals[2], shared.force, "a packed block"))
      return EXIT_FAILURE_WORK;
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

// RunBlock has internal linkage, so this registration is how the rest of the tool reaches it.
QUILLMAR_REGISTER_VERB("block", "pack, unpack or checksum one packed block", RunBlock);

}  // namespace quillmar::cli
