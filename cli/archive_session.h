// The tool's view of the archive module. An Archive reports through integer
// results and a failure record; the verbs need names, reasons and messages.
// ArchiveSession holds one Archive for the length of one verb: it loads the
// key (never from the command line), opens or creates the archive, turns
// every failure the archive records into a message naming the entry, and
// closes the archive on every path.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "cli/keys.h"
#include "cli/stored_times.h"

namespace quillmar::cli {

class ProgressBar;

struct ListedEntry {
  int32_t index = 0;
  std::string name;         // as stored: Windows-1252, backslashes
  std::string displayName;  // the same name in UTF-8, with '/' between its parts
  bool isFolder = false;
  uint32_t fileSize = 0;
  uint32_t storedSize = 0;
  uint32_t offset = 0;
  uint64_t creationTime = 0;   // FILETIME
  uint64_t lastWriteTime = 0;  // FILETIME
};

// One entry the module could not handle, with the reason in words.
struct EntryProblem {
  std::string displayName;  // UTF-8
  std::string reason;
};

enum class Verification {
  VERIFIED,   // a packed payload whose checksum matched
  READ_ONLY,  // a stored payload: read whole, but it carries no checksum
  EMPTY,      // a folder or a file of length 0: nothing to check
  DAMAGED,    // see |reason|
};

struct VerifiedEntry {
  ListedEntry entry;
  Verification verification = Verification::EMPTY;
  std::string reason;  // for DAMAGED
};

class ArchiveSession {
 public:
  ArchiveSession();
  ~ArchiveSession();  // closes without writing when the verb did not
  ArchiveSession(const ArchiveSession&) = delete;
  ArchiveSession& operator=(const ArchiveSession&) = delete;

  // Opens the archive at |path|. A keyed archive needs its key from |keys|;
  // one given for a plain archive is not used. Prints a message and returns
  // false for a file that is not an archive, a damaged one, a keyed archive
  // without its key, or a wrong key. Messages name the archive |shownAs| when
  // given (such as "standard input" for a stream's scratch copy), else by its
  // path in quotes.
  [[nodiscard]] bool Open(const std::string& path, const KeySource& keys,
                          const std::string& shownAs = "");

  // Starts a new archive at |path|, keyed when |keys| yields a key. Returns
  // false (after a message) when the key cannot be loaded.
  [[nodiscard]] bool Create(const std::string& path, const KeySource& keys,
                            const std::string& shownAs = "");

  // Starts a new plain archive that WriteOut writes behind |stub| at |path|,
  // in one pass (a launcher: the stub's bytes, then the archive). Every
  // source must be read: one that cannot be read when WriteOut comes to it
  // gives the whole write up, and nothing is written. Returns false (after a
  // message) when the stub cannot be held.
  [[nodiscard]] bool CreateBehindStub(const std::string& path, std::span<const uint8_t> stub,
                                      const std::string& shownAs = "");

  bool keyed() const { return keyed_; }
  uint32_t startOffset() const { return archive_.state().startOffset; }
  // The sum of the entries' file sizes.
  uint64_t totalSize() const { return archive_.state().totalSize; }
  std::vector<ListedEntry> Entries() const;

  // Adding to a created archive. Each prints its own warnings and errors and
  // returns false when the source (or part of it) could not be added.
  [[nodiscard]] bool AddFile(const std::string& sourcePath, int level);
  enum class FolderScan {
    ADDED,                 // every file and folder below it
    UNREADABLE,            // the folder could not be listed
    UNREPRESENTABLE_NAME,  // names without a Windows-1252 form were left out
  };
  // |excludes| are --exclude patterns (see Excludes in entry_selection.h).
  [[nodiscard]] FolderScan AddFolder(const std::string& sourcePath, int level, bool withFolderName,
                                     std::span<const std::string> excludes = {});

  // Extraction: every entry, or the given ones (under their full names, or
  // directly into |folder| when |flat|). Returns what failed.
  std::vector<EntryProblem> ExtractAll(const std::string& folder, ProgressBar* progress);
  std::vector<EntryProblem> ExtractSome(const std::vector<int32_t>& indices,
                                        const std::string& folder, bool flat,
                                        ProgressBar* progress);

  // Checks every payload without writing anything.
  std::vector<VerifiedEntry> Verify();

  // The archive digest record of the launcher in front of the open archive:
  // its 32 bytes (all zero: none recorded), or nothing when the prefix is no
  // launcher of ours or one too old to hold a record.
  std::optional<std::array<uint8_t, 32>> LauncherDigest() const;
  // The open archive's bytes against |digest|, read once.
  DigestCheck CheckDigest(const std::array<uint8_t, 32>& digest);

  // Gives every file added since the create the times that |times| makes of
  // those read from its source, before WriteOut stores them.
  void ApplyStoredTimes(const StoredTimes& times);

  // Edits of an opened archive (and of a created one), written by WriteOut.
  void Remove(std::vector<int32_t> indices);
  // Re-enciphers under |newKey|, or writes a plain archive when it is empty.
  // Prints a message and returns false when the module refuses the key.
  [[nodiscard]] bool Rekey(const std::string& newKey);

  // Writes a created or changed archive (to a temporary file that replaces
  // the target only when everything was written). Returns false when nothing
  // was written: after a message, or for an archive that needs every source,
  // with the sources that could not be read in |problems|. Otherwise
  // |problems| receives the entries written without their contents
  // (unreadable sources).
  [[nodiscard]] bool WriteOut(ProgressBar* progress, std::vector<EntryProblem>* problems);

  // How many files every later write (WriteOut, Attach) packs at once, on
  // threads of its own; the archive is the same for every count.
  static void SetJobs(int jobs);

  // True when |path| is a readable file that ends with an archive trailer.
  static bool EndsWithArchive(const std::string& path);
  // True when |path| ends with the trailer of a keyed archive.
  static bool IsKeyed(const std::string& path);

  // Writes the archive at |archivePath| behind the stub at |stubPath|, or,
  // with |outputPath|, the stub and the archive to that output (the stub
  // stays as it is). Prints a message and returns false on failure.
  [[nodiscard]] static bool Attach(const std::string& stubPath, const std::string& archivePath,
                                   const KeySource& keys, const std::string& outputPath = "");

 private:
  // The archive's callbacks; the session is their context.
  static ArchiveOptions OptionsFor(ArchiveSession* session);
  static int32_t OnCloseProgress(void* session, int32_t first, int32_t second);
  static void OnExtractProgress(void* session, int32_t entryIndex, uint32_t bytesDone);
  static void OnScanWarning(void* session, ScanWarning warning, const char* path);
  static bool IsExcluded(void* session, const char* archiveName);
  static void OnEntryChecked(void* session, int32_t index, EntryCheck check, EntryFailure failure);
  static bool ShouldCancel(void* session);

  // The entry at |index| as messages name it.
  std::string DisplayNameAt(int32_t index) const;
  // Every failure the archive recorded, added to |problems|.
  void CollectFailures(std::vector<EntryProblem>* problems) const;
  // Sets the archive's key; an empty one means none. False (after a message)
  // when it cannot be stored.
  bool SetKey(const std::string& key);

  Archive archive_;
  std::string path_;
  std::string shown_;  // how messages name the archive
  bool open_ = false;
  bool keyed_ = false;
  bool everySource_ = false;  // an unreadable source gives the write up
  // What the callbacks of the verb's work in hand report to.
  ProgressBar* progress_ = nullptr;
  uint64_t closeBytesDone_ = 0;
  int32_t closeEntry_ = -1;
  FolderScan scanResult_ = FolderScan::ADDED;  // of the scan under way
  std::span<const std::string> excludes_;
  std::vector<VerifiedEntry>* verified_ = nullptr;
};

// Prints one "quillmar: error: NAME: REASON" line per problem; returns true
// when there was none.
bool ReportProblems(const std::vector<EntryProblem>& problems);

// For -v: prints the name of each of |entries| that has no problem in
// |problems|, one a line, on |out| (standard error when standard output
// carries the archive itself).
void PrintWrittenEntries(std::span<const ListedEntry> entries,
                         const std::vector<EntryProblem>& problems, std::FILE* out = stdout);

}  // namespace quillmar::cli
