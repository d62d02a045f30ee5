// The writing side: creating an archive, adding files and folder entries,
// and the close that writes a created or changed archive out (its payloads
// in payload_writer.cc).
//
// The archive is written to a temporary file beside its target, which
// replaces the target only when every byte was written, flushed and closed:
// a failing disk leaves the old file as it was and no temporary file behind.
#include <cstring>

#include "archive/archive_internal.h"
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

// Collects entries in the shared state and turns them into an archive file when it is closed.
// CreateArchive resets that state, the adding functions record pending entries whose contents are
// read only at the write-out, and MarkModified makes WriteOutArchive the function to run. For an
// archive that was opened, the stored payloads are first copied to a scratch folder, since they
// still lie in the old file. Then the prefix, payloads, directory, key check block if there is a
// key, and trailer go out in that order. A failed step ends in Abandon.
bool cancelled = false;  // the cancel check asked during this write-out

// The answer sticks: once the check has said yes it is not asked again, so a later no cannot
// revive the write-out. WriteOutArchive resets the flag.
bool Cancelled() {
  if (!cancelled && CancelRequested()) cancelled = true;
  return cancelled;
}

bool KeyIsSet() {
  return !archiveState.key.empty();
}

// Ends a write-out that failed: nothing replaced, nothing left behind.
int32_t Abandon() {
  // The entry list and the modified flag are left alone. The result is 0 so that a failing step
  // can return this call directly.
  RemoveScratchFolder();
  (void)archiveState.prefixBytes.Reset(0);
  archiveState.mode = ARCHIVE_MODE_CLOSED;
  return 0;
}

// Needs the payloads written first, because the records carry their final offsets and stored
// sizes.
bool WriteDirectory(ReplacingFile& out, uint32_t* storedSize) {
  ByteBlock directory;
  // The size was summed while the payloads were written. The records are encoded without a further
  // bound, so that sum must match what EncodeRecord produces.
  if (!directory.Reset(archiveState.directorySize)) return false;
  archive_format::StoreU32(directory.data(), static_cast<uint32_t>(entryList.size()));
  size_t at = archive_format::DIRECTORY_COUNT_SIZE;
  for (const ArchiveEntry& entry : entryList) {
    const RecordFields fields{entry.kind,   entry.fileSize,     entry.storedSize,
                              entry.offset, entry.creationTime, entry.lastWriteTime};
    at += archive_format::EncodeRecord(entry.name.c_str(), entry.name.size(), fields,
                                       directory.data() + at);
  }
  // Packs and enciphers in place, so the block's size afterwards is the stored size the trailer
  // needs.
  if (!ToStoredForm(&directory, true, DIRECTORY_PACK_LEVEL, archiveState.key.view())) return false;
  *storedSize = static_cast<uint32_t>(directory.size());
  return out.Write(directory.data(), directory.size());
}

// Fills a block with random bytes, puts the marker at a random position and enciphers it with the
// archive's key.
bool WriteKeyCheckBlock(ReplacingFile& out) {
  Shell& shell = ArchivePlatform().shell;
  uint8_t plain[KEY_CHECK_PLAIN_SIZE];
  for (uint32_t i = 0; i + 1 < KEY_CHECK_PLAIN_SIZE; ++i) {
    // Adding 1 keeps zero out of the filler, so no zero byte stands in front of the marker.
    plain[i] = static_cast<uint8_t>(1 + shell.RandomUpTo(254));
  }
  plain[KEY_CHECK_PLAIN_SIZE - 1] = 0;
  const uint32_t at = shell.RandomUpTo(KEY_MARKER_LAST_POSITION);
  // Copies one byte more than the marker's length, so KEY_MARKER_LAST_POSITION has to leave room
  // for that many bytes in plain.
  std::memcpy(plain + at, KEY_MARKER, KEY_MARKER_LENGTH + 1);
  ByteBlock block;
  if (!block.Reset(sizeof plain)) return false;
  std::memcpy(block.data(), plain, sizeof plain);
  return ToStoredForm(&block, false, 0, archiveState.key.view()) && out.Write(block.data(), block.size());
}

// Returns 1 once the new archive is committed and 0 when it gave up.
int32_t WriteOutArchive(ProgressCallback progress) {
  FileSystem& files = ArchivePlatform().files;
  // Failures and the cancel flag of an earlier run must not leak into this one.
  ClearArchiveFailures();
  cancelled = false;
  // A key the cipher would refuse is refused before anything is touched.
  if (KeyIsSet() && archiveState.key.size() < static_cast<size_t>(MIN_KEY_LENGTH)) return Abandon();

  if (archiveState.mode == ARCHIVE_MODE_CREATED) {
    archiveState.startOffset = 0;
  } else {
    // Must run before startOffset and archivePath change below: it reads from the old file and
    // checks offsets against the old start.
    if (!CopyEntriesToScratch()) return Abandon();
    // AttachToStub has already loaded the stub into prefixBytes. Whatever stood in front of the
    // archive before is not carried over.
    if (archiveState.stubSize != 0) {
      archiveState.startOffset = archiveState.stubSize;
      archiveState.archivePath.Assign(attachOutput.view());
    } else if (archiveState.startOffset != 0) {
      // The archive already lies behind other bytes, so these are read back and written in front
      // again.
      File original = File::OpenForReading(files, archiveState.archivePath.c_str());
      if (!archiveState.prefixBytes.Reset(archiveState.startOffset) ||
          !original.ReadExact(archiveState.prefixBytes.data(), archiveState.startOffset)) {
        return Abandon();
      }
    }
  }
  // The prefix write below takes startOffset bytes from this block, so a shorter block would be
  // read past its end.
  if (archiveState.prefixBytes.size() < archiveState.startOffset) return Abandon();

  // The archive is the caller's output: a link to it is written through, a
  // device or FIFO written into, and a stub made into something to run.
  ReplacingFile out;
  const uint32_t outputFlags = OUTPUT_FOLLOW_LINK | OUTPUT_STREAM_SPECIAL |
                               (archiveState.stubSize != 0 ? OUTPUT_EXECUTABLE : 0);
  if (!out.Create(archiveState.archivePath.c_str(), outputFlags)) return Abandon();
  if (!out.Write(archiveState.prefixBytes.data(), archiveState.startOffset)) return Abandon();

  uint64_t directorySize = archive_format::DIRECTORY_COUNT_SIZE;
  // Both sums are 64 bits wide, so a total beyond the format's limit is seen as such instead of
  // wrapping to a small number.
  uint64_t position = archiveState.startOffset;
  if (!WritePayloads(out, progress, &directorySize, &position)) return Abandon();
  // This check has to precede the narrowing to 32 bits below.
  if (directorySize >= FORMAT_SIZE_LIMIT || Cancelled()) return Abandon();
  archiveState.writePosition = static_cast<uint32_t>(position);
  archiveState.directorySize = static_cast<uint32_t>(directorySize);

  Trailer trailer;
  trailer.directorySize = archiveState.directorySize;
  trailer.startOffset = archiveState.startOffset;
  trailer.magic = KeyIsSet() ? ARCHIVE_MAGIC_KEYED : ARCHIVE_MAGIC_PLAIN;
  // Fills in the directory's stored size, which is known only after packing; the trailer can be
  // encoded only after this.
  if (!WriteDirectory(out, &trailer.directoryStoredSize)) return Abandon();
  if (KeyIsSet() && !WriteKeyCheckBlock(out)) return Abandon();
  uint8_t tail[TRAILER_SIZE];
  trailer.EncodeTo(tail);
  // The last chance to give up: once committed, the new archive stands.
  if (position + trailer.directoryStoredSize + trailer.TailSize() >= FORMAT_SIZE_LIMIT ||
      !out.Write(tail, TRAILER_SIZE) || Cancelled() || !out.Commit(true)) {
    return Abandon();
  }
  // Runs only after the commit, because it deletes the scratch copies and asks for the size of the
  // finished file.
  CleanUp();
  return 1;
}

}  // namespace

namespace archive_internal {

// Whatever changes the entries or the key has to call this so that the change gets written out.
void MarkModified() {
  archiveState.modified = 1;
  writeOut = &WriteOutArchive;
}

}  // namespace archive_internal

// Touches only the state and the leftover scratch folder; the target file is not created until the
// write-out. A null path is stored as empty.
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
  // Set directly instead of through MarkModified, so modified stays 0 until something is added.
  writeOut = &WriteOutArchive;
  return 0;
}

// Returns 1 when the entry was added and 0 when no archive is open, the source cannot be opened or
// the list cannot grow. Opening the source first means an unreadable file gets no entry here,
// while a folder scan records it and lets the write-out fail on it.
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
  // The contents are read from sourcePath at the write-out, so the file has to stay in place until
  // then.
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
  // The trailing backslash marks a folder's name: "top" becomes "top\", while a name that has one
  // is kept.
  if (!entry->name.EndsWith('\\')) entry->name.Append('\\');
  entry->kind = ENTRY_KIND_FOLDER;
  entry->pending = 1;
  if (archiveState.withIcons) entry->icon = FolderIcon();
  if (archiveState.entryCallback) archiveState.entryCallback();
  return 0;
}

// Saves the stored payloads, still packed, and points each entry's sourcePath at its copy. On
// failure it returns 0 and leaves the partly filled folder for Abandon to delete.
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
  // With an unchanged key the enciphered bytes can be reused as they are. Only a changed or
  // removed key calls for deciphering with the old one.
  const bool decipher =
      !archiveState.openedKey.empty() && archiveState.openedKey.view() != archiveState.key.view();
  for (int32_t i = 0; i < entryList.size(); ++i) {
    ArchiveEntry& entry = entryList[i];
    // Folders and empty payloads have nothing to copy, and pending entries still have their own
    // source file.
    if (entry.kind != ENTRY_KIND_FILE || entry.pending || entry.storedSize == 0) continue;
    if (CancelRequested()) return 0;
    // In 32 bits, offset 4294967000 plus 1000 would wrap to 704 and pass the bounds check; in 64
    // bits it is 4294968000.
    const uint64_t end = uint64_t{entry.offset} + entry.storedSize;
    // A payload has to lie between the archive's start and its directory.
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
      // Deciphering can change the length, and the copy below is written with this size.
      entry.storedSize = static_cast<uint32_t>(payload.size());
    }
    // The entry's index serves as the file name, so entries with equal names do not collide.
    entry.sourcePath.Assign(copies.view()).AppendNumber(static_cast<uint32_t>(i));
    if (!entry.sourcePath.ok()) return 0;
    File copy = File::CreateForWriting(files, entry.sourcePath.c_str());
    // Close is checked as well, since a write error may surface only there. A payload left empty
    // by deciphering gives an empty file.
    if (!copy.is_open() || (!payload.empty() && !copy.Write(payload.data(), entry.storedSize)) ||
        !copy.Close()) {
      return 0;
    }
  }
  return 1;
}

// Returns -1 without an open archive and 0 otherwise; an index out of range changes nothing.
int32_t RemoveArchiveEntry(int32_t index) {
  if (!ArchiveIsOpen()) return -1;
  if (index < 0 || index >= entryList.size()) return 0;
  MarkModified();
  // Must come before the removal, after which the index refers to the next entry or to none.
  archiveState.totalSize -= entryList[index].fileSize;
  entryList.RemoveAt(index);
  return 0;
}

}  // namespace quillmar
