// Output hashes: every output the packer makes of a set of inputs, hashed and
// held against the hashes pinned in the tree, the proof that a change to the
// encoder, the archive writer or the attach step left the output unchanged to
// the bit. For each set it hashes (FNV-1a, 64 bits):
//   - every input file, so a run on other bytes says so instead of failing;
//   - every file packed whole as one block at every level, 0 to 9 (each block
//     is unpacked again and compared before its hash counts);
//   - archives of the whole tree, plain and keyed, through the library with
//     fixed entry times and a seeded key-check block (a tree on disk carries
//     its own creation times, which no one can set);
//   - the plain archive attached behind a fixed 4,096-byte stub, as a packed
//     launcher is made (the attach moves every offset behind the stub; a
//     real launcher's bytes depend on the compiler, so they are not pinned).
//
//   output_hashes [--write] [--jobs N] fixtures PINS     the tree built in code
//   output_hashes [--write] [--jobs N] corpus DIR PINS   blocks and archives of a corpus
//   output_hashes [--write] [--jobs N] folder DIR PINS   archives of a program folder
//   output_hashes tree DIR                               writes the fixture tree
//
// Only the outputs of inputs that are the pinned ones are compared (a file of
// the corpus may differ between machines), and those of the whole tree only
// when all are. Exit status: 0 all outputs match their pins (or --write wrote
// them); 1 a compared output differs, is missing or is new; 3 all compared
// outputs match but some inputs are not the pinned ones; 2 a usage error.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive.h"
#include "bench/fixture_tree.h"
#include "codec/codec.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using quillmar::bench::FixtureFile;

constexpr char KEY[] = "output-hash-key-of-30-bytes!!!";
// 2020-01-01 00:00:00 UTC as a FILETIME; entry i gets it plus i seconds.
constexpr uint64_t FIXED_FILETIME = 132223104000000000ull;
constexpr uint64_t ONE_SECOND = 10000000ull;
constexpr size_t STUB_SIZE = 4096;
constexpr int LEVELS = 10;

uint64_t Fnv1a(const uint8_t* data, size_t size) {
  uint64_t hash = 0xCBF29CE484222325ull;
  for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 0x100000001B3ull;
  return hash;
}

std::string Hex(uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016" PRIx64, value);
  return text;
}

std::string HashOf(const Bytes& bytes) {
  return Hex(Fnv1a(bytes.data(), bytes.size()));
}

Bytes ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One output: "kind detail name", e.g. "block 4 text/manual.txt", and its hash.
using Hashes = std::map<std::string, std::string>;

std::string Key(const std::string& kind, const std::string& detail, const std::string& name) {
  return kind + " " + detail + " " + name;
}

// The key-check block of a keyed archive is drawn from the shell's random
// numbers: a seeded sequence makes it, and so the archive, the same each time.
class SeededShell final : public quillmar::Shell {
 public:
  void Reseed() { state_ = 0x2545F4914F6CDD1Dull; }
  quillmar::IconHandle IconForFile(const char* path) override { return real_.IconForFile(path); }
  quillmar::IconHandle CopyIcon(quillmar::IconHandle icon) override { return real_.CopyIcon(icon); }
  void DestroyIcon(quillmar::IconHandle icon) override { real_.DestroyIcon(icon); }
  void ShowMessageBox(const char* text, const char* title, uint32_t flags) override {
    real_.ShowMessageBox(text, title, flags);
  }
  bool PumpEvent() override { return real_.PumpEvent(); }
  quillmar::LocalTime GetLocalTime() override { return real_.GetLocalTime(); }
  uint32_t TickCount() override { return real_.TickCount(); }
  uint32_t RandomUpTo(uint32_t n) override {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return n == UINT32_MAX ? static_cast<uint32_t>(state_)
                           : static_cast<uint32_t>(state_ % (n + 1ull));
  }

 private:
  quillmar::Shell& real_ = quillmar::NativeShell();
  uint64_t state_ = 0;
};
SeededShell seededShell;

// ---- blocks -----------------------------------------------------------------------

// Packs every file at every level on |jobs| threads. A level where the
// encoder gives up is pinned as "stored". False when a block does not unpack
// to its input.
bool HashBlocks(const std::vector<FixtureFile>& files, int jobs, Hashes* hashes) {
  struct Job {
    size_t file;
    int level;
    std::string hash;
    bool sound = true;
  };
  std::vector<Job> work;
  for (size_t f = 0; f < files.size(); ++f) {
    if (files[f].bytes.empty()) continue;  // the encoder takes no empty input
    for (int level = 0; level < LEVELS; ++level) work.push_back({f, level, {}});
  }
  std::atomic<size_t> next{0};
  auto worker = [&] {
    for (size_t i; (i = next++) < work.size();) {
      Job& job = work[i];
      const Bytes& input = files[job.file].bytes;
      const auto length = static_cast<uint32_t>(input.size());
      Bytes block(input.size() + 8);
      quillmar::PackOptions options;
      options.level = job.level;
      const uint32_t size = quillmar::PackBlockWith(input.data(), block.data(), length, options);
      if (size == 0) {
        job.hash = "stored";
        continue;
      }
      block.resize(size);
      Bytes output(input.size());
      job.sound = quillmar::UnpackBlock(block.data(), size, output.data(), length) == length &&
                  output == input;
      job.hash = HashOf(block);
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < std::max(1, jobs); ++t) threads.emplace_back(worker);
  for (auto& thread : threads) thread.join();
  bool sound = true;
  for (const Job& job : work) {
    const std::string& name = files[job.file].name;
    if (!job.sound) {
      std::fprintf(stderr, "output_hashes: %s at level %d does not unpack to itself\n",
                   name.c_str(), job.level);
      sound = false;
    }
    (*hashes)[Key("block", std::to_string(job.level), name)] = job.hash;
  }
  return sound;
}

// ---- archives ---------------------------------------------------------------------

// Writes the archive of the tree at |root| to |path| through the library, with
// fixed times. False (and a message) when the library reports a failure.
bool WriteArchive(const fs::path& root, const fs::path& path, int32_t level, const char* key) {
  using namespace quillmar;
  seededShell.Reseed();
  CreateArchive(path.c_str(), 0, nullptr);
  if (AddArchiveFolder(root.c_str(), level, 0) != 1) {
    std::fprintf(stderr, "output_hashes: %s could not be read\n", root.c_str());
    CloseArchive(nullptr);
    return false;
  }
  Archive& archive = DefaultArchive();
  for (int32_t i = 0; i < archive.entries().size(); ++i) {
    ArchiveEntry& entry = *archive.EditEntry(i);
    entry.lastWriteTime = FIXED_FILETIME + static_cast<uint64_t>(i) * ONE_SECOND;
    entry.creationTime = FIXED_FILETIME - static_cast<uint64_t>(i) * ONE_SECOND;
  }
  if (key) archive.SetKey(key);
  if (CloseArchive(nullptr) != 1 || archive.failureCount() != 0) {
    std::fprintf(stderr, "output_hashes: the archive %s could not be written\n", path.c_str());
    return false;
  }
  return true;
}

// The stub: bytes of no meaning, the same on every machine.
Bytes FixedStub() {
  Bytes stub(STUB_SIZE);
  uint32_t state = 0x51ED270B;
  for (auto& b : stub) b = static_cast<uint8_t>((state = state * 1664525u + 1013904223u) >> 24);
  stub[0] = 'M';
  stub[1] = 'Z';
  return stub;
}

bool WriteFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

struct ArchiveForm {
  const char* name;  // the pin's detail
  int32_t level;
  bool keyed;
  bool packed;  // attached behind the fixed stub
};

bool HashArchives(const fs::path& root, const fs::path& work, const std::vector<ArchiveForm>& forms,
                  Hashes* hashes) {
  for (const ArchiveForm& form : forms) {
    // A packed form attaches the archive of its plain form, when written already.
    const fs::path archive = work / (std::string(form.name) + ".qar");
    if (!fs::exists(archive) &&
        !WriteArchive(root, archive, form.level, form.keyed ? KEY : nullptr)) {
      return false;
    }
    fs::path output = archive;
    if (form.packed) {
      output = work / (std::string(form.name) + ".run");
      if (!WriteFile(output, FixedStub())) return false;
      quillmar::AppendArchiveToStub(output.c_str(), archive.c_str());
      if (fs::file_size(output) <= STUB_SIZE) {
        std::fprintf(stderr, "output_hashes: attaching to the stub failed\n");
        return false;
      }
    }
    (*hashes)[Key(form.packed ? "packed" : "archive", form.name, "*")] = HashOf(ReadAll(output));
  }
  return true;
}

// ---- inputs -------------------------------------------------------------------------

std::vector<FixtureFile> FilesBelow(const fs::path& root) {
  std::vector<FixtureFile> files;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    if (!item.is_regular_file()) continue;
    files.push_back({fs::relative(item.path(), root).generic_string(), ReadAll(item.path())});
  }
  std::sort(files.begin(), files.end(),
            [](const FixtureFile& a, const FixtureFile& b) { return a.name < b.name; });
  return files;
}

// ---- pins ---------------------------------------------------------------------------

// A pins file: comment lines (#), then "HASH KIND DETAIL NAME" per line.
bool ReadPins(const fs::path& path, Hashes* pins) {
  std::ifstream in(path);
  if (!in) return false;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    const size_t space = line.find(' ');
    if (space == std::string::npos) return false;
    (*pins)[line.substr(space + 1)] = line.substr(0, space);
  }
  return true;
}

// |what| names the set and its folder, as given.
bool WritePins(const fs::path& path, const std::string& what, const Hashes& hashes) {
  std::ofstream out(path, std::ios::trunc);
  out << "# Output hashes (FNV-1a, 64 bits) of: bench/output_hashes " << what << "\n"
      << "# Written with --write; each line: HASH KIND DETAIL NAME. Change them only with\n"
      << "# a change that is meant to change the output, and say so in its message.\n";
  for (const auto& [key, hash] : hashes) out << hash << " " << key << "\n";
  return static_cast<bool>(out);
}

// The file an output was made of ("*": the whole tree).
std::string NameOf(const std::string& key) {
  const size_t first = key.find(' ');
  return key.substr(key.find(' ', first + 1) + 1);
}

bool IsInput(const std::string& key) {
  return key.rfind("input ", 0) == 0;
}

// Compares the outputs whose inputs are the pinned ones and prints every
// difference. 1 when a compared output differs, is missing or is new; else
// 3 when some inputs are not the pinned ones (their outputs, and the whole
// tree's, were not compared); else 0.
int Compare(const Hashes& pins, const Hashes& hashes) {
  std::vector<std::string> otherInputs;
  for (const auto& [key, hash] : pins) {
    const auto found = hashes.find(key);
    if (IsInput(key) && (found == hashes.end() || found->second != hash)) {
      otherInputs.push_back(NameOf(key));
    }
  }
  for (const auto& [key, hash] : hashes) {
    if (IsInput(key) && !pins.count(key)) otherInputs.push_back(NameOf(key));
  }
  auto comparable = [&](const std::string& key) {
    const std::string name = NameOf(key);
    return !IsInput(key) && (name == "*" ? otherInputs.empty()
                                         : std::find(otherInputs.begin(), otherInputs.end(),
                                                     name) == otherInputs.end());
  };
  int differ = 0, matched = 0;
  for (const auto& [key, hash] : pins) {
    if (!comparable(key)) continue;
    const auto found = hashes.find(key);
    if (found == hashes.end()) {
      std::printf("missing: %s\n", key.c_str());
      ++differ;
    } else if (found->second != hash) {
      std::printf("changed: %s (pinned %s, now %s)\n", key.c_str(), hash.c_str(),
                  found->second.c_str());
      ++differ;
    } else {
      ++matched;
    }
  }
  for (const auto& [key, hash] : hashes) {
    if (comparable(key) && !pins.count(key)) {
      std::printf("not pinned: %s\n", key.c_str());
      ++differ;
    }
  }
  for (const std::string& name : otherInputs) {
    std::printf("not compared: %s is not the pinned input (or not pinned at all)\n", name.c_str());
  }
  if (differ) {
    std::printf("output_hashes: %d outputs differ from their pins, %d match\n", differ, matched);
    return 1;
  }
  if (!otherInputs.empty()) {
    std::printf(
        "output_hashes: %d outputs match their pins; %zu inputs differ from the pinned "
        "ones, so their outputs and the whole tree's were not compared\n",
        matched, otherInputs.size());
    return 3;
  }
  std::printf("output_hashes: all %d outputs match their pins\n", matched);
  return 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: output_hashes [--write] [--jobs N] fixtures PINS\n"
               "       output_hashes [--write] [--jobs N] corpus DIR PINS\n"
               "       output_hashes [--write] [--jobs N] folder DIR PINS\n"
               "       output_hashes tree DIR\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool write = false;
  int jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--write") {
      write = true;
    } else if (arg == "--jobs" && i + 1 < argc) {
      jobs = std::atoi(argv[++i]);
    } else {
      args.push_back(arg);
    }
  }
  if (args.empty()) return Usage();
  const std::string set = args[0];
  if (set == "tree" && args.size() == 2) {
    std::string error;
    if (quillmar::bench::WriteFixtureTree(args[1], &error)) return 0;
    std::fprintf(stderr, "output_hashes: %s\n", error.c_str());
    return 1;
  }
  const bool fromDisk = set == "corpus" || set == "folder";
  if (!(set == "fixtures" && args.size() == 2) && !(fromDisk && args.size() == 3)) return Usage();
  const fs::path pinsPath = args.back();

  char pattern[] = "/tmp/output-hashes-XXXXXX";
  if (!mkdtemp(pattern)) {
    std::perror("output_hashes: mkdtemp");
    return 1;
  }
  const fs::path work = pattern;
  struct Cleanup {
    fs::path path;
    ~Cleanup() { fs::remove_all(path); }
  } cleanup{work};

  fs::path root;
  std::vector<FixtureFile> files;
  if (fromDisk) {
    root = fs::absolute(args[1]);
    if (!fs::is_directory(root)) {
      std::fprintf(stderr, "output_hashes: no folder at %s%s\n", root.c_str(),
                   set == "corpus" ? " (run scripts/make-corpus first)" : "");
      return 1;
    }
    files = FilesBelow(root);
  } else {
    root = work / "tree";
    std::string error;
    if (!quillmar::bench::WriteFixtureTree(root, &error)) {
      std::fprintf(stderr, "output_hashes: %s\n", error.c_str());
      return 1;
    }
    files = quillmar::bench::Fixtures().files;
  }

  quillmar::ArchiveOptions options(quillmar::Platform{quillmar::NativeFileSystem(), seededShell});
  options.jobs = jobs;
  quillmar::ConfigureDefaultArchive(options);
  Hashes hashes;
  for (const FixtureFile& file : files) hashes[Key("input", "-", file.name)] = HashOf(file.bytes);
  bool sound = true;
  if (set != "folder") sound = HashBlocks(files, jobs, &hashes);
  files.clear();  // the archives read the tree from disk
  std::vector<ArchiveForm> forms = {
      {"plain-4", 4, false, false}, {"keyed-4", 4, true, false}, {"plain-4", 4, false, true}};
  if (set == "fixtures") {
    forms.push_back({"plain-0", 0, false, false});
    forms.push_back({"plain-9", 9, false, false});
  }
  sound = HashArchives(root, work, forms, &hashes) && sound;
  if (!sound) return 1;

  if (write) {
    const std::string what = fromDisk ? set + " " + args[1] : set;
    if (!WritePins(pinsPath, what, hashes)) {
      std::fprintf(stderr, "output_hashes: cannot write %s\n", pinsPath.c_str());
      return 1;
    }
    std::printf("output_hashes: %zu hashes written to %s\n", hashes.size(), pinsPath.c_str());
    return 0;
  }
  Hashes pins;
  if (!ReadPins(pinsPath, &pins)) {
    std::fprintf(stderr, "output_hashes: cannot read the pins in %s\n", pinsPath.c_str());
    return 1;
  }
  return Compare(pins, hashes);
}
