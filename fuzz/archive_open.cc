// Opens arbitrary bytes as an archive, lists it, extracts it into a scratch
// folder (whole and entry by entry), reads and verifies every entry, and
// rewrites it without its first entry, all on the in-memory platform. Checks
// that nothing crashes or leaks and that nothing is written outside the
// scratch folder, even through a link planted inside it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "archive/archive.h"
#include "platform/fake/fake_platform.h"

namespace {

// The key of the keyed seeds.
constexpr char FUZZ_KEY[] = "fuzz-key-of-twenty-four!";

void Check(bool condition) {
  if (!condition) std::abort();
}

bool Below(const std::string& path, const std::string& folder) {
  return path == folder || path.rfind(folder + "/", 0) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  using namespace quillmar;
  FakePlatform fake;
  SetArchivePlatform(fake.platform());
  SetArchiveHostValues(nullptr, NO_ICON);
  const std::string input(reinterpret_cast<const char*>(bytes), size);
  fake.AddFile("/in/a.qar", input);
  fake.AddFile("/elsewhere/victim", "victim");
  fake.AddLink("/scratch/out/planted", "/elsewhere");
  const bool withIcons = (size & 1) != 0;
  const bool rewrite = (size & 2) != 0;

  SetArchiveKey(FUZZ_KEY);
  const int32_t opened = OpenArchive("/in/a.qar", withIcons ? 1 : 0, nullptr);
  Check(opened == 1 || opened == 0 || opened == -1);
  Check(opened == 1 || entryList.empty());
  if (opened == 1) {
    uint64_t listed = 0;
    for (const ArchiveEntry& entry : entryList) listed += entry.name.size() + entry.fileSize;
    (void)listed;
    ExtractArchive("/scratch/out");
    for (int32_t i = 0; i < entryList.size() && i < 8; ++i) {
      ExtractEntry(i, "/scratch/flat", 0);
      ReleaseArchiveBlock(ReadArchiveEntry(i));
      EntryFailure failure;
      VerifyArchiveEntry(i, &failure);
    }
    if (rewrite) RemoveArchiveEntry(0);
  }
  CloseArchive(nullptr);

  // Only the scratch folders and the archive's own folder may have changed;
  // the close removes the module's scratch folder below the temporary one.
  for (const std::string& path : fake.Paths()) {
    const bool allowed = Below(path, "/scratch") || Below(path, "/in") || path == "/tmp" ||
                         path == "/tmp/private" || path == "/elsewhere" ||
                         path == "/elsewhere/victim";
    Check(allowed);
  }
  Check(fake.Contents("/elsewhere/victim") == "victim");
  Check(fake.OpenFileCount() == 0);
  if (!rewrite || opened != 1) Check(fake.Contents("/in/a.qar") == input);

  SetArchiveKey("");
  entryList.Clear();
  SetArchivePlatform(NativePlatform());
  return 0;
}
