// Codec benchmark: our block codec at levels 4 and 9 against zlib 6 and 9 and
// xz 6, in one run, on every file of the corpus (scripts/make-corpus; files
// in its subfolders too), each file packed whole as one block. For each it
// measures the ratio (packed size over input size), pack and unpack speed,
// and the peak heap memory each side allocates (counted through each
// library's allocator hooks). Then it packs adversarial inputs at level 9 and
// compares their cost per byte with the corpus median. Every packed result
// is unpacked and compared; when one differs, or a peer fails, the program
// ends with status 1 before it prints the tables or writes the docs.
//
//   codec_bench [--corpus DIR] [--doc FILE] [--no-doc] [--skip-adversarial]
//               [--adversarial-kib N] [--unpack-seconds S]
//
// The last two make a short run for a check that it works (default 4096 KiB
// of each adversarial input and unpacks for at least 0.25 s per result).
//
// The tables go to standard output and, unless --no-doc, into the codec
// section of docs/BENCHMARKS.md (between its markers; other sections stay).
#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "codec/codec.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// ---- heap accounting --------------------------------------------------------

// Live and peak bytes of the allocator hooks below. Each block carries its
// size in front, since zlib and xz free without one.
struct HeapMeter {
  size_t live = 0;
  size_t peak = 0;
  // Call this only while no metered block is live, because releasing an older block afterwards
  // would take live below zero.
  void Reset() { live = peak = 0; }
};
// One meter serves all hooks, which ignore the context pointer that zlib and xz pass. Measure
// resets it before each pack and unpack, so the codecs must run one after another.
HeapMeter heap;

void* MeteredAlloc(size_t size) {
  // The header takes two size_t although only the first is used. On a 64-bit machine that is 16
  // bytes, which keeps the pointer handed out as aligned as the one from calloc.
  auto* block = static_cast<size_t*>(std::calloc(1, size + sizeof(size_t) * 2));
  if (block == nullptr) return nullptr;
  block[0] = size;
  // Only the requested size is counted, not the header.
  heap.live += size;
  heap.peak = std::max(heap.peak, heap.live);
  return block + 2;
}

// Accepts only null or a pointer from MeteredAlloc, since it steps back over the header to find
// the size and the real start of the block.
void MeteredFree(void* pointer) {
  if (pointer == nullptr) return;
  size_t* block = static_cast<size_t*>(pointer) - 2;
  heap.live -= block[0];
  std::free(block);
}

void* PackAllocate(uint32_t size) {
  return MeteredAlloc(size);
}
int32_t PackRelease(void* block) {
  MeteredFree(block);
  return 1;
}
// Widening before the multiplication matters, as both counts are 32-bit: 65536 items of 65536
// bytes would otherwise wrap to 0.
voidpf ZlibAlloc(voidpf, uInt items, uInt size) {
  return MeteredAlloc(static_cast<size_t>(items) * size);
}
void ZlibFree(voidpf, voidpf pointer) {
  MeteredFree(pointer);
}
void* XzAlloc(void*, size_t items, size_t size) {
  return MeteredAlloc(items * size);
}
void XzFree(void*, void* pointer) {
  MeteredFree(pointer);
}
const lzma_allocator XZ_ALLOCATOR = {XzAlloc, XzFree, nullptr};

// ---- the codecs ----------------------------------------------------------------

// A codec packs into |packed| (empty: it gave up, the data is stored) and
// unpacks |packed| into |output| of the original size.
struct Codec {
  std::string name;
  bool mayStore;  // ours gives up on incompressible input; a peer that returns nothing failed
  std::function<Bytes(const Bytes& input)> pack;
  std::function<bool(const Bytes& packed, Bytes& output)> unpack;
};

// The buffers for input and output are ordinary vectors, here and in the peers, so the meter sees
// only what a codec allocates through its hooks.
Codec Ours(int32_t level) {
  return Codec{"quillmar " + std::to_string(level), true,
               [level](const Bytes& input) {
                 Bytes block(input.size() + 8);
                 const uint32_t length = quillmar::PackBlock(
                     input.data(), block.data(), static_cast<uint32_t>(input.size()), level);
                 // A returned length of 0 leaves the block empty, which Measure reads as giving
                 // up.
                 block.resize(length);
                 return block;
               },
               [](const Bytes& block, Bytes& output) {
                 // Success means that the whole output was filled; any other return value counts
                 // as a failed unpack.
                 return quillmar::UnpackBlock(
                            block.data(), static_cast<uint32_t>(block.size()), output.data(),
                            static_cast<uint32_t>(output.size())) == output.size();
               }};
}

// Each failure to pack comes back as an empty result. With mayStore false, Measure turns that into
// a failed verification instead of a stored file.
Codec Zlib(int level) {
  return Codec{"zlib " + std::to_string(level), false,
               [level](const Bytes& input) {
                 z_stream stream{};
                 stream.zalloc = ZlibAlloc;
                 stream.zfree = ZlibFree;
                 if (deflateInit(&stream, level) != Z_OK) return Bytes{};
                 // The bound is asked for after deflateInit, as it depends on the stream's
                 // settings. With that much room a single deflate call with Z_FINISH can complete
                 // the stream.
                 Bytes packed(deflateBound(&stream, static_cast<uLong>(input.size())));
                 // The cast is needed because zlib declares next_in without const by default;
                 // deflate only reads through it.
                 stream.next_in = const_cast<Bytef*>(input.data());
                 stream.avail_in = static_cast<uInt>(input.size());
                 stream.next_out = packed.data();
                 stream.avail_out = static_cast<uInt>(packed.size());
                 const int result = deflate(&stream, Z_FINISH);
                 packed.resize(stream.total_out);
                 deflateEnd(&stream);
                 // Anything but Z_STREAM_END means the stream is incomplete, so the partial bytes
                 // are dropped.
                 return result == Z_STREAM_END ? packed : Bytes{};
               },
               [](const Bytes& packed, Bytes& output) {
                 z_stream stream{};
                 stream.zalloc = ZlibAlloc;
                 stream.zfree = ZlibFree;
                 if (inflateInit(&stream) != Z_OK) return false;
                 stream.next_in = const_cast<Bytef*>(packed.data());
                 stream.avail_in = static_cast<uInt>(packed.size());
                 stream.next_out = output.data();
                 stream.avail_out = static_cast<uInt>(output.size());
                 const int result = inflate(&stream, Z_FINISH);
                 inflateEnd(&stream);
                 // Z_STREAM_END says that the stream ended and its checksum matched; the count
                 // says that it filled the output exactly.
                 return result == Z_STREAM_END && stream.total_out == output.size();
               }};
}

Codec Xz(uint32_t preset) {
  return Codec{"xz " + std::to_string(preset), false,
               [preset](const Bytes& input) {
                 // Sized for the worst case, so that incompressible input, which grows slightly in
                 // the container, still fits.
                 Bytes packed(lzma_stream_buffer_bound(input.size()));
                 size_t position = 0;
                 if (lzma_easy_buffer_encode(preset, LZMA_CHECK_CRC32, &XZ_ALLOCATOR, input.data(),
                                             input.size(), packed.data(), &position,
                                             packed.size()) != LZMA_OK) {
                   return Bytes{};
                 }
                 packed.resize(position);
                 return packed;
               },
               [](const Bytes& packed, Bytes& output) {
                 // The largest value switches the decoder's memory limit off, so a decode never
                 // fails for exceeding it.
                 uint64_t memoryLimit = UINT64_MAX;
                 // Both positions are offsets into their buffers which the decoder advances, so
                 // they must start at zero. Afterwards out holds the number of bytes produced.
                 size_t in = 0;
                 size_t out = 0;
                 return lzma_stream_buffer_decode(&memoryLimit, 0, &XZ_ALLOCATOR, packed.data(),
                                                  &in, packed.size(), output.data(), &out,
                                                  output.size()) == LZMA_OK &&
                        out == output.size();
               }};
}

// ---- measuring -------------------------------------------------------------------

struct Result {
  double ratio = 1.0;  // packed / input; 1.0 when the codec gave up
  double packSeconds = 0;
  double unpackSeconds = 0;  // per unpack
  size_t packPeak = 0;
  size_t unpackPeak = 0;
  bool stored = false;
  bool verified = true;
};

double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The least time spent unpacking each result, set by --unpack-seconds. It shares its name with a
// field of Result; inside Measure the bare name means this one.
double unpackSeconds = 0.25;

// Times one codec on one input and checks the round trip. The input must not be empty, since the
// ratio divides by its size.
Result Measure(const Codec& codec, const Bytes& input) {
  Result result;
  // The best of two packs: the machines are shared, and a neighbour's burst
  // should not decide a figure.
  Bytes packed;
  for (int run = 0; run < 2; ++run) {
    heap.Reset();
    const auto packStart = Clock::now();
    packed = codec.pack(input);
    const double seconds = Seconds(packStart);
    result.packSeconds = run == 0 ? seconds : std::min(result.packSeconds, seconds);
    // Each pack starts from a reset meter and overwrites this, so the figure is the last pack's
    // own peak, not a sum over both.
    result.packPeak = heap.peak;
  }
  // There is nothing to unpack, so the ratio stays 1.0 and the unpack figures stay 0. Whether this
  // counts as a pass depends on the codec: fine for ours, a failure for a peer.
  if (packed.empty()) {
    result.stored = true;
    result.verified = codec.mayStore;
    return result;
  }
  result.ratio = static_cast<double>(packed.size()) / static_cast<double>(input.size());

  // Unpack until unpackSeconds have passed (at least twice), and check the
  // bytes of the first; the mean time counts.
  Bytes output(input.size());
  int runs = 0;
  const auto unpackStart = Clock::now();
  do {
    heap.Reset();
    // The unpack call stands on the left of the && so that it still runs after an earlier failure;
    // the other way round, the loop would time no work. One failure keeps verified false for good.
    result.verified = codec.unpack(packed, output) && result.verified;
    if (runs == 0) result.verified = result.verified && output == input;
    result.unpackPeak = heap.peak;
    ++runs;
  } while (runs < 2 || Seconds(unpackStart) < unpackSeconds);
  result.unpackSeconds = Seconds(unpackStart) / runs;
  return result;
}

// Uses megabytes of 1,000,000 bytes: 5,000,000 bytes in 0.5 s give 10. A time of zero gives 0
// instead of a division by zero.
double MegabytesPerSecond(size_t bytes, double seconds) {
  return seconds > 0 ? static_cast<double>(bytes) / 1e6 / seconds : 0;
}

// Declared separately to carry the attribute, which lets the compiler check the arguments against
// the format string: the format is parameter 1 and the values start at 2.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  // Holds 255 characters and the terminator. vsnprintf cuts longer text, so each call must build a
  // short piece, such as one table row.
  char buffer[256];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(buffer, sizeof buffer, format, arguments);
  va_end(arguments);
  return buffer;
}

std::string Kibibytes(size_t bytes) {
  return Format("%.0f KiB", static_cast<double>(bytes) / 1024.0);
}

// A file that cannot be opened gives an empty result, just as an empty file does.
Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Takes a copy so that sorting leaves the caller's order alone. It expects at least one value. An
// even count averages the middle two: 4, 1, 3, 2 gives 2.5.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// ---- the report --------------------------------------------------------------------

const char* const DOC_BEGIN = "<!-- codec_bench: begin (written by bench/codec_bench) -->";
const char* const DOC_END = "<!-- codec_bench: end -->";

// Swaps the text from the first begin marker through the first end marker for the new section, or
// appends a section under its own heading when the markers are missing or out of order. Later runs
// then find the markers and replace the section instead of adding another.
void WriteDocSection(const std::filesystem::path& doc, const std::string& section) {
  std::string text;
  if (std::filesystem::exists(doc)) {
    std::ifstream file(doc);
    text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  const std::string block = std::string(DOC_BEGIN) + "\n" + section + DOC_END;
  const size_t begin = text.find(DOC_BEGIN);
  const size_t end = text.find(DOC_END);
  if (begin != std::string::npos && end != std::string::npos && end > begin) {
    // The length reaches past the end marker because the new block brings both markers with it.
    text.replace(begin, end + std::strlen(DOC_END) - begin, block);
  } else {
    if (text.empty()) text = "# Benchmarks\n";
    text += "\n## Block codec\n\n" + block + "\n";
  }
  // The text was read in full above, so opening the file for writing may truncate it. The
  // temporary stream closes at the end of the statement.
  std::ofstream(doc) << text;
}

// Takes the first "model name" line of /proc/cpuinfo. Where the file or such a line is absent, the
// fallback text stands.
std::string MachineLine() {
  std::string model = "unknown processor";
  std::ifstream cpuinfo("/proc/cpuinfo");
  for (std::string line; std::getline(cpuinfo, line);) {
    if (line.rfind("model name", 0) == 0) {
      // Skips the colon and the space after it.
      model = line.substr(line.find(':') + 2);
      break;
    }
  }
  return model;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path corpus = std::filesystem::path(QUILLMAR_SOURCE_DIR) / "corpus";
  std::filesystem::path doc = std::filesystem::path(QUILLMAR_SOURCE_DIR) / "docs" / "BENCHMARKS.md";
  bool writeDoc = true;
  bool adversarial = true;
  size_t adversarialSize = 4 << 20;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--corpus" && i + 1 < argc) {
      corpus = argv[++i];
    } else if (arg == "--doc" && i + 1 < argc) {
      doc = argv[++i];
    } else if (arg == "--no-doc") {
      writeDoc = false;
    } else if (arg == "--skip-adversarial") {
      adversarial = false;
    } else if (arg == "--adversarial-kib" && i + 1 < argc && std::atoi(argv[i + 1]) > 0) {
      adversarialSize = static_cast<size_t>(std::atoi(argv[++i])) << 10;
    } else if (arg == "--unpack-seconds" && i + 1 < argc) {
      unpackSeconds = std::atof(argv[++i]);
    } else {
      std::fprintf(
          stderr,
          "usage: codec_bench [--corpus DIR] [--doc FILE] [--no-doc] [--skip-adversarial]\n"
          "                   [--adversarial-kib N] [--unpack-seconds S]\n");
      return 2;
    }
  }

  std::vector<std::filesystem::path> files;
  // A missing directory leaves the list empty and ends in the same error as a corpus without
  // files.
  if (std::filesystem::is_directory(corpus)) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(corpus)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
  }
  // Directory iteration has no fixed order. Sorting keeps the rows in the same order from run to
  // run and fixes which text file the adversarial part picks.
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    std::fprintf(stderr, "codec_bench: error: no corpus in %s (run scripts/make-corpus first)\n",
                 corpus.c_str());
    return 1;
  }

  // Must come before the first pack, or our codec's allocations would go past the meter.
  quillmar::SetPackMemoryCallbacks(PackAllocate, PackRelease);
  // The four constants below are positions in this list and must change with it. The last codec
  // has none, as it appears only in the tables.
  const std::vector<Codec> codecs = {Ours(4), Ours(9), Zlib(6), Zlib(9), Xz(6)};
  const size_t OURS_4 = 0;
  const size_t OURS_9 = 1;
  const size_t ZLIB_6 = 2;
  const size_t ZLIB_9 = 3;

  // Sums over all files for one codec, except the two peaks, which keep the largest single value.
  struct Totals {
    size_t input = 0;
    double packed = 0;
    double packSeconds = 0;
    double unpackSeconds = 0;
    size_t packPeak = 0;
    size_t unpackPeak = 0;
  };
  std::vector<Totals> totals(codecs.size());
  // One pack cost per file and codec; their medians are the yardstick for the adversarial inputs.
  std::vector<double> ours9NanosecondsPerByte;
  std::vector<double> zlib9NanosecondsPerByte;
  bool allVerified = true;

  std::ostringstream table;
  table << "| file | size | codec | ratio | pack MB/s | unpack MB/s | pack peak | unpack peak |\n"
        << "|---|---:|---|---:|---:|---:|---:|---:|\n";
  for (const auto& path : files) {
    const Bytes input = ReadFile(path);
    // An empty file has no ratio and no cost per byte, as both divide by the size.
    if (input.empty()) continue;
    for (size_t c = 0; c < codecs.size(); ++c) {
      const Result r = Measure(codecs[c], input);
      // A failure does not stop the run: the remaining files are still measured and their rows
      // printed, and the exit status is decided after everything has been checked.
      allVerified = allVerified && r.verified;
      // The c_str() pointers of the temporary strings stay valid here, because temporaries live
      // until the end of the full expression, after Format has copied the text.
      const std::string row = Format(
          "| %s | %.1f MB | %s | %s | %.2f | %s | %s | %s |",
          std::filesystem::relative(path, corpus).c_str(), static_cast<double>(input.size()) / 1e6,
          codecs[c].name.c_str(), r.stored ? "stored" : Format("%.1f%%", 100 * r.ratio).c_str(),
          MegabytesPerSecond(input.size(), r.packSeconds),
          r.stored ? "-"
                   : Format("%.0f", MegabytesPerSecond(input.size(), r.unpackSeconds)).c_str(),
          Kibibytes(r.packPeak).c_str(), r.stored ? "-" : Kibibytes(r.unpackPeak).c_str());
      std::printf("%s%s\n", row.c_str(), r.verified ? "" : "  ROUND TRIP FAILED");
      // Shows each row at once even when standard output is a pipe or a file, where it would
      // otherwise wait in the buffer.
      std::fflush(stdout);
      table << row << "\n";
      Totals& t = totals[c];
      t.input += input.size();
      // Turns the ratio back into bytes: 10 MB at 0.3 adds 3 MB, while a stored file has ratio 1.0
      // and adds its full size.
      t.packed += r.ratio * static_cast<double>(input.size());
      t.packSeconds += r.packSeconds;
      t.unpackSeconds += r.unpackSeconds;
      t.packPeak = std::max(t.packPeak, r.packPeak);
      t.unpackPeak = std::max(t.unpackPeak, r.unpackPeak);
      const double perByte = 1e9 * r.packSeconds / static_cast<double>(input.size());
      if (c == OURS_9) ours9NanosecondsPerByte.push_back(perByte);
      if (c == ZLIB_9) zlib9NanosecondsPerByte.push_back(perByte);
    }
  }

  std::ostringstream summary;
  summary << "| codec | ratio (all files) | pack MB/s | unpack MB/s | pack peak | unpack peak |\n"
          << "|---|---:|---:|---:|---:|---:|\n";
  // Ratios and speeds come from the totals, so large files weigh more. Packing 10 MB in 1 s and
  // another 10 MB in 4 s gives 20 / 5 = 4 MB/s, not the 6.25 that averaging the two speeds would
  // give.
  for (size_t c = 0; c < codecs.size(); ++c) {
    const Totals& t = totals[c];
    summary << Format("| %s | %.1f%% | %.2f | %.0f | %s | %s |\n", codecs[c].name.c_str(),
                      100 * t.packed / static_cast<double>(t.input),
                      MegabytesPerSecond(t.input, t.packSeconds),
                      MegabytesPerSecond(t.input, t.unpackSeconds), Kibibytes(t.packPeak).c_str(),
                      Kibibytes(t.unpackPeak).c_str());
  }
  const auto total = [&](size_t c) { return totals[c]; };
  // The peer's time over ours for the same files, so above 1 means ours is faster: 12 s against 8
  // s gives 1.5.
  const double unpackVsInflate = total(ZLIB_9).unpackSeconds / total(OURS_9).unpackSeconds;
  const double packVsZlib9 = total(ZLIB_9).packSeconds / total(OURS_9).packSeconds;
  const double pack4VsZlib6 = total(ZLIB_6).packSeconds / total(OURS_4).packSeconds;
  summary << "\n"
          << Format(
                 "- unpack speed, quillmar 9 blocks against zlib 9 inflate: %.2f (goal: at least "
                 "1.5)\n",
                 unpackVsInflate)
          << Format("- pack speed, quillmar 9 against zlib 9: %.2f (goal: at least 1.0)\n",
                    packVsZlib9)
          << Format(
                 "- pack speed, quillmar 4 (the default level) against zlib 6: %.2f (one core; "
                 "the per-core side of packing a program folder against pigz -6)\n",
                 pack4VsZlib6);

  std::ostringstream hostile;
  if (adversarial) {
    const double median = Median(ours9NanosecondsPerByte);
    const double zlibMedian = Median(zlib9NanosecondsPerByte);
    const size_t SIZE = adversarialSize;
    // Whole mebibytes are shown as such: the default 4096 KiB reads "4 MiB", while 1536 KiB stays
    // "1536 KiB".
    const std::string sizeText =
        SIZE % (1 << 20) == 0 ? Format("%zu MiB", SIZE >> 20) : Format("%zu KiB", SIZE >> 10);
    // Fills SIZE bytes by repeating a pattern of the given period. The fixed starting state makes
    // the bytes the same in every run, so results can be compared.
    const auto periodic = [&](size_t period) {
      Bytes pattern(period);
      uint32_t state = 12345;
      // The state advances modulo 2^32 and its top byte is used, as the low bits of such a
      // generator repeat after short cycles.
      for (auto& b : pattern)
        b = static_cast<uint8_t>((state = state * 1664525u + 1013904223u) >> 24);
      Bytes bytes(SIZE);
      for (size_t i = 0; i < SIZE; ++i) bytes[i] = pattern[i % period];
      return bytes;
    };
    // 64 KiB of the corpus's first text file, repeated to the size: every
    // repeat lies just beyond the largest window.
    Bytes text = ReadFile(files[0]);
    // Takes the first match in sorted order; without one, the first file of the corpus stands in,
    // whatever it holds.
    for (const auto& path : files) {
      if (path.extension() == ".html" || path.extension() == ".roff" ||
          path.extension() == ".txt") {
        text = ReadFile(path);
        break;
      }
    }
    text.resize(std::min<size_t>(text.size(), 65536));
    // The loop below appends this text until the size is reached, so an empty text would keep it
    // running forever.
    if (text.empty()) text.assign(1, 'a');
    Bytes repeatedText;
    while (repeatedText.size() < SIZE)
      repeatedText.insert(repeatedText.end(), text.begin(), text.end());
    // The loop adds whole copies and may overshoot; this trims the last one to the exact size.
    repeatedText.resize(SIZE);

    const std::vector<std::pair<std::string, Bytes>> inputs = {
        {sizeText + " of one byte value", Bytes(SIZE, 0x61)},
        {"period 2", periodic(2)},
        {"period 3", periodic(3)},
        {"period 257", periodic(257)},
        {"64 KiB of text repeated", repeatedText}};
    hostile << Format(
                   "Level 9 cost per byte against the corpus median (%.0f ns/byte; zlib 9: %.0f "
                   "ns/byte). "
                   "Goal: at most 10.\n\n",
                   median, zlibMedian)
            << "| input | quillmar 9 ratio | ns/byte | against the median | zlib 9 ns/byte |\n"
            << "|---|---:|---:|---:|---:|\n";
    for (const auto& [name, bytes] : inputs) {
      const Result ours = Measure(codecs[OURS_9], bytes);
      // zlib runs on the same input for comparison only; the goal weighs our cost against our own
      // median. At a median of 50 ns/byte, an input costing 200 shows 4.00.
      const Result zlib = Measure(codecs[ZLIB_9], bytes);
      allVerified = allVerified && ours.verified && zlib.verified;
      const double perByte = 1e9 * ours.packSeconds / static_cast<double>(bytes.size());
      hostile << Format("| %s | %s | %.1f | %.2f | %.1f |\n", name.c_str(),
                        ours.stored ? "stored" : Format("%.2f%%", 100 * ours.ratio).c_str(),
                        perByte, perByte / median,
                        1e9 * zlib.packSeconds / static_cast<double>(bytes.size()));
    }
  }

  std::ostringstream section;
  section << "Measured by `bench/codec_bench` on " << MachineLine()
          << ", one thread, in memory, each file "
          << "packed whole as one block; zlib " << zlibVersion() << ", xz " << lzma_version_string()
          << ". Pack times are the best of two packs, unpack times the mean of repeated unpacks. "
             "Peak memory "
          << "is the heap each side allocates. The machines are shared and noisy: compare only "
             "within one "
          << "run.\n\n"
          << "### All files\n\n"
          << summary.str() << "\n### Per file\n\n"
          << table.str();
  if (adversarial) section << "\n### Adversarial inputs\n\n" << hostile.str();
  // Checked after the adversarial inputs, whose round trips count too, and before any output of
  // the report, so a failure leaves the existing document as it was.
  if (!allVerified) {
    std::fprintf(stderr, "codec_bench: a round trip failed; nothing was written\n");
    return 1;
  }
  std::printf("\n%s", section.str().c_str());
  if (writeDoc) WriteDocSection(doc, section.str());
  return 0;
}
