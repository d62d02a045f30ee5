// The writing side: creating an archive, adding files and folder entries,
// and the close that writes a created or changed archive out (its payloads
// in payload_writer.cc).
//
// The archive is written to a temporary file beside its target, which
// replaces the target only when every byte was written, flushed and closed:
// a failing disk leaves the old file as it was and no temporary file behind.
#include <cstring>

#include "archive/archive_internal.h"
#include "archive/directory_packing.h"
#include "archive/payload_workers.h"
#include "cipher/cipher.h"

namespace quillmar {

using namespace archive_internal;
using archive_format::FORMAT_SIZE_LIMIT;
using archive_format::KEY_CHECK_PLAIN_SIZE;
using archive_format::KEY_MARKER_LAST_POSITION;
using archive_format::KEY_MARKER_LENGTH;
using archive_format::RecordFields;
using archive_format::Trailer;

namespace {

// The archive reaches its file in writes of this size, whatever the sizes
// of its payloads.
constexpr size_t OUTPUT_BUFFER_BYTES = 1024 * 1024;

bool KeyIsSet(const ArchiveData& archive) {
  return !archive.state.key.empty();
}

// Ends a write-out that failed: nothing replaced, nothing left behind.
int32_t Abandon(ArchiveData& archive) {
  RemoveScratchFolder(archive);
  (void)archive.state.prefixBytes.Reset(0);
  archive.state.mode = ARCHIVE_MODE_CLOSED;
  return 0;
}

bool WriteDirectory(ArchiveData& archive, ArchiveOutput& out, DirectoryPacking& packing,
                    uint32_t* storedSize) {
  ByteBlock directory;
  if (packing.started()) {
    if (!packing.Finish(&directory, archive.state.key.view())) return false;
    *storedSize = static_cast<uint32_t>(directory.size());
    return out.Write(directory.data(), directory.size());
  }
  if (!directory.Reset(archive.state.directorySize)) return false;
  archive_format::StoreU32(directory.data(), static_cast<uint32_t>(archive.entries.size()));
  size_t at = archive_format::DIRECTORY_COUNT_SIZE;
  for (const ArchiveEntry& entry : archive.entries) {
    const RecordFields fields{entry.kind,   entry.fileSize,     entry.storedSize,
                              entry.offset, entry.creationTime, entry.lastWriteTime};
    at += archive_format::EncodeRecord(entry.name.c_str(), entry.name.size(), fields,
                                       directory.data() + at);
  }
  if (!ToStoredForm(&directory, true, DIRECTORY_PACK_LEVEL, archive.state.key.view())) {
    return false;
  }
  *storedSize = static_cast<uint32_t>(directory.size());
  return out.Write(directory.data(), directory.size());
}

bool WriteKeyCheckBlock(ArchiveData& archive, ArchiveOutput& out) {
  Shell& shell = archive.platform.shell;
  uint8_t plain[KEY_CHECK_PLAIN_SIZE];
  for (uint32_t i = 0; i + 1 < KEY_CHECK_PLAIN_SIZE; ++i) {
    plain[i] = static_cast<uint8_t>(1 + shell.RandomUpTo(254));
  }
  plain[KEY_CHECK_PLAIN_SIZE - 1] = 0;
  const uint32_t at = shell.RandomUpTo(KEY_MARKER_LAST_POSITION);
  std::memcpy(plain + at, KEY_MARKER, KEY_MARKER_LENGTH + 1);
  ByteBlock block;
  if (!block.Reset(sizeof plain)) return false;
  std::memcpy(block.data(), plain, sizeof plain);
  return ToStoredForm(&block, false, 0, archive.state.key.view()) &&
         out.Write(block.data(), block.size());
}

int32_t WriteOutArchive(ArchiveData& archive, ProgressHandler progress) {
  archive.writeError = 0;
  ArchiveState& state = archive.state;
  FileSystem& files = archive.platform.files;
  archive.failures.Clear();
  // A key the cipher would refuse is refused before anything is touched.
  if (KeyIsSet(archive) && state.key.size() < static_cast<size_t>(MIN_KEY_LENGTH)) {
    return Abandon(archive);
  }

  // A created archive stands alone or behind the stub it was created behind;
  // an opened one keeps its prefix, or gets the stub it is attached to.
  const bool behindStub =
      state.mode == ARCHIVE_MODE_CREATED ? !state.prefixBytes.empty() : state.stubSize != 0;
  if (state.mode == ARCHIVE_MODE_CREATED) {
    state.startOffset = static_cast<uint32_t>(state.prefixBytes.size());
  } else {
    if (!DoCopyEntriesToScratch(archive)) return Abandon(archive);
    if (state.stubSize != 0) {
      state.startOffset = state.stubSize;
      state.archivePath.Assign(archive.attachOutput.view());
    } else if (state.startOffset != 0) {
      File original = File::OpenForReading(files, state.archivePath.c_str());
      if (!state.prefixBytes.Reset(state.startOffset) ||
          !original.ReadExact(state.prefixBytes.data(), state.startOffset)) {
        return Abandon(archive);
      }
    }
  }
  if (state.prefixBytes.size() < state.startOffset) return Abandon(archive);

  // The archive is the caller's output: a link to it is written through, a
  // device or FIFO written into, and a stub made into something to run.
  // What makes the output fail is the cause the caller names (writeError).
  ReplacingFile file(files, &archive.writeError);
  const uint32_t outputFlags =
      OUTPUT_FOLLOW_LINK | OUTPUT_STREAM_SPECIAL | (behindStub ? OUTPUT_EXECUTABLE : 0);
  if (!file.Create(state.archivePath.c_str(), outputFlags)) return Abandon(archive);
  GatheredOutput gathered(file, OUTPUT_BUFFER_BYTES);
  // A launcher in front learns the archive's digest and its checksum as the
  // archive is written.
  PrefixStamp stamp;
  const std::span<uint8_t> prefix(state.prefixBytes.data(), state.startOffset);
  if (archive.findPrefixStamp && !prefix.empty()) {
    stamp = archive.findPrefixStamp(archive.context, prefix);
  }
  ArchiveOutput out(file, stamp, state.startOffset);
  if (!out.WritePrefix(prefix)) return Abandon(archive);

  uint64_t directorySize = archive_format::DIRECTORY_COUNT_SIZE;
  uint64_t position = state.startOffset;
  DirectoryPacking directoryPacking;
  if (!WritePayloads(archive, out, progress, directoryPacking, &directorySize, &position)) {
    return Abandon(archive);
  }
  if (directorySize >= FORMAT_SIZE_LIMIT || CancelRequested(archive)) return Abandon(archive);
  state.writePosition = static_cast<uint32_t>(position);
  state.directorySize = static_cast<uint32_t>(directorySize);

  Trailer trailer;
  trailer.directorySize = state.directorySize;
  trailer.startOffset = state.startOffset;
  trailer.magic = KeyIsSet(archive) ? ARCHIVE_MAGIC_KEYED : ARCHIVE_MAGIC_PLAIN;
  if (!WriteDirectory(archive, out, directoryPacking, &trailer.directoryStoredSize)) {
    return Abandon(archive);
  }
  if (KeyIsSet(archive) && !WriteKeyCheckBlock(archive, out)) return Abandon(archive);
  uint8_t tail[TRAILER_SIZE];
  trailer.EncodeTo(tail);
  // The last chance to give up: once committed, the new archive stands.
  if (position + trailer.directoryStoredSize + trailer.TailSize() >= FORMAT_SIZE_LIMIT ||
      !out.Write(tail, TRAILER_SIZE) || !out.Stamp() || CancelRequested(archive) ||
      !file.Commit(true)) {
    return Abandon(archive);
  }
  CleanUp(archive);
  return 1;
}

}  // namespace

namespace archive_internal {

void MarkModified(ArchiveData& archive) {
  archive.state.modified = 1;
  archive.writeOut = &WriteOutArchive;
}

}  // namespace archive_internal

int32_t Archive::Create(const char* path, int32_t withIcons, EntryHandler onEntry) {
  ArchiveState& state = data_.state;
  state.mode = ARCHIVE_MODE_CREATED;
  state.modified = 0;
  state.archivePath.Assign(path ? path : "");
  state.directorySize = 0;
  state.startOffset = 0;
  state.writePosition = 0;
  state.totalSize = 0;
  RemoveScratchFolder(data_);  // one left by an archive that was never closed
  (void)state.prefixBytes.Reset(0);
  state.key.Assign(data_.initialKey.view());
  state.openedKey.Clear();
  state.withIcons = withIcons;
  data_.onEntry = onEntry;
  data_.entries.Clear();
  data_.openedFile = OpenedFile{};
  data_.failures.Clear();
  data_.writeOut = &WriteOutArchive;
  return 0;
}

int32_t Archive::CreateBehindStub(const char* path, std::span<const uint8_t> stub) {
  Create(path, 0);
  ArchiveState& state = data_.state;
  if (stub.empty() || stub.size() >= FORMAT_SIZE_LIMIT || !state.prefixBytes.Reset(stub.size())) {
    state.mode = ARCHIVE_MODE_CLOSED;
    return -1;
  }
  std::memcpy(state.prefixBytes.data(), stub.data(), stub.size());
  return 0;
}

int32_t Archive::AddFile(const char* sourcePath, const char* name, int32_t level) {
  if (!ArchiveIsOpen(data_)) return 0;
  Platform& services = data_.platform;
  File source = File::OpenForReading(services.files, sourcePath);
  if (!source.is_open()) return 0;
  const int64_t size = services.files.FileSizeQuery(sourcePath);
  ArchiveEntry* entry = data_.entries.Append();
  if (!entry) return 0;
  MarkModified(data_);
  entry->sourcePath.Assign(sourcePath);
  entry->name.Assign(name ? name : "");
  entry->kind = ENTRY_KIND_FILE;
  entry->fileSize = RecordedFileSize(size);
  entry->packLevel = level;
  entry->pending = 1;
  FileTimes times;
  if (source.GetTimes(&times)) {
    entry->creationTime = times.creationTime;
    entry->lastWriteTime = times.lastWriteTime;
  }
  source.Close();
  data_.state.totalSize += entry->fileSize;
  if (data_.state.withIcons) entry->icon = services.shell.IconForFile(sourcePath);
  if (data_.onEntry) data_.onEntry(data_.context, data_.entries.currentIndex);
  return 1;
}

int32_t Archive::AddFolderEntry(const char* name) {
  if (!ArchiveIsOpen(data_)) return -1;
  ArchiveEntry* entry = data_.entries.InsertAt(0);
  if (!entry) return 0;
  MarkModified(data_);
  entry->name.Assign(name ? name : "");
  if (!entry->name.EndsWith('\\')) entry->name.Append('\\');
  entry->kind = ENTRY_KIND_FOLDER;
  entry->pending = 1;
  if (data_.state.withIcons) entry->icon = data_.folderIcon;
  if (data_.onEntry) data_.onEntry(data_.context, 0);
  return 0;
}

namespace archive_internal {

// The pieces a payload is copied to the scratch folder in.
constexpr uint32_t COPY_PIECE = uint32_t{1} << 20;

int32_t DoCopyEntriesToScratch(ArchiveData& archive) {
  ArchiveState& state = archive.state;
  FileSystem& files = archive.platform.files;
  if (state.scratchFolder.empty()) {
    Text temp;
    if (!TemporaryPath(archive, &temp)) return 0;
    state.scratchFolder.Assign(temp.view())
        .Append(TimestampName(archive.platform.shell).view())
        .Append(PATH_SEPARATOR);
    const PathInFolder scratch(files, state.scratchFolder.c_str());
    files.CreateFolderAt(scratch.handle(), scratch.name());
  }
  Text copies(state.scratchFolder.view());
  copies.Append("files").Append(PATH_SEPARATOR);
  if (!copies.ok()) return 0;
  {
    const PathInFolder folder(files, copies.c_str());
    files.CreateFolderAt(folder.handle(), folder.name());
  }
  File file = File::OpenForReading(files, state.archivePath.c_str());
  if (!file.is_open()) return 0;
  const bool decipher = !state.openedKey.empty() && state.openedKey.view() != state.key.view();
  ByteBlock piece, plain;
  if (!piece.Reset(COPY_PIECE)) return 0;
  for (int32_t i = 0; i < archive.entries.size(); ++i) {
    ArchiveEntry& entry = archive.entries[i];
    if (entry.kind != ENTRY_KIND_FILE || entry.pending || entry.storedSize == 0) continue;
    if (CancelRequested(archive)) return 0;
    const uint64_t end = uint64_t{entry.offset} + entry.storedSize;
    if (entry.offset < state.startOffset || end > archive.openedFile.directoryOffset) {
      archive.failures.Add(i, EntryFailure::PAYLOAD_OUT_OF_BOUNDS);
      return 0;
    }
    entry.sourcePath.Assign(copies.view()).AppendNumber(static_cast<uint32_t>(i));
    if (!entry.sourcePath.ok()) return 0;
    File copy = File::CreateForWriting(files, entry.sourcePath.c_str());
    if (!copy.is_open() || !file.Seek(entry.offset)) return 0;
    // In pieces, so a payload of any size costs one piece of memory.
    uint32_t left = entry.storedSize;
    CipherStream cipher;
    if (decipher && left >= CIPHER_LEAD_WORD_SIZE) {
      uint8_t lead[CIPHER_LEAD_WORD_SIZE];
      if (!file.ReadExact(lead, sizeof lead)) return 0;
      if (cipher.BeginDecipher(state.openedKey.view(), archive_format::LoadU32(lead)) !=
          CipherStatus::OK) {
        return 0;
      }
      left -= static_cast<uint32_t>(sizeof lead);
      entry.storedSize = left;
      if (!plain.Reset(COPY_PIECE)) return 0;
    }
    while (left > 0) {
      const uint32_t length = left < COPY_PIECE ? left : COPY_PIECE;
      if (!file.ReadExact(piece.data(), length)) return 0;
      const uint8_t* bytes = piece.data();
      if (!plain.empty()) {
        cipher.Transform({piece.data(), length}, {plain.data(), length});
        bytes = plain.data();
      }
      if (!copy.Write(bytes, length)) return 0;
      left -= length;
    }
    (void)plain.Reset(0);
    if (!copy.Close()) return 0;
  }
  return 1;
}

}  // namespace archive_internal

int32_t Archive::CopyEntriesToScratch() {
  return DoCopyEntriesToScratch(data_);
}

int32_t Archive::Remove(int32_t index) {
  if (!ArchiveIsOpen(data_)) return -1;
  if (index < 0 || index >= data_.entries.size()) return 0;
  MarkModified(data_);
  data_.state.totalSize -= data_.entries[index].fileSize;
  data_.entries.RemoveAt(index);
  return 0;
}

}  // namespace quillmar
