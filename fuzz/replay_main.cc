// Runs a fuzz target without libFuzzer: every file named on the command line,
// and every file of every folder named there (in name order), is fed once to
// LLVMFuzzerTestOneInput. The ordinary and sanitizer builds link each target
// with this main, so each seed corpus is a regression test of every test run.
//
// Exit status: 0 once every input ran, 1 when an argument cannot be read or no
// input was found (an empty replay proves nothing). A fault the target finds
// ends the program at once (the targets abort); the last "replay" line names
// the input that caused it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

namespace fs = std::filesystem;

// Seeds are small; anything past this is not a seed and is refused, not read.
constexpr std::uintmax_t MAX_INPUT_BYTES = 64u << 20;

// Adds |path|, or the regular files inside it, to |inputs|; false when it can
// be neither listed nor found.
bool CollectInputs(const fs::path& path, std::vector<fs::path>& inputs) {
  std::error_code error;
  if (!fs::is_directory(path, error)) {
    if (!fs::is_regular_file(path, error)) return false;
    inputs.push_back(path);
    return true;
  }
  std::vector<fs::path> found;
  for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
    if (it->is_regular_file(error)) found.push_back(it->path());
  }
  if (error) return false;
  std::sort(found.begin(), found.end());
  inputs.insert(inputs.end(), found.begin(), found.end());
  return true;
}

// Runs |path| through the target; false when it cannot be read whole.
bool Replay(const fs::path& path) {
  std::error_code error;
  const std::uintmax_t size = fs::file_size(path, error);
  if (error || size > MAX_INPUT_BYTES) return false;
  std::ifstream file(path, std::ios::binary);
  // A buffer of the input's exact size, as libFuzzer gives, so a read past
  // its end is a fault the address sanitizer reports (and never a null
  // pointer for an empty input).
  auto bytes = std::make_unique<uint8_t[]>(size);
  if (!file.read(reinterpret_cast<char*>(bytes.get()), static_cast<std::streamsize>(size)) ||
      file.peek() != std::char_traits<char>::eof()) {
    return false;
  }
  std::fprintf(stderr, "replay %s (%ju bytes)\n", path.c_str(), size);
  LLVMFuzzerTestOneInput(bytes.get(), static_cast<size_t>(size));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    if (!CollectInputs(argv[i], inputs)) {
      std::fprintf(stderr, "replay: cannot read %s\n", argv[i]);
      return 1;
    }
  }
  if (inputs.empty()) {
    std::fprintf(stderr, "replay: no inputs (usage: %s FILE_OR_FOLDER...)\n", argv[0]);
    return 1;
  }
  for (const fs::path& input : inputs) {
    if (!Replay(input)) {
      std::fprintf(stderr, "replay: cannot read %s whole\n", input.c_str());
      return 1;
    }
  }
  std::fprintf(stderr, "replay: %zu inputs ran\n", inputs.size());
  return 0;
}
