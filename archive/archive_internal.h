// Internals shared by the archive module's files: the reader's view of the
// open file, the failure record, the path helpers and the hook through which
// the close reaches the writer (so a program that only reads never links it).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "archive/archive.h"

namespace quillmar::archive_internal {

// What OpenArchive learned about the file beyond ArchiveState's fields.
struct OpenedFile {
  uint32_t directoryOffset = 0;  // where the payload region ends
  bool valid = false;            // a directory was read
};
extern OpenedFile openedFile;

IconHandle FolderIcon();
// The temporary folder (ending with a separator): the program's, else the platform's.
bool TemporaryPath(Text* path);

// Set by every writer-side operation that marks the archive modified; the
// close calls it to write the archive out.
using WriteOutFunction = int32_t (*)(ProgressCallback progressCallback);
extern WriteOutFunction writeOut;
// Marks the archive modified and makes the close write it out.
void MarkModified();
// True between a create or open and the close. Edits of a closed archive
// would never be written, so they are refused instead.
inline bool ArchiveIsOpen() {
  return archiveState.mode != ARCHIVE_MODE_CLOSED;
}

extern ExtractProgressCallback extractProgress;
extern CancelCheck cancelCheck;
// True when the cancel check asks to give the work up.
inline bool CancelRequested() {
  return cancelCheck && cancelCheck();
}
extern ScanWarningCallback scanWarning;
extern ScanFilter scanFilter;

void RecordFailure(int32_t index, EntryFailure reason);

// The clean-up that ends every close that writes or finds the list empty.
void CleanUp();
// Removes the scratch folder tree, if any, and forgets it.
void RemoveScratchFolder();

// True for a name that stays inside the folder it is extracted to: no
// leading separator, no drive letter or colon, no "." or ".." component
// ('\' and '/' both separate, on every host).
bool IsRelativeName(std::string_view name);

// Appends the separator when |path| lacks one ('\' or '/' both count).
void EnsureTrailingSeparator(Text* path);
bool IsSeparator(char c);

// The folders of one entry's path, opened one component at a time from the
// target folder and never through a link, so that a folder swapped for a
// link while the extraction runs cannot steer a file outside the target.
// One walk serves a whole extraction: entries in the folder of the entry
// before reuse its handle.
class EntryWalk {
 public:
  explicit EntryWalk(const Folder& target) : target_(target) {}

  // Opens (making the missing ones) the folders of |relative| (a host path)
  // below the target: a link on the way fails with kLinkOnPath, a file or
  // anything else where a folder belongs with kCannotCreateFile. With
  // |lastIsFile| the last component is the file to be written: *leaf
  // receives its name (what is there is the writer's to check).
  EntryFailure Open(std::string_view relative, bool lastIsFile, Text* leaf);
  // The last folder opened (the target itself for a name without folders).
  const Folder& folder() const { return below_.is_open() ? below_ : target_; }

 private:
  const Folder& target_;
  Folder below_;
  Text opened_;            // the folders of the file that below_ was opened for
  bool reusable_ = false;  // below_ may serve the next file in |opened_|
};

// A whole new file for |target|, put in its place only by Commit (the
// platform's outputs: a failed or killed write never costs the old file nor
// leaves a partial one under its name). Dropped without Commit, the new file
// is removed.
class ReplacingFile {
 public:
  // |flags| are the platform's OUTPUT_* flags.
  bool Create(const char* target, uint32_t flags);
  // The same for |name| in |folder| (never through a link at |name|).
  bool CreateAt(const Folder& folder, const char* name, uint32_t flags);
  bool Write(const void* data, size_t length) {
    return length == 0 || file_.Write(data, static_cast<uint32_t>(length));
  }
  bool SetTimes(const FileTimes& times) { return file_.SetTimes(times); }
  // Whether the file must be given its times once more after Commit (see
  // FileSystem::OutputNeedsTimesAgain).
  bool NeedsTimesAgain() {
    return file_.is_open() && ArchivePlatform().files.OutputNeedsTimesAgain(file_.handle());
  }
  // Forces the data to the disk with |flush| and puts the file in the
  // target's place, with the target's permissions.
  bool Commit(bool flush) { return file_.CommitOutput(flush); }

 private:
  File file_;
};

// Reads, deciphers and unpacks the payload of |entry| from |archive| (the open
// archive file). On success *contents holds exactly fileSize bytes; *packed
// tells whether the payload was a packed block (its checksum then held).
// It is ReadStoredPayload and DecodePayload (payload_decoding.h) in turn.
EntryFailure LoadPayload(File& archive, const ArchiveEntry& entry, ByteBlock* contents,
                         bool* packed);

// Opens the archive file for extraction and the target |folder|, creating
// it when missing, and clears the failure record. The target is the caller's
// choice and opened as given; a target that cannot be opened fails every
// entry below it. False when the archive cannot be read.
bool BeginExtraction(const char* folder, File* archive, Folder* target);

// Writes the current entry under |name| (an archive name) below the walk's
// target, reading its payload from |archive|.
EntryFailure ExtractCurrentEntry(File& archive, EntryWalk& walk, std::string_view name);

// Serves the window events pending for the caller's thread.
void PumpEvents();

// Payloads that a close packs or an extraction or check decodes at once
// (SetArchiveJobs).
extern int32_t archiveJobs;

// The payloads of one pass over the list (an extraction or a check), decoded
// ahead on worker threads (payload_reader.cc).
class PayloadSource {
 public:
  virtual ~PayloadSource() = default;
  // What LoadPayload gives for entry |index|. Entries are asked for in list
  // order; one the pass was not started for is loaded on the spot.
  virtual EntryFailure Take(int32_t index, ByteBlock* contents, bool* packed) = 0;
};
// The entries whose payloads a pass takes.
using PayloadFilter = bool (*)(const ArchiveEntry& entry);
// A pass over |archive| that decodes the payloads of the entries |wanted|
// accepts on archiveJobs workers; null when one job would do it.
std::unique_ptr<PayloadSource> StartReadAhead(File& archive, PayloadFilter wanted);
// The same for those of the entries at |among| (in list order) that |wanted|
// accepts; an index outside the list is passed over.
std::unique_ptr<PayloadSource> StartReadAhead(File& archive, std::span<const int32_t> among,
                                              PayloadFilter wanted);
// The payload of entry |index| as LoadPayload gives it: from |ahead| when
// the pass decodes ahead (it is null when one job does the pass), else read
// from |archive| on the spot.
EntryFailure TakePayload(PayloadSource* ahead, File& archive, int32_t index, ByteBlock* contents,
                         bool* packed);

// ExtractArchive's loop when more than one job decodes (payload_reader.cc):
// set by SetArchiveJobs, so a program that never asks for more than one job
// (the Windows launcher) links no threads.
using ExtractionLoop = void (*)(File& archive, EntryWalk& walk);
extern ExtractionLoop extractOnWorkers;

// The fileSize recorded for a source of |size| bytes: UINT32_MAX marks a
// file too large for the format (it fails when written).
inline uint32_t RecordedFileSize(int64_t size) {
  if (size < 0) return 0;
  return size >= int64_t{INT32_MAX} ? UINT32_MAX : static_cast<uint32_t>(size);
}

// Replaces the enciphered |block| by its plain form (4 bytes shorter) under
// |key|. False when the cipher refuses it or memory runs out.
bool DecipherInPlace(ByteBlock* block, std::string_view key);

// True when |block| opens like a packed block of |unpackedSize| bytes (its
// header's magic and size), checked before memory is set aside for it.
bool LooksLikePackedBlock(std::span<const uint8_t> block, uint32_t unpackedSize);

// Writes every entry's payload to |out| in list order (payload_writer.cc),
// adding each record's size to *directorySize and each payload's to
// *position, and setting the entries' storedSize and offset. False when the
// close is to be given up (a failure, or the cancel check).
bool WritePayloads(ReplacingFile& out, ProgressCallback progress, uint64_t* directorySize,
                   uint64_t* position);

// AppendArchiveToStub with the close's result: 1 written, 0 nothing written,
// -1 a keyed archive whose key was wrong. The result goes to |outputPath|
// (the stub itself when it is null).
int32_t AttachToStub(const char* stubPath, const char* archivePath, const char* outputPath);
// Where the close writes the stub and archive of an attach (empty otherwise).
extern Text attachOutput;

}  // namespace quillmar::archive_internal
