// Archive benchmark: creates the corpus (scripts/make-corpus) as one archive
// at level 4, plain and keyed, and extracts it again, side by side with
// `tar -czf` and `tar -xzf` of the same tree in the same run. Every step runs
// in a child process of its own, so its peak resident memory is its own; the
// goal for ours is at most three times the largest file plus 8 MiB. The best
// of three runs counts for each time. Every extraction, ours and tar's, is
// compared with the corpus; a failed run or a tree that differs ends the
// program with status 1 before any figure is printed.
//
//   archive_bench [--runs N] [CORPUS_DIR]      (default: corpus/ in the repository)
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "codec/codec.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr char BENCH_KEY[] = "benchmark-key-of-thirty-bytes!";
int runs = 3;

struct Measure {
  double seconds = 1e30;  // best run
  double peakMiB = 0;     // largest peak of the runs
  bool ok = true;
};

// Runs |work| in a child process |runs| times; the child's exit code 0 means success.
Measure InChild(const std::function<int()>& work, const std::function<void()>& before = {}) {
  Measure measure;
  for (int run = 0; run < runs; ++run) {
    if (before) before();
    const auto start = Clock::now();
    const pid_t child = fork();
    if (child == 0) _exit(work());
    int status = 0;
    struct rusage usage {};
    wait4(child, &status, 0, &usage);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    measure.seconds = std::min(measure.seconds, seconds);
    measure.peakMiB = std::max(measure.peakMiB, usage.ru_maxrss / 1024.0);
    measure.ok = measure.ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  return measure;
}

int Shell(const std::string& command) {
  return std::system(command.c_str()) == 0 ? 0 : 1;
}

int CreateOurs(const std::string& corpus, const std::string& path, const char* key) {
  quillmar::Archive archive;
  archive.Create(path.c_str(), 0);
  if (archive.AddFolder(corpus.c_str(), 4, 1) != 1) return 1;
  if (key) archive.SetKey(key);
  return archive.Close() == 1 && archive.failureCount() == 0 ? 0 : 1;
}

int ExtractOurs(const std::string& path, const std::string& folder, const char* key) {
  quillmar::ArchiveOptions options;
  options.key = key ? key : "";
  quillmar::Archive archive(options);
  if (archive.Open(path.c_str(), 0) != 1) return 1;
  archive.Extract(folder.c_str());
  const bool ok = archive.failureCount() == 0;
  archive.Close();
  return ok ? 0 : 1;
}

// Packs every file of the corpus alone, as the create does, to show how much
// of the create's time is the encoder's.
int PackOnly(const std::string& corpus) {
  for (const auto& item : fs::recursive_directory_iterator(corpus)) {
    if (!item.is_regular_file()) continue;
    std::string bytes(item.file_size(), '\0');
    std::FILE* file = std::fopen(item.path().c_str(), "rb");
    if (!file) return 1;
    const size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    if (got != bytes.size()) return 1;
    std::string packed(bytes.size() + 8, '\0');
    quillmar::PackBlock(bytes.data(), packed.data(), static_cast<uint32_t>(bytes.size()), 4);
  }
  return 0;
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The regular files below |root| by relative name.
std::vector<std::string> FilesBelow(const fs::path& root) {
  std::vector<std::string> names;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    if (item.is_regular_file()) names.push_back(fs::relative(item.path(), root).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// True when |copy| holds the same files with the same bytes as |original|;
// otherwise names the first difference on standard error.
bool SameTree(const fs::path& original, const fs::path& copy, const char* what) {
  const std::vector<std::string> names = FilesBelow(original);
  if (!fs::is_directory(copy) || FilesBelow(copy) != names) {
    std::fprintf(stderr, "archive_bench: %s: the extracted tree has other files than the corpus\n",
                 what);
    return false;
  }
  for (const std::string& name : names) {
    if (ReadAll(original / name) != ReadAll(copy / name)) {
      std::fprintf(stderr, "archive_bench: %s: %s differs from the corpus\n", what, name.c_str());
      return false;
    }
  }
  return true;
}

void Row(const char* what, const Measure& ours, const Measure& tar, uint64_t bytes, double goal,
         const char* goalText) {
  const double ratio = tar.seconds / ours.seconds;  // > 1: ours is faster
  std::printf(
      "%-22s %8.3f s %8.1f MB/s %9.1f MiB | tar %8.3f s %8.1f MB/s | speed ratio %5.2f "
      "(goal %s) %s\n",
      what, ours.seconds, bytes / ours.seconds / 1e6, ours.peakMiB, tar.seconds,
      bytes / tar.seconds / 1e6, ratio, goalText, ratio >= goal ? "met" : "NOT met");
}

}  // namespace

int main(int argc, char** argv) {
  fs::path corpus = QUILLMAR_SOURCE_DIR "/corpus";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      runs = std::atoi(argv[++i]);
    } else if (arg.empty() || arg[0] == '-' || i + 1 != argc) {
      std::fprintf(stderr, "usage: archive_bench [--runs N] [CORPUS_DIR]\n");
      return 2;
    } else {
      corpus = arg;
    }
  }
  if (runs < 1) {
    std::fprintf(stderr, "archive_bench: --runs takes a count of at least 1\n");
    return 2;
  }
  corpus = fs::absolute(corpus);
  if (!corpus.has_filename()) corpus = corpus.parent_path();  // "corpus/": tar needs its name
  if (!fs::is_directory(corpus)) {
    std::fprintf(stderr, "archive_bench: no corpus at %s; run scripts/make-corpus first\n",
                 corpus.c_str());
    return 1;
  }
  uint64_t bytes = 0, largest = 0, files = 0;
  for (const auto& item : fs::recursive_directory_iterator(corpus)) {
    if (!item.is_regular_file()) continue;
    bytes += item.file_size();
    largest = std::max<uint64_t>(largest, item.file_size());
    ++files;
  }
  char pattern[] = "/tmp/archive-bench-XXXXXX";
  if (!mkdtemp(pattern)) {
    std::perror("archive_bench: mkdtemp");
    return 1;
  }
  const std::string work = pattern;
  const std::string plain = work + "/plain.qar", keyed = work + "/keyed.qar";
  const std::string tgz = work + "/corpus.tgz", out = work + "/out";
  const std::string parent = corpus.parent_path().string(), name = corpus.filename().string();
  auto clearOut = [&] {
    fs::remove_all(out);
    fs::create_directory(out);
  };

  const double memoryBound = 3.0 * largest / 1048576.0 + 8.0;

  // Each extraction is compared after its last run (the runs write the same
  // tree); ours, like tar's, holds the corpus under its folder's name.
  bool sound = true;
  auto extracted = [&](const char* what, const fs::path& tree) {
    sound = SameTree(corpus, tree, what) && sound;
  };
  const Measure tarCreate =
      InChild([&] { return Shell("tar -czf '" + tgz + "' -C '" + parent + "' '" + name + "'"); });
  const Measure createPlain = InChild([&] { return CreateOurs(corpus.string(), plain, nullptr); });
  const Measure createKeyed =
      InChild([&] { return CreateOurs(corpus.string(), keyed, BENCH_KEY); });
  const Measure tarExtract =
      InChild([&] { return Shell("tar -xzf '" + tgz + "' -C '" + out + "'"); }, clearOut);
  extracted("tar -xzf", fs::path(out) / name);
  const Measure extractPlain = InChild([&] { return ExtractOurs(plain, out, nullptr); }, clearOut);
  extracted("extract plain", fs::path(out) / name);
  const Measure extractKeyed =
      InChild([&] { return ExtractOurs(keyed, out, BENCH_KEY); }, clearOut);
  extracted("extract keyed", fs::path(out) / name);
  const Measure packOnly = InChild([&] { return PackOnly(corpus.string()); });

  const std::pair<const char*, const Measure*> steps[] = {
      {"tar -czf", &tarCreate},         {"create plain", &createPlain},
      {"create keyed", &createKeyed},   {"tar -xzf", &tarExtract},
      {"extract plain", &extractPlain}, {"extract keyed", &extractKeyed},
      {"PackBlock alone", &packOnly}};
  for (const auto& [what, measure] : steps) {
    if (!measure->ok) std::fprintf(stderr, "archive_bench: a run of %s failed\n", what);
    sound = sound && measure->ok;
  }
  if (!sound) {
    fs::remove_all(work);
    return 1;
  }

  std::printf("corpus: %s, %llu files, %.1f MiB, largest file %.1f MiB\n", corpus.c_str(),
              static_cast<unsigned long long>(files), bytes / 1048576.0, largest / 1048576.0);
  std::printf("sizes: plain archive %.1f%%, keyed %.1f%%, tar.gz %.1f%% of the corpus\n",
              100.0 * fs::file_size(plain) / bytes, 100.0 * fs::file_size(keyed) / bytes,
              100.0 * fs::file_size(tgz) / bytes);
  Row("create plain (level 4)", createPlain, tarCreate, bytes, 0.5, ">= 0.50");
  Row("create keyed (level 4)", createKeyed, tarCreate, bytes, 0.5, ">= 0.50");
  Row("extract plain", extractPlain, tarExtract, bytes, 1.0, ">= 1.00");
  Row("extract keyed", extractKeyed, tarExtract, bytes, 1.0, ">= 1.00");
  std::printf("PackBlock alone at level 4 on every file: %.3f s (%.0f%% of the plain create)\n",
              packOnly.seconds, 100.0 * packOnly.seconds / createPlain.seconds);
  const double peak = std::max(
      {createPlain.peakMiB, createKeyed.peakMiB, extractPlain.peakMiB, extractKeyed.peakMiB});
  std::printf("peak memory %.1f MiB, goal at most 3 x largest file + 8 MiB = %.1f MiB: %s\n", peak,
              memoryBound, peak <= memoryBound ? "met" : "NOT met");
  fs::remove_all(work);
  return 0;
}
