// The reading side: opening an archive (trailer, key check, directory),
// extracting it or single entries, and the close when nothing changed.
#include "archive/archive_internal.h"
#include "archive/entry_extraction.h"
#include "cipher/cipher.h"
#include "codec/codec.h"
#include "image/image.h"

namespace quillmar {

using namespace archive_internal;
using archive_format::FORMAT_SIZE_LIMIT;
using archive_format::KEY_CHECK_BLOCK_SIZE;
using archive_format::RecordFields;
using archive_format::Trailer;
using archive_format::UNPACK_SLACK;

namespace {

// Reads, deciphers and unpacks the directory; an empty block on any failure.
bool LoadDirectory(File& file, const Trailer& trailer, uint32_t at, ByteBlock* directory) {
  ByteBlock stored;
  if (!stored.Reset(trailer.directoryStoredSize)) return false;
  if (!file.Seek(at) || !file.ReadExact(stored.data(), trailer.directoryStoredSize)) return false;
  // Deciphering has to come before the size comparisons, which look at the length of the plain
  // bytes.
  if (trailer.keyed() && !DecipherInPlace(&stored, archiveState.openedKey.view())) return false;
  if (stored.size() == trailer.directorySize) {
    *directory = static_cast<ByteBlock&&>(stored);
    return true;
  }
  if (stored.size() > trailer.directorySize) return false;  // a stored form cannot grow
  // From here on the block is shorter than the directory it stands for, so it has to be a packed
  // one; anything else fails before memory for the result is reserved.
  if (!LooksLikePackedBlock(stored.span(), trailer.directorySize)) return false;
  // The slack belongs to the limit given to UnpackBlock too. A block that yields 101 bytes for a
  // promised 100 is thus caught by the comparison below instead of being cut to fit, and Shrink
  // then drops the slack.
  if (!directory->Reset(size_t{trailer.directorySize} + UNPACK_SLACK)) return false;
  const uint32_t produced = UnpackBlock(stored.data(), static_cast<uint32_t>(stored.size()),
                                        directory->data(), trailer.directorySize + UNPACK_SLACK);
  if (produced != trailer.directorySize) return false;
  directory->Shrink(trailer.directorySize);
  return true;
}

// Appends one entry per whole record; a record that would cross the end stops
// the parse there.
bool ParseDirectory(const ByteBlock& directory) {
  // Reading the count needs at least DIRECTORY_COUNT_SIZE bytes. OpenArchive checks that before it
  // loads the directory.
  const uint32_t count = archive_format::LoadU32(directory.data());
  std::span<const uint8_t> rest = directory.span().subspan(archive_format::DIRECTORY_COUNT_SIZE);
  // The count is only an upper limit. When records run out earlier the entries read so far stay
  // and the parse still succeeds; false is returned only when an entry or its name cannot be held.
  for (uint32_t i = 0; i < count; ++i) {
    size_t nameLength = 0;
    RecordFields fields;
    const size_t used = archive_format::DecodeRecord(rest, &nameLength, &fields);
    if (used == 0) break;
    ArchiveEntry* entry = entryList.Append();
    if (!entry) return false;
    entry->name.Assign(std::string_view(reinterpret_cast<const char*>(rest.data()), nameLength));
    if (!entry->name.ok()) return false;
    entry->kind = fields.kind;
    entry->fileSize = fields.fileSize;
    entry->storedSize = fields.storedSize;
    entry->offset = fields.offset;
    entry->creationTime = fields.creationTime;
    entry->lastWriteTime = fields.lastWriteTime;
    // Adds up unpacked sizes on top of the zero set by OpenArchive, which resets the sum if the
    // parse fails halfway.
    archiveState.totalSize += fields.fileSize;
    rest = rest.subspan(used);
  }
  return true;
}

// The key check: deciphering the block with the candidate key must show the marker.
bool KeyIsRight(File& file, int64_t fileSize) {
  uint8_t block[KEY_CHECK_BLOCK_SIZE];
  // The block lies directly in front of the trailer. `fileSize` is the end of the archive as
  // OpenArchive found it, which in a signed launcher is less than the size of the file.
  if (!file.Seek(static_cast<uint64_t>(fileSize) - TRAILER_SIZE - KEY_CHECK_BLOCK_SIZE) ||
      !file.ReadExact(block, KEY_CHECK_BLOCK_SIZE)) {
    return false;
  }
  // The callback is expected to leave its key in archiveState.key. The default key steps in only
  // here, after a callback that left too short a key; without a callback a short key is refused
  // below.
  if (archiveState.keyCallback) {
    archiveState.keyCallback();
    if (archiveState.key.size() < static_cast<size_t>(MIN_KEY_LENGTH)) {
      archiveState.key.Assign(DefaultArchiveKey());
    }
  }
  // The key is kept apart from archiveState.key, which callers may change. LoadDirectory deciphers
  // with this one, so it must be set before the directory is read.
  archiveState.openedKey.Assign(archiveState.key.view());
  if (archiveState.openedKey.size() < static_cast<size_t>(MIN_KEY_LENGTH)) return false;
  CipherResult plain = Decipher(std::span<const uint8_t>(block, KEY_CHECK_BLOCK_SIZE),
                                archiveState.openedKey.view());
  return plain.ok() && archive_format::KeyCheckPasses(plain.block.bytes());
}

// The image module's reads, on the archive's open file.
class FileReadAt final : public image::ImageReadAt {
 public:
  // Only a reference is kept, so the file must outlive the reader.
  explicit FileReadAt(File& file) : file_(file) {}
  bool ReadAt(uint64_t offset, std::span<uint8_t> out) override {
    // Each read moves the position of the shared file. Code that uses the file afterwards has to
    // seek first, as OpenArchive does.
    return file_.Seek(offset) && file_.ReadExact(out.data(), static_cast<uint32_t>(out.size()));
  }

 private:
  File& file_;
};

}  // namespace

uint64_t ArchiveEndOf(File& file, uint64_t fileSize) {
  FileReadAt reader(file);
  return image::ArchiveEnd(fileSize, reader);
}

// Returns 1 when the archive is open, 0 when the file is no usable archive and -1 when its key is
// refused. The state is reset before the first check, so a failed open leaves an empty list and
// not the entries of the archive before it.
int32_t OpenArchive(const char* path, int32_t withIcons, EntryCallback entryCallback) {
  archiveState.mode = ARCHIVE_MODE_OPENED;
  archiveState.modified = 0;
  archiveState.writePosition = 0;
  archiveState.totalSize = 0;
  archiveState.withIcons = withIcons;
  archiveState.entryCallback = entryCallback;
  archiveState.archivePath.Assign(path ? path : "");
  RemoveScratchFolder();  // one left by an archive that was never closed
  archiveState.openedKey.Clear();
  entryList.Clear();
  openedFile = OpenedFile{};
  ClearArchiveFailures();

  FileSystem& files = ArchivePlatform().files;
  const int64_t fileSize = files.FileSizeQuery(archiveState.archivePath.c_str());
  // A file shorter than a trailer stops here, which keeps the seek to the tail from going below
  // zero. The check is repeated below because the end of the archive can lie before the end of the
  // file.
  if (fileSize < TRAILER_SIZE || uint64_t(fileSize) >= FORMAT_SIZE_LIMIT) return 0;
  File file = File::OpenForReading(files, archiveState.archivePath.c_str());
  // The archive ends where the file ends, or, in a signed launcher, where
  // the signature's certificate table (and its padding) begins.
  const auto size = static_cast<int64_t>(ArchiveEndOf(file, static_cast<uint64_t>(fileSize)));
  if (size < TRAILER_SIZE) return 0;
  uint8_t tail[TRAILER_SIZE];
  if (!file.Seek(static_cast<uint64_t>(size) - TRAILER_SIZE) ||
      !file.ReadExact(tail, TRAILER_SIZE)) {
    return 0;
  }
  const Trailer trailer = Trailer::DecodeFrom(tail);
  if (!trailer.HasKnownMagic()) return 0;
  archiveState.directorySize = trailer.directorySize;
  archiveState.startOffset = trailer.startOffset;
  // The size counts from the start of the archive, without the prefix: an end at 5000 behind a
  // stub of 4096 bytes gives 904.
  archiveState.archiveSize = static_cast<int32_t>(size - trailer.startOffset);

  // A trailer that contradicts its file is no archive: the directory must lie
  // between the prefix and the tail, and be at least its entry count long.
  const uint32_t tailSize = trailer.TailSize();
  // The order of the conditions keeps the subtractions from going negative: first the tail must
  // fit, then the prefix in what is left, then the directory. With an end at 1000, a tail of 40
  // and a start at 900, 60 bytes remain; a directory of 60 lies exactly at the start, one of 61 is
  // refused.
  if (uint64_t(size) < tailSize || trailer.startOffset > size - tailSize ||
      trailer.directoryStoredSize > size - tailSize - trailer.startOffset ||
      trailer.directorySize < archive_format::DIRECTORY_COUNT_SIZE ||
      trailer.directorySize >= FORMAT_SIZE_LIMIT) {
    archiveState.archiveSize = static_cast<int32_t>(size);
    return 0;
  }
  const uint32_t directoryAt = static_cast<uint32_t>(size - tailSize - trailer.directoryStoredSize);

  if (trailer.keyed()) {
    if (!KeyIsRight(file, size)) {
      // archiveState.key keeps the refused key; only the copy meant for reading is dropped.
      archiveState.openedKey.Clear();
      return -1;
    }
  } else {
    // A key set beforehand does not apply to a plain archive.
    archiveState.key.Clear();
    archiveState.openedKey.Clear();
  }

  ByteBlock directory;
  if (!LoadDirectory(file, trailer, directoryAt, &directory) || !ParseDirectory(directory)) {
    // The parse may have added entries and sizes before it failed, and a half-read list must not
    // remain.
    entryList.Clear();
    archiveState.totalSize = 0;
    return 0;
  }
  file.Close();
  openedFile.directoryOffset = directoryAt;
  // BeginExtraction refuses to work until this is set, so it has to come before the extraction for
  // the icons below. That extraction opens the archive by its path again, as the handle used here
  // is closed.
  openedFile.valid = true;

  if (withIcons) {
    Text temp;
    // Icons are optional: without a temporary path the archive still opens and returns 1.
    if (TemporaryPath(&temp)) {
      archiveState.scratchFolder.Assign(temp.view())
          .Append(TimestampName().view())
          .Append(PATH_SEPARATOR);
      Text copies(archiveState.scratchFolder.view());
      copies.Append("test");
      // The shell is asked about real files, so the copies must be on disk before the loop. They
      // stay in the scratch folder until the archive is closed or another one is opened.
      ExtractArchive(copies.c_str());
      Shell& shell = ArchivePlatform().shell;
      for (int32_t i = 0; i < entryList.size(); ++i) {
        ArchiveEntry& entry = entryList[i];
        if (entry.kind == ENTRY_KIND_FOLDER) {
          entry.icon = FolderIcon();
          continue;
        }
        Text native;
        // Extraction refuses these names as well, so there is no copy to ask about and the entry
        // keeps the icon it had.
        if (!IsRelativeName(entry.name.view()) ||
            !ArchiveNameToNative(entry.name.view(), &native)) {
          continue;
        }
        Text copy(copies.view());
        copy.Append(PATH_SEPARATOR).Append(native.view());
        if (copy.ok()) entry.icon = shell.IconForFile(copy.c_str());
      }
    }
  }
  if (entryCallback) {
    for (int32_t i = 0; i < entryList.size(); ++i) {
      // The callback takes no arguments and learns from currentIndex which entry is meant. It runs
      // after the icons are set, so it can already use them.
      entryList.currentIndex = i;
      entryCallback();
      PumpEvents();
    }
  }
  return 1;
}

namespace archive_internal {

// Starts each extraction with an empty failure list and its own handle on the archive. The target
// folder is created only after the archive has proved usable, and before it is opened as a Folder.
bool BeginExtraction(const char* folder, File* archive, Folder* target) {
  ClearArchiveFailures();
  FileSystem& files = ArchivePlatform().files;
  *archive = File::OpenForReading(files, archiveState.archivePath.c_str());
  if (!archive->is_open() || !openedFile.valid) return false;
  Text path(folder ? folder : "");
  EnsureTrailingSeparator(&path);
  if (!path.ok()) return false;
  MakeFolderPath(path.c_str());
  *target = Folder::Open(files, path.c_str());
  return true;
}

// The name is passed separately from the entry, so that ExtractEntry can write a file without its
// folders while the record stays as it is.
EntryFailure ExtractCurrentEntry(File& archive, EntryWalk& walk, std::string_view name) {
  return ExtractFileEntry(walk, name,
                          [&archive](const ArchiveEntry& entry, ByteBlock* contents, bool* packed) {
                            return LoadPayload(archive, entry, contents, packed);
                          });
}

void PumpEvents() {
  Shell& shell = ArchivePlatform().shell;
  while (shell.PumpEvent()) {
  }
}

}  // namespace archive_internal

// Works on the current entry of the list. Unlike the calls that go through BeginExtraction, it
// neither clears earlier failures nor creates the folder, so failures add up over several calls.
void WriteEntryFile(const char* folder) {
  ArchiveEntry* entry = entryList.current();
  if (!entry || entry->kind != ENTRY_KIND_FILE) return;
  if (!IsRelativeName(entry->name.view())) {
    RecordFailure(entryList.currentIndex, EntryFailure::kUnsafeName);
    return;
  }
  FileSystem& files = ArchivePlatform().files;
  File archive = File::OpenForReading(files, archiveState.archivePath.c_str());
  const Folder target = Folder::Open(files, folder ? folder : "");
  EntryWalk walk(target);
  const EntryFailure failure = ExtractCurrentEntry(archive, walk, entry->name.view());
  if (failure != EntryFailure::kNone) RecordFailure(entryList.currentIndex, failure);
}

// The result is 0 in every case; what went wrong with single entries is found in the recorded
// failures.
int32_t ExtractArchive(const char* folder) {
  File archive;
  Folder target;
  if (!BeginExtraction(folder, &archive, &target)) return 0;
  EntryWalk walk(target);
  // When this hook is set it takes over the whole walk; otherwise the entries are extracted one
  // after another on the calling thread.
  if (extractOnWorkers) {
    extractOnWorkers(archive, walk);
  } else {
    ExtractEntries(walk, [&archive, &walk](std::string_view name) {
      return ExtractCurrentEntry(archive, walk, name);
    });
  }
  return 0;
}

int32_t ExtractEntry(int32_t index, const char* folder, int32_t keepPath) {
  File archive;
  Folder target;
  // Checked before BeginExtraction, so an index outside the list creates no folder and leaves the
  // recorded failures alone.
  if (index < 0 || index >= entryList.size()) return 0;
  if (!BeginExtraction(folder, &archive, &target)) return 0;
  const int64_t written =
      ExtractChosenEntry(index, keepPath, [&archive, &target](std::string_view name) {
        EntryWalk walk(target);
        return ExtractCurrentEntry(archive, walk, name);
      });
  // A negative count means that nothing was written, and then no progress is reported.
  if (written >= 0 && extractProgress) extractProgress(index, static_cast<uint32_t>(written));
  return 0;
}

// Returns 1 for an empty list, the result of writeOut when changes are to be written, and 0
// otherwise.
int32_t CloseArchive(ProgressCallback progressCallback) {
  archiveState.entryCount = entryList.size();
  if (entryList.empty()) {
    CleanUp();
    return 1;
  }
  // A closed archive was written (or left) already; closing it again writes nothing.
  if (archiveState.modified && archiveState.mode != ARCHIVE_MODE_CLOSED && writeOut) {
    return writeOut(progressCallback);
  }
  RemoveScratchFolder();
  archiveState.mode = ARCHIVE_MODE_CLOSED;
  return 0;
}

}  // namespace quillmar
