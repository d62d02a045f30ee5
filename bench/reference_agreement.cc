// Reference agreement: packs every file given (folders: every file below
// them) whole as one block with the fast encoder and with the plain
// reference encoder of the tests, at the levels given, and holds the two to
// the same bytes. The encoder's speed comes only from skipping work that
// cannot change the result; this is the evidence on real files, beside the
// unit tests' adversarial ones. Prints, per file and level, the block's hash
// (FNV-1a, 64 bits; as bench/output_hashes pins them) and both encoders'
// times; exits 1 at the end when any block differs.
//
//   reference_agreement [--levels 0,4,9] [--jobs N] FILE|FOLDER...
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "codec/codec.h"
#include "codec/testing/reference_encoder.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

uint64_t Fnv1a(const Bytes& bytes) {
  uint64_t hash = 0xCBF29CE484222325ull;
  for (uint8_t b : bytes) hash = (hash ^ b) * 0x100000001B3ull;
  return hash;
}

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Job {
  fs::path path;
  int level;
  bool same = false;
  bool stored = false;  // both gave up
  uint64_t hash = 0;
  size_t size = 0;
  double fastSeconds = 0;
  double referenceSeconds = 0;
};

void Run(Job& job) {
  std::ifstream in(job.path, std::ios::binary);
  const Bytes input(std::istreambuf_iterator<char>(in), {});
  job.size = input.size();
  Bytes fast(input.size() + 8);
  quillmar::PackOptions options;
  options.level = job.level;
  auto start = Clock::now();
  const uint32_t length = quillmar::PackBlockWith(input.data(), fast.data(),
                                                  static_cast<uint32_t>(input.size()), options);
  job.fastSeconds = SecondsSince(start);
  fast.resize(length);
  start = Clock::now();
  const Bytes reference = quillmar::testing::ReferencePackBlock(input, job.level);
  job.referenceSeconds = SecondsSince(start);
  job.same = fast == reference;
  job.stored = length == 0 && reference.empty();
  job.hash = Fnv1a(fast);
}

std::vector<int> ParseLevels(const std::string& text) {
  std::vector<int> levels;
  size_t at = 0;
  while (at <= text.size()) {
    const size_t comma = std::min(text.find(',', at), text.size());
    const std::string item = text.substr(at, comma - at);
    char* end = nullptr;
    const long level = std::strtol(item.c_str(), &end, 10);
    if (item.empty() || *end != '\0' || level < 0 || level > 9) return {};
    levels.push_back(static_cast<int>(level));
    at = comma + 1;
  }
  return levels;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> levels = {0, 4, 9};
  int jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  std::vector<fs::path> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--levels" && i + 1 < argc) {
      levels = ParseLevels(argv[++i]);
      if (levels.empty()) {
        std::fprintf(stderr, "reference_agreement: --levels takes levels 0 to 9, as 0,4,9\n");
        return 2;
      }
    } else if (arg == "--jobs" && i + 1 < argc) {
      jobs = std::max(1, std::atoi(argv[++i]));
    } else if (fs::is_directory(arg)) {
      for (const auto& item : fs::recursive_directory_iterator(arg)) {
        if (item.is_regular_file()) files.push_back(item.path());
      }
    } else if (fs::is_regular_file(arg)) {
      files.push_back(arg);
    } else {
      std::fprintf(stderr,
                   "usage: reference_agreement [--levels 0,4,9] [--jobs N] FILE|FOLDER...\n");
      return 2;
    }
  }
  std::sort(files.begin(), files.end());
  std::vector<Job> work;
  for (const fs::path& file : files) {
    if (fs::file_size(file) == 0) continue;  // neither encoder takes an empty input
    for (int level : levels) work.push_back({file, level});
  }
  if (work.empty()) {
    std::fprintf(stderr, "reference_agreement: no file to pack\n");
    return 2;
  }
  // The largest first, so the last thread does not run alone for long.
  std::stable_sort(work.begin(), work.end(), [](const Job& a, const Job& b) {
    return fs::file_size(a.path) > fs::file_size(b.path);
  });
  std::atomic<size_t> next{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < jobs; ++t) {
    threads.emplace_back([&] {
      for (size_t i; (i = next++) < work.size();) Run(work[i]);
    });
  }
  for (auto& thread : threads) thread.join();
  std::sort(work.begin(), work.end(), [](const Job& a, const Job& b) {
    return a.path != b.path ? a.path < b.path : a.level < b.level;
  });

  int differ = 0;
  double fast = 0, reference = 0;
  std::printf("%-40s %5s %12s %16s %9s %9s  %s\n", "file", "level", "bytes", "block hash", "fast s",
              "ref s", "result");
  for (const Job& job : work) {
    differ += job.same ? 0 : 1;
    fast += job.fastSeconds;
    reference += job.referenceSeconds;
    const std::string hash = job.stored ? "stored" : [&] {
      char text[17];
      std::snprintf(text, sizeof text, "%016" PRIx64, job.hash);
      return std::string(text);
    }();
    std::printf("%-40s %5d %12zu %16s %9.3f %9.3f  %s\n", job.path.c_str(), job.level, job.size,
                hash.c_str(), job.fastSeconds, job.referenceSeconds,
                job.same ? "same" : "DIFFERENT");
  }
  std::printf("%zu blocks, %d different; fast encoder %.1f s, reference %.1f s in all\n",
              work.size(), differ, fast, reference);
  return differ ? 1 : 0;
}
