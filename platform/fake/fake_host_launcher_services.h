// A recording HostLauncherServices for tests: a small tree of folders and
// files held in memory below one base folder, every call logged in order,
// and what other users and other launcher processes do set as plain fields:
// a folder or file another user owns, a link planted in a folder's or the
// program's place, a lock another launcher holds (and what it does to the
// folder before it lets go), a call that fails. A half-filled folder (the
// remains of a launcher that crashed while it extracted) is built with
// AddFile; a crash leaves no lock behind, as on the real system.
//
// Folder handles hold the folder they opened: one removed and made anew
// under the same name is another folder, as a descriptor sees it.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/host_launcher_services.h"

namespace quillmar {

class FakeHostLauncherServices final : public HostLauncherServices {
 public:
  enum class ItemKind { FOLDER, FILE, LINK, SPECIAL };
  struct Item {
    ItemKind kind = ItemKind::FOLDER;
    bool othersOwn = false;       // owned by another user
    bool othersMayWrite = false;  // its group or others may write into it (folders)
    bool othersMayOpen = false;   // its group or others may read or search it (folders)
    bool runnable = false;        // files: the owner's execute bit
    std::string contents;         // files
    int identity = 0;             // a new one each time an item is made
  };

  // A lock another launcher process holds on a folder. A try for the
  // exclusive lock fails while it is held; a lock this process waits for is
  // had once the holder has done |meanwhile| (which may change the tree, or
  // set another holder) and let go, unless the holder keeps it |forever|:
  // then the wait ends at its limit.
  struct OtherHolder {
    FolderLockMode mode = FolderLockMode::SHARED;
    std::function<void()> meanwhile;
    bool forever = false;
  };

  struct Run {
    std::string program;
    std::vector<std::string> arguments;
    std::vector<std::pair<std::string, std::string>> environment;
  };

  // ---- Answers (set by the test) ----
  // The base folder (with its final '/'); made on first use like any folder
  // opened with |create|.
  std::string basePath = "/home/tester/.cache/quillmar/";
  std::string baseProblem;                        // not empty: OpenBaseFolder fails with it
  std::map<std::string, OtherHolder> otherLocks;  // by folder path, without its final '/'
  // Calls that fail, by name ("LockFolder", "TryLockFolderExclusive",
  // "MakeRunnableForOwner", "RunProgram"): every call of that name.
  std::set<std::string> failing;
  ProgramRunResult runResult{true, 0, 0};  // what a started program answers
  int runError = 2;                        // the errno of a failing RunProgram (ENOENT)

  // ---- Records ----
  // "Name(item, ...)" in call order; items are shown by their path below the
  // base ("tool", "tool/tool.sh"), the base itself as "base". A test's own
  // fakes may add their calls here, so that one log shows the whole order.
  std::vector<std::string> calls;
  std::vector<Run> runs;
  int lastLockLimitMs = 0;  // the limit the last LockFolder call was given

  // ---- Building and inspecting the tree (paths without a final '/') ----
  Item& AddFolder(std::string_view path);
  Item& AddFile(std::string_view path, std::string_view contents);
  Item& AddLink(std::string_view path);     // to wherever: it is never followed
  Item& AddSpecial(std::string_view path);  // a FIFO, say
  void Remove(std::string_view path);       // with everything below it
  Item* Find(std::string_view path);
  bool Exists(std::string_view path) const;
  // |path| as the call log shows it.
  std::string Shown(std::string_view path) const;
  // The lock this process holds on the folder at |path| through any open
  // handle: "SHARED", "EXCLUSIVE" or "none".
  std::string LockHeldOn(std::string_view path) const;
  int OpenHandles() const { return static_cast<int>(open_.size()); }

  PrivateFolder OpenBaseFolder(std::string* problem) override;
  PrivateFolder OpenFolderAt(const PrivateFolder& parent, std::string_view name, bool create,
                             std::string* problem, bool* missing) override;
  PrivateFolder MakeFolderAt(const PrivateFolder& parent, std::string_view name,
                             std::string* problem) override;
  bool MoveEntriesInto(const PrivateFolder& from, const PrivateFolder& to, std::string_view last,
                       std::string* problem) override;
  void CloseFolder(PrivateFolderHandle folder) override;
  FolderLockResult LockFolder(const PrivateFolder& folder, FolderLockMode mode, int patienceMs,
                              int limitMs, void (*onWait)(void* context), void* context) override;
  bool TryLockFolderExclusive(const PrivateFolder& folder) override;
  bool StillNamedAt(const PrivateFolder& parent, std::string_view name,
                    const PrivateFolder& folder) override;
  bool CheckOwnRegularFile(const PrivateFolder& folder, std::string_view name, bool* missing,
                           std::string* problem) override;
  bool MakeRunnableForOwner(const PrivateFolder& folder, std::string_view name) override;
  ProgramRunResult RunProgram(
      const PrivateFolder& folder, std::string_view name, const std::vector<std::string>& arguments,
      const std::vector<std::pair<std::string, std::string>>& environment) override;

 private:
  struct OpenFolder {
    std::string path;  // without its final '/'
    int identity = 0;
    std::optional<FolderLockMode> lock;
  };

  Item& Add(std::string_view path, ItemKind kind);
  // Whether |name| may be made or opened in |parent| (at |path|): else false
  // with the problem the POSIX services give.
  bool UsableChild(const PrivateFolder& parent, std::string_view name, const std::string& path,
                   std::string* problem);
  // Moves the item at |from| to |to| as MoveEntriesInto moves one entry.
  bool MoveItem(const std::string& from, const std::string& to, std::string* problem);
  // The paths of the items right inside the folder at |path|, in name order.
  std::vector<std::string> ItemsIn(const std::string& path) const;
  // Opens the folder at |path| as OpenFolderAt says.
  PrivateFolder Open(const std::string& path, bool create, std::string* problem, bool* missing);
  OpenFolder* Opened(const PrivateFolder& folder);
  // Whether the folder a handle opened still exists (wherever it is named).
  bool Alive(const OpenFolder& folder);
  // Whether another holder, or another handle of this process, keeps |folder|
  // from taking |mode|.
  bool OthersConflict(const OpenFolder& folder, FolderLockMode mode) const;
  bool OwnHandlesConflict(const OpenFolder& folder, FolderLockMode mode) const;
  bool Fails(const char* call) const { return failing.count(call) != 0; }

  std::map<std::string, Item, std::less<>> items_;
  std::map<PrivateFolderHandle, OpenFolder> open_;
  PrivateFolderHandle nextHandle_ = 100;
  int nextIdentity_ = 1;
};

}  // namespace quillmar
