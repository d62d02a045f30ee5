// The recording host launcher services: an in-memory tree below the base
// folder, with the refusals, locks and program runs of the real ones, and
// the problem texts the POSIX services give, so that a test of the host
// launcher can check its messages too.
#include "platform/fake/fake_host_launcher_services.h"

#include <algorithm>
#include <cerrno>

namespace quillmar {
namespace {

std::string WithoutFinalSlash(std::string_view path) {
  std::string result(path);
  while (result.size() > 1 && result.back() == '/') result.pop_back();
  return result;
}

const char* ModeName(FolderLockMode mode) {
  return mode == FolderLockMode::SHARED ? "SHARED" : "EXCLUSIVE";
}

bool Refuse(std::string* problem, const std::string& path, const char* why) {
  *problem = path + ": " + why;
  return false;
}

}  // namespace

FakeHostLauncherServices::Item& FakeHostLauncherServices::Add(std::string_view path,
                                                              ItemKind kind) {
  const std::string item = WithoutFinalSlash(path);
  // The folders on its way, from the base down, are made as they would be.
  const std::string base = WithoutFinalSlash(basePath);
  for (size_t slash = item.find('/', 1); slash != std::string::npos;
       slash = item.find('/', slash + 1)) {
    const std::string above = item.substr(0, slash);
    if (above.size() >= base.size() && items_.count(above) == 0) {
      items_[above].identity = nextIdentity_++;
    }
  }
  Item& added = items_[item];
  added = Item{};
  added.kind = kind;
  added.identity = nextIdentity_++;
  return added;
}

FakeHostLauncherServices::Item& FakeHostLauncherServices::AddFolder(std::string_view path) {
  return Add(path, ItemKind::FOLDER);
}

FakeHostLauncherServices::Item& FakeHostLauncherServices::AddFile(std::string_view path,
                                                                  std::string_view contents) {
  Item& file = Add(path, ItemKind::FILE);
  file.contents = contents;
  return file;
}

FakeHostLauncherServices::Item& FakeHostLauncherServices::AddLink(std::string_view path) {
  return Add(path, ItemKind::LINK);
}

FakeHostLauncherServices::Item& FakeHostLauncherServices::AddSpecial(std::string_view path) {
  return Add(path, ItemKind::SPECIAL);
}

void FakeHostLauncherServices::Remove(std::string_view path) {
  const std::string item = WithoutFinalSlash(path);
  const std::string below = item + "/";
  for (auto it = items_.begin(); it != items_.end();) {
    if (it->first == item || it->first.compare(0, below.size(), below) == 0) {
      it = items_.erase(it);
    } else {
      ++it;
    }
  }
}

FakeHostLauncherServices::Item* FakeHostLauncherServices::Find(std::string_view path) {
  const auto found = items_.find(WithoutFinalSlash(path));
  return found == items_.end() ? nullptr : &found->second;
}

bool FakeHostLauncherServices::Exists(std::string_view path) const {
  return items_.count(WithoutFinalSlash(path)) != 0;
}

std::string FakeHostLauncherServices::Shown(std::string_view path) const {
  const std::string item = WithoutFinalSlash(path);
  if (item == WithoutFinalSlash(basePath)) return "base";
  if (item.compare(0, basePath.size(), basePath) == 0) return item.substr(basePath.size());
  return item;
}

std::string FakeHostLauncherServices::LockHeldOn(std::string_view path) const {
  const std::string item = WithoutFinalSlash(path);
  const auto named = items_.find(item);
  if (named == items_.end()) return "none";
  for (const auto& [handle, folder] : open_) {
    if (folder.identity == named->second.identity && folder.lock) return ModeName(*folder.lock);
  }
  return "none";
}

PrivateFolder FakeHostLauncherServices::Open(const std::string& path, bool create,
                                             std::string* problem, bool* missing) {
  if (missing != nullptr) *missing = false;
  Item* item = Find(path);
  if (item == nullptr && create) item = &AddFolder(path);
  if (item == nullptr) {
    if (missing != nullptr) *missing = true;
    Refuse(problem, path, "missing");
    return {};
  }
  if (item->kind != ItemKind::FOLDER) {
    Refuse(problem, path, "not a folder (a link or a file stands there)");
    return {};
  }
  if (item->othersOwn) {
    Refuse(problem, path, "owned by another user");
    return {};
  }
  if (item->othersMayWrite) {
    Refuse(problem, path, "writable by other users (it should have mode 0700)");
    return {};
  }
  if (item->othersMayOpen) {
    Refuse(problem, path,
           "open to other users, who may hold it open (it should have mode 0700; remove it to "
           "start afresh)");
    return {};
  }
  const PrivateFolderHandle handle = nextHandle_++;
  open_[handle] = OpenFolder{path, item->identity, std::nullopt};
  return PrivateFolder(*this, handle, path + "/");
}

FakeHostLauncherServices::OpenFolder* FakeHostLauncherServices::Opened(
    const PrivateFolder& folder) {
  const auto found = open_.find(folder.handle());
  return found == open_.end() ? nullptr : &found->second;
}

bool FakeHostLauncherServices::Alive(const OpenFolder& folder) {
  const Item* item = Find(folder.path);
  return item != nullptr && item->identity == folder.identity;
}

bool FakeHostLauncherServices::OthersConflict(const OpenFolder& folder, FolderLockMode mode) const {
  const auto held = otherLocks.find(folder.path);
  return held != otherLocks.end() &&
         (mode == FolderLockMode::EXCLUSIVE || held->second.mode == FolderLockMode::EXCLUSIVE);
}

// Locks belong to the open folder, not to the process: a second handle of
// this process on the same folder is refused as another process would be.
bool FakeHostLauncherServices::OwnHandlesConflict(const OpenFolder& folder,
                                                  FolderLockMode mode) const {
  for (const auto& [handle, other] : open_) {
    if (&other == &folder || other.identity != folder.identity || !other.lock) continue;
    if (mode == FolderLockMode::EXCLUSIVE || *other.lock == FolderLockMode::EXCLUSIVE) return true;
  }
  return false;
}

PrivateFolder FakeHostLauncherServices::OpenBaseFolder(std::string* problem) {
  calls.push_back("OpenBaseFolder");
  if (!baseProblem.empty()) {
    *problem = baseProblem;
    return {};
  }
  return Open(WithoutFinalSlash(basePath), true, problem, nullptr);
}

bool FakeHostLauncherServices::UsableChild(const PrivateFolder& parent, std::string_view name,
                                           const std::string& path, std::string* problem) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) {
    return Refuse(problem, path, "not a usable folder name");
  }
  const OpenFolder* opened = Opened(parent);
  return (opened != nullptr && Alive(*opened)) ||
         Refuse(problem, path, "No such file or directory");
}

PrivateFolder FakeHostLauncherServices::OpenFolderAt(const PrivateFolder& parent,
                                                     std::string_view name, bool create,
                                                     std::string* problem, bool* missing) {
  const std::string path = WithoutFinalSlash(parent.path()) + "/" + std::string(name);
  calls.push_back("OpenFolderAt(" + Shown(path) + (create ? ", create)" : ")"));
  if (missing != nullptr) *missing = false;
  if (!UsableChild(parent, name, path, problem)) return {};
  return Open(path, create, problem, missing);
}

PrivateFolder FakeHostLauncherServices::MakeFolderAt(const PrivateFolder& parent,
                                                     std::string_view name, std::string* problem) {
  const std::string path = WithoutFinalSlash(parent.path()) + "/" + std::string(name);
  calls.push_back("MakeFolderAt(" + Shown(path) + ")");
  if (!UsableChild(parent, name, path, problem)) return {};
  if (Exists(path)) {
    Refuse(problem, path, "something stands there already");
    return {};
  }
  return Open(path, true, problem, nullptr);
}

std::vector<std::string> FakeHostLauncherServices::ItemsIn(const std::string& path) const {
  std::vector<std::string> inside;
  const std::string below = path + "/";
  for (const auto& [item, value] : items_) {
    if (item.compare(0, below.size(), below) == 0 &&
        item.find('/', below.size()) == std::string::npos) {
      inside.push_back(item);
    }
  }
  return inside;
}

bool FakeHostLauncherServices::MoveItem(const std::string& from, const std::string& to,
                                        std::string* problem) {
  Item* source = Find(from);
  Item* there = Find(to);
  if (source == nullptr) return Refuse(problem, to, "No such file or directory");
  if (there == nullptr || (source->kind == ItemKind::FILE && there->kind == ItemKind::FILE)) {
    // One rename: the item and everything below it take the new name.
    const std::string below = from + "/";
    std::map<std::string, Item, std::less<>> moved;
    for (auto it = items_.begin(); it != items_.end();) {
      if (it->first == from || it->first.compare(0, below.size(), below) == 0) {
        moved[to + it->first.substr(from.size())] = it->second;
        it = items_.erase(it);
      } else {
        ++it;
      }
    }
    Remove(to);
    items_.merge(moved);
    return true;
  }
  if (source->kind != ItemKind::FOLDER || there->kind != ItemKind::FOLDER) {
    return Refuse(problem, to,
                  there->kind == ItemKind::LINK     ? "a symbolic link stands in the way"
                  : there->kind == ItemKind::FOLDER ? "a folder stands where a file belongs"
                  : there->kind == ItemKind::FILE   ? "a file stands where a folder belongs"
                                                    : "a special file stands in the way");
  }
  for (const std::string& item : ItemsIn(from)) {
    if (!MoveItem(item, to + item.substr(from.size()), problem)) return false;
  }
  return true;
}

bool FakeHostLauncherServices::MoveEntriesInto(const PrivateFolder& from, const PrivateFolder& to,
                                               std::string_view last, std::string* problem) {
  calls.push_back("MoveEntriesInto(" + Shown(from.path()) + ", " + Shown(to.path()) + ", " +
                  std::string(last) + ") " + LockHeldOn(to.path()));
  const OpenFolder* source = Opened(from);
  const OpenFolder* target = Opened(to);
  if (source == nullptr || target == nullptr || !Alive(*source) || !Alive(*target)) {
    return Refuse(problem, WithoutFinalSlash(to.path()), "No such file or directory");
  }
  std::vector<std::string> items = ItemsIn(source->path);
  // The entry named |last| goes after every other.
  std::stable_partition(items.begin(), items.end(), [&](const std::string& item) {
    return item.substr(source->path.size() + 1) != last;
  });
  for (const std::string& item : items) {
    if (!MoveItem(item, target->path + item.substr(source->path.size()), problem)) return false;
  }
  return true;
}

void FakeHostLauncherServices::CloseFolder(PrivateFolderHandle folder) {
  const auto found = open_.find(folder);
  if (found == open_.end()) return;
  calls.push_back("CloseFolder(" + Shown(found->second.path) + ")");
  open_.erase(found);
}

FolderLockResult FakeHostLauncherServices::LockFolder(const PrivateFolder& folder,
                                                      FolderLockMode mode, int /*patienceMs*/,
                                                      int limitMs, void (*onWait)(void* context),
                                                      void* context) {
  OpenFolder* opened = Opened(folder);
  calls.push_back("LockFolder(" + (opened ? Shown(opened->path) : std::string("?")) + ", " +
                  ModeName(mode) + ")");
  lastLockLimitMs = limitMs;
  if (opened == nullptr || Fails("LockFolder")) return FolderLockResult::FAILED;
  // It would wait for itself forever.
  if (OwnHandlesConflict(*opened, mode)) return FolderLockResult::FAILED;
  if (OthersConflict(*opened, mode)) {
    calls.push_back("waited");
    if (onWait != nullptr) onWait(context);
    if (otherLocks[opened->path].forever) {
      calls.push_back("gave up");
      opened->lock.reset();
      return FolderLockResult::TIMED_OUT;
    }
    // The holder lets go after its work; the work may set a holder anew.
    OtherHolder holder = std::move(otherLocks[opened->path]);
    otherLocks.erase(opened->path);
    if (holder.meanwhile) holder.meanwhile();
    opened = Opened(folder);
  }
  opened->lock = mode;
  return FolderLockResult::LOCKED;
}

bool FakeHostLauncherServices::TryLockFolderExclusive(const PrivateFolder& folder) {
  OpenFolder* opened = Opened(folder);
  calls.push_back("TryLockFolderExclusive(" + (opened ? Shown(opened->path) : std::string("?")) +
                  ")");
  if (opened == nullptr) return false;
  if (Fails("TryLockFolderExclusive") || OthersConflict(*opened, FolderLockMode::EXCLUSIVE) ||
      OwnHandlesConflict(*opened, FolderLockMode::EXCLUSIVE)) {
    opened->lock.reset();
    return false;
  }
  opened->lock = FolderLockMode::EXCLUSIVE;
  return true;
}

bool FakeHostLauncherServices::StillNamedAt(const PrivateFolder& parent, std::string_view name,
                                            const PrivateFolder& folder) {
  const std::string path = WithoutFinalSlash(parent.path()) + "/" + std::string(name);
  calls.push_back("StillNamedAt(" + Shown(path) + ")");
  const OpenFolder* opened = Opened(folder);
  const Item* named = Find(path);
  return opened != nullptr && named != nullptr && named->kind == ItemKind::FOLDER &&
         named->identity == opened->identity;
}

bool FakeHostLauncherServices::CheckOwnRegularFile(const PrivateFolder& folder,
                                                   std::string_view name, bool* missing,
                                                   std::string* problem) {
  const std::string path = WithoutFinalSlash(folder.path()) + "/" + std::string(name);
  calls.push_back("CheckOwnRegularFile(" + Shown(path) + ")");
  *missing = false;
  const OpenFolder* opened = Opened(folder);
  const Item* item = opened != nullptr && Alive(*opened) ? Find(path) : nullptr;
  if (item == nullptr) {
    *missing = true;
    return false;
  }
  if (item->kind == ItemKind::LINK)
    return Refuse(problem, path, "a symbolic link, not the program");
  if (item->kind != ItemKind::FILE) return Refuse(problem, path, "not a regular file");
  if (item->othersOwn) return Refuse(problem, path, "owned by another user");
  return true;
}

bool FakeHostLauncherServices::MakeRunnableForOwner(const PrivateFolder& folder,
                                                    std::string_view name) {
  const std::string path = WithoutFinalSlash(folder.path()) + "/" + std::string(name);
  calls.push_back("MakeRunnableForOwner(" + Shown(path) + ")");
  Item* item = Find(path);
  if (Fails("MakeRunnableForOwner") || item == nullptr || item->kind != ItemKind::FILE) {
    return false;
  }
  item->runnable = true;
  return true;
}

ProgramRunResult FakeHostLauncherServices::RunProgram(
    const PrivateFolder& folder, std::string_view name, const std::vector<std::string>& arguments,
    const std::vector<std::pair<std::string, std::string>>& environment) {
  const std::string program = WithoutFinalSlash(folder.path()) + "/" + std::string(name);
  // The lock held while it runs is part of the order a test checks.
  calls.push_back("RunProgram(" + Shown(program) + ") " + LockHeldOn(folder.path()));
  runs.push_back(Run{program, arguments, environment});
  if (Fails("RunProgram")) return ProgramRunResult{false, runError, 0};
  // Started from the file opened through the folder's handle: what stands
  // there now, and only a plain file of the user's own.
  const OpenFolder* opened = Opened(folder);
  const Item* item = opened != nullptr && Alive(*opened) ? Find(program) : nullptr;
  if (item == nullptr) return ProgramRunResult{false, runError, 0};
  if (item->kind != ItemKind::FILE || item->othersOwn) return ProgramRunResult{false, EACCES, 0};
  return runResult;
}

}  // namespace quillmar
