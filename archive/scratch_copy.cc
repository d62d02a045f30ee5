// The scratch copy of an archive opened with icons: the copy itself, made in
// a fresh folder that only this user can reach, the entries' shell icons
// taken from it, and an extraction that fills its target by moving the
// copies there instead of unpacking the archive a second time.
//
// Why the moves are safe: a copy is moved only when the entry's own
// extraction wrote it whole and it is still a regular file of the entry's
// size and last-write time; it lands through the same link-safe walk as an
// extracted file, and a name that is taken by anything but a regular file
// refuses it. Its rights came from the private folder, which has a working
// folder's. Every entry whose copy cannot be moved loses the copy first and
// is then extracted from the archive, so the files are the same as an
// extraction's and the disk never holds two copies of one file.
#include "archive/archive_internal.h"
#include "archive/entry_extraction.h"

namespace quillmar::archive_internal {
namespace {

// Kinds of file whose icons are shared: more are asked for one by one.
constexpr int ICON_KIND_CAPACITY = 32;

// Files the shell draws with an icon that their own bytes or settings choose
// (or that of what they point to), whatever their kind; each begins with
// its dot, and a dot ends the list.
constexpr char OWN_ICON_EXTENSIONS[] =
    ".exe.dll.ico.cur.ani.lnk.url.pif.scr.cpl.ocx.icl.sys.drv.com.mui.msc.theme.website"
    ".library-ms.appref-ms.";

char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

// Whether |a| and the |a.size()| bytes at |b| differ only in the case of
// ASCII letters.
bool SameIgnoringCase(std::string_view a, const char* b) {
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

// The extension of |name|'s last component (from its last dot on; empty
// without one), or false when its icon may differ from that of every other
// file of that extension: one that chooses its own icon, or a name that
// Windows shortens on disk (it drops a trailing dot or blank).
bool SharedIconKind(std::string_view name, std::string_view* extension) {
  size_t start = name.size();
  while (start > 0 && !IsSeparator(name[start - 1])) --start;
  if (start == name.size() || name.back() == '.' || name.back() == ' ') return false;
  size_t dot = name.size();
  while (dot > start && name[dot - 1] != '.') --dot;
  // Not substr: that would bring in the exceptions the launcher does without.
  *extension = dot > start ? std::string_view(name.data() + dot - 1, name.size() - dot + 1)
                           : std::string_view();
  for (const char* own = OWN_ICON_EXTENSIONS; own[1] != '\0'; ++own) {
    // Comparing stops at the list's end: no name holds a zero byte.
    if (!extension->empty() && *own == '.' && SameIgnoringCase(*extension, own) &&
        own[extension->size()] == '.') {
      return false;
    }
  }
  return true;
}

// The folder at the top of |name|: its first component when a separator
// follows it, else empty.
std::string_view TopFolderOf(std::string_view name) {
  size_t end = 0;
  while (end < name.size() && !IsSeparator(name[end])) ++end;
  return end < name.size() ? std::string_view(name.data(), end) : std::string_view();
}

// Whether Windows may take |a| and |b| for one name: ASCII letters compare
// without case, and any two bytes past ASCII are taken to match.
bool MaySameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const bool bothHigh = static_cast<uint8_t>(a[i]) >= 0x80 && static_cast<uint8_t>(b[i]) >= 0x80;
    if (!bothHigh && LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

}  // namespace

uint8_t ScratchMarkFor(std::span<const uint8_t> head) {
  const uint8_t* bytes = head.data();
  const size_t size = head.size();
  // Programs and libraries of every Windows format, icon and cursor files,
  // animated cursors: the shell draws each with an icon it carries.
  const bool ownIcon =
      (size >= 2 && bytes[0] == 'M' && bytes[1] == 'Z') ||
      (size >= 4 && bytes[0] == 0 && bytes[1] == 0 && (bytes[2] == 1 || bytes[2] == 2) &&
       bytes[3] == 0) ||
      (size >= 4 && bytes[0] == 'R' && bytes[1] == 'I' && bytes[2] == 'F' && bytes[3] == 'F');
  return SCRATCH_WHOLE | (ownIcon ? SCRATCH_OWN_ICON : 0);
}

bool BeginScratchCopy(ArchiveData& archive, Text* copies) {
  ArchiveState& state = archive.state;
  Text temp;
  if (!TemporaryPath(archive, &temp)) return false;
  state.scratchFolder.Assign(temp.view())
      .Append(TimestampName(archive.platform.shell).view())
      .Append(PATH_SEPARATOR);
  copies->Assign(state.scratchFolder.view()).Append("test");
  if (!state.scratchFolder.ok() || !copies->ok()) {
    state.scratchFolder.Clear();
    return false;
  }
  // Only a folder made here, fresh and private, may fill another folder:
  // one that was there already is used for the icons alone.
  archive.markingScratch =
      archive.platform.files.CreatePrivateFolder(state.scratchFolder.c_str()) &&
      archive.scratchMarks.Reset(static_cast<size_t>(archive.entries.size()));
  return true;
}

void TakeEntryIcons(ArchiveData& archive, const Text& copies) {
  Shell& shell = archive.platform.shell;
  // Each kind met so far (its extension, in the name of its first file) and
  // the icon the shell gave that file.
  std::string_view kindExtensions[ICON_KIND_CAPACITY];
  IconHandle kindIcons[ICON_KIND_CAPACITY];
  int kinds = 0;
  for (int32_t i = 0; i < archive.entries.size(); ++i) {
    ArchiveEntry& entry = archive.entries[i];
    if (entry.kind == ENTRY_KIND_FOLDER) {
      entry.icon = archive.folderIcon;
      continue;
    }
    Text native;
    if (!IsRelativeName(entry.name.view()) || !ArchiveNameToNative(entry.name.view(), &native)) {
      continue;
    }
    Text copy(copies.view());
    copy.Append(PATH_SEPARATOR).Append(native.view());
    if (!copy.ok()) continue;
    // The shell is asked once per kind of file for which it draws every
    // copy alike, and what it gives stands for the other files of that kind:
    // each gets a copy of that icon, its own to destroy, or none.
    int kind = -1;
    std::string_view extension;
    const bool marked = static_cast<size_t>(i) < archive.scratchMarks.size() &&
                        archive.scratchMarks.data()[i] == SCRATCH_WHOLE;
    if (marked && copy.size() < ICON_PATH_LIMIT && SharedIconKind(entry.name.view(), &extension)) {
      kind = 0;
      while (kind < kinds && !(kindExtensions[kind].size() == extension.size() &&
                               SameIgnoringCase(extension, kindExtensions[kind].data()))) {
        ++kind;
      }
    }
    if (kind >= 0 && kind < kinds) {
      if (kindIcons[kind] == NO_ICON) continue;
      entry.icon = shell.CopyIcon(kindIcons[kind]);
      if (entry.icon != NO_ICON) continue;
    }
    entry.icon = shell.IconForFile(copy.c_str());
    if (kind == kinds && kinds < ICON_KIND_CAPACITY) {
      kindExtensions[kinds] = extension;
      kindIcons[kinds++] = entry.icon;
    }
  }
}

bool ScratchCopyServes(const ArchiveData& archive) {
  return !archive.markingScratch && !archive.scratchMarks.empty() && !archive.state.modified &&
         !archive.state.scratchFolder.empty();
}

bool ScratchFill::Start(ArchiveData& archive, const Folder& target, const char* targetPath,
                        int32_t lastIndex) {
  if (!ScratchCopyServes(archive)) return false;
  Text copies(archive.state.scratchFolder.view());
  copies.Append("test");
  folder_ = Folder::Open(archive.platform.files, copies.c_str());
  // A path below the target is then no longer than the copy's was, so a
  // moved folder holds no path that the platform would refuse to make.
  Text targetFolder(targetPath ? targetPath : "");
  EnsureTrailingSeparator(&targetFolder);
  if (folder_.is_open() && target.is_open() && copies.ok() && targetFolder.ok() &&
      targetFolder.size() <= copies.size() + 1) {
    MoveTopFolders(archive, target, lastIndex);
  }
  return true;
}

// Moves the top folders in list order, each tried once for a run of file
// entries below it, from the first whose copy is whole; those entries are
// marked to be checked where they now are. Entries that come apart from the
// run of their folder stay unmarked: their copies, moved with it, are found
// missing and they are extracted over them, with the same result.
void ScratchFill::MoveTopFolders(ArchiveData& archive, const Folder& target, int32_t lastIndex) {
  EntryList& entries = archive.entries;
  uint8_t* marks = archive.scratchMarks.data();
  const std::string_view programTop = lastIndex >= 0 && lastIndex < entries.size()
                                          ? TopFolderOf(entries[lastIndex].name.view())
                                          : std::string_view();
  std::string_view tried;
  bool moved = false;
  for (int32_t i = 0; i < entries.size() && static_cast<size_t>(i) < archive.scratchMarks.size();
       ++i) {
    const ArchiveEntry& entry = entries[i];
    if (entry.pending || entry.kind != ENTRY_KIND_FILE || !IsRelativeName(entry.name.view())) {
      continue;
    }
    const std::string_view top = TopFolderOf(entry.name.view());
    if (top.empty() || (!programTop.empty() && MaySameName(top, programTop))) continue;
    if (top != tried) {
      if (!(marks[i] & SCRATCH_WHOLE)) continue;
      tried = top;
      Text native;
      moved = ArchiveNameToNative(top, &native) &&
              archive.platform.files.MoveFolderAt(folder_.handle(), native.c_str(), target.handle(),
                                                  native.c_str());
    }
    if (moved) marks[i] |= SCRATCH_IN_MOVED_FOLDER;
  }
}

bool ScratchFill::Take(ArchiveData& archive, EntryWalk& walk, std::string_view name) {
  const int32_t index = archive.entries.currentIndex;
  const ArchiveEntry& entry = archive.entries[index];
  uint8_t& mark = archive.scratchMarks.data()[index];
  FileSystem& files = archive.platform.files;
  Text native;
  if (mark & SCRATCH_IN_MOVED_FOLDER) {
    mark = 0;
    Text leaf;
    return ArchiveNameToNative(name, &native) &&
           walk.Open(native.view(), true, &leaf) == EntryFailure::NONE &&
           files.FileMatchesAt(walk.folder().handle(), leaf.c_str(), entry.fileSize,
                               entry.lastWriteTime);
  }
  Text copyLeaf;
  if (!(mark & SCRATCH_WHOLE) || !ArchiveNameToNative(name, &native) ||
      copies_.Open(native.view(), true, &copyLeaf) != EntryFailure::NONE) {
    return false;
  }
  mark &= static_cast<uint8_t>(~SCRATCH_WHOLE);  // moved or removed: taken once
  Text leaf;
  if (walk.Open(native.view(), true, &leaf) == EntryFailure::NONE) {
    const MoveResult moved =
        files.MoveFileAt(copies_.folder().handle(), copyLeaf.c_str(), walk.folder().handle(),
                         leaf.c_str(), entry.fileSize, entry.lastWriteTime);
    if (moved == MoveResult::REPLACED) {
      files.SetReplacedFileTimesAt(walk.folder().handle(), leaf.c_str(),
                                   FileTimes{entry.creationTime, entry.lastWriteTime});
    }
    if (moved != MoveResult::NOT_MOVED) return true;
  }
  files.RemoveFileAt(copies_.folder().handle(), copyLeaf.c_str());
  return false;
}

}  // namespace quillmar::archive_internal
