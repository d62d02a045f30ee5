// Opens arbitrary bytes as an archive, extracts it into a scratch folder
// (whole and entry by entry, where each entry's file must have the size the
// listing gives and the contents a read gives), reads and verifies every
// entry, and rewrites it without its first entry, all on the in-memory
// platform. Checks that nothing crashes or leaks and that nothing is written
// outside the scratch folder, even through a link planted inside it. The
// whole extraction and the check run once more on worker threads (2 to 8,
// from the input's size), which must write the same files and find the same
// faults.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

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

// Everything below |folder| (names relative to it), with contents and times,
// and the failures |archive| recorded.
std::vector<std::string> Outcome(quillmar::FakePlatform& fake, const quillmar::Archive& archive,
                                 const std::string& folder) {
  std::vector<std::string> outcome;
  for (const std::string& path : fake.Paths(folder)) {
    const quillmar::FileTimes times = fake.Times(path);
    outcome.push_back(path.substr(folder.size()) + " " + std::to_string(times.creationTime) + " " +
                      std::to_string(times.lastWriteTime) + " " + fake.Contents(path));
  }
  for (int32_t i = 0; i < archive.failureCount(); ++i) {
    const quillmar::ArchiveFailure failure = archive.failureAt(i);
    outcome.push_back(std::to_string(failure.index) + ":" +
                      std::to_string(static_cast<int>(failure.reason)));
  }
  return outcome;
}

std::vector<std::string> checks;
void RecordCheck(void*, int32_t index, quillmar::EntryCheck check, quillmar::EntryFailure failure) {
  checks.push_back(std::to_string(index) + ":" + std::to_string(static_cast<int>(check)) + ":" +
                   std::to_string(static_cast<int>(failure)));
}

// The contents ReadEntryContents gives entry |index|, or nothing.
std::optional<std::string> ReadContents(quillmar::Archive& archive, int32_t index) {
  quillmar::ByteBlock contents;
  if (archive.ReadEntryContents(index, &contents) != quillmar::EntryFailure::NONE) {
    return std::nullopt;
  }
  return std::string(contents.data(), contents.data() + contents.size());
}

// The listing, one extraction and one read agree on an entry that was just
// extracted alone into /scratch/flat under its last name: a file extracted
// without a failure is the one file there, under that name, with the listed
// size and the contents the read gave; a failed one, or a folder, left no
// file.
void CheckListedEntry(quillmar::FakePlatform& fake, const quillmar::ArchiveEntry& entry,
                      bool extracted, const std::optional<std::string>& contents) {
  std::vector<std::string> files;
  for (const std::string& path : fake.Paths("/scratch/flat")) {
    if (!fake.IsFolder(path)) files.push_back(path);
  }
  if (entry.kind != quillmar::ENTRY_KIND_FILE || !extracted) {
    Check(files.empty());
    return;
  }
  const std::string_view name = entry.name.view();
  const size_t cut = name.find_last_of("\\/");
  const std::string_view leaf = cut == std::string_view::npos ? name : name.substr(cut + 1);
  quillmar::Text native;
  Check(quillmar::ArchiveNameToNative(leaf, &native));
  Check(files.size() == 1 && files[0] == "/scratch/flat/" + std::string(native.view()));
  const std::string written = fake.Contents(files[0]);
  Check(written.size() == entry.fileSize);
  Check(contents && *contents == written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  using namespace quillmar;
  FakePlatform fake;
  const std::string input(reinterpret_cast<const char*>(bytes), size);
  fake.AddFile("/in/a.qar", input);
  fake.AddFile("/elsewhere/victim", "victim");
  fake.AddLink("/scratch/out/planted", "/elsewhere");
  fake.AddLink("/scratch/many/planted", "/elsewhere");
  const bool withIcons = (size & 1) != 0;
  const bool rewrite = (size & 2) != 0;
  const int32_t jobs = 2 + static_cast<int32_t>((size >> 2) % 7);

  // The same file opened twice: by one job, and by several at once, which
  // must extract and check it exactly as one does.
  ArchiveOptions options(fake.platform());
  options.key = FUZZ_KEY;
  Archive archive(options);
  options.jobs = jobs;
  Archive many(options);
  const int32_t opened = archive.Open("/in/a.qar", withIcons ? 1 : 0);
  Check(opened == 1 || opened == 0 || opened == -1);
  Check(opened == 1 || archive.entries().empty());
  if (opened == 1) {
    archive.Extract("/scratch/out");
    Check(many.Open("/in/a.qar", 0) == 1);
    many.Extract("/scratch/many");
    Check(Outcome(fake, many, "/scratch/many") == Outcome(fake, archive, "/scratch/out"));
    checks.clear();
    many.Verify(RecordCheck);
    many.Close();
    const EntryList& entries = archive.entries();
    Check(checks.size() == static_cast<size_t>(entries.size()));
    for (int32_t i = 0; i < entries.size(); ++i) {
      EntryFailure failure;
      const EntryCheck check = archive.VerifyEntry(i, &failure);
      RecordCheck(nullptr, i, check, failure);
      Check(checks.back() == checks[static_cast<size_t>(i)]);
    }
    for (int32_t i = 0; i < entries.size() && i < 8; ++i) {
      fake.Remove("/scratch/flat");
      archive.ExtractEntry(i, "/scratch/flat", 0);
      // Taken before the read, which clears the failure record.
      const bool extracted = archive.failureCount() == 0;
      CheckListedEntry(fake, entries[i], extracted, ReadContents(archive, i));
    }
    if (rewrite) archive.Remove(0);
  }
  archive.Close();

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

  return 0;
}
