// The in-memory platform for tests: files, folders and links in memory, every
// call recorded, and any call made to fail once or for good.
#include "platform/fake/fake_platform.h"

#include <algorithm>
#include <cstring>

#include "digest/sha256.h"
#include "platform/listing_order.h"

namespace quillmar {
namespace {}  // namespace

// Keeps a small file system in one ordered map from normalised path to shared node. Open files,
// folder handles and outputs hold the node rather than its path, so they outlive renames and
// removals, and a folder handle finds its present path by searching for its node. Most calls pass
// through Fails, which logs them, runs the test's hook and applies the planned faults before the
// tree is touched. Calls relative to a folder handle reuse the path calls with that step silenced.
// Outputs grow under a temporary name until CommitOutput renames them or Close drops them.
const char* FakeCallName(FakeCall call) {
  static const char* const NAMES[] = {
      "FileSizeQuery",
      "QueryPathKind",
      "OpenForReading",
      "CreateForWriting",
      "Seek",
      "Read",
      "Write",
      "GetTimes",
      "SetTimes",
      "Flush",
      "Close",
      "CreateFolder",
      "RemoveFile",
      "RemoveFolder",
      "ClearAttributes",
      "MoveOver",
      "CopyPermissions",
      "OpenListing",
      "TemporaryFolder",
      "OpenOutput",
      "CommitOutput",
      "OpenFolder",
      "SetReplacedFileTimes",
      "IconForFile",
      "CreatePrivateFolder",
      "MoveFile",
      "CopyIcon",
      "MoveFolder",
      "FileMatches",
  };
  // FILE_MATCHES has to stay the last value of the enum, and a new name goes into the table at its
  // value's place. The check notices a missing name, not two that are swapped.
  static_assert(sizeof NAMES / sizeof NAMES[0] == static_cast<size_t>(FakeCall::FILE_MATCHES) + 1);
  return NAMES[static_cast<int>(call)];
}

namespace {

// AddFolder stores no entry for the root, so callers must test for it before they take a failed
// Find to mean a missing item.
bool IsRoot(const std::string& normalized) {
  return normalized.empty() || normalized == "/";
}

}  // namespace

// Spelled with the platform's separator and a final one, as callers receive it; in the tree it
// stands under its normalised form, /tmp/private.
FakePlatform::FakePlatform()
    : temporaryFolder_(std::string(1, PATH_SEPARATOR) + "tmp" + PATH_SEPARATOR + "private" +
                       PATH_SEPARATOR) {}

FakePlatform::~FakePlatform() = default;

std::string FakePlatform::Normalize(std::string_view path) {
  std::string out;
  for (char c : path) {
    if (c == '\\') c = '/';
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out.push_back(c);
  }
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// Expects a normalised path: /a/b gives /a, /a gives /, and a bare name such as a gives the empty
// path, which also counts as a root.
std::string FakePlatform::Parent(const std::string& normalized) {
  const size_t slash = normalized.rfind('/');
  if (slash == std::string::npos) return "";
  if (slash == 0) return "/";
  return normalized.substr(0, slash);
}

// Follows links only where the whole path is one; a link among the parent folders is not looked
// at. The stored target is used as a full path, not relative to the link's folder.
std::string FakePlatform::Resolve(const std::string& normalized) const {
  std::string path = normalized;
  // The bound ends a ring of links. After eight hops the path reached is returned even if it is
  // still a link, so callers check the kind of what they find.
  for (int hops = 0; hops < 8; ++hops) {
    auto it = nodes_.find(path);
    if (it == nodes_.end() || it->second->kind != PathKind::LINK) return path;
    path = Normalize(it->second->contents);
  }
  return path;
}

std::shared_ptr<FakePlatform::Node> FakePlatform::Find(const std::string& normalized) const {
  auto it = nodes_.find(normalized);
  return it == nodes_.end() ? nullptr : it->second;
}

bool FakePlatform::ParentIsFolder(const std::string& normalized) const {
  const std::string parent = Resolve(Parent(normalized));
  if (IsRoot(parent)) return true;
  auto node = Find(parent);
  return node && node->kind == PathKind::FOLDER;
}

// Added up afresh on each call, so no counter has to be kept in step with the tree. Links and
// special items take no space.
uint64_t FakePlatform::StoredBytes() const {
  uint64_t total = 0;
  for (const auto& [path, node] : nodes_) {
    if (node->kind == PathKind::FILE) total += node->contents.size();
  }
  // Files removed while still open keep their space until closed.
  for (const auto& [handle, open] : openFiles_) {
    if (Find(open.path) != open.node) total += open.node->contents.size();
  }
  return total;
}

bool FakePlatform::Fails(FakeCall call, const std::string& path) {
  if (quiet_) return false;  // the inner path call of a handle call, logged already
  callLog_.push_back(std::string(FakeCallName(call)) + " " + path);
  // The hook runs before the rules are looked at, so a rule it adds already counts for this call.
  // It may also change the tree, so a caller that worked out a path before Fails has to look it up
  // again afterwards.
  if (beforeCall_) beforeCall_(call, path);
  bool fails = false;
  for (auto& rule : faults_) {
    if (rule.call != call || rule.spent || path.find(rule.pathPart) == std::string::npos) continue;
    // Counts down to the call that is to fail. A rule for the third write goes from 3 to 2 to 1 on
    // the first two matching calls and fails the third; it is then spent, or, if it holds forever,
    // stays at 1 and fails each later match as well.
    if (rule.remaining > 1) {
      --rule.remaining;
      continue;
    }
    fails = true;
    if (!rule.forever) rule.spent = true;
  }
  return fails;
}

// The pointer leads into openFiles_ and is good only until that entry is erased. An unknown or
// closed handle gives nullptr, which the file calls turn into a failure without logging anything.
FakePlatform::OpenFile* FakePlatform::Handle(FileHandle file) {
  auto it = openFiles_.find(file);
  return it == openFiles_.end() ? nullptr : &it->second;
}

void FakePlatform::AddFolder(std::string_view path) {
  const std::string normalized = Normalize(path);
  if (IsRoot(normalized)) return;
  // Missing parents are made first; the recursion ends at the root.
  AddFolder(Parent(normalized));
  auto& node = nodes_[normalized];
  // A node already there is kept, so a folder handle open on it stays valid when a test adds the
  // folder again.
  if (!node) node = std::make_shared<Node>();
  node->kind = PathKind::FOLDER;
}

void FakePlatform::AddFile(std::string_view path, std::string_view contents, FileTimes times) {
  const std::string normalized = Normalize(path);
  AddFolder(Parent(normalized));
  // A new node, even where a file already stands: handles open on the old one go on reading the
  // old contents, as after a file was replaced by name.
  auto node = std::make_shared<Node>();
  node->contents = std::string(contents);
  node->times = times;
  nodes_[normalized] = node;
}

void FakePlatform::AddLink(std::string_view path, std::string_view target) {
  const std::string normalized = Normalize(path);
  AddFolder(Parent(normalized));
  auto node = std::make_shared<Node>();
  node->kind = PathKind::LINK;
  // Kept as given and normalised only when followed; the target need not exist.
  node->contents = std::string(target);
  nodes_[normalized] = node;
}

void FakePlatform::AddSpecial(std::string_view path) {
  const std::string normalized = Normalize(path);
  AddFolder(Parent(normalized));
  auto node = std::make_shared<Node>();
  node->kind = PathKind::OTHER;
  nodes_[normalized] = node;
}

// Lets a test, or its hook, rename an item with everything below it, unlogged and unchecked. The
// nodes themselves move, so open folder handles follow to the new path. Moving /a to /b turns /a/x
// into /b/x, and parents of the new place are not made.
void FakePlatform::Move(std::string_view from, std::string_view to) {
  const std::string source = Normalize(from);
  const std::string target = Normalize(to);
  const std::string below = source + "/";
  std::vector<std::pair<std::string, std::shared_ptr<Node>>> moved;
  for (auto it = nodes_.begin(); it != nodes_.end();) {
    if (it->first == source || it->first.compare(0, below.size(), below) == 0) {
      moved.emplace_back(target + it->first.substr(source.size()), it->second);
      it = nodes_.erase(it);
    } else {
      ++it;
    }
  }
  // Put back only after the walk, so that the loop never meets an entry it has just renamed, as it
  // could when the target lies below the source.
  for (auto& [path, node] : moved) nodes_[path] = node;
}

void FakePlatform::Remove(std::string_view path) {
  const std::string normalized = Normalize(path);
  // The final slash keeps neighbours apart: removing /a takes /a/x along but leaves /ab.
  const std::string below = normalized + "/";
  for (auto it = nodes_.begin(); it != nodes_.end();) {
    if (it->first == normalized || it->first.compare(0, below.size(), below) == 0) {
      it = nodes_.erase(it);
    } else {
      ++it;
    }
  }
}

void FakePlatform::AddVolume(std::string_view path) {
  AddFolder(path);
  volumes_.push_back(Normalize(path));
}

// The deepest volume wins: with /mnt and /mnt/usb added, /mnt/usb/f is on /mnt/usb. A path below
// no added volume gives an empty string, which stands for the main volume. The handle-based moves
// compare these answers and refuse to cross volumes.
std::string FakePlatform::VolumeOf(const std::string& normalized) const {
  std::string volume;
  for (const std::string& root : volumes_) {
    const bool inside =
        normalized == root || normalized.compare(0, root.size() + 1, root + "/") == 0;
    if (inside && root.size() > volume.size()) volume = root;
  }
  return volume;
}

// This and the lookups down to Paths are for the test: they log nothing, meet no planned faults
// and follow no links. They do not lock mutex_ either, so use them while no other thread is
// changing the tree.
bool FakePlatform::IsPrivate(std::string_view path) const {
  auto node = Find(Normalize(path));
  return node && node->kind == PathKind::FOLDER && node->isPrivate;
}

bool FakePlatform::Exists(std::string_view path) const {
  const std::string normalized = Normalize(path);
  return IsRoot(normalized) || nodes_.count(normalized) != 0;
}

bool FakePlatform::IsFolder(std::string_view path) const {
  const std::string normalized = Normalize(path);
  auto node = Find(normalized);
  return IsRoot(normalized) || (node && node->kind == PathKind::FOLDER);
}

PathKind FakePlatform::KindOf(std::string_view path) const {
  const std::string normalized = Normalize(path);
  if (IsRoot(normalized)) return PathKind::FOLDER;
  auto node = Find(normalized);
  return node ? node->kind : PathKind::MISSING;
}

std::string FakePlatform::Contents(std::string_view path) const {
  auto node = Find(Normalize(path));
  // A missing file and an empty one both give an empty string; Exists tells them apart.
  return node && node->kind == PathKind::FILE ? node->contents : std::string();
}

FileTimes FakePlatform::Times(std::string_view path) const {
  auto node = Find(Normalize(path));
  return node ? node->times : FileTimes{};
}

bool FakePlatform::IsExecutable(std::string_view path) const {
  auto node = Find(Normalize(path));
  return node && node->executable;
}

std::vector<std::string> FakePlatform::Paths(std::string_view prefix) const {
  const std::string normalized = Normalize(prefix);
  std::vector<std::string> paths;
  for (const auto& [path, node] : nodes_) {
    // A plain text prefix, not a folder: /a also brings /ab. Pass a longer prefix when that
    // matters, as a final slash is dropped by Normalize.
    if (path.compare(0, normalized.size(), normalized) == 0) paths.push_back(path);
  }
  return paths;
}

// |nth| counts matching calls from the moment the rule is added, and values below 1 mean the next
// one. |pathPart| may be any piece of the logged path. The handle-based moves log source and
// target together, so a rule can match either side; CopyIcon matches the icon's image text.
void FakePlatform::FailCall(FakeCall call, std::string_view pathPart, int nth, bool forever) {
  faults_.push_back(FaultRule{call, Normalize(pathPart), nth < 1 ? 1 : nth, forever});
}

// Answers -2 for a folder or root, -1 for a missing item or planned failure, and 0 for something
// that is neither file nor folder, such as a special item. Links are followed first.
int64_t FakePlatform::FileSizeQuery(const char* path) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  const std::string normalized = Normalize(path);
  if (Fails(FakeCall::FILE_SIZE_QUERY, normalized)) return -1;
  if (IsRoot(normalized)) return -2;
  auto node = Find(Resolve(normalized));
  if (!node) return -1;
  if (node->kind == PathKind::FOLDER) return -2;
  if (node->kind != PathKind::FILE) return 0;
  return static_cast<int64_t>(node->contents.size());
}

PathKind FakePlatform::QueryPathKindByPath(const char* path) {
  const std::string normalized = Normalize(path);
  // A planned failure looks just like a missing item to the caller. The path call does not lock by
  // itself; QueryPathKindAt holds the mutex around it.
  if (Fails(FakeCall::QUERY_PATH_KIND, normalized)) return PathKind::MISSING;
  if (IsRoot(normalized)) return PathKind::FOLDER;
  auto node = Find(normalized);
  return node ? node->kind : PathKind::MISSING;
}

FileHandle FakePlatform::OpenForReading(const char* path) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  const std::string normalized = Normalize(path);
  if (Fails(FakeCall::OPEN_FOR_READING, normalized)) return INVALID_FILE;
  auto node = Find(Resolve(normalized));
  if (!node || node->kind != PathKind::FILE) return INVALID_FILE;
  const FileHandle handle = nextHandle_++;
  // The node keeps the contents alive if the file is removed or renamed. The path stays the one it
  // was opened by, and later calls on the handle are logged under it.
  openFiles_[handle] = OpenFile{normalized, node, 0, false};
  return handle;
}

FileHandle FakePlatform::CreateForWriting(const char* path) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  const std::string normalized = Normalize(path);
  if (Fails(FakeCall::CREATE_FOR_WRITING, normalized)) return INVALID_FILE;
  if (IsRoot(normalized) || !ParentIsFolder(normalized)) return INVALID_FILE;
  auto existing = Find(normalized);
  // Like O_NOFOLLOW: a link (or folder, or device) in the file's place is not replaced.
  if (existing && existing->kind != PathKind::FILE) return INVALID_FILE;
  // An existing file is emptied in place rather than replaced, so other handles open on it see the
  // change and its executable mark stays.
  auto node = existing ? existing : std::make_shared<Node>();
  node->contents.clear();
  node->times = FileTimes{};
  nodes_[normalized] = node;
  const FileHandle handle = nextHandle_++;
  openFiles_[handle] = OpenFile{normalized, node, 0, true};
  return handle;
}

bool FakePlatform::Seek(FileHandle file, uint64_t position) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  OpenFile* open = Handle(file);
  if (!open || Fails(FakeCall::SEEK, open->path)) return false;
  // Any position is taken, even past the end: a read there gives 0 bytes, and a write fills the
  // gap.
  open->position = position;
  return true;
}

int64_t FakePlatform::Read(FileHandle file, void* buffer, uint32_t length) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  OpenFile* open = Handle(file);
  if (!open || Fails(FakeCall::READ, open->path)) return -1;
  const std::string& bytes = open->node->contents;
  // Besides answering end of file, this keeps the subtraction below from wrapping when the
  // position is past the end.
  if (open->position >= bytes.size()) return 0;
  const uint64_t available = bytes.size() - open->position;
  const uint32_t count = available < length ? static_cast<uint32_t>(available) : length;
  if (count) std::memcpy(buffer, bytes.data() + open->position, count);
  open->position += count;
  return count;
}

bool FakePlatform::DigestFileRange(FileHandle file, uint32_t position, uint32_t length,
                                   uint8_t* digest) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  OpenFile* open = Handle(file);
  // Counts as a read for the log and for planned faults, but the handle's own position is neither
  // used nor moved.
  if (!open || Fails(FakeCall::READ, open->path)) return false;
  const std::string& bytes = open->node->contents;
  // Compared by subtraction, because position plus length could wrap in 32 bits. In a 10-byte
  // file, position 8 with length 3 leaves 2 bytes and fails; a shorter range is never hashed in
  // its place.
  if (position > bytes.size() || bytes.size() - position < length) return false;
  const auto result = digest::Sha256Of(
      std::span(reinterpret_cast<const uint8_t*>(bytes.data()) + position, length));
  // |digest| must have room for the 32 bytes of a SHA-256 result.
  std::memcpy(digest, result.data(), result.size());
  return true;
}

bool FakePlatform::Write(FileHandle file, const void* data, uint32_t length) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  OpenFile* open = Handle(file);
  if (!open || !open->writable || Fails(FakeCall::WRITE, open->path)) return false;
  std::string& bytes = open->node->contents;
  const uint64_t end = open->position + length;
  // Only bytes beyond the present end need new space; overwriting costs nothing, even on a full
  // disk.
  const uint64_t growth = end > bytes.size() ? end - bytes.size() : 0;
  const uint64_t stored = StoredBytes();
  uint32_t fits = length;
  bool full = false;
  // Works out how much still fits. With capacity 100, 95 bytes stored and a 20-byte file at
  // position 18, writing 10 bytes needs 8 more. There is room for 5, so the file can reach 25 and
  // 7 bytes are written.
  if (stored + growth > diskCapacity_) {
    const uint64_t room = diskCapacity_ > stored ? diskCapacity_ - stored : 0;
    const uint64_t reachable = bytes.size() + room;
    fits = reachable > open->position
               ? static_cast<uint32_t>(std::min<uint64_t>(reachable - open->position, length))
               : 0;
    full = true;
  }
  if (open->position + fits > bytes.size()) bytes.resize(open->position + fits);
  if (fits) std::memcpy(bytes.data() + open->position, data, fits);
  open->position += fits;
  // A write cut short by the full disk has stored its first part and moved the position, yet
  // reports failure.
  return !full;
}

bool FakePlatform::GetTimes(FileHandle file, FileTimes* times) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  OpenFile* open = Handle(file);
  if (!open || Fails(FakeCall::GET_TIMES, open->path)) return false;
  *times = open->node->times;
  return true;
}

bool FakePlatform::SetTimes(FileHandle file, const FileTimes& times) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  OpenFile* open = Handle(file);
  if (!open || Fails(FakeCall::SET_TIMES, open->path)) return false;
  // Write does not touch the times, so what is set here still holds when more bytes follow.
  open->node->times = times;
  return true;
}

bool FakePlatform::Flush(FileHandle file) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  OpenFile* open = Handle(file);
  // There is nothing to bring to disk; the call exists to be logged and to fail on demand.
  return open && !Fails(FakeCall::FLUSH, open->path);
}

bool FakePlatform::Close(FileHandle file) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto it = openFiles_.find(file);
  if (it == openFiles_.end()) return false;
  // A planned failure changes only the answer: the handle is closed and an uncommitted output is
  // dropped all the same. An unknown handle is refused before anything is logged.
  const bool fails = Fails(FakeCall::CLOSE, it->second.path);
  const std::shared_ptr<Node> written = it->second.node;
  openFiles_.erase(it);
  // An output closed without its commit is abandoned: its new file goes,
  // wherever its folder has moved meanwhile.
  auto output = outputs_.find(file);
  if (output != outputs_.end()) {
    std::string folder;
    if (NodePath(output->second.folder, output->second.root, &folder)) {
      const std::string temporary = Join(folder, output->second.temporary);
      // The name is cleared only while it still holds this output's own node; an item that a hook
      // or test has put there since is left alone.
      if (Find(temporary) == written) nodes_.erase(temporary);
    }
    outputs_.erase(output);
  }
  return !fails;
}

bool FakePlatform::CreateFolderByPath(const char* path) {
  return MakeFolder(FakeCall::CREATE_FOLDER, path, false);
}

bool FakePlatform::CreatePrivateFolder(const char* path) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  return MakeFolder(FakeCall::CREATE_PRIVATE_FOLDER, path, true);
}

bool FakePlatform::MakeFolder(FakeCall call, const char* path, bool isPrivate) {
  const std::string normalized = Normalize(path);
  if (Fails(call, normalized)) return false;
  // Anything already at the path makes this fail, a link or an existing folder included, and only
  // the last folder is made, not its parents.
  if (IsRoot(normalized) || Find(normalized) || !ParentIsFolder(normalized)) return false;
  auto node = std::make_shared<Node>();
  node->kind = PathKind::FOLDER;
  node->isPrivate = isPrivate;
  nodes_[normalized] = node;
  return true;
}

bool FakePlatform::RemoveFileByPath(const char* path) {
  const std::string normalized = Normalize(path);
  if (Fails(FakeCall::REMOVE_FILE, normalized)) return false;
  auto node = Find(normalized);
  // Links and special items are removed here too, as names: a link's target stays. Handles still
  // open on the node go on working.
  if (!node || node->kind == PathKind::FOLDER) return false;
  nodes_.erase(normalized);
  return true;
}

bool FakePlatform::RemoveFolderByPath(const char* path) {
  const std::string normalized = Normalize(path);
  if (Fails(FakeCall::REMOVE_FOLDER, normalized)) return false;
  auto node = Find(normalized);
  if (!node || node->kind != PathKind::FOLDER) return false;
  const std::string below = normalized + "/";
  auto next = nodes_.upper_bound(normalized);
  if (next != nodes_.end() && next->first.compare(0, below.size(), below) == 0) return false;
  nodes_.erase(normalized);
  return true;
}

bool FakePlatform::ClearAttributesByPath(const char* path) {
  const std::string normalized = Normalize(path);
  // No attributes are modelled, so success only means that the item exists.
  return !Fails(FakeCall::CLEAR_ATTRIBUTES, normalized) && Find(normalized) != nullptr;
}

bool FakePlatform::MoveOver(const char* from, const char* to) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  const std::string source = Normalize(from);
  const std::string target = Normalize(to);
  if (Fails(FakeCall::MOVE_OVER, source)) return false;
  auto node = Find(source);
  auto existing = Find(target);
  if (!node || node->kind == PathKind::FOLDER || !ParentIsFolder(target)) return false;
  if (existing && existing->kind == PathKind::FOLDER) return false;
  // Erased before it is stored again: when both paths are the same, the other order would lose the
  // file. A node replaced at the target lives on for handles already open on it.
  nodes_.erase(source);
  nodes_[target] = node;
  return true;
}

bool FakePlatform::CopyPermissions(const char* from, const char* to) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  const std::string source = Normalize(from);
  if (Fails(FakeCall::COPY_PERMISSIONS, source)) return false;
  // Permissions are not modelled; the call only checks that both ends exist. A link is followed at
  // the source but not at the target.
  return Find(Resolve(source)) != nullptr && Find(Normalize(to)) != nullptr;
}

ListingHandle FakePlatform::OpenListingByPath(const char* folder) {
  const std::string normalized = Normalize(folder);
  if (Fails(FakeCall::OPEN_LISTING, normalized)) return INVALID_LISTING;
  const std::string resolved = Resolve(normalized);
  if (!IsRoot(resolved)) {
    auto node = Find(resolved);
    if (!node || node->kind != PathKind::FOLDER) return INVALID_LISTING;
  }
  // The root already ends where its items begin, so it gets no second slash: "/" stays as it is,
  // while /a becomes /a/.
  const std::string prefix = resolved == "/" ? "/" : resolved.empty() ? "" : resolved + "/";
  std::vector<FolderItem> items;
  for (const auto& [path, node] : nodes_) {
    if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string name = path.substr(prefix.size());
    // A further slash means the item lies deeper than this folder. A name that would not fit the
    // fixed buffer with its terminator is left out rather than cut.
    if (name.find('/') != std::string::npos || name.size() >= FolderItem::NAME_CAPACITY) continue;
    FolderItem item{};
    std::memcpy(item.name, name.c_str(), name.size() + 1);
    item.isLink = node->kind == PathKind::LINK;
    item.kind = node->kind;
    if (item.isLink) {
      auto target = Find(Resolve(path));
      // A link to a file is listed as a file with isLink set; a link to a folder, to a special
      // item or to nothing stays LINK, so code that descends by kind does not walk through it.
      item.kind = target && target->kind == PathKind::FILE ? PathKind::FILE : PathKind::LINK;
    }
    items.push_back(item);
  }
  std::sort(items.begin(), items.end(), [](const FolderItem& a, const FolderItem& b) {
    return ListingOrderLess(a.name, b.name);
  });
  // Files, folders and listings draw from one counter, so a number given out for one kind is never
  // reused for another.
  const ListingHandle handle = nextHandle_++;
  // The listing is a snapshot: items added or removed after this point do not change what NextItem
  // returns.
  listings_[handle] = std::move(items);
  listingPositions_[handle] = 0;
  return handle;
}

bool FakePlatform::NextItem(ListingHandle listing, FolderItem* item) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto it = listings_.find(listing);
  if (it == listings_.end()) return false;
  size_t& position = listingPositions_[listing];
  if (position >= it->second.size()) return false;
  *item = it->second[position++];
  return true;
}

void FakePlatform::CloseListing(ListingHandle listing) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  listings_.erase(listing);
  // The position lives in its own map and has to go together with the items.
  listingPositions_.erase(listing);
}

bool FakePlatform::TemporaryFolder(Text* path) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (Fails(FakeCall::TEMPORARY_FOLDER, Normalize(temporaryFolder_))) return false;
  // The folder comes into being on request, parents included, so the caller can create files in it
  // straight away.
  AddFolder(temporaryFolder_);
  path->Assign(temporaryFolder_);
  return path->ok();
}

bool FakePlatform::IsSameFile(const char* a, const char* b) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto first = Find(Resolve(Normalize(a)));
  // Nodes are compared, not names, so a link and its target are the same file. Two missing paths
  // are not, hence the test of the first one.
  return first && first == Find(Resolve(Normalize(b)));
}

FileHandle FakePlatform::OpenOutputByPath(const char* path, uint32_t flags) {
  std::string target = Normalize(path);
  if (Fails(FakeCall::OPEN_OUTPUT, target)) return INVALID_FILE;
  std::shared_ptr<Node> node = Find(target);
  for (int hops = 0; node && node->kind == PathKind::LINK; ++hops) {
    // Without the flag a link in the output's place is refused. With it up to eight are followed
    // and a ninth fails, unlike Resolve, which returns where it stopped. A link to a missing file
    // is fine: the output is made at its target.
    if (!(flags & OUTPUT_FOLLOW_LINK) || hops == 8) return INVALID_FILE;
    target = Normalize(node->contents);
    node = Find(target);
  }
  if (IsRoot(target) || !ParentIsFolder(target)) return INVALID_FILE;
  const FileHandle handle = nextHandle_++;
  if (node && node->kind == PathKind::OTHER) {
    if (!(flags & OUTPUT_STREAM_SPECIAL)) return INVALID_FILE;
    // A special item is written directly, from the end of what it holds. It gets no entry in
    // outputs_, and that is how Close and CommitOutput know there is no temporary file to deal
    // with.
    openFiles_[handle] = OpenFile{target, node, node->contents.size(), true};
    return handle;
  }
  if (node && node->kind != PathKind::FILE) return INVALID_FILE;
  Output output;
  const std::string folder = Resolve(Parent(target));
  // The root has no node to hold, so its path is kept; any other folder is held by node, which
  // lets the output follow it when it moves.
  if (IsRoot(folder)) {
    output.root = folder;
  } else {
    output.folder = Find(folder);
  }
  output.name = target.substr(target.rfind('/') + 1);
  output.replaces = node != nullptr;
  std::string temporary;
  // Draws again while the name is taken. RandomUpTo(35) includes 35, so it covers all 36
  // characters, and the fixed sequence gives the same names in each run.
  do {
    output.temporary = OUTPUT_TEMPORARY_PREFIX;
    for (int i = 0; i < 8; ++i) {
      output.temporary.push_back("abcdefghijklmnopqrstuvwxyz0123456789"[RandomUpTo(35)]);
    }
    temporary = Join(folder, output.temporary);
  } while (Find(temporary));
  auto fresh = std::make_shared<Node>();
  fresh->executable = (flags & OUTPUT_EXECUTABLE) != 0;
  // The unfinished output is a normal entry until commit or close: it shows in listings and takes
  // disk space, while an old file at the target stays untouched.
  nodes_[temporary] = fresh;
  openFiles_[handle] = OpenFile{temporary, fresh, 0, true};
  outputs_[handle] = output;
  return handle;
}

bool FakePlatform::CommitOutput(FileHandle output, bool flush) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  OpenFile* open = Handle(output);
  if (!open) return false;
  auto it = outputs_.find(output);
  std::string folder;
  if (it != outputs_.end() && !NodePath(it->second.folder, it->second.root, &folder)) {
    folder = Parent(open->path);  // the folder is gone; the commit fails below
  }
  const std::string target = it == outputs_.end() ? open->path : Join(folder, it->second.name);
  bool ok = !(flush && Fails(FakeCall::FLUSH, open->path));
  // Fails comes first in the expression so that the commit is logged and its hook runs even when
  // the flush has failed.
  ok = !Fails(FakeCall::COMMIT_OUTPUT, target) && ok;
  if (it == outputs_.end()) {  // streamed: only closed
    openFiles_.erase(output);
    return ok;
  }
  // Looked up again from the folder itself: the hook may have moved it, as
  // another process might, and the new file goes where the folder is now.
  ok = NodePath(it->second.folder, it->second.root, &folder) && ok;
  std::shared_ptr<Node> written = open->node;
  const std::string temporary = Join(folder, it->second.temporary);
  const std::string finalTarget = Join(folder, it->second.name);
  auto existing = Find(finalTarget);
  // Like rename(): a link in the target's place is replaced as a name.
  if (existing && existing->kind == PathKind::FOLDER) ok = false;
  // The handle is gone whatever the outcome, so a Close after a failed commit finds nothing and
  // returns false.
  openFiles_.erase(output);
  outputs_.erase(it);
  // The temporary name goes on success and on failure alike. After a failure the written node is
  // not stored anywhere, and whatever stood at the target is still there.
  if (Find(temporary) == written) nodes_.erase(temporary);
  // Imitates a file system that hands a replaced file's creation time to its successor; the other
  // times stay as written.
  if (ok && existing && existing->kind == PathKind::FILE && tunnelsCreationTimes_) {
    written->times.creationTime = existing->times.creationTime;
  }
  if (ok) nodes_[finalTarget] = written;
  return ok;
}

// --- Folder handles ------------------------------------------------------------

std::string FakePlatform::Join(const std::string& folder, const std::string& name) {
  // Both spellings of the root need no added slash: "/" and a give /a, and the empty path and a
  // give a.
  return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Searches the whole tree for the node itself, so it finds the name a folder has now, not the one
// it was opened by. No node means the root kept in |root|. On failure |path| is left as it was,
// and CommitOutput relies on that to keep its fallback folder.
bool FakePlatform::NodePath(const std::shared_ptr<Node>& folder, const std::string& root,
                            std::string* path) const {
  if (!folder) {
    *path = root;
    return true;
  }
  for (const auto& [nodePath, node] : nodes_) {
    if (node == folder) {
      *path = nodePath;
      return true;
    }
  }
  return false;  // removed since it was opened
}

bool FakePlatform::FolderPath(FolderHandle folder, std::string* path) const {
  auto it = folders_.find(folder);
  // False for a closed handle as well as for a folder that has been removed; one made anew under
  // the old name is another node and is not found.
  return it != folders_.end() && NodePath(it->second.node, it->second.root, path);
}

bool FakePlatform::ItemPath(FolderHandle folder, const char* name, std::string* path) const {
  // When this fails, the callers return before Fails, so a bad name or dead handle leaves no line
  // in the call log.
  if (!IsSingleName(name) || !FolderPath(folder, path)) return false;
  *path = Join(*path, name);
  return true;
}

FolderHandle FakePlatform::NewFolder(std::shared_ptr<Node> node, std::string root) {
  const FolderHandle handle = nextHandle_++;
  // Either the node or the root path counts: a null node marks a handle on the root.
  folders_[handle] = OpenFolderRecord{std::move(node), std::move(root)};
  return handle;
}

FolderHandle FakePlatform::OpenFolder(const char* path) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  const std::string normalized = Normalize(path);
  if (Fails(FakeCall::OPEN_FOLDER, normalized)) return INVALID_FOLDER;
  // A link in the folder's place is followed here, while OpenFolderAt looks at the name itself and
  // refuses a link.
  const std::string resolved = Resolve(normalized);
  if (IsRoot(resolved)) return NewFolder(nullptr, resolved);
  auto node = Find(resolved);
  if (!node || node->kind != PathKind::FOLDER) return INVALID_FOLDER;
  return NewFolder(node, "");
}

FolderHandle FakePlatform::OpenFolderAt(FolderHandle folder, const char* name) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::string path;
  if (!ItemPath(folder, name, &path) || Fails(FakeCall::OPEN_FOLDER, path)) return INVALID_FOLDER;
  if (!ItemPath(folder, name, &path)) return INVALID_FOLDER;  // the hook may have moved it
  auto node = Find(path);
  if (!node || node->kind != PathKind::FOLDER) return INVALID_FOLDER;
  return NewFolder(node, "");
}

void FakePlatform::CloseFolder(FolderHandle folder) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  folders_.erase(folder);
}

// The calls relative to a handle are logged, hooked and failed under the
// item's path first; the path is then looked up again from the handle (the
// hook may have moved the folder, as another process might) and the path
// call of the same meaning does the work without logging again. Those never
// follow a link at the item itself, and the folder's own path holds none.
template <typename Work, typename Result>
Result FakePlatform::AtCall(FakeCall call, FolderHandle folder, const char* name, Result failed,
                            Work work) {
  std::string path;
  if (!ItemPath(folder, name, &path) || Fails(call, path)) return failed;
  if (!ItemPath(folder, name, &path)) return failed;
  // While this is set, the inner path call skips Fails, so one call makes one log line, runs the
  // hook once and uses up one count of a fault rule.
  quiet_ = true;
  const Result result = work(path);
  quiet_ = false;
  return result;
}

PathKind FakePlatform::QueryPathKindAt(FolderHandle folder, const char* name) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  return AtCall(FakeCall::QUERY_PATH_KIND, folder, name, PathKind::MISSING,
                [&](const std::string& path) { return QueryPathKindByPath(path.c_str()); });
}

bool FakePlatform::CreateFolderAt(FolderHandle folder, const char* name) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  return AtCall(FakeCall::CREATE_FOLDER, folder, name, false,
                [&](const std::string& path) { return CreateFolderByPath(path.c_str()); });
}

bool FakePlatform::RemoveFileAt(FolderHandle folder, const char* name) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  return AtCall(FakeCall::REMOVE_FILE, folder, name, false,
                [&](const std::string& path) { return RemoveFileByPath(path.c_str()); });
}

bool FakePlatform::RemoveFolderAt(FolderHandle folder, const char* name) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  return AtCall(FakeCall::REMOVE_FOLDER, folder, name, false, [&](const std::string& path) {
    auto node = Find(path);
    // A link is taken away as a name and its target stays. RemoveFolderByPath would refuse it, as
    // its kind is not FOLDER.
    if (node && node->kind == PathKind::LINK) return RemoveFileByPath(path.c_str());
    return RemoveFolderByPath(path.c_str());
  });
}

bool FakePlatform::ClearAttributesAt(FolderHandle folder, const char* name) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  return AtCall(FakeCall::CLEAR_ATTRIBUTES, folder, name, false, [&](const std::string& path) {
    auto node = Find(path);
    // The link test comes first because the path call would accept a link as an existing item.
    return node && node->kind != PathKind::LINK && ClearAttributesByPath(path.c_str());
  });
}

FileHandle FakePlatform::OpenOutputAt(FolderHandle folder, const char* name, uint32_t flags) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  // With OUTPUT_FOLLOW_LINK set, a link at |name| leads on to its target, and the output then
  // belongs to the target's folder rather than to |folder|.
  return AtCall(FakeCall::OPEN_OUTPUT, folder, name, INVALID_FILE,
                [&](const std::string& path) { return OpenOutputByPath(path.c_str(), flags); });
}

bool FakePlatform::OutputNeedsTimesAgain(FileHandle output) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  const auto it = outputs_.find(output);
  // Ask before the commit or close, which drops the entry. It tells whether a file stood at the
  // target when the output was opened; a streamed output gives false.
  return it != outputs_.end() && it->second.replaces;
}

bool FakePlatform::SetReplacedFileTimesAt(FolderHandle folder, const char* name,
                                          const FileTimes& times) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  return AtCall(FakeCall::SET_REPLACED_FILE_TIMES, folder, name, false,
                [&](const std::string& path) {
                  const std::shared_ptr<Node> node = Find(path);
                  if (!node || node->kind != PathKind::FILE) return false;
                  // Sets all the times on the file now at that name. After a commit this puts back
                  // a creation time that was taken over from the replaced file.
                  node->times = times;
                  return true;
                });
}

MoveResult FakePlatform::MoveFileAt(FolderHandle from, const char* name, FolderHandle to,
                                    const char* toName, uint64_t size, uint64_t lastWriteTime) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::string source, target;
  if (!ItemPath(from, name, &source) || !ItemPath(to, toName, &target) ||
      Fails(FakeCall::MOVE_FILE, source + " " + target)) {
    return MoveResult::NOT_MOVED;
  }
  // Looked up again: the hook may have moved or changed either side.
  if (!ItemPath(from, name, &source) || !ItemPath(to, toName, &target))
    return MoveResult::NOT_MOVED;
  const std::shared_ptr<Node> node = Find(source);
  // The size and last write time must still be those the caller passed in, so a file that has
  // changed since is not moved. A source and target on different volumes are refused too.
  if (!node || node->kind != PathKind::FILE || node->contents.size() != size ||
      node->times.lastWriteTime != lastWriteTime || VolumeOf(source) != VolumeOf(target)) {
    return MoveResult::NOT_MOVED;
  }
  const std::shared_ptr<Node> existing = Find(target);
  if (existing && existing->kind != PathKind::FILE) return MoveResult::NOT_MOVED;
  // The moved file takes the creation time of the one it replaces, just as in CommitOutput.
  if (existing && tunnelsCreationTimes_) node->times.creationTime = existing->times.creationTime;
  nodes_.erase(source);
  nodes_[target] = node;
  return existing ? MoveResult::REPLACED : MoveResult::MOVED;
}

bool FakePlatform::MoveFolderAt(FolderHandle from, const char* name, FolderHandle to,
                                const char* toName) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::string source, target;
  if (!ItemPath(from, name, &source) || !ItemPath(to, toName, &target) ||
      Fails(FakeCall::MOVE_FOLDER, source + " " + target)) {
    return false;
  }
  if (!ItemPath(from, name, &source) || !ItemPath(to, toName, &target)) return false;
  const std::shared_ptr<Node> node = Find(source);
  if (!node || node->kind != PathKind::FOLDER || Find(target) ||
      VolumeOf(source) != VolumeOf(target) ||
      target.compare(0, source.size() + 1, source + "/") == 0) {
    return false;
  }
  // The folder's own entry and every path below it take the new name.
  std::vector<std::pair<std::string, std::shared_ptr<Node>>> moved;
  for (auto it = nodes_.lower_bound(source); it != nodes_.end();) {
    const std::string& path = it->first;
    if (path != source && path.compare(0, source.size() + 1, source + "/") != 0) {
      // Neighbours can sort between a folder and its contents: /a-b comes after /a but before
      // /a/x, since '-' sorts before '/'. They are stepped over, and the walk ends only at a path
      // that does not begin with the source at all.
      if (path.compare(0, source.size(), source) != 0) break;
      ++it;
      continue;
    }
    moved.emplace_back(target + path.substr(source.size()), it->second);
    it = nodes_.erase(it);
  }
  // Stored after the walk so that it never sees the new names. The nodes are the same ones, so
  // open folder handles and unfinished outputs find their new paths.
  for (auto& [path, moving] : moved) nodes_[path] = std::move(moving);
  return true;
}

bool FakePlatform::FileMatchesAt(FolderHandle folder, const char* name, uint64_t size,
                                 uint64_t lastWriteTime) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  return AtCall(FakeCall::FILE_MATCHES, folder, name, false, [&](const std::string& path) {
    const std::shared_ptr<Node> node = Find(path);
    // Only size and last write time are compared, not the contents, and a link never matches, even
    // when its target would.
    return node && node->kind == PathKind::FILE && node->contents.size() == size &&
           node->times.lastWriteTime == lastWriteTime;
  });
}

ListingHandle FakePlatform::OpenListingAt(FolderHandle folder) {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::string path;
  // The path call does the logging here, under the folder's present path; a handle whose folder is
  // gone is refused without a line.
  return FolderPath(folder, &path) ? OpenListingByPath(path.c_str()) : INVALID_LISTING;
}

IconHandle FakePlatform::IconForFile(const char* path) {
  const std::string normalized = Normalize(path);
  ++iconCalls_;
  // The limit applies to the path as passed in, before Normalize shortens it. The call has been
  // counted by then, failures included.
  if (Fails(FakeCall::ICON_FOR_FILE, normalized) || std::strlen(path) >= ICON_PATH_LIMIT) {
    return NO_ICON;
  }
  const auto node = Find(Resolve(normalized));
  if (!node) return NO_ICON;
  std::string image;
  // Contents beginning with "MZ", the mark of a Windows program, get an image of their own, named
  // by path. Anything else shares one per extension in lower case: /d/Read.TXT gives "kind txt",
  // and a name without a dot gives "kind " alone.
  if (node->kind == PathKind::FILE && node->contents.compare(0, 2, "MZ") == 0) {
    image = "own " + normalized;
  } else {
    const std::string leaf = normalized.substr(normalized.rfind('/') + 1);
    const size_t dot = leaf.rfind('.');
    image = "kind " + (dot == std::string::npos ? std::string() : leaf.substr(dot + 1));
    for (char& c : image) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
  }
  const IconHandle icon = nextIcon_++;
  // Each call gives out a new handle, even for the same image, and it stays listed until
  // DestroyIcon, so icons that were never destroyed remain visible.
  liveIcons_[icon] = image;
  return icon;
}

IconHandle FakePlatform::CopyIcon(IconHandle icon) {
  const auto it = liveIcons_.find(icon);
  // The image text takes the place of a path in the log and in fault rules, so a rule for "kind
  // txt" hits copies of that icon.
  if (it == liveIcons_.end() || Fails(FakeCall::COPY_ICON, it->second)) return NO_ICON;
  const IconHandle copy = nextIcon_++;
  liveIcons_[copy] = liveIcons_[icon];
  return copy;
}

std::string FakePlatform::IconImage(IconHandle icon) const {
  const auto it = liveIcons_.find(icon);
  return it == liveIcons_.end() ? std::string() : it->second;
}

void FakePlatform::DestroyIcon(IconHandle icon) {
  liveIcons_.erase(icon);
}

void FakePlatform::ShowMessageBox(const char* text, const char* title, uint32_t flags) {
  messageBoxes_.push_back(MessageBoxRecord{title, text, flags});
}

bool FakePlatform::PumpEvent() {
  // Each call uses up one pending event, so a loop that pumps until false ends after exactly as
  // many rounds as the test queued.
  if (pendingEvents_ <= 0) return false;
  --pendingEvents_;
  ++pumpedEvents_;
  return true;
}

uint32_t FakePlatform::RandomUpTo(uint32_t n) {
  // A fixed sequence, so tests that draw random bytes see the same ones every run.
  randomState_ ^= randomState_ << 13;
  randomState_ ^= randomState_ >> 7;
  randomState_ ^= randomState_ << 17;
  // |n| itself can be drawn: 35 gives 0 to 35. The sum is made in 64 bits so that it cannot wrap
  // to zero. The state must start out non-zero, since shifts and exclusive-ors alone never leave
  // zero.
  return n == UINT32_MAX ? static_cast<uint32_t>(randomState_)
                         : static_cast<uint32_t>(randomState_ % (uint64_t{n} + 1));
}

}  // namespace quillmar
