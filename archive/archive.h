// The archive module: one archive at a time in one module-wide state, read
// from the end of a file (standing alone or behind a stub), extracted,
// created, rewritten and attached to a stub. archive_format.h describes the
// bytes on disk.
//
// The operations keep their plain integer results. Beside them the module
// records why entries failed (ArchiveFailureAt), so a caller can name every
// file that was not written or verified.
//
// The reading side (open, extract, close without changes) links into the
// small Windows launcher: it uses no std::string, std::vector or exceptions.
// The writer and the tool's additions live in files of their own, so a
// program that only reads never links them.
//
// Concurrency: one thread at a time calls the module, and every callback and
// platform call happens on that thread; with more than one job
// (SetArchiveJobs) a close packs, and an extraction or check decodes, on
// worker threads of its own that touch only bytes.
//
// Paths given to the module (archive files, folders, sources) are in the
// host's form (see platform/file_system.h); entry names are archive names:
// Windows-1252 with '\' separators, converted at the disk boundary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "archive/archive_format.h"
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

// Called once per entry; the entry is entryList's current one.
using EntryCallback = void (*)();
// Called by OpenArchive for a keyed archive; stores the key in archiveState.key.
using KeyCallback = void (*)();
// Called by CloseArchive while writing: (PROGRESS_ENTRY_START or
// PROGRESS_ENTRY_DONE, bytes done) around each entry, and (input consumed,
// output written) while a file is packed, where 0 makes packing give up.
using ProgressCallback = int32_t (*)(int32_t first, int32_t second);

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

struct ArchiveState {
  Text archivePath;
  int32_t mode = ARCHIVE_MODE_CREATED;
  int32_t entryCount = 0;  // recorded by CloseArchive
  int32_t modified = 0;    // 1: the file is rewritten on close
  uint32_t directorySize = 0;
  uint32_t startOffset = 0;
  uint32_t totalSize = 0;   // sum of fileSize over all entries
  int32_t archiveSize = 0;  // after open: file size - startOffset; after a writing close: file size
  uint32_t writePosition = 0;
  int32_t withIcons = 0;
  EntryCallback entryCallback = nullptr;
  KeyCallback keyCallback = nullptr;
  uint32_t stubSize = 0;
  ByteBlock prefixBytes;
  Text stubPath;
  Text scratchFolder;  // tempPath + TimestampName + separator, or empty
  Text key;            // the key to open with and to write with; empty: none
  Text openedKey;      // the key the file on disk was opened with
};

// The module's one state and entry list.
extern ArchiveState archiveState;
extern EntryList entryList;

// --- Module settings --------------------------------------------------------

// The platform services the module uses; the native ones until this is
// called. Call it before the first operation (tests pass the fake).
void SetArchivePlatform(Platform platform);
Platform& ArchivePlatform();

// The program's temporary folder (with its trailing separator) and the icon
// for folder entries. Without a temporary folder the platform's is used (on
// POSIX a private 0700 folder).
void SetArchiveHostValues(const char* tempPath, IconHandle folderIcon);

// The key tried when a key callback leaves a key shorter than MIN_KEY_LENGTH
// (24 bytes). Starts as "8642097531864209753186420"; an embedding program
// changes it here. Returns false when it cannot be stored.
bool SetDefaultArchiveKey(std::string_view key);
std::string_view DefaultArchiveKey();

// --- Reading ----------------------------------------------------------------

// Stores the key callback (null removes it). Returns 0.
int32_t SetKeyCallback(KeyCallback callback);

// Opens the archive at |path| and reads its directory into entryList.
// Returns 1 when open; 0 when the path is not a readable archive (missing, a
// folder, shorter than the trailer, unreadable, no magic, or a trailer or
// directory that contradicts the file); -1 for a keyed archive whose key is
// wrong or shorter than MIN_KEY_LENGTH. With |withIcons| every entry is
// extracted once into a scratch folder to take its icon.
int32_t OpenArchive(const char* path, int32_t withIcons, EntryCallback entryCallback);

// Writes every entry below |folder|. Returns 0. Entries that could not be
// written are recorded (ArchiveFailureAt); no damaged or partial file is left.
int32_t ExtractArchive(const char* folder);

// Writes the file entry at |index| into |folder|: under its full name with
// |keepPath| 1, else under its last component. Returns 0; failures recorded.
int32_t ExtractEntry(int32_t index, const char* folder, int32_t keepPath);

// Ends the work on the archive. Returns 1 when the list is empty (nothing
// written) or a changed archive was written; 0 when nothing had to be
// written, or when writing failed (then the file on disk is as it was).
int32_t CloseArchive(ProgressCallback progressCallback);

// Steps of the reader, also used by the writer.
// Writes the current entry (a file entry) to |folder| + its name.
void WriteEntryFile(const char* folder);
// Creates every folder on |path| up to its last separator.
void MakeFolderPath(const char* path);
// The local date and time as ddmmyyyy-hhmmss-m (m: milliseconds, 1 to 3 digits).
Text TimestampName();

// --- Writing (archive_writer.cc, archive_scan.cc) ---------------------------

// Starts a new archive in memory at |path|. Returns 0.
int32_t CreateArchive(const char* path, int32_t withIcons, EntryCallback entryCallback);
// Edits need an archive that is created or open: after a close (one that
// wrote or one that had nothing to write) nothing would write them, so they
// change nothing and fail.
//
// Adds the file at |sourcePath| under the archive name |name|. Returns 1, or
// 0 when it cannot be opened or the archive is closed (nothing changes).
int32_t AddArchiveFile(const char* sourcePath, const char* name, int32_t level);
// Records a folder entry at the front of the list. Returns 0; -1 for a
// closed archive.
int32_t AddArchiveFolderEntry(const char* name);
// Adds every file below |path| and an entry for each empty folder. Returns 1,
// or 0 when |path| is not a folder or the archive is closed.
int32_t AddArchiveFolder(const char* path, int32_t level, int32_t withFolderName);
// The recursive scan behind AddArchiveFolder; 1 when |folder| held anything.
int32_t AddArchiveFolderTree(const char* base, const char* folder, int32_t level);
// Copies the payloads of an opened archive into the scratch folder (first
// step of a rewrite). Returns 1, or 0 when a payload could not be copied.
int32_t CopyEntriesToScratch();

// --- Queries and the stub (archive_queries.cc, archive_stub.cc) -------------

// Index of the first entry at or after |start| whose name contains |text|,
// compared case-insensitively; -1 when none or |start| is outside the list.
int32_t FindArchiveEntry(const char* text, int32_t start);
// Takes the entry out of the list; the rewrite on close leaves it out.
// Returns 0; -1 for a closed archive (nothing changes).
int32_t RemoveArchiveEntry(int32_t index);
// A new block (free it with ReleaseArchiveBlock) holding the entry's
// fileSize bytes (fileSize + 8 for a packed one), or -1 for an index outside
// the list, a folder, a pending entry, a file of length 0, or an entry that
// cannot be read (failure recorded).
intptr_t ReadArchiveEntry(int32_t index);
void ReleaseArchiveBlock(intptr_t block);
// Writes the archive at |archivePath| behind the stub at |stubPath|, which
// becomes a self-extracting file. Returns 0.
int32_t AppendArchiveToStub(const char* stubPath, const char* archivePath);

// --- For the tool (archive_tool.cc) ----------------------------------------

// Why an entry was not written, read or verified.
enum class EntryFailure : uint8_t {
  kNone,
  kCannotCreateFile,     // the output file could not be created
  kWriteFailed,          // writing or closing the output failed (it was removed)
  kDamagedPayload,       // the payload does not unpack or fails its checksum
  kMissingPayload,       // a file with contents but no payload (unreadable source)
  kPayloadOutOfBounds,   // sizes that contradict the archive
  kOutOfMemory,          // a block within the format's limits could not be had
  kUnreadableArchive,    // reading the archive file failed
  kUnsafeName,           // a name that could leave the target folder
  kLinkOnPath,           // a symbolic link or junction on the entry's way
  kUnrepresentableName,  // the name has no form on this system
  kUnreadableSource,     // a source file could not be read at close
  kBadKind,              // a record that is neither file nor folder
};

struct ArchiveFailure {
  int32_t index;  // position in entryList when it was recorded
  EntryFailure reason;
};

// Failures recorded since the last ClearArchiveFailures. Every operation that
// reads or writes entries (open with icons, extract, read, verify, close)
// clears the record first.
int32_t ArchiveFailureCount();
ArchiveFailure ArchiveFailureAt(int32_t position);
void ClearArchiveFailures();
const char* EntryFailureText(EntryFailure reason);

// Sets the key the module opens keyed archives with and writes with, without
// a callback. Returns 1, or 0 when it cannot be stored.
int32_t SetArchiveKey(std::string_view key);
// Sets a new key (empty: plain) for the open archive and marks it for
// rewriting on close. Returns 1, or 0 when no archive is open or the key is
// not empty and shorter than MIN_KEY_LENGTH.
int32_t RekeyArchive(std::string_view key);

// Payloads a close packs, or an extraction or check decodes, at once. 1
// (the start value; less counts as 1) does each on the caller's thread; N
// uses N worker threads of the operation's own while the caller's thread
// reads and writes. The archive a close writes is the same byte for byte
// for every N, and so are the files an extraction writes and the failures
// it records; every platform call and callback still happens on the
// caller's thread, in list order.
void SetArchiveJobs(int32_t jobs);

// Ends the work on the archive without writing: whatever was added, removed
// or rekeyed since the open or create is dropped, the file on disk stays as it
// was and the scratch folder is removed (mode ARCHIVE_MODE_CLOSED). Returns 0.
int32_t CancelArchive();

// Where the archive in the open |file| of |fileSize| bytes ends: the file's
// end, or in a signed launcher where its signature's certificate table (less
// the table's zero padding) begins. Reads a few header bytes; the file's
// position is then unspecified.
uint64_t ArchiveEndOf(File& file, uint64_t fileSize);

// AppendArchiveToStub with a result: 1 when the stub now carries the
// archive, 0 when nothing was written (missing or empty stub, not an
// archive, empty archive, failed write), -1 for a wrong key.
int32_t AttachArchiveToStub(const char* stubPath, const char* archivePath);
// The same, written to |outputPath| (replaced whole, or streamed into a
// device or FIFO) while the stub stays as it is. The result may be run.
int32_t AttachArchiveToCopy(const char* stubPath, const char* archivePath,
                            const char* outputPath);

// Extracts the entries at |indices| (in list order) below |folder| as
// ExtractEntry extracts each, with |keepPath|, from one open of the archive
// and of the folder: the failure record is cleared once, first, and the
// progress after each file gives the bytes of all so far. It stops early
// when the cancel check says so. With more than one job (SetArchiveJobs) the
// payloads are decoded on worker threads; the files are the same. Returns 0.
int32_t ExtractArchiveEntries(std::span<const int32_t> indices, const char* folder,
                              int32_t keepPath);

// Reports extraction progress: the entry just handled and the bytes of file
// contents done so far. Null removes it.
using ExtractProgressCallback = void (*)(int32_t entryIndex, uint32_t bytesDone);
void SetExtractProgress(ExtractProgressCallback callback);

// Asked, while a close writes (between entries, and from the packer's progress
// within a large file) and between the entries of an extraction, whether the
// work is to be given up. When it answers true the close removes its
// temporary file and scratch folder and returns 0, the target as it was; an
// extraction stops after the entry at hand (whose file is complete or
// absent); a folder scan stops adding entries. A tool sets it to stop
// cleanly on an interrupt. Null removes it.
using CancelCheck = bool (*)();
void SetCancelCheck(CancelCheck check);

// Warnings of a folder scan for items that are not added.
enum class ScanWarning : uint8_t {
  kFolderLink,           // a link to a folder (or a dangling link): not descended into
  kSpecialFile,          // a FIFO, socket or device: skipped
  kUnrepresentableName,  // a name without a Windows-1252 form: skipped
};
using ScanWarningCallback = void (*)(ScanWarning warning, const char* path);
void SetScanWarningCallback(ScanWarningCallback callback);

// Asked by a folder scan about every item it finds, with the archive name the
// item would get (a folder's ends with the separator), before anything else
// is done with it: returning true leaves the item out, and for a folder
// everything below it, without a warning. Null (the default) keeps all.
using ScanFilter = bool (*)(const char* archiveName);
void SetScanFilter(ScanFilter filter);

// Outcome of checking one entry without writing anything.
enum class EntryCheck : uint8_t {
  kVerified,  // a packed payload whose checksum matched
  kReadOnly,  // a stored payload: read whole, it carries no checksum
  kEmpty,     // a folder or a file of length 0
  kDamaged,   // see the failure
};
// Checks the entry at |index| of the open archive; *failure says why when
// the result is kDamaged (kNone otherwise). A name that extraction would
// refuse (kUnsafeName, kUnrepresentableName) counts as damaged too.
EntryCheck VerifyArchiveEntry(int32_t index, EntryFailure* failure);
// Checks every entry of the open archive as VerifyArchiveEntry checks one,
// reading the archive file once, and calls |report| with each entry's index,
// result and failure, in list order on the caller's thread. With more than
// one job (SetArchiveJobs) the payloads are decoded on worker threads; the
// results are the same.
using EntryCheckReport = void (*)(int32_t index, EntryCheck check, EntryFailure failure);
void VerifyArchive(EntryCheckReport report);

// The safe form of ReadArchiveEntry: on success *contents holds exactly the
// entry's fileSize bytes. Returns kNone or the reason it failed (kBadKind for
// a folder, kMissingPayload for a pending entry or an index outside the list).
EntryFailure ReadArchiveEntryContents(int32_t index, ByteBlock* contents);

}  // namespace quillmar
