// An in-memory platform for tests, in the spirit of a fault-injecting VFS: a
// tree of files and folders held in memory that records every call and can be
// told to fail any of them (the Nth matching call, once or for good), to fill
// its disk after a number of bytes, or to run a hook before a call (so a
// source file can vanish just before it is read). It also records message
// boxes and icons. Paths accept both '/' and '\' as separators. Its file
// calls take one lock, so that with SetTakesCallsFromAnyThread the archive
// module's workers may make them (a fault rule that counts calls then counts
// them in the order the threads come); the rest is for one thread.
//
// Folder handles hold the folder itself, not its path: a folder moved after
// it was opened is still reached through its handle, and one removed fails,
// as descriptors behave. A call relative to a handle is logged, hooked and
// failed under the call's name without its "At" (OpenOutputAt as
// "OpenOutput", RemoveFileAt as "RemoveFile", ...) and the item's current
// full path, so fault rules name the path an item has when it is reached.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace quillmar {

enum class FakeCall : uint8_t {
  FILE_SIZE_QUERY,
  QUERY_PATH_KIND,
  OPEN_FOR_READING,
  CREATE_FOR_WRITING,
  SEEK,
  READ,
  WRITE,
  GET_TIMES,
  SET_TIMES,
  FLUSH,
  CLOSE,
  CREATE_FOLDER,
  REMOVE_FILE,
  REMOVE_FOLDER,
  CLEAR_ATTRIBUTES,
  MOVE_OVER,
  COPY_PERMISSIONS,
  OPEN_LISTING,
  TEMPORARY_FOLDER,
  OPEN_OUTPUT,
  COMMIT_OUTPUT,
  OPEN_FOLDER,  // OpenFolder and OpenFolderAt
  SET_REPLACED_FILE_TIMES,
  ICON_FOR_FILE,
  CREATE_PRIVATE_FOLDER,
  MOVE_FILE,  // MoveFileAt, logged and failed as "source target"
  COPY_ICON,
  MOVE_FOLDER,  // MoveFolderAt, logged and failed as "source target"
  FILE_MATCHES,
};

// The name of |call| as it appears in CallLog().
const char* FakeCallName(FakeCall call);

class FakePlatform final : public FileSystem, public Shell {
 public:
  FakePlatform();
  ~FakePlatform();
  FakePlatform(const FakePlatform&) = delete;
  FakePlatform& operator=(const FakePlatform&) = delete;

  Platform platform() { return Platform{*this, *this}; }

  // --- Building and inspecting the tree -----------------------------------
  // Adds a file (and every folder on its way) with the given contents and times.
  void AddFile(std::string_view path, std::string_view contents, FileTimes times = {});
  void AddFolder(std::string_view path);                         // with every folder on its way
  void AddLink(std::string_view path, std::string_view target);  // a symbolic link
  void AddSpecial(std::string_view path);                        // a FIFO, say
  // The folder at |path| (made if missing) and everything below it are
  // another volume: MoveFileAt and MoveFolderAt between it and the rest fail.
  void AddVolume(std::string_view path);
  // Whether the folder was made by CreatePrivateFolder.
  bool IsPrivate(std::string_view path) const;
  // Renames a file, link or whole folder tree, as another process might.
  void Move(std::string_view from, std::string_view to);
  void Remove(std::string_view path);  // a file, link or whole folder tree
  bool Exists(std::string_view path) const;
  bool IsFolder(std::string_view path) const;
  // What |path| is, a link at it not followed (nothing is logged).
  PathKind KindOf(std::string_view path) const;
  // The contents of a file ("" for anything else).
  std::string Contents(std::string_view path) const;
  FileTimes Times(std::string_view path) const;
  // Whether the file was written by an output with OUTPUT_EXECUTABLE.
  bool IsExecutable(std::string_view path) const;
  // Every path in the tree below |prefix| ("" for all), sorted.
  std::vector<std::string> Paths(std::string_view prefix = "") const;
  size_t OpenFileCount() const { return openFiles_.size(); }
  size_t OpenFolderCount() const { return folders_.size(); }

  // --- Faults --------------------------------------------------------------
  // Makes the |nth| (1-based) call of |call| whose path contains |pathPart|
  // fail; with |forever| that call and every later matching one. Calls on an
  // open handle match the path the handle was opened with.
  void FailCall(FakeCall call, std::string_view pathPart = "", int nth = 1, bool forever = false);
  void ClearFaults() { faults_.clear(); }
  // The disk holds |bytes| of file contents in all; a write that would pass
  // that writes what fits and fails.
  void SetDiskCapacity(uint64_t bytes) { diskCapacity_ = bytes; }
  // As NTFS may: a file that CommitOutput moves onto an existing one takes
  // that file's creation time.
  void SetTunnelsCreationTimes(bool tunnels) { tunnelsCreationTimes_ = tunnels; }
  // Runs |hook| before every call (with the call and its path).
  void SetBeforeCall(std::function<void(FakeCall, const std::string&)> hook) {
    beforeCall_ = std::move(hook);
  }
  // What TakesCallsFromAnyThread says (false until set).
  void SetTakesCallsFromAnyThread(bool takes) { takesCallsFromAnyThread_ = takes; }
  // Every call made, as "Call path", in order.
  const std::vector<std::string>& CallLog() const { return callLog_; }

  // --- Shell recording ----------------------------------------------------
  struct MessageBoxRecord {
    std::string title, text;
    uint32_t flags;
  };
  const std::vector<MessageBoxRecord>& MessageBoxes() const { return messageBoxes_; }
  size_t LiveIconCount() const { return liveIcons_.size(); }
  // The image of a live icon, as the shell would draw it: a file whose
  // contents begin with "MZ" shows its own ("own PATH"), any other file the
  // one of its kind ("kind EXTENSION", in lower case); a copy shows the
  // image of what it copies. "" for an icon that is not live.
  std::string IconImage(IconHandle icon) const;
  size_t IconCallCount() const { return iconCalls_; }
  void QueueEvents(int count) { pendingEvents_ += count; }
  int PumpedEvents() const { return pumpedEvents_; }
  void SetLocalTime(LocalTime time) { localTime_ = time; }
  void SetTemporaryFolder(std::string path) { temporaryFolder_ = std::move(path); }

  // --- FileSystem ---------------------------------------------------------
  int64_t FileSizeQuery(const char* path) override;
  FileHandle OpenForReading(const char* path) override;
  FileHandle CreateForWriting(const char* path) override;
  bool Seek(FileHandle file, uint64_t position) override;
  int64_t Read(FileHandle file, void* buffer, uint32_t length) override;
  bool Write(FileHandle file, const void* data, uint32_t length) override;
  bool GetTimes(FileHandle file, FileTimes* times) override;
  bool SetTimes(FileHandle file, const FileTimes& times) override;
  bool Flush(FileHandle file) override;
  // The digest of the node's bytes; fails as a read does (FakeCall::READ).
  bool DigestFileRange(FileHandle file, uint32_t position, uint32_t length,
                       uint8_t* digest) override;
  bool Close(FileHandle file) override;
  bool CreatePrivateFolder(const char* path) override;
  bool MoveOver(const char* from, const char* to) override;
  bool CopyPermissions(const char* from, const char* to) override;
  bool NextItem(ListingHandle listing, FolderItem* item) override;
  void CloseListing(ListingHandle listing) override;
  bool TemporaryFolder(Text* path) override;
  bool IsSameFile(const char* a, const char* b) override;
  bool CommitOutput(FileHandle output, bool flush) override;
  FolderHandle OpenFolder(const char* path) override;
  FolderHandle OpenFolderAt(FolderHandle folder, const char* name) override;
  void CloseFolder(FolderHandle folder) override;
  PathKind QueryPathKindAt(FolderHandle folder, const char* name) override;
  bool CreateFolderAt(FolderHandle folder, const char* name) override;
  bool RemoveFileAt(FolderHandle folder, const char* name) override;
  bool RemoveFolderAt(FolderHandle folder, const char* name) override;
  bool ClearAttributesAt(FolderHandle folder, const char* name) override;
  ListingHandle OpenListingAt(FolderHandle folder) override;
  // An output's new file lies under its short temporary name in the
  // target's folder until the commit (as where no unnamed file can be made),
  // so tests can see it; a streamed output appends to the special file's
  // contents.
  FileHandle OpenOutputAt(FolderHandle folder, const char* name, uint32_t flags) override;
  // As on Windows: true for an output that replaces a file.
  bool OutputNeedsTimesAgain(FileHandle output) override;
  bool SetReplacedFileTimesAt(FolderHandle folder, const char* name,
                              const FileTimes& times) override;
  // With SetTunnelsCreationTimes, a file that replaces another takes that
  // one's creation time here too.
  MoveResult MoveFileAt(FolderHandle from, const char* name, FolderHandle to, const char* toName,
                        uint64_t size, uint64_t lastWriteTime) override;
  bool MoveFolderAt(FolderHandle from, const char* name, FolderHandle to,
                    const char* toName) override;
  bool FileMatchesAt(FolderHandle folder, const char* name, uint64_t size,
                     uint64_t lastWriteTime) override;
  bool TakesCallsFromAnyThread() override { return takesCallsFromAnyThread_; }

  // --- Shell --------------------------------------------------------------
  IconHandle IconForFile(const char* path) override;
  IconHandle CopyIcon(IconHandle icon) override;
  void DestroyIcon(IconHandle icon) override;
  void ShowMessageBox(const char* text, const char* title, uint32_t flags) override;
  bool PumpEvent() override;
  LocalTime GetLocalTime() override { return localTime_; }
  uint32_t TickCount() override { return tick_ += 16; }
  uint32_t RandomUpTo(uint32_t n) override;

 private:
  struct Node {
    PathKind kind = PathKind::FILE;
    std::string contents;  // file bytes, or a link's target
    FileTimes times;
    bool executable = false;
    bool isPrivate = false;  // a folder of CreatePrivateFolder
  };
  // An open folder: its node, or the root named by |root| when null.
  struct OpenFolderRecord {
    std::shared_ptr<Node> node;
    std::string root;
  };
  struct OpenFile {
    std::string path;
    std::shared_ptr<Node> node;
    uint64_t position = 0;
    bool writable = false;
  };
  // An output's folder is held as a node, as a descriptor holds it: the
  // commit reaches that folder wherever it has moved meanwhile.
  struct Output {
    std::shared_ptr<Node> folder;  // null: the root named by |root|
    std::string root;
    std::string name;       // the file replaced (links followed), in |folder|
    std::string temporary;  // the new file's name there until the commit
    bool replaces = false;  // a file was there when the output was opened
  };
  struct FaultRule {
    FakeCall call;
    std::string pathPart;
    int remaining;  // matching calls to let pass before failing
    bool forever;
    bool spent = false;
  };

  static std::string Normalize(std::string_view path);
  static std::string Parent(const std::string& normalized);
  // Follows links (up to a few levels) from a normalized path.
  std::string Resolve(const std::string& normalized) const;
  std::shared_ptr<Node> Find(const std::string& normalized) const;
  bool ParentIsFolder(const std::string& normalized) const;
  uint64_t StoredBytes() const;
  // CreateFolder and CreatePrivateFolder, logged as |call|.
  bool MakeFolder(FakeCall call, const char* path, bool isPrivate);
  // Logs the call, runs the hook and reports whether a fault rule fires.
  bool Fails(FakeCall call, const std::string& path);
  OpenFile* Handle(FileHandle file);
  // The current path of an open folder; false when it is gone.
  bool FolderPath(FolderHandle folder, std::string* path) const;
  // The current path of a folder node (the root |root| when null).
  bool NodePath(const std::shared_ptr<Node>& folder, const std::string& root,
                std::string* path) const;
  static std::string Join(const std::string& folder, const std::string& name);
  // The current path of |name| in an open folder; false when the folder is
  // gone or |name| is not a single item.
  bool ItemPath(FolderHandle folder, const char* name, std::string* path) const;
  FolderHandle NewFolder(std::shared_ptr<Node> node, std::string root);
  // The work of the calls relative to a handle, on the item's current path
  // (logged only when called alone).
  PathKind QueryPathKindByPath(const char* path);
  bool CreateFolderByPath(const char* path);
  bool RemoveFileByPath(const char* path);
  bool RemoveFolderByPath(const char* path);
  bool ClearAttributesByPath(const char* path);
  ListingHandle OpenListingByPath(const char* folder);
  FileHandle OpenOutputByPath(const char* path, uint32_t flags);
  // Runs a call relative to a handle through the path work of the same meaning.
  template <typename Work, typename Result>
  Result AtCall(FakeCall call, FolderHandle folder, const char* name, Result failed, Work work);

  std::map<std::string, std::shared_ptr<Node>> nodes_;
  std::map<FileHandle, OpenFile> openFiles_;
  std::map<FileHandle, Output> outputs_;  // open outputs that replace a file
  std::map<FolderHandle, OpenFolderRecord> folders_;
  std::map<ListingHandle, std::vector<FolderItem>> listings_;
  std::map<ListingHandle, size_t> listingPositions_;
  intptr_t nextHandle_ = 3;
  std::vector<FaultRule> faults_;
  uint64_t diskCapacity_ = UINT64_MAX;
  bool tunnelsCreationTimes_ = false;
  std::function<void(FakeCall, const std::string&)> beforeCall_;
  std::vector<std::string> callLog_;
  std::vector<MessageBoxRecord> messageBoxes_;
  // The volume a path lies on: the longest of volumes_ it is inside ("" for the first).
  std::string VolumeOf(const std::string& normalized) const;

  std::vector<std::string> volumes_;
  std::map<IconHandle, std::string> liveIcons_;  // icon -> its image
  size_t iconCalls_ = 0;
  IconHandle nextIcon_ = 0x100;
  int pendingEvents_ = 0;
  int pumpedEvents_ = 0;
  LocalTime localTime_{2006, 3, 3, 9, 5, 7, 45};
  uint32_t tick_ = 1000;
  uint64_t randomState_ = 0x9E3779B97F4A7C15ull;
  std::string temporaryFolder_;
  bool quiet_ = false;  // inside a handle call: its path call is not logged again
  bool takesCallsFromAnyThread_ = false;
  std::recursive_mutex mutex_;  // held by every file call (a handle call makes path calls)
};

}  // namespace quillmar
