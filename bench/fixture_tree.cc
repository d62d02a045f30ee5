// The fixture tree, drawn from one seeded integer generator so that its bytes
// depend on nothing of the machine (no library distribution, no floating
// point, no file of the system).
#include "bench/fixture_tree.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <fstream>

namespace quillmar::bench {
namespace {

using Bytes = std::vector<uint8_t>;

// 2020-01-01 00:00:00 UTC, given to every file and folder written.
constexpr time_t FIXED_TIME = 1577836800;

// splitmix64: fully specified, so the same stream on every compiler.
class Draw {
 public:
  explicit Draw(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // 0 .. n-1
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(Next() % n); }

 private:
  uint64_t state_;
};

void Append(Bytes& out, const std::string& text) {
  out.insert(out.end(), text.begin(), text.end());
}

std::vector<std::string> Vocabulary(Draw& draw, size_t count) {
  std::vector<std::string> words;
  for (size_t i = 0; i < count; ++i) {
    std::string word;
    const uint32_t length = 2 + draw.Below(9);
    for (uint32_t j = 0; j < length; ++j) word += static_cast<char>('a' + draw.Below(26));
    words.push_back(word);
  }
  return words;
}

// A word of |words|, the low indices far more often (roughly as in prose).
const std::string& CommonWord(Draw& draw, const std::vector<std::string>& words) {
  const uint32_t limit = 1 + draw.Below(static_cast<uint32_t>(words.size()));
  return words[draw.Below(limit)];
}

Bytes Prose(uint64_t seed, size_t size) {
  Draw draw(seed);
  const std::vector<std::string> words = Vocabulary(draw, 3000);
  Bytes out;
  size_t column = 0;
  bool sentenceStart = true;
  while (out.size() < size) {
    std::string word = CommonWord(draw, words);
    if (sentenceStart) word[0] = static_cast<char>(word[0] - 'a' + 'A');
    sentenceStart = draw.Below(12) == 0;
    if (sentenceStart) word += draw.Below(4) == 0 ? "," : ".";
    if (column + word.size() > 72) {
      Append(out, draw.Below(8) == 0 ? "\n\n" : "\n");
      column = 0;
    } else if (column > 0) {
      Append(out, " ");
      ++column;
    }
    Append(out, word);
    column += word.size();
  }
  out.resize(size);
  return out;
}

Bytes SourceLike(uint64_t seed, size_t size) {
  Draw draw(seed);
  const std::vector<std::string> names = Vocabulary(draw, 400);
  static const char* const TYPES[] = {"int", "uint32_t", "const char*", "size_t", "bool"};
  Bytes out;
  while (out.size() < size) {
    const std::string& function = CommonWord(draw, names);
    Append(out, std::string("static ") + TYPES[draw.Below(5)] + " " + function + "(" +
                    TYPES[draw.Below(5)] + " " + CommonWord(draw, names) + ") {\n");
    for (uint32_t line = 0, lines = 2 + draw.Below(8); line < lines; ++line) {
      Append(out, "  " + CommonWord(draw, names) + " = " + CommonWord(draw, names) + " + " +
                      std::to_string(draw.Below(4096)) + ";\n");
      if (draw.Below(5) == 0) Append(out, "  if (!" + CommonWord(draw, names) + ") return 0;\n");
    }
    Append(out, "  return " + CommonWord(draw, names) + ";\n}\n\n");
  }
  out.resize(size);
  return out;
}

Bytes TableLike(uint64_t seed, size_t size) {
  Draw draw(seed);
  Bytes out;
  Append(out, "id;name;count;price;stock\n");
  const std::vector<std::string> names = Vocabulary(draw, 200);
  for (uint32_t id = 1000; out.size() < size; id += 1 + draw.Below(3)) {
    Append(out, std::to_string(id) + ";" + CommonWord(draw, names) + ";" +
                    std::to_string(draw.Below(500)) + ";" +
                    std::to_string(draw.Below(10000) / 100) + "." +
                    std::to_string(10 + draw.Below(90)) + ";" + (draw.Below(3) ? "yes" : "no") +
                    "\n");
  }
  out.resize(size);
  return out;
}

// Code-like bytes: short instructions with small immediates, tables of
// slowly growing 32-bit words, runs of padding and a string table.
Bytes ExecutableLike(uint64_t seed, size_t size) {
  Draw draw(seed);
  static const uint8_t OPCODES[] = {0x89, 0x8B, 0x83, 0xE8, 0x48, 0x55, 0x5D, 0xC3,
                                    0x74, 0x75, 0x0F, 0x85, 0x8D, 0x31, 0xFF, 0x50};
  Bytes out;
  uint32_t address = 0x401000;
  const std::vector<std::string> symbols = Vocabulary(draw, 150);
  while (out.size() < size) {
    switch (draw.Below(10)) {
      case 0:  // a table of addresses
        for (uint32_t i = 0, n = 4 + draw.Below(28); i < n; ++i) {
          address += 4 + draw.Below(60);
          for (int b = 0; b < 4; ++b) out.push_back(static_cast<uint8_t>(address >> (8 * b)));
        }
        break;
      case 1:  // padding
        out.insert(out.end(), 1 + draw.Below(48), draw.Below(2) ? 0x00 : 0xCC);
        break;
      case 2:  // a symbol name
        Append(out, "_" + CommonWord(draw, symbols) + "@" + std::to_string(4 * draw.Below(5)));
        out.push_back(0);
        break;
      default:  // instructions
        for (uint32_t i = 0, n = 8 + draw.Below(40); i < n; ++i) {
          out.push_back(OPCODES[draw.Below(static_cast<uint32_t>(sizeof OPCODES))]);
          if (draw.Below(3) == 0) out.push_back(static_cast<uint8_t>(draw.Below(64)));
        }
    }
  }
  out.resize(size);
  return out;
}

Bytes Random(uint64_t seed, size_t size) {
  Draw draw(seed);
  Bytes out(size);
  for (auto& b : out) b = static_cast<uint8_t>(draw.Next() >> 56);
  return out;
}

Bytes Periodic(uint64_t seed, size_t period, size_t size) {
  const Bytes pattern = Random(seed, period);
  Bytes out(size);
  for (size_t i = 0; i < size; ++i) out[i] = pattern[i % period];
  return out;
}

// Text, then other text (words of its own, so it holds no long match with
// the first), then the first text again: the repeat lies at |distance|, near
// the far end of the largest window.
Bytes FarEcho(uint64_t seed, size_t textSize, size_t distance) {
  const Bytes text = Prose(seed, textSize);
  Bytes out = text;
  const Bytes gap = Prose(seed + 1, distance - textSize);
  out.insert(out.end(), gap.begin(), gap.end());
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

FixtureTree Build() {
  FixtureTree tree;
  auto add = [&](std::string name, Bytes bytes) { tree.files.push_back({std::move(name), bytes}); };
  add("bin/program.bin", ExecutableLike(11, 96 * 1024));
  add("bin/random.bin", Random(12, 40 * 1024));
  add("data/table.csv", TableLike(13, 48 * 1024));
  add("far/echo.txt", FarEcho(14, 6000, 65000));
  add("names/caf\xC3\xA9 menu.txt", Prose(15, 700));
  add("readme.txt", Prose(20, 3000));
  add("runs/one-value.bin", Bytes(48 * 1024, 0x61));
  add("runs/period-3.bin", Periodic(16, 3, 24 * 1024));
  add("runs/period-257.bin", Periodic(17, 257, 40 * 1024));
  add("source/module.c", SourceLike(18, 40 * 1024));
  add("text/manual.txt", Prose(19, 128 * 1024));
  add("tiny/empty", {});
  add("tiny/one", {0x5A});
  add("tiny/three", {'a', 'b', 'c'});
  std::sort(tree.files.begin(), tree.files.end(),
            [](const FixtureFile& a, const FixtureFile& b) { return a.name < b.name; });
  tree.emptyFolders = {"empty"};
  return tree;
}

bool SetFixedTime(const std::filesystem::path& path) {
  const struct timespec times[2] = {{FIXED_TIME, 0}, {FIXED_TIME, 0}};
  return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

}  // namespace

const FixtureTree& Fixtures() {
  static const FixtureTree tree = Build();
  return tree;
}

bool WriteFixtureTree(const std::filesystem::path& root, std::string* error) {
  namespace fs = std::filesystem;
  std::error_code code;
  std::vector<fs::path> folders = {root};
  for (const std::string& folder : Fixtures().emptyFolders) folders.push_back(root / folder);
  for (const fs::path& folder : folders) fs::create_directories(folder, code);
  for (const FixtureFile& file : Fixtures().files) {
    const fs::path path = root / file.name;
    fs::create_directories(path.parent_path(), code);
    folders.push_back(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.bytes.data()),
              static_cast<std::streamsize>(file.bytes.size()));
    out.close();
    if (!out || !SetFixedTime(path)) {
      *error = "cannot write " + path.string();
      return false;
    }
  }
  // Folders last: writing their files changed their times.
  for (const fs::path& folder : folders) {
    if (!SetFixedTime(folder)) {
      *error = "cannot set the time of " + folder.string();
      return false;
    }
  }
  return true;
}

}  // namespace quillmar::bench
