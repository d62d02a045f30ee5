// The archive module. One Archive is one archive at a time: read from the end
// of a file (standing alone or behind a stub), extracted, created, rewritten
// and attached to a stub. It keeps everything in the object and takes its
// platform, key, jobs, temporary folder, folder icon and callbacks from the
// ArchiveOptions it is made with, so two archives live side by side and
// neither sees the other. archive_format.h describes the bytes on disk.
//
// The operations keep their plain integer results. Beside them an archive
// records why entries failed (failureAt), so a caller can name every file
// that was not written or verified. The integer functions at the end of this
// file are the same operations on one default archive, for the launchers and
// for programs written against them.
//
// The reading side (open, extract, close without changes) links into the
// small Windows launcher: it uses no std::string, std::vector or exceptions.
// The writer and the tool's additions live in files of their own, so a
// program that only reads never links them.
//
// Concurrency: one thread at a time calls an archive, and every callback and
// platform call happens on that thread; with more than one job a close packs,
// and an extraction or check decodes, on worker threads of its own that touch
// only bytes. Two archives may be used from two threads.
//
// Paths given to the module (archive files, folders, sources) are in the
// host's form (see platform/file_system.h); entry names are archive names:
// Windows-1252 with '\' separators, converted at the disk boundary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "archive/archive_format.h"
#include "platform/file_views.h"
#include "platform/platform.h"

namespace quillmar {

using archive_format::ARCHIVE_MAGIC_KEYED;
using archive_format::ARCHIVE_MAGIC_PLAIN;
using archive_format::DIRECTORY_PACK_LEVEL;
using archive_format::ENTRY_KIND_FILE;
using archive_format::ENTRY_KIND_FOLDER;
using archive_format::KEY_CHECK_BLOCK_SIZE;
using archive_format::KEY_MARKER;
using archive_format::TRAILER_SIZE;

inline constexpr int32_t ARCHIVE_MODE_CREATED = 0;
inline constexpr int32_t ARCHIVE_MODE_OPENED = 1;
inline constexpr int32_t ARCHIVE_MODE_CLOSED = -1;

// First arguments of the close's progress callback around each entry.
inline constexpr int32_t PROGRESS_ENTRY_START = -1;
inline constexpr int32_t PROGRESS_ENTRY_DONE = -2;

// The key tried when a key callback leaves a key shorter than MIN_KEY_LENGTH
// (24 bytes), unless the options name another.
inline constexpr char DEFAULT_ARCHIVE_KEY[] = "8642097531864209753186420";

class Archive;

struct ArchiveEntry {
  Text sourcePath;  // writer: the file holding the bytes until they are written
  Text name;        // archive name, '\'-separated Windows-1252
  IconHandle icon = NO_ICON;
  uint32_t kind = ENTRY_KIND_FILE;
  uint32_t fileSize = 0;
  uint32_t storedSize = 0;
  int32_t packLevel = 0;
  uint32_t offset = 0;
  uint32_t pending = 0;        // 1: added since open/create, bytes still in sourcePath
  uint64_t creationTime = 0;   // FILETIME
  uint64_t lastWriteTime = 0;  // FILETIME
};

// The ordered list of entries, in directory order, addressed by position.
class EntryList {
 public:
  EntryList() = default;
  ~EntryList();
  EntryList(const EntryList&) = delete;
  EntryList& operator=(const EntryList&) = delete;

  int32_t size() const { return static_cast<int32_t>(size_); }
  bool empty() const { return size_ == 0; }
  ArchiveEntry& operator[](int32_t index) { return entries_[index]; }
  const ArchiveEntry& operator[](int32_t index) const { return entries_[index]; }
  ArchiveEntry* begin() { return entries_; }
  ArchiveEntry* end() { return entries_ + size_; }
  const ArchiveEntry* begin() const { return entries_; }
  const ArchiveEntry* end() const { return entries_ + size_; }

  // Inserts an empty entry at |index| (0..size()) and makes it the current
  // one; null when memory ran out.
  ArchiveEntry* InsertAt(int32_t index);
  ArchiveEntry* Append() { return InsertAt(size()); }
  void RemoveAt(int32_t index);
  void Clear();

  // The current entry (the one an entry callback reports), or -1.
  int32_t currentIndex = -1;
  ArchiveEntry* current() {
    return currentIndex >= 0 && currentIndex < size() ? &entries_[currentIndex] : nullptr;
  }

 private:
  ArchiveEntry* entries_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// The state record of one archive.
struct ArchiveState {
  Text archivePath;
  int32_t mode = ARCHIVE_MODE_CREATED;
  int32_t entryCount = 0;  // recorded by Close
  int32_t modified = 0;    // 1: the file is rewritten on close
  uint32_t directorySize = 0;
  uint32_t startOffset = 0;
  uint32_t totalSize = 0;   // sum of fileSize over all entries
  int32_t archiveSize = 0;  // after open: file size - startOffset; after a writing close: file size
  uint32_t writePosition = 0;
  int32_t withIcons = 0;
  uint32_t stubSize = 0;
  ByteBlock prefixBytes;
  Text stubPath;
  Text scratchFolder;  // tempPath + TimestampName + separator, or empty
  Text key;            // the key to open with and to write with; empty: none
  Text openedKey;      // the key the file on disk was opened with
};

// Why an entry was not written, read or verified.
enum class EntryFailure : uint8_t {
  NONE,
  CANNOT_CREATE_FILE,     // the output file could not be created
  WRITE_FAILED,           // writing or closing the output failed (it was removed)
  DAMAGED_PAYLOAD,        // the payload does not unpack or fails its checksum
  MISSING_PAYLOAD,        // a file with contents but no payload (unreadable source)
  PAYLOAD_OUT_OF_BOUNDS,  // sizes that contradict the archive
  OUT_OF_MEMORY,          // a block within the format's limits could not be had
  UNREADABLE_ARCHIVE,     // reading the archive file failed
  UNSAFE_NAME,            // a name that could leave the target folder
  LINK_ON_PATH,           // a symbolic link or junction on the entry's way
  UNREPRESENTABLE_NAME,   // the name has no form on this system
  UNREADABLE_SOURCE,      // a source file could not be read at close
  BAD_KIND,               // a record that is neither file nor folder
  // The scratch files that a payload too large to hold whole is worked
  // through could not be made: the temporary folder's disk is full (or the
  // folder cannot be written).
  NO_SCRATCH_SPACE,
  GIVEN_UP,  // the cancel check asked to stop while a large file was read back
};
const char* EntryFailureText(EntryFailure reason);

struct ArchiveFailure {
  int32_t index;  // position in the entry list when it was recorded
  EntryFailure reason;
  // The system's error number (LastCallError) of the call that failed, for the
  // reasons a system call gives (CANNOT_CREATE_FILE, WRITE_FAILED); 0 when
  // there is none or the platform sets none.
  int32_t systemError = 0;
};

// Outcome of checking one entry without writing anything.
enum class EntryCheck : uint8_t {
  VERIFIED,   // a packed payload whose checksum matched
  READ_ONLY,  // a stored payload: read whole, it carries no checksum
  EMPTY,      // a folder or a file of length 0
  DAMAGED,    // see the failure
};

// Warnings of a folder scan for items that are not added.
enum class ScanWarning : uint8_t {
  FOLDER_LINK,           // a link to a folder (or a dangling link): not descended into
  SPECIAL_FILE,          // a FIFO, socket or device: skipped
  UNREPRESENTABLE_NAME,  // a name without a Windows-1252 form: skipped
  UNREADABLE_FOLDER,     // a folder that cannot be listed: skipped, never recorded as empty
                         // (LastCallError says why while the handler runs)
};

// The callbacks of an archive. Each gets the options' |context| first and
// runs on the thread that called the operation.
//
// Called once per entry by Open and by the adds of a created archive; the
// entry is the list's current one, at |index|.
using EntryHandler = void (*)(void* context, int32_t index);
// Called by Open for a keyed archive; it supplies the key with archive.SetKey.
using KeyHandler = void (*)(void* context, Archive& archive);
// Called by Close while writing: (PROGRESS_ENTRY_START or PROGRESS_ENTRY_DONE,
// bytes done) around each entry, and (input consumed, output written) while a
// file is packed, where 0 makes packing give up (the file is stored).
using ProgressHandler = int32_t (*)(void* context, int32_t first, int32_t second);
// Extraction progress: the entry just handled and the bytes of file contents
// done so far.
using ExtractProgressHandler = void (*)(void* context, int32_t entryIndex, uint32_t bytesDone);
// Asked, while a close writes (between entries, and from the packer's
// progress within a large file) and between the entries of an extraction,
// whether the work is to be given up. When it answers true the close removes
// its temporary file and scratch folder and returns 0, the target as it was;
// an extraction stops after the entry at hand (whose file is complete or
// absent); a folder scan stops adding entries.
using CancelCheck = bool (*)(void* context);
// A folder scan's warning for an item it does not add.
using ScanWarningHandler = void (*)(void* context, ScanWarning warning, const char* path);
// Asked by a folder scan about every item it finds, with the archive name the
// item would get (a folder's ends with the separator), before anything else
// is done with it: true leaves the item out, and for a folder everything
// below it, without a warning.
using ScanFilter = bool (*)(void* context, const char* archiveName);
// One entry's check: its index, result and failure, in list order.
using EntryCheckReport = void (*)(void* context, int32_t index, EntryCheck check,
                                  EntryFailure failure);

// Where a prefix in front of the archive (a launcher) keeps what a close
// that writes learns only once the archive is written. A field at offset 0
// is none; one that does not lie whole inside the prefix is left alone.
struct PrefixStamp {
  // A 32-byte field that receives the SHA-256 of the archive's bytes, from
  // its first byte (startOffset) through its trailer.
  uint64_t digestOffset = 0;
  // The 4-byte PE checksum field, which receives the checksum of the whole
  // file as written (the digest in its field counted).
  uint64_t checksumOffset = 0;
};
// Asked by a close that writes an archive behind a prefix, with the prefix's
// bytes, where to stamp it.
using PrefixStampFinder = PrefixStamp (*)(void* context, std::span<const uint8_t> prefix);

// What CheckDigest found.
enum class DigestCheck : uint8_t {
  NONE,        // the expected digest is all zero: nothing to check
  MATCHES,     // the archive's bytes have the expected digest
  DIFFERS,     // they do not: the archive was changed or damaged since it was written
  UNREADABLE,  // the bytes could not be read (or the archive is not open)
};

namespace archive_internal {
struct ArchiveData;
class EntryWalk;
class PayloadSource;
// The read-ahead of an extraction (null when it would not help).
using ReadAheadStart = std::unique_ptr<PayloadSource> (*)(ArchiveData& archive, File& file);
// An extraction of every entry in list order whose files the workers write:
// false when it cannot be (its file system takes calls from one thread).
using FilesOnWorkers = bool (*)(ArchiveData& archive, File& file, EntryWalk& walk);
// Digests |length| bytes of |file| from |position| into |digest| (32 bytes)
// on a thread of its own while |work| runs on the caller's; returns once
// both have ended, true when the bytes could all be read (else with the
// reading's LastCallError on the caller's thread).
using DigestBeside = bool (*)(FileSystem& files, FileHandle file, uint32_t position,
                              uint32_t length, uint8_t* digest, void (*work)(void* context),
                              void* context);
}  // namespace archive_internal

// How many payloads an archive packs, or an extraction or check decodes, at
// once. One (the default) does each on the caller's thread; N uses N worker
// threads of the operation's own while the caller's thread reads and writes.
// The archive a close writes is the same byte for byte for every N, and so
// are the files an extraction writes and the failures it records; every
// callback still happens on the caller's thread, in list order, and so does
// every platform call but the writing of extracted files, which a file
// system that takes calls from any thread gets from the workers. Only a
// program that sets a count (the converting constructor, archive_jobs.cc)
// links the threads and the read-ahead, which also reads small payloads in
// runs with one job: the 32-bit Windows launcher does not.
class ArchiveJobs {
 public:
  constexpr ArchiveJobs() = default;
  // |count| below 1 counts as 1.
  ArchiveJobs(int32_t count);  // NOLINT(google-explicit-constructor): a count reads as one
  int32_t count() const { return count_; }

 private:
  friend struct archive_internal::ArchiveData;
  friend class Archive;
  int32_t count_ = 1;
  archive_internal::ReadAheadStart readAhead_ = nullptr;
  archive_internal::FilesOnWorkers filesOnWorkers_ = nullptr;
  archive_internal::DigestBeside digestBeside_ = nullptr;
};

namespace archive_internal {
// A streamed extraction of the current entry under |name|: true when the
// entry is one to stream, with its result in *failure; false leaves it to
// be decoded in memory.
using StreamedExtraction = bool (*)(ArchiveData& archive, File& file, EntryWalk& walk,
                                    std::string_view name, EntryFailure* failure);
// A streamed check of |entry|, in the same way; *packed as LoadPayload says it.
using StreamedCheck = bool (*)(const ArchiveData& archive, File& file, const ArchiveEntry& entry,
                               EntryFailure* failure, bool* packed);
struct StreamingHooks {
  StreamedExtraction extract;
  StreamedCheck check;
};
}  // namespace archive_internal

// The memory one payload's work may take whole: bytes read, unpacked or
// packed, the packer's work areas. A payload that would need more is
// streamed through windows of scratch regions instead, so that one job
// never holds much more than this whatever the file's size.
inline constexpr uint32_t LARGE_PAYLOAD_NEED = uint32_t{64} << 20;

// How an archive treats payloads too large to hold whole. Left alone, every
// payload is worked on in memory (a program of more than the address space
// allows then lacks memory). Made with a FileViews (payload_stream.cc), an
// extraction, a check and a close that writes stream every payload that
// would need more than |above| bytes, in bounded memory. Only a program
// that makes one links the streaming.
class LargePayloads {
 public:
  constexpr LargePayloads() = default;
  explicit LargePayloads(FileViews& views, uint32_t above = LARGE_PAYLOAD_NEED);
  // Streamed extraction without scratch files, for the Windows launchers
  // (which have no room for their code, and the 32-bit one no address space
  // for them): a block that copies from farther back than the reading
  // window is held whole, as are payloads checked or written.
  static LargePayloads WithoutScratchFiles(uint32_t above = LARGE_PAYLOAD_NEED);
  FileViews* views() const { return views_; }
  uint64_t above() const { return above_; }
  // The module's own: how extraction and checks reach the streaming (none
  // when left alone). Held here rather than in a table, so that a program
  // that makes none spends next to nothing on it, and one that does no
  // read-only data.
  const archive_internal::StreamingHooks* hooks() const {
    return hooks_.extract != nullptr ? &hooks_ : nullptr;
  }

 private:
  LargePayloads(FileViews* views, uint32_t above, archive_internal::StreamingHooks hooks)
      : views_(views), above_(above), hooks_(hooks) {}

  FileViews* views_ = nullptr;
  uint32_t above_ = LARGE_PAYLOAD_NEED;
  archive_internal::StreamingHooks hooks_ = {nullptr, nullptr};
};

// What an archive is made with: the platform given here, the rest set field
// by field. The Archive's constructor copies the strings.
struct ArchiveOptions {
  explicit ArchiveOptions(Platform services = NativePlatform()) : platform(services) {}

  // The services the archive reaches the disk and the shell through.
  Platform platform;
  // The key to open keyed archives with and to write created ones with
  // (Create starts from it); empty: none. SetKey and a key callback change it.
  std::string_view key;
  // The key tried when the key callback leaves one shorter than MIN_KEY_LENGTH.
  std::string_view defaultKey = DEFAULT_ARCHIVE_KEY;
  ArchiveJobs jobs;
  LargePayloads largePayloads;
  // The program's temporary folder (with its trailing separator), below which
  // the scratch folders go; empty: the platform's (on POSIX a private 0700
  // folder).
  std::string_view tempPath;
  // The icon given to folder entries.
  IconHandle folderIcon = NO_ICON;
  // Handed to every callback.
  void* context = nullptr;
  KeyHandler onKeyNeeded = nullptr;
  ExtractProgressHandler onExtracted = nullptr;
  CancelCheck shouldCancel = nullptr;
  ScanWarningHandler onScanWarning = nullptr;
  ScanFilter excludes = nullptr;
  PrefixStampFinder findPrefixStamp = nullptr;
};

namespace archive_internal {

// The failures an archive recorded since they were last cleared.
class FailureRecord {
 public:
  FailureRecord() = default;
  ~FailureRecord();
  FailureRecord(const FailureRecord&) = delete;
  FailureRecord& operator=(const FailureRecord&) = delete;

  void Add(int32_t index, EntryFailure reason, int32_t systemError = 0);
  void Clear() { count_ = 0; }
  int32_t count() const { return count_; }
  ArchiveFailure at(int32_t position) const {
    return position >= 0 && position < count_ ? failures_[position]
                                              : ArchiveFailure{-1, EntryFailure::NONE};
  }

 private:
  ArchiveFailure* failures_ = nullptr;
  int32_t count_ = 0;
  int32_t capacity_ = 0;
};

// What Open learned about the file beyond ArchiveState's fields.
struct OpenedFile {
  uint32_t directoryOffset = 0;  // where the payload region ends
  bool valid = false;            // a directory was read
};

// Set by every writer-side operation that marks the archive modified; the
// close calls it to write the archive out, so a program that only reads
// never links the writer.
using WriteOutFunction = int32_t (*)(ArchiveData& archive, ProgressHandler progress);

// The members of one archive. Only the module's own files reach them (an
// Archive keeps its one ArchiveData private); they are here so that an
// Archive is a plain value the caller holds, with no allocation of its own.
struct ArchiveData {
  explicit ArchiveData(const ArchiveOptions& options);

  Platform platform;
  ArchiveState state;
  EntryList entries;
  OpenedFile openedFile;
  FailureRecord failures;
  Text tempPath;
  IconHandle folderIcon;
  Text initialKey;  // the options' key, where Create starts
  Text defaultKey;
  int32_t jobs;
  ReadAheadStart readAhead;
  FilesOnWorkers filesOnWorkers;
  DigestBeside digestBeside;
  LargePayloads largePayloads;  // left alone: every payload in memory
  void* context;
  KeyHandler onKeyNeeded;
  EntryHandler onEntry = nullptr;  // of the open or create in hand
  ExtractProgressHandler onExtracted;
  CancelCheck shouldCancel;
  ScanWarningHandler onScanWarning;
  ScanFilter excludes;
  PrefixStampFinder findPrefixStamp;
  WriteOutFunction writeOut = nullptr;
  int32_t writeError = 0;  // see Archive::writeError
  Text attachOutput;       // where the close writes the stub and archive of an attach
  // One SCRATCH_* mark per entry while the scratch copy of an open with
  // icons can fill an extraction's target; empty otherwise.
  ByteBlock scratchMarks;
  bool markingScratch = false;  // the extraction in hand writes that copy
};

}  // namespace archive_internal

// One archive: the operations of the module as methods, each with the result
// it has among the integer functions below.
class Archive {
 public:
  explicit Archive(const ArchiveOptions& options = ArchiveOptions());
  // Ends the work without writing (as Cancel): whatever was added, removed or
  // rekeyed is dropped, the scratch folder removed and the icons destroyed.
  ~Archive();
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  const ArchiveState& state() const { return data_.state; }
  const EntryList& entries() const { return data_.entries; }
  // The entry at |index| for a program that sets an added entry's recorded
  // fields (such as its times) before the close; null outside the list.
  ArchiveEntry* EditEntry(int32_t index);
  Platform platform() const { return data_.platform; }
  ArchiveJobs jobs() const;
  const LargePayloads& largePayloads() const { return data_.largePayloads; }

  // Failures recorded since the last ClearFailures. Every operation that
  // reads or writes entries (open with icons, extract, read, verify, close)
  // clears the record first.
  int32_t failureCount() const { return data_.failures.count(); }
  ArchiveFailure failureAt(int32_t position) const { return data_.failures.at(position); }
  void ClearFailures() { data_.failures.Clear(); }

  // --- Reading (archive_reader.cc) ---------------------------------------------

  // Stores the key callback (null removes it). Returns 0.
  int32_t SetKeyCallback(KeyHandler callback);
  // Sets the key to open keyed archives with and to write with. False when
  // it cannot be stored.
  bool SetKey(std::string_view key);

  // Opens the archive at |path| and reads its directory into the entry list.
  // Returns 1 when open; 0 when the path is not a readable archive (missing, a
  // folder, shorter than the trailer, unreadable, no magic, or a trailer or
  // directory that contradicts the file); -1 for a keyed archive whose key is
  // wrong or shorter than MIN_KEY_LENGTH. With |withIcons| every entry is
  // extracted once into a scratch folder (private to the user) to take its
  // icon: the shell is asked once for each kind of file whose icon does not
  // depend on its contents, and the other files of that kind get copies of
  // that icon, each its own (or none, as the shell gave none). |onEntry| is
  // called for every entry, each followed by the pending window events.
  int32_t Open(const char* path, int32_t withIcons, EntryHandler onEntry = nullptr);

  // Writes every entry below |folder|, in list order but for the entry at
  // |lastIndex| (when it is in the list), which comes after all others: a
  // launcher's program thus appears only once everything it needs is in
  // place. Returns 0. Entries that could not be written are recorded
  // (failureAt); no damaged or partial file is left. After an open with
  // icons the first extraction moves the scratch copy's files into place
  // where it can (the files are the same), and extracts the rest.
  int32_t Extract(const char* folder, int32_t lastIndex = -1);
  // Writes the file entry at |index| into |folder|: under its full name with
  // |keepPath| 1, else under its last component. Returns 0; failures recorded.
  int32_t ExtractEntry(int32_t index, const char* folder, int32_t keepPath);
  // Extracts the entries at |indices| (in list order) below |folder| as
  // ExtractEntry extracts each, with |keepPath|, from one open of the archive
  // and of the folder: the failure record is cleared once, first, and the
  // progress after each file gives the bytes of all so far. It stops early
  // when the cancel check says so. Returns 0.
  int32_t ExtractEntries(std::span<const int32_t> indices, const char* folder, int32_t keepPath);

  // Ends the work on the archive. Returns 1 when the list is empty (nothing
  // written) or a changed archive was written; 0 when nothing had to be
  // written, or when writing failed (then the file on disk is as it was).
  int32_t Close(ProgressHandler onProgress = nullptr);
  // Ends the work without writing: whatever was added, removed or rekeyed
  // since the open or create is dropped, the file on disk stays as it was and
  // the scratch folder is removed (mode ARCHIVE_MODE_CLOSED). Returns 0.
  int32_t Cancel();

  // Steps of the reader, also used by the writer.
  // Writes the current entry (a file entry) to |folder| + its name.
  void WriteEntryFile(const char* folder);
  // Creates every folder on |path| up to its last separator.
  void MakeFolderPath(const char* path);
  // The local date and time as ddmmyyyy-hhmmss-m (m: milliseconds, 1 to 3 digits).
  Text TimestampName();

  // --- Writing (archive_writer.cc, archive_scan.cc) ----------------------------

  // Starts a new archive in memory at |path|, with the options' key. Returns
  // 0. |onEntry| is called for every entry added.
  int32_t Create(const char* path, int32_t withIcons, EntryHandler onEntry = nullptr);
  // Starts a new archive as Create does (without icons or entry callback),
  // to be written behind |stub|: the close writes the stub's bytes, then the
  // archive straight behind them (startOffset the stub's length, every offset
  // behind it) into one file made to run, which is byte for byte what
  // AttachToStub makes of the same archive written alone. Returns 0; -1 (the
  // archive closed: nothing can be added) for an empty stub, one of 2 GiB or
  // more, or one that cannot be held in memory.
  int32_t CreateBehindStub(const char* path, std::span<const uint8_t> stub);
  // Edits need an archive that is created or open: after a close (one that
  // wrote or one that had nothing to write) nothing would write them, so they
  // change nothing and fail.
  //
  // Adds the file at |sourcePath| under the archive name |name|. Returns 1, or
  // 0 when it cannot be opened or the archive is closed (nothing changes).
  int32_t AddFile(const char* sourcePath, const char* name, int32_t level);
  // Records a folder entry at the front of the list. Returns 0; -1 for a
  // closed archive.
  int32_t AddFolderEntry(const char* name);
  // Adds every file below |path| and an entry for each empty folder. Returns
  // 1, or 0 when |path| is not a folder or the archive is closed.
  int32_t AddFolder(const char* path, int32_t level, int32_t withFolderName);
  // The recursive scan behind AddFolder; 1 when |folder| held anything.
  int32_t AddFolderTree(const char* base, const char* folder, int32_t level);
  // Copies the payloads of an opened archive into the scratch folder (first
  // step of a rewrite). Returns 1, or 0 when a payload could not be copied.
  int32_t CopyEntriesToScratch();
  // Sets a new key (empty: plain) for the open archive and marks it for
  // rewriting on close. Returns 1, or 0 when no archive is open or the key is
  // not empty and shorter than MIN_KEY_LENGTH.
  int32_t Rekey(std::string_view key);

  // --- Queries and the stub (archive_queries.cc, archive_stub.cc) --------------

  // Index of the first entry at or after |start| whose name contains |text|,
  // compared case-insensitively; -1 when none or |start| is outside the list.
  int32_t Find(const char* text, int32_t start);
  // Takes the entry out of the list; the rewrite on close leaves it out.
  // Returns 0; -1 for a closed archive (nothing changes).
  int32_t Remove(int32_t index);
  // On success *contents holds exactly the entry's fileSize bytes. Returns
  // NONE or the reason it failed (BAD_KIND for a folder, MISSING_PAYLOAD for
  // a pending entry or an index outside the list); the failure is recorded.
  EntryFailure ReadEntryContents(int32_t index, ByteBlock* contents);
  // Checks the entry at |index| of the open archive; *failure says why when
  // the result is DAMAGED (NONE otherwise). A name that extraction would
  // refuse (UNSAFE_NAME, UNREPRESENTABLE_NAME) counts as damaged too.
  EntryCheck VerifyEntry(int32_t index, EntryFailure* failure);
  // Checks every entry as VerifyEntry checks one, reading the archive file
  // once, and reports each to |report| in list order on the caller's thread.
  void Verify(EntryCheckReport report);
  // Compares the SHA-256 of the open archive's bytes (startOffset through
  // the trailer) with |expected| (32 bytes, read where the launcher in front
  // keeps them; null: none), reading them once (archive_digest.cc).
  DigestCheck CheckDigest(const volatile char* expected);
  // The same check with |work| run meanwhile, so that the caller need not
  // wait for the whole archive to be read before it starts: with a job
  // count set (ArchiveJobs), the bytes are read and digested on a thread of
  // the check's own while |work| runs on the caller's thread, and the
  // result comes once both have ended; without one, |work| runs after the
  // check and only when it found the bytes matching (or no digest). |work|
  // may use this archive (extract from it): the reading thread touches only
  // its own file handle. It is not run when the archive's file cannot even
  // be opened (UNREADABLE). Whatever |work| did is the caller's to undo when
  // the result is DIFFERS or UNREADABLE. After UNREADABLE, LastCallError is
  // the failed open's or read's, not whatever |work| left.
  DigestCheck CheckDigestWhile(const volatile char* expected, void (*work)(void* context),
                               void* context);

  // Writes the archive at |archivePath| behind the stub at |stubPath|, which
  // becomes a self-extracting file; with |outputPath| the stub and the
  // archive go to that output instead (replaced whole, or streamed into a
  // device or FIFO) and the stub stays as it is. The archive is opened and
  // closed here, replacing whatever this archive held. Returns 1 when written,
  // 0 when nothing was written (missing or empty stub, not an archive, empty
  // archive, failed write), -1 for a wrong key.
  int32_t AttachToStub(const char* stubPath, const char* archivePath,
                       const char* outputPath = nullptr);
  // The system's error number (LastCallError) with which making or writing the
  // output failed in the last Close or AttachToStub that failed, such as
  // ENOSPC or EACCES; 0 when it failed for a reason of its own (a source that
  // could not be read, the format's size limit, a refused key, a cancel) or
  // the platform sets none.
  int32_t writeError() const { return data_.writeError; }

 private:
  // Open's key check of a keyed archive |file| of |fileSize| bytes: asks the
  // key callback, then proves the key on the key-check block.
  bool KeyIsRight(File& file, int64_t fileSize);

  archive_internal::ArchiveData data_;
};

// Where the archive in the open |file| of |fileSize| bytes ends: the file's
// end, or in a signed launcher where its signature's certificate table (less
// the table's zero padding) begins. Reads a few header bytes; the file's
// position is then unspecified.
uint64_t ArchiveEndOf(File& file, uint64_t fileSize);

// --- The integer functions over the default archive ---------------------------
//
// The module's operations as plain procedures on one archive that the module
// keeps (the default archive), with callbacks that take no arguments. They
// are the Archive methods above on DefaultArchive().

// The default archive, made with default options at its first use.
Archive& DefaultArchive();
// Replaces the default archive by a new one made with |options| (their
// strings must not lie in the default archive): the work of the old one is
// dropped as its destructor drops it, and a key callback set with
// SetKeyCallback goes with it.
void ConfigureDefaultArchive(const ArchiveOptions& options);

// Called once per entry; the entry is the entry list's current one.
using EntryCallback = void (*)();
// Called by OpenArchive for a keyed archive; it stores the key in the
// default archive (DefaultArchive().SetKey).
using KeyCallback = void (*)();
// Called by CloseArchive while writing, as a ProgressHandler is.
using ProgressCallback = int32_t (*)(int32_t first, int32_t second);

int32_t SetKeyCallback(KeyCallback callback);
int32_t OpenArchive(const char* path, int32_t withIcons, EntryCallback entryCallback);
int32_t ExtractArchive(const char* folder);
int32_t ExtractEntry(int32_t index, const char* folder, int32_t keepPath);
int32_t CloseArchive(ProgressCallback progressCallback);
void WriteEntryFile(const char* folder);
void MakeFolderPath(const char* path);
Text TimestampName();

int32_t CreateArchive(const char* path, int32_t withIcons, EntryCallback entryCallback);
int32_t AddArchiveFile(const char* sourcePath, const char* name, int32_t level);
int32_t AddArchiveFolderEntry(const char* name);
int32_t AddArchiveFolder(const char* path, int32_t level, int32_t withFolderName);
int32_t AddArchiveFolderTree(const char* base, const char* folder, int32_t level);
int32_t CopyEntriesToScratch();

int32_t FindArchiveEntry(const char* text, int32_t start);
int32_t RemoveArchiveEntry(int32_t index);
// A new block (free it with ReleaseArchiveBlock) holding the entry's
// fileSize bytes, or -1 for an index outside the list, a folder, a pending
// entry, a file of length 0, or an entry that cannot be read (failure
// recorded).
intptr_t ReadArchiveEntry(int32_t index);
void ReleaseArchiveBlock(intptr_t block);
// AttachToStub without a result. Returns 0.
int32_t AppendArchiveToStub(const char* stubPath, const char* archivePath);

}  // namespace quillmar
