// Packs files cut from the input into an archive on the in-memory platform,
// once on the caller's thread and once with the number of workers the input
// names, and checks that both archives are the same byte for byte and that
// extracting gives every file back.
//
// Input: a byte for the workers (1 to 8), a byte of flags (bit 0 keyed,
// bits 1 to 4 the level), then files, each a two-byte little-endian length
// and that many bytes (cut short at the end of the input).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "platform/fake/fake_platform.h"

namespace {

constexpr char FUZZ_KEY[] = "fuzz-key-of-twenty-four!";
constexpr size_t MAX_FILES = 64;

void Check(bool condition) {
  if (!condition) std::abort();
}

// |prefix| followed by |i| in decimal. (Appended rather than written as
// "prefix" + std::to_string(i), which gcc 12 warns of wrongly at -O3.)
std::string Numbered(const char* prefix, size_t i) {
  std::string name = prefix;
  name += std::to_string(i);
  return name;
}

// Writes |files| into /out/a.qar with |jobs| and returns the archive's bytes.
std::string Pack(const std::vector<std::string>& files, int32_t jobs, int32_t level, bool keyed,
                 quillmar::FakePlatform& fake) {
  using namespace quillmar;
  ArchiveOptions options(fake.platform());
  options.jobs = jobs;
  Archive archive(options);
  fake.AddFolder("/out");
  archive.Create("/out/a.qar", 0);
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string source = Numbered("/src/", i);
    fake.AddFile(source, files[i]);
    Check(archive.AddFile(source.c_str(), Numbered("f", i).c_str(), level) == 1);
  }
  if (keyed) Check(archive.SetKey(FUZZ_KEY));
  Check(archive.Close() == 1);
  return fake.Contents("/out/a.qar");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  using namespace quillmar;
  if (size < 2) return 0;
  const int32_t jobs = 1 + bytes[0] % 8;
  const bool keyed = (bytes[1] & 1) != 0;
  const int32_t level = (bytes[1] >> 1) % 10;
  std::vector<std::string> files;
  for (size_t at = 2; at + 2 <= size && files.size() < MAX_FILES;) {
    const size_t length = bytes[at] | size_t{bytes[at + 1]} << 8;
    at += 2;
    const size_t taken = length < size - at ? length : size - at;
    files.emplace_back(reinterpret_cast<const char*>(bytes + at), taken);
    at += taken;
  }
  if (files.empty()) return 0;

  FakePlatform alone;
  const std::string one = Pack(files, 1, level, keyed, alone);
  FakePlatform shared;
  const std::string many = Pack(files, jobs, level, keyed, shared);
  Check(one == many);

  ArchiveOptions options(shared.platform());
  options.key = keyed ? FUZZ_KEY : "";
  Archive archive(options);
  Check(archive.Open("/out/a.qar", 0) == 1);
  archive.Extract("/x");
  Check(archive.failureCount() == 0);
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string name = Numbered("/x/f", i);
    Check(shared.Contents(name) == files[i]);
  }
  archive.Close();
  return 0;
}
