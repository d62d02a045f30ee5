// The writing side: creating an archive, adding files and folder entries,
// and the close that writes a created or changed archive out.
//
// The archive is written to a temporary file beside its target, which
// replaces the target only when every byte was written, flushed and closed:
// a failing disk leaves the old file as it was and no temporary file behind.
#include <cstring>

#include "archive/archive_internal.h"
#include "cipher/cipher.h"
#include "codec/codec.h"

namespace quillmar {

using namespace archive_internal;
using archive_format::FORMAT_SIZE_LIMIT;
using archive_format::KEY_CHECK_PLAIN_SIZE;
using archive_format::KEY_MARKER_LAST_POSITION;
using archive_format::KEY_MARKER_LENGTH;
using archive_format::RecordFields;
using archive_format::Trailer;
using archive_format::UNPACK_SLACK;

namespace {

ProgressCallback activeProgress = nullptr;
bool cancelled = false;  // the cancel check asked during this write-out

// The packer's progress: the caller's, and a way out of a long file when the
// write-out is being given up (the packer then stops early and the entry
// loop abandons the write).
int32_t PackProgressTrampoline(void*, uint32_t consumed, uint32_t written) {
  if (cancelled || CancelRequested()) {
    cancelled = true;
    return 0;
  }
  if (!activeProgress) return 1;
  return activeProgress(static_cast<int32_t>(consumed), static_cast<int32_t>(written));
}

bool Cancelled() {
  if (!cancelled && CancelRequested()) cancelled = true;
  return cancelled;
}

bool KeyIsSet() {
  return !archiveState.key.empty();
}

// |payload| in its final form: enciphered under the key when one is set.
bool Finish(ByteBlock* payload) {
  if (!KeyIsSet()) return true;
  CipherResult enciphered = Encipher(payload->span(), archiveState.key.view());
  if (!enciphered.ok()) return false;
  const size_t size = enciphered.block.size();
  *payload = ByteBlock::Adopt(enciphered.block.release(), size);
  return payload->size() == size;
}

// The packed form of |plain| when it is strictly shorter, else |plain| itself.
bool PackOrStore(ByteBlock* plain, const PackOptions& options) {
  if (plain->empty()) return true;
  ByteBlock packed;
  if (!packed.Reset(plain->size() + UNPACK_SLACK)) return true;  // stored is always sound
  const uint32_t length =
      PackBlockWith(plain->data(), packed.data(), static_cast<uint32_t>(plain->size()), options);
  if (length == 0 || length >= plain->size()) return true;
  packed.Shrink(length);
  *plain = static_cast<ByteBlock&&>(packed);
  return true;
}

// Ends a write-out that failed: nothing replaced, nothing left behind.
int32_t Abandon() {
  activeProgress = nullptr;
  RemoveScratchFolder();
  (void)archiveState.prefixBytes.Reset(0);
  archiveState.mode = ARCHIVE_MODE_CLOSED;
  return 0;
}

void ReportUnreadableSource(int32_t index, const ArchiveEntry& entry) {
  Text message("Can't read file: \r\n");
  message.Append(entry.sourcePath.view());
  ArchivePlatform().shell.ShowMessageBox(message.c_str(), "Error", MESSAGE_BOX_OK);
  RecordFailure(index, EntryFailure::kUnreadableSource);
}

enum class PayloadResult { kWritten, kNoPayload, kFailed };

// Reads, packs and enciphers an added file and writes it.
PayloadResult WriteAddedFile(ReplacingFile& out, int32_t index, ArchiveEntry& entry) {
  FileSystem& files = ArchivePlatform().files;
  File source = File::OpenForReading(files, entry.sourcePath.c_str());
  if (!source.is_open() || entry.fileSize >= FORMAT_SIZE_LIMIT) {
    ReportUnreadableSource(index, entry);
    return PayloadResult::kNoPayload;
  }
  if (entry.fileSize == 0) return PayloadResult::kNoPayload;
  ByteBlock payload;
  if (!payload.Reset(entry.fileSize)) {
    RecordFailure(index, EntryFailure::kOutOfMemory);
    return PayloadResult::kFailed;
  }
  // A source that shrank since it was added leaves zeros at the end.
  if (source.Read(payload.data(), entry.fileSize) < 0) {
    ReportUnreadableSource(index, entry);
    return PayloadResult::kNoPayload;
  }
  source.Close();
  // A packer stopped by the cancel check would hand back the plain bytes to
  // store: nothing more is written.
  PackOptions options;
  options.level = entry.packLevel;
  if (activeProgress || cancelCheck) options.progress = &PackProgressTrampoline;
  if (!PackOrStore(&payload, options) || Cancelled() || !Finish(&payload)) {
    return PayloadResult::kFailed;
  }
  entry.storedSize = static_cast<uint32_t>(payload.size());
  return out.Write(payload.data(), payload.size()) ? PayloadResult::kWritten
                                                   : PayloadResult::kFailed;
}

// Copies a carried-over payload from its scratch copy, re-enciphering it when
// the key changed.
PayloadResult WriteCarriedOverFile(ReplacingFile& out, ArchiveEntry& entry) {
  if (entry.storedSize == 0) return PayloadResult::kNoPayload;
  ByteBlock payload;
  File copy = File::OpenForReading(ArchivePlatform().files, entry.sourcePath.c_str());
  if (!payload.Reset(entry.storedSize) || !copy.ReadExact(payload.data(), entry.storedSize)) {
    return PayloadResult::kFailed;
  }
  if (KeyIsSet() && archiveState.key.view() != archiveState.openedKey.view()) {
    if (!Finish(&payload)) return PayloadResult::kFailed;
    entry.storedSize = static_cast<uint32_t>(payload.size());
  }
  return out.Write(payload.data(), payload.size()) ? PayloadResult::kWritten
                                                   : PayloadResult::kFailed;
}

bool WriteDirectory(ReplacingFile& out, uint32_t* storedSize) {
  ByteBlock directory;
  if (!directory.Reset(archiveState.directorySize)) return false;
  archive_format::StoreU32(directory.data(), static_cast<uint32_t>(entryList.size()));
  size_t at = archive_format::DIRECTORY_COUNT_SIZE;
  for (const ArchiveEntry& entry : entryList) {
    const RecordFields fields{entry.kind,   entry.fileSize,     entry.storedSize,
                              entry.offset, entry.creationTime, entry.lastWriteTime};
    at += archive_format::EncodeRecord(entry.name.c_str(), entry.name.size(), fields,
                                       directory.data() + at);
  }
  PackOptions options;
  options.level = DIRECTORY_PACK_LEVEL;
  if (!PackOrStore(&directory, options) || !Finish(&directory)) return false;
  *storedSize = static_cast<uint32_t>(directory.size());
  return out.Write(directory.data(), directory.size());
}

bool WriteKeyCheckBlock(ReplacingFile& out) {
  Shell& shell = ArchivePlatform().shell;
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
  return Finish(&block) && out.Write(block.data(), block.size());
}

int32_t WriteOutArchive(ProgressCallback progress) {
  FileSystem& files = ArchivePlatform().files;
  ClearArchiveFailures();
  cancelled = false;
  // A key the cipher would refuse is refused before anything is touched.
  if (KeyIsSet() && archiveState.key.size() < static_cast<size_t>(MIN_KEY_LENGTH)) return Abandon();

  if (archiveState.mode == ARCHIVE_MODE_CREATED) {
    archiveState.startOffset = 0;
  } else {
    if (!CopyEntriesToScratch()) return Abandon();
    if (archiveState.stubSize != 0) {
      archiveState.startOffset = archiveState.stubSize;
      archiveState.archivePath.Assign(attachOutput.view());
    } else if (archiveState.startOffset != 0) {
      File original = File::OpenForReading(files, archiveState.archivePath.c_str());
      if (!archiveState.prefixBytes.Reset(archiveState.startOffset) ||
          !original.ReadExact(archiveState.prefixBytes.data(), archiveState.startOffset)) {
        return Abandon();
      }
    }
  }
  if (archiveState.prefixBytes.size() < archiveState.startOffset) return Abandon();

  // The archive is the caller's output: a link to it is written through, a
  // device or FIFO written into, and a stub made into something to run.
  ReplacingFile out;
  const uint32_t outputFlags = OUTPUT_FOLLOW_LINK | OUTPUT_STREAM_SPECIAL |
                               (archiveState.stubSize != 0 ? OUTPUT_EXECUTABLE : 0);
  if (!out.Create(archiveState.archivePath.c_str(), outputFlags)) return Abandon();
  if (!out.Write(archiveState.prefixBytes.data(), archiveState.startOffset)) return Abandon();

  activeProgress = progress;
  uint64_t directorySize = archive_format::DIRECTORY_COUNT_SIZE;
  uint64_t position = archiveState.startOffset;
  uint32_t bytesDone = 0;
  for (int32_t i = 0; i < entryList.size(); ++i) {
    if (Cancelled()) return Abandon();
    ArchiveEntry& entry = entryList[i];
    entryList.currentIndex = i;
    directorySize += archive_format::RecordSize(entry.name.size());
    if (progress) progress(PROGRESS_ENTRY_START, static_cast<int32_t>(bytesDone));
    if (entry.kind == ENTRY_KIND_FILE) {
      const PayloadResult result =
          entry.pending ? WriteAddedFile(out, i, entry) : WriteCarriedOverFile(out, entry);
      if (result == PayloadResult::kFailed || Cancelled()) return Abandon();
      if (result == PayloadResult::kWritten) {
        entry.offset = static_cast<uint32_t>(position);
        position += entry.storedSize;
        bytesDone += entry.fileSize;
      } else {
        entry.storedSize = 0;
        entry.offset = 0;
      }
      // The format's sizes and offsets stay below 2^31.
      if (position >= FORMAT_SIZE_LIMIT) return Abandon();
    }
    if (progress) progress(PROGRESS_ENTRY_DONE, static_cast<int32_t>(bytesDone));
  }
  activeProgress = nullptr;
  if (directorySize >= FORMAT_SIZE_LIMIT || Cancelled()) return Abandon();
  archiveState.writePosition = static_cast<uint32_t>(position);
  archiveState.directorySize = static_cast<uint32_t>(directorySize);

  Trailer trailer;
  trailer.directorySize = archiveState.directorySize;
  trailer.startOffset = archiveState.startOffset;
  trailer.magic = KeyIsSet() ? ARCHIVE_MAGIC_KEYED : ARCHIVE_MAGIC_PLAIN;
  if (!WriteDirectory(out, &trailer.directoryStoredSize)) return Abandon();
  if (KeyIsSet() && !WriteKeyCheckBlock(out)) return Abandon();
  uint8_t tail[TRAILER_SIZE];
  trailer.EncodeTo(tail);
  // The last chance to give up: once committed, the new archive stands.
  if (position + trailer.directoryStoredSize + trailer.TailSize() >= FORMAT_SIZE_LIMIT ||
      !out.Write(tail, TRAILER_SIZE) || Cancelled() || !out.Commit(true)) {
    return Abandon();
  }
  CleanUp();
  return 1;
}

}  // namespace

namespace archive_internal {

void MarkModified() {
  archiveState.modified = 1;
  writeOut = &WriteOutArchive;
}

}  // namespace archive_internal

int32_t CreateArchive(const char* path, int32_t withIcons, EntryCallback entryCallback) {
  archiveState.mode = ARCHIVE_MODE_CREATED;
  archiveState.modified = 0;
  archiveState.archivePath.Assign(path ? path : "");
  archiveState.directorySize = 0;
  archiveState.startOffset = 0;
  archiveState.writePosition = 0;
  archiveState.totalSize = 0;
  RemoveScratchFolder();  // one left by an archive that was never closed
  archiveState.key.Clear();
  archiveState.openedKey.Clear();
  archiveState.withIcons = withIcons;
  archiveState.entryCallback = entryCallback;
  entryList.Clear();
  openedFile = OpenedFile{};
  ClearArchiveFailures();
  writeOut = &WriteOutArchive;
  return 0;
}

int32_t AddArchiveFile(const char* sourcePath, const char* name, int32_t level) {
  if (!ArchiveIsOpen()) return 0;
  Platform& services = ArchivePlatform();
  File source = File::OpenForReading(services.files, sourcePath);
  if (!source.is_open()) return 0;
  const int64_t size = services.files.FileSizeQuery(sourcePath);
  ArchiveEntry* entry = entryList.Append();
  if (!entry) return 0;
  MarkModified();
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
  archiveState.totalSize += entry->fileSize;
  if (archiveState.withIcons) entry->icon = services.shell.IconForFile(sourcePath);
  if (archiveState.entryCallback) archiveState.entryCallback();
  return 1;
}

int32_t AddArchiveFolderEntry(const char* name) {
  if (!ArchiveIsOpen()) return -1;
  ArchiveEntry* entry = entryList.InsertAt(0);
  if (!entry) return 0;
  MarkModified();
  entry->name.Assign(name ? name : "");
  if (!entry->name.EndsWith('\\')) entry->name.Append('\\');
  entry->kind = ENTRY_KIND_FOLDER;
  entry->pending = 1;
  if (archiveState.withIcons) entry->icon = FolderIcon();
  if (archiveState.entryCallback) archiveState.entryCallback();
  return 0;
}

int32_t CopyEntriesToScratch() {
  FileSystem& files = ArchivePlatform().files;
  if (archiveState.scratchFolder.empty()) {
    Text temp;
    if (!TemporaryPath(&temp)) return 0;
    archiveState.scratchFolder.Assign(temp.view())
        .Append(TimestampName().view())
        .Append(PATH_SEPARATOR);
    files.CreateFolder(archiveState.scratchFolder.c_str());
  }
  Text copies(archiveState.scratchFolder.view());
  copies.Append("files").Append(PATH_SEPARATOR);
  if (!copies.ok()) return 0;
  files.CreateFolder(copies.c_str());
  File archive = File::OpenForReading(files, archiveState.archivePath.c_str());
  if (!archive.is_open()) return 0;
  const bool decipher =
      !archiveState.openedKey.empty() && archiveState.openedKey.view() != archiveState.key.view();
  for (int32_t i = 0; i < entryList.size(); ++i) {
    ArchiveEntry& entry = entryList[i];
    if (entry.kind != ENTRY_KIND_FILE || entry.pending || entry.storedSize == 0) continue;
    if (CancelRequested()) return 0;
    const uint64_t end = uint64_t{entry.offset} + entry.storedSize;
    if (entry.offset < archiveState.startOffset || end > openedFile.directoryOffset) {
      RecordFailure(i, EntryFailure::kPayloadOutOfBounds);
      return 0;
    }
    ByteBlock payload;
    if (!payload.Reset(entry.storedSize)) return 0;
    if (!archive.Seek(entry.offset) || !archive.ReadExact(payload.data(), entry.storedSize))
      return 0;
    if (decipher && entry.storedSize >= CIPHER_LEAD_WORD_SIZE) {
      if (!DecipherInPlace(&payload, archiveState.openedKey.view())) return 0;
      entry.storedSize = static_cast<uint32_t>(payload.size());
    }
    entry.sourcePath.Assign(copies.view()).AppendNumber(static_cast<uint32_t>(i));
    if (!entry.sourcePath.ok()) return 0;
    File copy = File::CreateForWriting(files, entry.sourcePath.c_str());
    if (!copy.is_open() || (!payload.empty() && !copy.Write(payload.data(), entry.storedSize)) ||
        !copy.Close()) {
      return 0;
    }
  }
  return 1;
}

int32_t RemoveArchiveEntry(int32_t index) {
  if (!ArchiveIsOpen()) return -1;
  if (index < 0 || index >= entryList.size()) return 0;
  MarkModified();
  archiveState.totalSize -= entryList[index].fileSize;
  entryList.RemoveAt(index);
  return 0;
}

}  // namespace quillmar
