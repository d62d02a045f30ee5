// File services of the platform layer: files, folders, listings, removal and
// link checks. The archive module and the launcher reach the disk only through
// a FileSystem, so tests can run them on the fault-injecting fake
// (platform/fake/fake_platform.h).
//
// Paths are zero-terminated 8-bit text in the host's own form: the ANSI code
// page and '\' on Windows, UTF-8 and '/' on POSIX (PATH_SEPARATOR). Archive
// names always use '\' and Windows-1252; ArchiveNameToNative and
// NativeNameToArchive convert at that boundary.
//
// Handles are plain integers so that no call allocates an object; the RAII
// wrappers File, Folder and Listing below close them.
//
// Every operation on an item of a folder exists in one form only, relative
// to a folder handle, so that no path is resolved twice: another user on
// the machine cannot swap a folder for a link between a check and the act.
// A whole path is taken where nothing is open yet (OpenFolder, and the file
// operations that open or query one file by its path); PathInFolder below
// opens a path's folder once and names its last item for the other calls.
#pragma once

#include <cerrno>
#include <cstdint>
#include <string_view>

#include "platform/text.h"

namespace quillmar {

#ifdef _WIN32
inline constexpr char PATH_SEPARATOR = '\\';
#else
inline constexpr char PATH_SEPARATOR = '/';
#endif

// The error number a failed call of the native services leaves for a
// message to name (errno on POSIX: ENOSPC, EACCES). The Windows services
// leave none that the launcher would show, so there it is always 0 and
// costs no code.
#ifdef _WIN32
inline int LastCallError() {
  return 0;
}
inline void SetLastCallError(int) {}
#else
inline int LastCallError() {
  return errno;
}
inline void SetLastCallError(int error) {
  errno = error;
}
#endif

// A file time as Windows keeps it: 100-nanosecond steps since 1 January 1601, UTC.
struct FileTimes {
  uint64_t creationTime = 0;
  uint64_t lastWriteTime = 0;
};

using FileHandle = intptr_t;
inline constexpr FileHandle INVALID_FILE = -1;
using ListingHandle = intptr_t;
inline constexpr ListingHandle INVALID_LISTING = -1;
using FolderHandle = intptr_t;
inline constexpr FolderHandle INVALID_FOLDER = -1;

// What a path names, without following a link at the path itself.
enum class PathKind : uint8_t {
  MISSING,
  FILE,
  FOLDER,
  LINK,   // a symbolic link, junction or other reparse point
  OTHER,  // a FIFO, socket or device
};

// One item of a folder listing. "." and ".." are never reported.
struct FolderItem {
  static constexpr size_t NAME_CAPACITY = 1024;
  char name[NAME_CAPACITY];  // zero-terminated, host form
  // FILE also for a link to a file (its contents are what a reader gets);
  // LINK for a link to a folder or a dangling link; OTHER for special files.
  PathKind kind;
  bool isLink;  // the item itself is a link (kind says what it leads to)
  // For a FILE where the listing could tell (POSIX): the size and times a
  // reader of it gets (those of the file a link leads to), as FileSizeQuery
  // and GetTimes would give them; else false and nothing below is set.
  bool detailed;
  uint64_t size;
  FileTimes times;
};

// OpenOutputAt flags.
// A symbolic link at the name (or a chain of them) is followed, and the file
// it leads to is replaced while the link stays. Without it a link fails.
inline constexpr uint32_t OUTPUT_FOLLOW_LINK = 1;
// A character device or a FIFO is written into directly, never replaced.
// Without it such a target fails.
inline constexpr uint32_t OUTPUT_STREAM_SPECIAL = 2;
// The new file may be run: execute permission wherever it may be read.
inline constexpr uint32_t OUTPUT_EXECUTABLE = 4;
// The new file gets the permissions of a new file (the umask's), not those
// of the file it replaces: an extracted file is what the archive says.
inline constexpr uint32_t OUTPUT_NEW_PERMISSIONS = 8;
// For OpenOutputAt only: the folder was made by the caller in this run, and
// the caller keeps its handle open until the output is committed or closed.
// A name that is free there is then created and written in place, with no
// temporary name and no rename (a failed or abandoned output removes it); a
// name that is taken is replaced as without this flag. What a killed write
// leaves is a partial file in a folder that was never complete either.
inline constexpr uint32_t OUTPUT_IN_FRESH_FOLDER = 16;

// The first characters of the short temporary name an output is written
// under until it is complete, where the system cannot write it unnamed; a
// file of this name left in a folder is the remains of a run that was killed.
inline constexpr char OUTPUT_TEMPORARY_PREFIX[] = ".quillmar-";

// What FileSystem::MoveFileAt did.
enum class MoveResult : uint8_t {
  NOT_MOVED,  // both sides are as they were
  MOVED,      // onto a name that was free
  REPLACED,   // over a regular file, which is gone
};

// DeleteFolderTree flags.
inline constexpr uint32_t DELETE_TREE_RECURSE = 1;           // descend into subfolders
inline constexpr uint32_t DELETE_TREE_CLEAR_ATTRIBUTES = 2;  // make read-only items deletable

class FileSystem {
 public:
  // Size in bytes of the file at |path| (links followed); -1 when nothing
  // exists there, -2 for a folder or a drive root. A trailing separator is
  // ignored. Files of 2^31 bytes or more report their true size.
  virtual int64_t FileSizeQuery(const char* path) = 0;

  // Opens an existing file for reading (shared for reading). INVALID_FILE when
  // it is missing, a folder, or cannot be opened.
  virtual FileHandle OpenForReading(const char* path) = 0;

  // Creates |path| for writing, replacing any file of that name (an existing
  // hidden or system file on Windows is emptied in place). Never follows a
  // link at |path| itself. INVALID_FILE on failure.
  virtual FileHandle CreateForWriting(const char* path) = 0;

  // Sets the position from the start of the file. False on failure.
  virtual bool Seek(FileHandle file, uint64_t position) = 0;

  // Reads up to |length| bytes at the position; returns the number read
  // (fewer only at the end of the file) or -1 on an error.
  virtual int64_t Read(FileHandle file, void* buffer, uint32_t length) = 0;

  // Writes all |length| bytes at the position. False when any could not be
  // written (a full disk among them).
  virtual bool Write(FileHandle file, const void* data, uint32_t length) = 0;

  virtual bool GetTimes(FileHandle file, FileTimes* times) = 0;
  // Sets creation and last-write time; the last-access time is left alone.
  virtual bool SetTimes(FileHandle file, const FileTimes& times) = 0;

  // Forces written data to the disk. False on failure.
  virtual bool Flush(FileHandle file) = 0;

  // The SHA-256 of the |length| bytes of |file| from |position|, read once in
  // large pieces, into |digest| (32 bytes): an archive's bytes, which the
  // format keeps below 2^31. Leaves the position anywhere. False when the
  // bytes cannot all be read or no memory is left for a piece.
  virtual bool DigestFileRange(FileHandle file, uint32_t position, uint32_t length,
                               uint8_t* digest) = 0;

  // Closes the handle (INVALID_FILE is ignored). False when the system
  // reports an error for data not yet written. An output of OpenOutputAt that
  // was not committed is abandoned: its new file is removed, its target stays.
  virtual bool Close(FileHandle file) = 0;

  // Creates one folder level that only the current user can reach (on
  // Windows also the Administrators group and SYSTEM, through a protected
  // DACL that everything made inside inherits, the one working folders get;
  // on POSIX mode 0700): its rights are never its parent's. False when it
  // fails or already exists.
  virtual bool CreatePrivateFolder(const char* path) = 0;

  // Moves |from| over |to|, replacing |to| in one step where the system can.
  virtual bool MoveOver(const char* from, const char* to) = 0;

  // Gives |to| the access permissions of |from| (POSIX: the mode bits, so a
  // rewritten executable stays executable; Windows: nothing to do). False
  // when |from| cannot be queried or |to| not changed.
  virtual bool CopyPermissions(const char* from, const char* to) = 0;

  // Fills |item| with the next item; false at the end.
  virtual bool NextItem(ListingHandle listing, FolderItem* item) = 0;
  virtual void CloseListing(ListingHandle listing) = 0;

  // The folder for scratch work, ending with a separator. On Windows the
  // user's temporary folder; on POSIX a private folder (mode 0700, random
  // name) made once inside the system's temporary folder and removed at exit
  // when empty. False when it cannot be had.
  virtual bool TemporaryFolder(Text* path) = 0;

  // True when |a| and |b| (links followed) name one and the same existing
  // file, also through different names or hard links. False when either is
  // missing or cannot be queried.
  virtual bool IsSameFile(const char* a, const char* b) = 0;

  // --- Folder handles ---------------------------------------------------------
  // A folder handle names a folder once: every call relative to it reaches
  // that folder wherever it has been moved since, and none follows a link at
  // the one item |name| it names (an output only when its flags ask). |name| is a single component
  // (no separator, not "." or ".."; see IsSingleName); any other name fails. A tree walked one
  // handle at a time, each opened from the last, therefore cannot be steered outside by a folder
  // that another user swaps for a link while the walk runs. (Windows keeps the folder's path inside
  // and checks every item for a reparse point.) Every call fails on INVALID_FOLDER.

  // Opens the folder at |path| (links on the way and at |path| are followed:
  // the caller chose it). INVALID_FOLDER when it is no folder or cannot be opened.
  virtual FolderHandle OpenFolder(const char* path) = 0;
  // Opens the folder |name| in |folder|. INVALID_FOLDER when it is missing,
  // a link, anything but a folder, or cannot be opened.
  virtual FolderHandle OpenFolderAt(FolderHandle folder, const char* name) = 0;
  // Closes the handle (INVALID_FOLDER is ignored).
  virtual void CloseFolder(FolderHandle folder) = 0;

  // What |name| in |folder| is, not following a link at |name|.
  virtual PathKind QueryPathKindAt(FolderHandle folder, const char* name) = 0;
  // Creates the folder |name| in |folder|. False when it fails or already exists.
  virtual bool CreateFolderAt(FolderHandle folder, const char* name) = 0;
  // Deletes the file or link |name| in |folder| (never a folder, never what
  // a link points to).
  virtual bool RemoveFileAt(FolderHandle folder, const char* name) = 0;
  // Removes the empty folder |name| in |folder| (a link to a folder as a link).
  virtual bool RemoveFolderAt(FolderHandle folder, const char* name) = 0;
  // Makes the read-only file or folder |name| in |folder| deletable
  // (Windows: the normal attribute; POSIX: write permission for the owner,
  // and for a folder read and search too). Never through a link.
  virtual bool ClearAttributesAt(FolderHandle folder, const char* name) = 0;
  // Lists |folder|. On POSIX and in the fake, items come in the order NTFS
  // lists them (by the upper-cased name, then by the name), so a tree is
  // always scanned the same way; on Windows in the file system's own order.
  // INVALID_LISTING when the folder cannot be listed. A listing stays valid
  // while others are opened, and the handle may be closed meanwhile.
  virtual ListingHandle OpenListingAt(FolderHandle folder) = 0;

  // --- Outputs: a complete new file in the place of a name ------------------
  // Opens |name| in |folder| for writing a whole new file in its place. A
  // missing or regular target is never opened itself: the handle writes a
  // new file in |folder| (unnamed where the system can, else under a short
  // name beginning with OUTPUT_TEMPORARY_PREFIX, which fits beside a name of
  // any length), and only CommitOutput puts it in the place of |name| there,
  // so a failed or killed write never leaves a partial file under the real
  // name and never changes a file linked to it. |flags| (OUTPUT_*) say what
  // happens to a link, a device or a FIFO at |name|; a link is followed only
  // with OUTPUT_FOLLOW_LINK, each folder on its way opened once and the rest
  // relative to it (Windows never follows one). The folder may be closed
  // before the commit. INVALID_FILE for a folder, a socket, a link or
  // special file the flags do not allow, or any failure (on POSIX errno says
  // which).
  virtual FileHandle OpenOutputAt(FolderHandle folder, const char* name, uint32_t flags) = 0;

  // Completes an output of OpenOutputAt: forces its data to the disk with
  // |flush|, gives the new file the replaced file's permissions (a new target
  // the usual ones for a new file) and moves it into the target's place in
  // one step. A streamed output (a device or FIFO) is only closed. The handle
  // is closed in every case. False when anything failed; the target is then
  // as it was and the new file is gone.
  virtual bool CommitOutput(FileHandle output, bool flush) = 0;
  // Whether the file that |output| will put in place must be given its times
  // once more after CommitOutput (with SetReplacedFileTimesAt): on Windows
  // when it replaces a file, since NTFS can hand a file moved onto a name
  // that was just freed the creation time of the file that had it; never on
  // POSIX, where a rename keeps the moved file's times.
  virtual bool OutputNeedsTimesAgain(FileHandle output) = 0;
  // Sets the creation and last-write time of the file |name| in |folder|,
  // never following a link there (see OutputNeedsTimesAgain).
  virtual bool SetReplacedFileTimesAt(FolderHandle folder, const char* name,
                                      const FileTimes& times) = 0;

  // Moves the file |name| in |from| to |toName| in |to| by renaming it, never
  // by copying, when it is still a regular file (not a link) of |size| bytes
  // last written at |lastWriteTime|: onto a free name, or over a regular file
  // there, which it replaces (on Windows the moved file may then take the
  // replaced one's creation time: set its times again with
  // SetReplacedFileTimesAt). Anything else is NOT_MOVED with both sides as
  // they were: another size or time, a missing file or one of another kind,
  // a link, folder or special file at |toName|, folders on two volumes, or
  // any failure. The moved file keeps its contents, times and rights.
  virtual MoveResult MoveFileAt(FolderHandle from, const char* name, FolderHandle to,
                                const char* toName, uint64_t size, uint64_t lastWriteTime) = 0;
  // Moves the folder |name| in |from| (a folder, not a link) with all it
  // holds to the free name |toName| in |to|, by renaming it: never over
  // anything there, never by copying. False with both sides as they were
  // otherwise (folders on two volumes, a name that is taken, any failure).
  virtual bool MoveFolderAt(FolderHandle from, const char* name, FolderHandle to,
                            const char* toName) = 0;
  // Whether |name| in |folder| is a regular file (not a link) of |size|
  // bytes last written at |lastWriteTime|.
  virtual bool FileMatchesAt(FolderHandle folder, const char* name, uint64_t size,
                             uint64_t lastWriteTime) = 0;

  // Whether the calls may come from several threads at once, each thread on
  // handles of its own (the folder handles may be shared): an extraction
  // then writes its files on its worker threads. By default they may not,
  // and every call comes from one thread.
  virtual bool TakesCallsFromAnyThread() { return false; }

 protected:
  ~FileSystem() = default;
};

// The build's native file system (POSIX or Win32); lives until exit.
FileSystem& NativeFileSystem();

// Removes the files in |folder| that match |pattern| ("*.*" or "*" for all;
// '*' and '?' as wildcards) and, with DELETE_TREE_RECURSE, every subfolder
// tree the same way, then the folder itself. A link (to a folder or not) is
// deleted as a link and never descended into. An empty |folder| does nothing.
// Failures are passed over; returns true when the folder itself was removed.
bool DeleteFolderTree(FileSystem& files, const char* folder, const char* pattern, uint32_t flags);

// An archive name ('\'-separated Windows-1252) as a relative path of this
// host: on POSIX '\' becomes '/' and the text becomes UTF-8. Returns false
// when the name cannot be represented here.
[[nodiscard]] bool ArchiveNameToNative(std::string_view name, Text* native);

// The other way: a relative host path to an archive name. On POSIX '/'
// becomes '\' and UTF-8 becomes Windows-1252; false for text that is not
// valid UTF-8 or holds a character Windows-1252 lacks, or a name holding '\'.
[[nodiscard]] bool NativeNameToArchive(std::string_view native, Text* name);

// Owns one open file handle of a FileSystem.
class File {
 public:
  File() = default;
  File(FileSystem& files, FileHandle handle) : files_(&files), handle_(handle) {}
  ~File() { Close(); }
  File(File&& other) noexcept : files_(other.files_), handle_(other.handle_) {
    other.handle_ = INVALID_FILE;
  }
  File& operator=(File&& other) noexcept {
    if (this != &other) {
      Close();
      files_ = other.files_;
      handle_ = other.handle_;
      other.handle_ = INVALID_FILE;
    }
    return *this;
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  static File OpenForReading(FileSystem& files, const char* path) {
    return File(files, files.OpenForReading(path));
  }
  static File CreateForWriting(FileSystem& files, const char* path) {
    return File(files, files.CreateForWriting(path));
  }

  // An output (FileSystem::OpenOutputAt) for the last item of |path|, in
  // its folder opened once (PathInFolder, the host's separators: an output
  // is a path the user gave). A path ending in a separator names a folder
  // and fails (EISDIR on POSIX).
  static File OpenOutput(FileSystem& files, const char* path, uint32_t flags);

  bool is_open() const { return handle_ != INVALID_FILE; }
  FileHandle handle() const { return handle_; }
  bool Seek(uint64_t position) { return is_open() && files_->Seek(handle_, position); }
  int64_t Read(void* buffer, uint32_t length) {
    return is_open() ? files_->Read(handle_, buffer, length) : -1;
  }
  // True only when all |length| bytes were read.
  bool ReadExact(void* buffer, uint32_t length) { return Read(buffer, length) == length; }
  bool Write(const void* data, uint32_t length) {
    return is_open() && files_->Write(handle_, data, length);
  }
  bool GetTimes(FileTimes* times) { return is_open() && files_->GetTimes(handle_, times); }
  bool SetTimes(const FileTimes& times) { return is_open() && files_->SetTimes(handle_, times); }
  bool Flush() { return is_open() && files_->Flush(handle_); }
  // Completes an output (FileSystem::CommitOutput); the
  // handle is closed whatever the result.
  bool CommitOutput(bool flush) {
    if (!is_open()) return false;
    const bool committed = files_->CommitOutput(handle_, flush);
    handle_ = INVALID_FILE;
    return committed;
  }
  // Closes now; returns what the system said (true when nothing was open).
  bool Close() {
    if (!is_open()) return true;
    const bool closed = files_->Close(handle_);
    handle_ = INVALID_FILE;
    return closed;
  }

 private:
  FileSystem* files_ = nullptr;
  FileHandle handle_ = INVALID_FILE;
};

// True for a name that the folder-handle calls take: one non-empty
// component without '/' or the host's separator, other than "." and "..".
inline bool IsSingleName(const char* name) {
  if (!name || !*name) return false;
  if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) return false;
  for (const char* p = name; *p; ++p) {
    if (*p == '/' || *p == PATH_SEPARATOR) return false;
  }
  return true;
}

// Owns one open folder handle of a FileSystem.
class Folder {
 public:
  Folder() = default;
  Folder(FileSystem& files, FolderHandle handle) : files_(&files), handle_(handle) {}
  ~Folder() { Close(); }
  Folder(Folder&& other) noexcept : files_(other.files_), handle_(other.handle_) {
    other.handle_ = INVALID_FOLDER;
  }
  Folder& operator=(Folder&& other) noexcept {
    if (this != &other) {
      Close();
      files_ = other.files_;
      handle_ = other.handle_;
      other.handle_ = INVALID_FOLDER;
    }
    return *this;
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  static Folder Open(FileSystem& files, const char* path) {
    return Folder(files, files.OpenFolder(path));
  }
  // The folder |name| in this one (never through a link); closed on failure.
  Folder OpenAt(const char* name) const {
    return is_open() ? Folder(*files_, files_->OpenFolderAt(handle_, name)) : Folder();
  }

  bool is_open() const { return handle_ != INVALID_FOLDER; }
  FolderHandle handle() const { return handle_; }
  void Close() {
    if (is_open()) files_->CloseFolder(handle_);
    handle_ = INVALID_FOLDER;
  }

 private:
  FileSystem* files_ = nullptr;
  FolderHandle handle_ = INVALID_FOLDER;
};

// Which characters end a folder's name in a path: '/' and '\' alike (the
// paths of the archive module and the launchers, which take either form), or
// only '/' and the host's own separator (a path a user gave the tool: on
// POSIX '\' is part of a name).
enum class PathSeparators : uint8_t { EITHER, HOST };

// A path taken apart for the folder-handle calls: the folder that holds its
// last item, opened once as the path names it (links on the way there are
// followed: the caller chose the path), and that item's name. Trailing
// separators are ignored, and a path without one names an item of the
// current folder. Not open when the last item is no single name (a root,
// "." or "..") or its folder cannot be opened (on POSIX errno then says why).
class PathInFolder {
 public:
  PathInFolder(FileSystem& files, const char* path,
               PathSeparators separators = PathSeparators::EITHER);

  bool is_open() const { return folder_.is_open(); }
  const Folder& folder() const { return folder_; }
  FolderHandle handle() const { return folder_.handle(); }
  const char* name() const { return name_.c_str(); }

 private:
  Folder folder_;
  Text name_;
};

// Owns one open folder listing.
class Listing {
 public:
  Listing(FileSystem& files, const Folder& folder)
      : files_(files), handle_(files.OpenListingAt(folder.handle())) {}
  ~Listing() {
    if (handle_ != INVALID_LISTING) files_.CloseListing(handle_);
  }
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;

  bool is_open() const { return handle_ != INVALID_LISTING; }
  bool Next(FolderItem* item) { return is_open() && files_.NextItem(handle_, item); }

 private:
  FileSystem& files_;
  ListingHandle handle_;
};

}  // namespace quillmar
