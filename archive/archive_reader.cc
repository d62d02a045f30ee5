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
bool LoadDirectory(const ArchiveData& archive, File& file, const Trailer& trailer, uint32_t at,
                   ByteBlock* directory) {
  ByteBlock stored;
  if (!stored.Reset(trailer.directoryStoredSize)) return false;
  if (!file.Seek(at) || !file.ReadExact(stored.data(), trailer.directoryStoredSize)) return false;
  if (trailer.keyed() && !DecipherInPlace(&stored, archive.state.openedKey.view())) return false;
  if (stored.size() == trailer.directorySize) {
    *directory = static_cast<ByteBlock&&>(stored);
    return true;
  }
  if (stored.size() > trailer.directorySize) return false;  // a stored form cannot grow
  if (!LooksLikePackedBlock(stored.span(), trailer.directorySize)) return false;
  if (!directory->Reset(size_t{trailer.directorySize} + UNPACK_SLACK)) return false;
  const uint32_t produced = UnpackBlock(stored.data(), static_cast<uint32_t>(stored.size()),
                                        directory->data(), trailer.directorySize + UNPACK_SLACK);
  if (produced != trailer.directorySize) return false;
  directory->Shrink(trailer.directorySize);
  return true;
}

// Appends one entry per whole record; a record that would cross the end stops
// the parse there.
bool ParseDirectory(ArchiveData& archive, const ByteBlock& directory) {
  const uint32_t count = archive_format::LoadU32(directory.data());
  std::span<const uint8_t> rest = directory.span().subspan(archive_format::DIRECTORY_COUNT_SIZE);
  for (uint32_t i = 0; i < count; ++i) {
    size_t nameLength = 0;
    RecordFields fields;
    const size_t used = archive_format::DecodeRecord(rest, &nameLength, &fields);
    if (used == 0) break;
    ArchiveEntry* entry = archive.entries.Append();
    if (!entry) return false;
    entry->name.Assign(std::string_view(reinterpret_cast<const char*>(rest.data()), nameLength));
    if (!entry->name.ok()) return false;
    entry->kind = fields.kind;
    entry->fileSize = fields.fileSize;
    entry->storedSize = fields.storedSize;
    entry->offset = fields.offset;
    entry->creationTime = fields.creationTime;
    entry->lastWriteTime = fields.lastWriteTime;
    archive.state.totalSize += fields.fileSize;
    rest = rest.subspan(used);
  }
  return true;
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

// The key check: deciphering the block with the candidate key must show the marker.
bool Archive::KeyIsRight(File& file, int64_t fileSize) {
  ArchiveState& state = data_.state;
  uint8_t block[KEY_CHECK_BLOCK_SIZE];
  if (!file.Seek(static_cast<uint64_t>(fileSize) - TRAILER_SIZE - KEY_CHECK_BLOCK_SIZE) ||
      !file.ReadExact(block, KEY_CHECK_BLOCK_SIZE)) {
    return false;
  }
  if (data_.onKeyNeeded) {
    data_.onKeyNeeded(data_.context, *this);
    if (state.key.size() < static_cast<size_t>(MIN_KEY_LENGTH)) {
      state.key.Assign(data_.defaultKey.view());
    }
  }
  state.openedKey.Assign(state.key.view());
  if (state.openedKey.size() < static_cast<size_t>(MIN_KEY_LENGTH)) return false;
  return KeyOpensCheckBlock(std::span<const uint8_t>(block, KEY_CHECK_BLOCK_SIZE),
                            state.openedKey.view());
}

int32_t Archive::Open(const char* path, int32_t withIcons, EntryHandler onEntry) {
  ArchiveState& state = data_.state;
  EntryList& entries = data_.entries;
  state.mode = ARCHIVE_MODE_OPENED;
  state.modified = 0;
  state.writePosition = 0;
  state.totalSize = 0;
  state.withIcons = withIcons;
  data_.onEntry = onEntry;
  state.archivePath.Assign(path ? path : "");
  RemoveScratchFolder(data_);  // one left by an archive that was never closed
  state.openedKey.Clear();
  entries.Clear();
  data_.openedFile = OpenedFile{};
  data_.failures.Clear();

  FileSystem& files = data_.platform.files;
  const int64_t fileSize = files.FileSizeQuery(state.archivePath.c_str());
  if (fileSize < TRAILER_SIZE || uint64_t(fileSize) >= FORMAT_SIZE_LIMIT) return 0;
  File file = File::OpenForReading(files, state.archivePath.c_str());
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
  state.directorySize = trailer.directorySize;
  state.startOffset = trailer.startOffset;
  state.archiveSize = static_cast<int32_t>(size - trailer.startOffset);

  // A trailer that contradicts its file is no archive: the directory must lie
  // between the prefix and the tail, and be at least its entry count long.
  const uint32_t tailSize = trailer.TailSize();
  if (uint64_t(size) < tailSize || trailer.startOffset > size - tailSize ||
      trailer.directoryStoredSize > size - tailSize - trailer.startOffset ||
      trailer.directorySize < archive_format::DIRECTORY_COUNT_SIZE ||
      trailer.directorySize >= FORMAT_SIZE_LIMIT) {
    state.archiveSize = static_cast<int32_t>(size);
    return 0;
  }
  const uint32_t directoryAt = static_cast<uint32_t>(size - tailSize - trailer.directoryStoredSize);

  if (trailer.keyed()) {
    if (!KeyIsRight(file, size)) {
      state.openedKey.Clear();
      return -1;
    }
  } else {
    // A key set beforehand does not apply to a plain archive.
    state.key.Clear();
    state.openedKey.Clear();
  }

  ByteBlock directory;
  if (!LoadDirectory(data_, file, trailer, directoryAt, &directory) ||
      !ParseDirectory(data_, directory)) {
    entries.Clear();
    state.totalSize = 0;
    return 0;
  }
  file.Close();
  data_.openedFile.directoryOffset = directoryAt;
  data_.openedFile.valid = true;

  if (withIcons) {
    Text copies;
    if (BeginScratchCopy(data_, &copies)) {
      Extract(copies.c_str());
      data_.markingScratch = false;
      TakeEntryIcons(data_, copies);
    }
  }
  if (onEntry) {
    for (int32_t i = 0; i < entries.size(); ++i) {
      entries.currentIndex = i;
      onEntry(data_.context, i);
      PumpEvents(data_);
    }
  }
  return 1;
}

namespace archive_internal {

bool BeginExtraction(ArchiveData& archive, const char* folder, File* file, Folder* target) {
  archive.failures.Clear();
  FileSystem& files = archive.platform.files;
  *file = File::OpenForReading(files, archive.state.archivePath.c_str());
  if (!file->is_open() || !archive.openedFile.valid) return false;
  Text path(folder ? folder : "");
  EnsureTrailingSeparator(&path);
  if (!path.ok()) return false;
  MakeFolderPath(files, path.c_str());
  *target = Folder::Open(files, path.c_str());
  return true;
}

EntryFailure ExtractCurrentEntry(ArchiveData& archive, PayloadSource* ahead, File& file,
                                 EntryWalk& walk, std::string_view name) {
  EntryFailure failure;
  const StreamingHooks* streaming = archive.largePayloads.hooks();
  if (streaming && streaming->extract(archive, file, walk, name, &failure)) {
    return failure;
  }
  return ExtractFileEntry(
      archive, walk, name,
      [&archive, ahead, &file](const ArchiveEntry& entry, ByteBlock* contents, bool* packed) {
        return ahead ? ahead->Take(archive.entries.currentIndex, contents, packed)
                     : LoadPayload(archive, file, entry, contents, packed);
      });
}

void PumpEvents(ArchiveData& archive) {
  Shell& shell = archive.platform.shell;
  while (shell.PumpEvent()) {
  }
}

}  // namespace archive_internal

void Archive::WriteEntryFile(const char* folder) {
  ArchiveEntry* entry = data_.entries.current();
  if (!entry || entry->kind != ENTRY_KIND_FILE) return;
  if (!IsRelativeName(entry->name.view())) {
    data_.failures.Add(data_.entries.currentIndex, EntryFailure::UNSAFE_NAME);
    return;
  }
  FileSystem& files = data_.platform.files;
  File file = File::OpenForReading(files, data_.state.archivePath.c_str());
  const Folder target = Folder::Open(files, folder ? folder : "");
  EntryWalk walk(files, target);
  const EntryFailure failure = ExtractCurrentEntry(data_, nullptr, file, walk, entry->name.view());
  if (failure != EntryFailure::NONE) data_.failures.Add(data_.entries.currentIndex, failure);
}

int32_t Archive::Extract(const char* folder, int32_t lastIndex) {
  File file;
  Folder target;
  if (!BeginExtraction(data_, folder, &file, &target)) return 0;
  // The scratch copy's folder was just made in a fresh private one.
  EntryWalk walk(data_.platform.files, target, data_.markingScratch);
  ScratchFill scratch(data_.platform.files);
  const bool fromScratch = scratch.Start(data_, target, folder, lastIndex);
  // The read-ahead takes the entries in list order: an entry to be
  // extracted last that is last already changes no order.
  const bool inListOrder = lastIndex < 0 || lastIndex >= data_.entries.size() - 1;
  if (!fromScratch && inListOrder && data_.filesOnWorkers &&
      data_.filesOnWorkers(data_, file, walk)) {
    return 0;
  }
  std::unique_ptr<archive_internal::PayloadSource> ahead;
  if (!fromScratch && data_.readAhead && inListOrder) ahead = data_.readAhead(data_, file);
  archive_internal::ExtractEntries(data_, walk, lastIndex, [&](std::string_view name) {
    if (fromScratch && scratch.Take(data_, walk, name)) return EntryFailure::NONE;
    return ExtractCurrentEntry(data_, ahead.get(), file, walk, name);
  });
  return 0;
}

int32_t Archive::ExtractEntry(int32_t index, const char* folder, int32_t keepPath) {
  File file;
  Folder target;
  if (index < 0 || index >= data_.entries.size()) return 0;
  if (!BeginExtraction(data_, folder, &file, &target)) return 0;
  const int64_t written =
      ExtractChosenEntry(data_, index, keepPath, [this, &file, &target](std::string_view name) {
        EntryWalk walk(data_.platform.files, target);
        return ExtractCurrentEntry(data_, nullptr, file, walk, name);
      });
  if (written >= 0 && data_.onExtracted) {
    data_.onExtracted(data_.context, index, static_cast<uint32_t>(written));
  }
  return 0;
}

int32_t Archive::Close(ProgressHandler onProgress) {
  ArchiveState& state = data_.state;
  state.entryCount = data_.entries.size();
  if (data_.entries.empty()) {
    CleanUp(data_);
    return 1;
  }
  // A closed archive was written (or left) already; closing it again writes nothing.
  if (state.modified && state.mode != ARCHIVE_MODE_CLOSED && data_.writeOut) {
    return data_.writeOut(data_, onProgress);
  }
  RemoveScratchFolder(data_);
  state.mode = ARCHIVE_MODE_CLOSED;
  return 0;
}

}  // namespace quillmar
