// Internal: the loop of ExtractArchive and the writing of one file entry,
// shared by the one-job form (archive_reader.cc) and the form whose payloads
// are decoded on worker threads (payload_reader.cc). They differ only in
// where each payload comes from, so they write the same files, record the
// same failures and leave the same things on disk.
#pragma once

#include <string_view>

#include "archive/archive_internal.h"

namespace quillmar::archive_internal {

// Programs and scripts: an ELF image or a "#!" line.
inline bool LooksExecutable(const ByteBlock& contents) {
  const uint8_t* bytes = contents.data();
  if (contents.size() >= 4 && bytes[0] == 0x7F && bytes[1] == 'E' && bytes[2] == 'L' &&
      bytes[3] == 'F') {
    return true;
  }
  return contents.size() >= 2 && bytes[0] == '#' && bytes[1] == '!';
}

// Writes the current entry under |name| (an archive name) below the walk's
// target; |load| (as LoadPayload, less the archive) gives its payload.
template <class Load>
EntryFailure ExtractFileEntry(EntryWalk& walk, std::string_view name, Load&& load) {
  const ArchiveEntry& entry = *entryList.current();
  // Everything is decoded in memory first: a damaged payload leaves no file
  // behind (and an existing file of that name untouched).
  ByteBlock contents;
  bool packed = false;
  EntryFailure failure = load(entry, &contents, &packed);
  if (failure != EntryFailure::kNone) return failure;

  Text native;
  if (!ArchiveNameToNative(name, &native)) return EntryFailure::kUnrepresentableName;
  Text leaf;
  failure = walk.Open(native.view(), true, &leaf);
  if (failure != EntryFailure::kNone) return failure;

  // The file appears under its name only when complete: an interrupted
  // extraction leaves no partial file that would pass for the real one, an
  // existing file is replaced only by a complete copy, and a link or special
  // file in its place is never written through. Each file gets the mode of
  // a new file, programs and scripts made runnable.
  const FileTimes times{entry.creationTime, entry.lastWriteTime};
  const uint32_t flags =
      OUTPUT_NEW_PERMISSIONS | (LooksExecutable(contents) ? OUTPUT_EXECUTABLE : 0);
  ReplacingFile out;
  if (!out.CreateAt(walk.folder(), leaf.c_str(), flags)) {
    const PathKind kind =
        ArchivePlatform().files.QueryPathKindAt(walk.folder().handle(), leaf.c_str());
    return kind == PathKind::kLink ? EntryFailure::kLinkOnPath : EntryFailure::kCannotCreateFile;
  }
  bool written = out.Write(contents.data(), contents.size());
  written = out.SetTimes(times) && written;
  const bool timesAgain = out.NeedsTimesAgain();
  if (!written || !out.Commit(false)) return EntryFailure::kWriteFailed;
  // The new file may have taken the old one's creation time with its name.
  if (timesAgain) {
    ArchivePlatform().files.SetReplacedFileTimesAt(walk.folder().handle(), leaf.c_str(), times);
  }
  return EntryFailure::kNone;
}

// Every entry in list order below the walk's target: folders made, files
// written by |extractFile| (given the entry's name), each failure recorded,
// the progress reported after each entry; it stops early when the cancel
// check says so.
template <class ExtractFile>
void ExtractEntries(EntryWalk& walk, ExtractFile&& extractFile) {
  uint32_t bytesDone = 0;
  for (int32_t i = 0; i < entryList.size() && !CancelRequested(); ++i) {
    entryList.currentIndex = i;
    const ArchiveEntry& entry = entryList[i];
    if (entry.pending) continue;  // its bytes are not in the file
    EntryFailure failure = EntryFailure::kNone;
    if (!IsRelativeName(entry.name.view())) {
      failure = EntryFailure::kUnsafeName;
    } else if (entry.kind == ENTRY_KIND_FOLDER) {
      Text native;
      failure = ArchiveNameToNative(entry.name.view(), &native)
                    ? walk.Open(native.view(), false, nullptr)
                    : EntryFailure::kUnrepresentableName;
    } else if (entry.kind == ENTRY_KIND_FILE) {
      // Each payload is read at its own offset, so a list edited since the
      // open never puts one entry's bytes under another's name.
      failure = extractFile(entry.name.view());
      if (failure == EntryFailure::kNone) bytesDone += entry.fileSize;
    } else {
      failure = EntryFailure::kBadKind;
    }
    if (failure != EntryFailure::kNone) RecordFailure(i, failure);
    if (extractProgress) extractProgress(i, bytesDone);
    if (archiveState.entryCallback) PumpEvents();
  }
}

// The entries whose payloads ExtractEntries reads: those it hands to
// |extractFile|.
inline bool ExtractionReadsPayload(const ArchiveEntry& entry) {
  return !entry.pending && IsRelativeName(entry.name.view()) && entry.kind == ENTRY_KIND_FILE;
}

}  // namespace quillmar::archive_internal
