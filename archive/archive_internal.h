// Internals shared by the archive module's files: the steps that work on one
// archive's members (ArchiveData), the path helpers, the safe output file and
// the payload passes.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "archive/archive.h"

namespace quillmar::archive_internal {

// The temporary folder (ending with a separator): the archive's, else the platform's.
bool TemporaryPath(ArchiveData& archive, Text* path);

// Marks the archive modified and makes the close write it out.
void MarkModified(ArchiveData& archive);
// Copies the payloads of an opened archive into its scratch folder (the
// first step of a rewrite). Returns 1, or 0 when a payload could not be copied.
int32_t DoCopyEntriesToScratch(ArchiveData& archive);
// True between a create or open and the close. Edits of a closed archive
// would never be written, so they are refused instead.
inline bool ArchiveIsOpen(const ArchiveData& archive) {
  return archive.state.mode != ARCHIVE_MODE_CLOSED;
}

// True when the cancel check asks to give the work up.
inline bool CancelRequested(ArchiveData& archive) {
  return archive.shouldCancel && archive.shouldCancel(archive.context);
}

// The clean-up that ends every close that writes or finds the list empty.
void CleanUp(ArchiveData& archive);
// Removes the scratch folder tree, if any, and forgets it.
void RemoveScratchFolder(ArchiveData& archive);
// The list's icons destroyed (those of an archive opened or created with icons).
void DestroyIcons(ArchiveData& archive);

// True for a name that stays inside the folder it is extracted to: no
// leading separator, no drive letter or colon, no "." or ".." component
// ('\' and '/' both separate, on every host).
bool IsRelativeName(std::string_view name);

// Appends the separator when |path| lacks one ('\' or '/' both count).
void EnsureTrailingSeparator(Text* path);
bool IsSeparator(char c);

// Where a walk puts the folder handles it is done with, in place of closing
// them: work on other threads may still be writing into those folders.
class FolderRetirement {
 public:
  virtual void Retire(Folder&& folder) = 0;

 protected:
  ~FolderRetirement() = default;
};

// The folders of one entry's path, opened one component at a time from the
// target folder and never through a link, so that a folder swapped for a
// link while the extraction runs cannot steer a file outside the target.
// One walk serves a whole extraction: entries in the folder of the entry
// before reuse its handle.
class EntryWalk {
 public:
  // |targetIsFresh|: the target too was made in this run (in a folder made
  // fresh and private) and is held open for the whole walk.
  EntryWalk(FileSystem& files, const Folder& target, bool targetIsFresh = false)
      : files_(files), target_(target), targetIsFresh_(targetIsFresh) {}

  // Opens (making the missing ones) the folders of |relative| (a host path)
  // below the target: a link on the way fails with LINK_ON_PATH, a file or
  // anything else where a folder belongs with CANNOT_CREATE_FILE. With
  // |lastIsFile| the last component is the file to be written: *leaf
  // receives its name (what is there is the writer's to check).
  EntryFailure Open(std::string_view relative, bool lastIsFile, Text* leaf);
  // The last folder opened (the target itself for a name without folders).
  const Folder& folder() const { return below_.is_open() ? below_ : target_; }
  // True when folder() was made by this walk and is held open by it: a
  // free name there can be written in place (OUTPUT_IN_FRESH_FOLDER).
  bool folderIsFresh() const { return below_.is_open() ? belowIsFresh_ : targetIsFresh_; }
  FileSystem& files() const { return files_; }
  // From now on the folders the walk leaves go to |retirement| (null: they
  // are closed); the one it is in stays its own.
  void RetireFoldersTo(FolderRetirement* retirement) { retirement_ = retirement; }

 private:
  // Leaves below_: closed, or handed to the retirement.
  void LeaveBelow();

  FileSystem& files_;
  const Folder& target_;
  FolderRetirement* retirement_ = nullptr;
  Folder below_;
  Text opened_;            // the folders of the file that below_ was opened for
  bool reusable_ = false;  // below_ may serve the next file in |opened_|
  bool belowIsFresh_ = false;
  bool targetIsFresh_;
};

// Where a ReplacingFile's writes go when they are gathered before they reach
// the file (GatheredOutput, on the writing side).
class OutputBuffer {
 public:
  virtual bool Write(const void* data, size_t length) = 0;
  // Writes what is gathered; false when that failed.
  virtual bool Drain() = 0;

 protected:
  ~OutputBuffer() = default;
};

// A whole new file for |target|, put in its place only by Commit (the
// platform's outputs: a failed or killed write never costs the old file nor
// leaves a partial one under its name). Dropped without Commit, the new file
// is removed.
class ReplacingFile {
 public:
  // |reportError|, when given, receives error() as it is set (else 0).
  explicit ReplacingFile(FileSystem& files, int32_t* reportError = nullptr)
      : files_(files), reportError_(reportError) {
    if (reportError_) *reportError_ = 0;
  }
  // |flags| are the platform's OUTPUT_* flags.
  bool Create(const char* target, uint32_t flags);
  // The same for |name| in |folder| (never through a link at |name|).
  bool CreateAt(FolderHandle folder, const char* name, uint32_t flags);
  bool Write(const void* data, size_t length) {
    return buffer_ ? buffer_->Write(data, length) : WriteNow(data, length);
  }
  // Writes straight to the file, past any buffer.
  bool WriteNow(const void* data, size_t length) {
    return length == 0 || Noted([&] { return file_.Write(data, static_cast<uint32_t>(length)); });
  }
  // From now on the writes go through |buffer| (null: straight again), which
  // is drained before the times are set and before the commit.
  void UseBuffer(OutputBuffer* buffer) { buffer_ = buffer; }
  bool SetTimes(const FileTimes& times) {
    if (buffer_ && !buffer_->Drain()) return false;
    return Noted([&] { return file_.SetTimes(times); });
  }
  // Writes what the buffer gathered, if any; false when that failed.
  bool Drain() { return !buffer_ || buffer_->Drain(); }
  // True when the output, drained, can be positioned at |position| (a file;
  // not a FIFO or a terminal, which are written into as a stream). Not an
  // error either way.
  bool CanSeekTo(uint64_t position) { return file_.Seek(position); }
  // Writes |length| bytes at |position| of what was written so far (a field
  // filled in afterwards). False where the output cannot be positioned (a
  // FIFO, a terminal) or the write fails.
  bool WriteAt(uint64_t position, const void* data, size_t length) {
    if (buffer_ && !buffer_->Drain()) return false;
    return Noted(
        [&] { return file_.Seek(position) && file_.Write(data, static_cast<uint32_t>(length)); });
  }
  // Whether the file must be given its times once more after Commit (see
  // FileSystem::OutputNeedsTimesAgain).
  bool NeedsTimesAgain() { return file_.is_open() && files_.OutputNeedsTimesAgain(file_.handle()); }
  // Forces the data to the disk with |flush| and puts the file in the
  // target's place, with the target's permissions.
  bool Commit(bool flush) {
    if (buffer_ && !buffer_->Drain()) return false;  // dropped with this object
    return Noted([&] { return file_.CommitOutput(flush); });
  }
  // The system's error number (LastCallError) of the first call on this
  // output that failed, the cause a message can name (ENOSPC, EACCES); 0
  // while none has, or when the platform sets none.
  int32_t error() const { return error_; }

 private:
  template <class Call>
  bool Noted(Call&& call) {
    SetLastCallError(0);
    const bool ok = call();
    if (!ok && error_ == 0) {
      error_ = LastCallError();
      if (reportError_) *reportError_ = error_;
    }
    return ok;
  }

  FileSystem& files_;
  File file_;
  int32_t error_ = 0;
  int32_t* reportError_;
  OutputBuffer* buffer_ = nullptr;
};

// Gathers the writes to |out| in |capacity| bytes of memory, so that many
// small writes (the payloads of small files) reach the file as one: a write
// that finds the buffer empty and fills it whole goes straight through. It
// drains on SetTimes and Commit; dropped, it detaches from |out| and what it
// held is lost with the output. Without the memory it gathers nothing.
class GatheredOutput final : public OutputBuffer {
 public:
  GatheredOutput(ReplacingFile& out, size_t capacity);
  ~GatheredOutput() { out_.UseBuffer(nullptr); }
  GatheredOutput(const GatheredOutput&) = delete;
  GatheredOutput& operator=(const GatheredOutput&) = delete;

  bool Write(const void* data, size_t length) override;
  bool Drain() override;

 private:
  ReplacingFile& out_;
  ByteBlock buffer_;
  size_t used_ = 0;
};

// Reads, deciphers and unpacks the payload of |entry| from |file| (the open
// archive file). On success *contents holds exactly fileSize bytes; *packed
// tells whether the payload was a packed block (its checksum then held).
// It is ReadStoredPayload and DecodePayload (payload_decoding.h) in turn.
EntryFailure LoadPayload(const ArchiveData& archive, File& file, const ArchiveEntry& entry,
                         ByteBlock* contents, bool* packed);

// Opens the archive file for extraction and the target |folder|, creating
// it when missing, and clears the failure record. The target is the caller's
// choice and opened as given; a target that cannot be opened fails every
// entry below it. False when the archive cannot be read.
bool BeginExtraction(ArchiveData& archive, const char* folder, File* file, Folder* target);

// The payloads of one pass over the list (an extraction or a check), decoded
// ahead on worker threads (payload_reader.cc).
class PayloadSource {
 public:
  virtual ~PayloadSource() = default;
  // What LoadPayload gives for entry |index|. Entries are asked for in list
  // order; one the pass was not started for is loaded on the spot.
  virtual EntryFailure Take(int32_t index, ByteBlock* contents, bool* packed) = 0;
};
// Writes the current entry under |name| (an archive name) below the walk's
// target, its payload taken from |ahead| as TakePayload takes it (read from
// |file| on the spot when |ahead| is null).
EntryFailure ExtractCurrentEntry(ArchiveData& archive, PayloadSource* ahead, File& file,
                                 EntryWalk& walk, std::string_view name);

// Serves the window events pending for the caller's thread.
void PumpEvents(ArchiveData& archive);

// Creates every folder on |path| up to its last separator.
void MakeFolderPath(FileSystem& files, const char* path);
// The local date and time as ddmmyyyy-hhmmss-m.
Text TimestampName(Shell& shell);

// The entries whose payloads a pass takes.
using PayloadFilter = bool (*)(const ArchiveEntry& entry);
// A pass over |file| that decodes the payloads of the entries |wanted|
// accepts on the archive's jobs; null when one job would do it.
std::unique_ptr<PayloadSource> StartReadAhead(ArchiveData& archive, File& file,
                                              PayloadFilter wanted);
// The same for those of the entries at |among| (in list order) that |wanted|
// accepts; an index outside the list is passed over.
std::unique_ptr<PayloadSource> StartReadAhead(ArchiveData& archive, File& file,
                                              std::span<const int32_t> among, PayloadFilter wanted);
// The pass of an extraction (ArchiveJobs' read-ahead hook).
std::unique_ptr<PayloadSource> StartExtractionReadAhead(ArchiveData& archive, File& file);
// Extracts every entry in list order below the walk's target with the files
// written on the workers (ArchiveJobs' hook for it, files_on_workers.cc):
// false, with nothing done, where the file system takes calls from one
// thread, fewer than two jobs would run, or the scratch copy is written.
bool ExtractFilesOnWorkers(ArchiveData& archive, File& file, EntryWalk& walk);
// The payload of entry |index| as LoadPayload gives it: from |ahead| when
// the pass decodes ahead (it is null when one job does the pass), else read
// from |file| on the spot.
EntryFailure TakePayload(const ArchiveData& archive, PayloadSource* ahead, File& file,
                         int32_t index, ByteBlock* contents, bool* packed);

// The fileSize recorded for a source of |size| bytes: UINT32_MAX marks a
// file too large for the format (it fails when written).
inline uint32_t RecordedFileSize(int64_t size) {
  if (size < 0) return 0;
  return size >= int64_t{INT32_MAX} ? UINT32_MAX : static_cast<uint32_t>(size);
}

// Replaces the enciphered |block| by its plain form (4 bytes shorter) under
// |key|. False when the cipher refuses it or memory runs out.
bool DecipherInPlace(ByteBlock* block, std::string_view key);
// Whether the key-check |block| deciphered under |key| shows the marker.
bool KeyOpensCheckBlock(std::span<const uint8_t> block, std::string_view key);
// A payload deciphered in pieces, the one that follows |leadWord| under
// |key|: nullptr when the cipher refuses the key or memory runs out.
// Every piece but the last is a whole number of words; |out| is as long as
// |in|. End takes nullptr too.
class PieceDecipher;
PieceDecipher* BeginPieceDecipher(std::string_view key, uint32_t leadWord);
void DecipherPiece(PieceDecipher* decipher, std::span<const uint8_t> in, std::span<uint8_t> out);
void EndPieceDecipher(PieceDecipher* decipher);

// True when |block| opens like a packed block of |unpackedSize| bytes (its
// header's magic and size), checked before memory is set aside for it.
bool LooksLikePackedBlock(std::span<const uint8_t> block, uint32_t unpackedSize);

// The output of a close that writes an archive (archive_output_stamp.cc):
// every byte goes to the replacing file, and through the sums that the
// prefix's fields are stamped with (PrefixStamp) once the trailer is written,
// so that nothing is read back.
class ArchiveOutput {
 public:
  // |stamp| as the prefix stamp finder gave it for a prefix of
  // |archiveStart| bytes; a field that does not lie whole inside the prefix
  // (or overlaps the other) is dropped.
  ArchiveOutput(ReplacingFile& file, const PrefixStamp& stamp, uint64_t archiveStart);
  ~ArchiveOutput();
  ArchiveOutput(const ArchiveOutput&) = delete;
  ArchiveOutput& operator=(const ArchiveOutput&) = delete;

  // Writes the prefix, its digest field zero until Stamp fills it.
  bool WritePrefix(std::span<uint8_t> prefix);
  bool Write(const void* data, size_t length);
  // Fills the prefix's fields. False when the output cannot take them.
  bool Stamp();

 private:
  struct Sums;
  ReplacingFile& file_;
  PrefixStamp stamp_;
  uint64_t archiveStart_;
  uint64_t position_ = 0;
  Sums* sums_ = nullptr;  // only while a field is to be stamped
};

class DirectoryPacking;

// Writes every entry's payload to |out| in list order (payload_writer.cc),
// adding each record's size to *directorySize and each payload's to
// *position, and setting the entries' storedSize and offset. With workers it
// starts |directory| and adds each record to it once its entry is written.
// False when the close is to be given up (a failure, or the cancel check).
bool WritePayloads(ArchiveData& archive, ArchiveOutput& out, ProgressHandler progress,
                   DirectoryPacking& directory, uint64_t* directorySize, uint64_t* position);

// --- The scratch copy of an open with icons (scratch_copy.cc) -----------------

// Marks of an entry's scratch copy.
inline constexpr uint8_t SCRATCH_WHOLE = 1;     // written whole and still to be moved
inline constexpr uint8_t SCRATCH_OWN_ICON = 2;  // its bytes may carry an icon of their own
// Moved into the target with its top folder: only to be checked there.
inline constexpr uint8_t SCRATCH_IN_MOVED_FOLDER = 4;

// The mark of a copy written whole, its first bytes |head|.
uint8_t ScratchMarkFor(std::span<const uint8_t> head);
// Names the scratch folder and makes it; *copies is where the copy goes.
// When the folder is new and private the extraction that follows marks the
// copies it writes (markingScratch). False when there is no temporary folder.
bool BeginScratchCopy(ArchiveData& archive, Text* copies);
// Gives every entry its icon from its copy below |copies|.
void TakeEntryIcons(ArchiveData& archive, const Text& copies);
// True when the scratch copy can fill an extraction: marked, and the list
// unchanged since.
bool ScratchCopyServes(const ArchiveData& archive);

// An extraction's use of the scratch copy: each marked copy is moved into
// its place instead of being extracted again.
class ScratchFill {
 public:
  explicit ScratchFill(FileSystem& files) : copies_(files, folder_) {}
  // False when the archive's scratch copy cannot serve (then Take is never
  // to be called). Else every top folder of the copy that |target| (the
  // folder at |targetPath|) lacks is moved there whole, unless it holds the
  // entry at |lastIndex| (the program, which comes last): one rename in
  // place of one per file.
  bool Start(ArchiveData& archive, const Folder& target, const char* targetPath, int32_t lastIndex);
  // Moves the current entry's copy, if it has a whole one, to |name| (an
  // archive name) below the walk's target, and true when it is there; else
  // the copy is removed (the disk never holds two copies of one file) and
  // the entry is to be extracted.
  bool Take(ArchiveData& archive, EntryWalk& walk, std::string_view name);

 private:
  void MoveTopFolders(ArchiveData& archive, const Folder& target, int32_t lastIndex);

  Folder folder_;     // the copy's "test" folder
  EntryWalk copies_;  // the walk through it
};

// The default archive's entry handler for |callback| (kept for it), or none.
EntryHandler EntryAdapter(EntryCallback callback);

}  // namespace quillmar::archive_internal
