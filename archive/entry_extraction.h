// Internal: the loop of ExtractArchive and the writing of one file entry,
// shared by the one-job form (archive_reader.cc) and the form whose payloads
// are decoded on worker threads (payload_reader.cc). They differ only in
// where each payload comes from, so they write the same files, record the
// same failures and leave the same things on disk.
#pragma once

#include <span>
#include <string_view>

#include "archive/archive_internal.h"

namespace quillmar::archive_internal {

// Programs and scripts, told by the file's first bytes: an ELF image or a
// "#!" line.
inline bool LooksExecutable(std::span<const uint8_t> head) {
  if (head.size() >= 4 && head[0] == 0x7F && head[1] == 'E' && head[2] == 'L' && head[3] == 'F') {
    return true;
  }
  return head.size() >= 2 && head[0] == '#' && head[1] == '!';
}

// The system's error number that goes with |failure| in the failure record:
// for the failures of a system call, LastCallError as the failed step left
// it (the walk, ExtractFileEntry and the streamed extraction leave it so),
// else 0.
inline int32_t SystemErrorOf(EntryFailure failure) {
  return failure == EntryFailure::CANNOT_CREATE_FILE || failure == EntryFailure::WRITE_FAILED ||
                 failure == EntryFailure::NO_SCRATCH_SPACE
             ? LastCallError()
             : 0;
}

// Opens the new file |leaf| in |folder| for *out, its kind told by its
// first bytes |head| and |flags| the other OUTPUT_* flags: CANNOT_CREATE_FILE
// or LINK_ON_PATH (a link at the name) when that fails, with *error the
// failed call's error number.
[[gnu::always_inline]] inline EntryFailure CreateOutputFile(FileSystem& files, FolderHandle folder,
                                                            const char* leaf, uint32_t flags,
                                                            std::span<const uint8_t> head,
                                                            ReplacingFile* out, int32_t* error) {
  flags |= OUTPUT_NEW_PERMISSIONS | (LooksExecutable(head) ? OUTPUT_EXECUTABLE : 0);
  if (out->CreateAt(folder, leaf, flags)) return EntryFailure::NONE;
  const PathKind kind = files.QueryPathKindAt(folder, leaf);
  *error = out->error();
  return kind == PathKind::LINK ? EntryFailure::LINK_ON_PATH : EntryFailure::CANNOT_CREATE_FILE;
}

// Completes the file |leaf| in |folder| that *out writes, all its bytes
// |written| (else it is dropped): its |times| set, put in its place.
// *timesAgain says whether it replaced a file whose creation time it may
// have taken (given its times once more here). WRITE_FAILED with *error the
// failed call's error number when any of it failed.
[[gnu::always_inline]] inline EntryFailure CompleteOutputFile(FileSystem& files,
                                                              FolderHandle folder, const char* leaf,
                                                              ReplacingFile& out, bool written,
                                                              const FileTimes& times,
                                                              bool* timesAgain, int32_t* error) {
  written = out.SetTimes(times) && written;
  *timesAgain = out.NeedsTimesAgain();
  if (!written || !out.Commit(false)) {
    *error = out.error();
    return EntryFailure::WRITE_FAILED;
  }
  if (*timesAgain) files.SetReplacedFileTimesAt(folder, leaf, times);
  return EntryFailure::NONE;
}

// Opens the new file for the current entry under |name| (an archive name)
// below the walk's target, its kind told by its first bytes |head|; *leaf
// receives its name in the last folder of the walk.
//
// The file appears under its name only when complete: an interrupted
// extraction leaves no partial file that would pass for the real one, an
// existing file is replaced only by a complete copy, and a link or special
// file in its place is never written through. In a folder this walk has
// just made, a free name is written in place: no file there can be lost,
// and its times, set last, tell a partial file from a whole one. Each file
// gets the mode of a new file, programs and scripts made runnable.
[[gnu::always_inline]] inline EntryFailure CreateEntryFile(EntryWalk& walk, std::string_view name,
                                                           std::span<const uint8_t> head,
                                                           ReplacingFile* out, Text* leaf) {
  Text native;
  if (!ArchiveNameToNative(name, &native)) return EntryFailure::UNREPRESENTABLE_NAME;
  const EntryFailure failure = walk.Open(native.view(), true, leaf);
  if (failure != EntryFailure::NONE) return failure;
  int32_t error = 0;
  const EntryFailure created =
      CreateOutputFile(walk.files(), walk.folder().handle(), leaf->c_str(),
                       walk.folderIsFresh() ? OUTPUT_IN_FRESH_FOLDER : 0, head, out, &error);
  if (created != EntryFailure::NONE) SetLastCallError(error);
  return created;
}

// Completes the current entry's file that CreateEntryFile opened, all its
// bytes |written| (else it is dropped): its times set, put in its place,
// its scratch mark taken from its first bytes |head|.
[[gnu::always_inline]] inline EntryFailure FinishEntryFile(ArchiveData& archive, EntryWalk& walk,
                                                           const Text& leaf, ReplacingFile& out,
                                                           bool written,
                                                           std::span<const uint8_t> head) {
  const ArchiveEntry& entry = *archive.entries.current();
  const FileTimes times{entry.creationTime, entry.lastWriteTime};
  bool timesAgain = false;
  int32_t error = 0;
  const EntryFailure failure = CompleteOutputFile(
      walk.files(), walk.folder().handle(), leaf.c_str(), out, written, times, &timesAgain, &error);
  if (failure != EntryFailure::NONE) {
    SetLastCallError(error);
    return failure;
  }
  if (archive.markingScratch) {
    // A copy that replaced another means two entries share a name there:
    // the earlier one's copy is gone, so no copy is taken for any entry.
    if (timesAgain) {
      archive.markingScratch = false;
      (void)archive.scratchMarks.Reset(0);
    } else {
      archive.scratchMarks.data()[archive.entries.currentIndex] = ScratchMarkFor(head);
    }
  }
  return EntryFailure::NONE;
}

// Writes the current entry under |name| (an archive name) below the walk's
// target; |load| (as LoadPayload, less the archive) gives its payload. After
// CANNOT_CREATE_FILE or WRITE_FAILED, LastCallError is the failed call's.
template <class Load>
EntryFailure ExtractFileEntry(ArchiveData& archive, EntryWalk& walk, std::string_view name,
                              Load&& load) {
  const ArchiveEntry& entry = *archive.entries.current();
  // Everything is decoded in memory first: a damaged payload leaves no file
  // behind (and an existing file of that name untouched).
  ByteBlock contents;
  bool packed = false;
  EntryFailure failure = load(entry, &contents, &packed);
  if (failure != EntryFailure::NONE) return failure;
  ReplacingFile out(walk.files());
  Text leaf;
  failure = CreateEntryFile(walk, name, contents.span(), &out, &leaf);
  if (failure != EntryFailure::NONE) return failure;
  const bool written = out.Write(contents.data(), contents.size());
  return FinishEntryFile(archive, walk, leaf, out, written, contents.span());
}

// Every entry in list order below the walk's target, the one at
// |lastIndex| (if in the list) last: folders made, files written by
// |extractFile| (given the entry's name), each failure recorded, the
// progress reported after each entry; it stops early when the cancel check
// says so.
template <class ExtractFile>
void ExtractEntries(ArchiveData& archive, EntryWalk& walk, int32_t lastIndex,
                    ExtractFile&& extractFile) {
  uint32_t bytesDone = 0;
  EntryList& entries = archive.entries;
  const int32_t count = entries.size();
  const bool deferred = lastIndex >= 0 && lastIndex < count;
  for (int32_t step = 0; step < count && !CancelRequested(archive); ++step) {
    const int32_t i = !deferred || step < lastIndex ? step
                      : step + 1 < count            ? step + 1
                                                    : lastIndex;
    entries.currentIndex = i;
    const ArchiveEntry& entry = entries[i];
    if (entry.pending) continue;  // its bytes are not in the file
    // No entry's failure is given the cause of an earlier one.
    SetLastCallError(0);
    EntryFailure failure = EntryFailure::NONE;
    if (!IsRelativeName(entry.name.view())) {
      failure = EntryFailure::UNSAFE_NAME;
    } else if (entry.kind == ENTRY_KIND_FOLDER) {
      Text native;
      failure = ArchiveNameToNative(entry.name.view(), &native)
                    ? walk.Open(native.view(), false, nullptr)
                    : EntryFailure::UNREPRESENTABLE_NAME;
    } else if (entry.kind == ENTRY_KIND_FILE) {
      // Each payload is read at its own offset, so a list edited since the
      // open never puts one entry's bytes under another's name.
      failure = extractFile(entry.name.view());
      if (failure == EntryFailure::NONE) bytesDone += entry.fileSize;
    } else {
      failure = EntryFailure::BAD_KIND;
    }
    if (failure != EntryFailure::NONE) archive.failures.Add(i, failure, SystemErrorOf(failure));
    if (archive.onExtracted) archive.onExtracted(archive.context, i, bytesDone);
    if (archive.onEntry) PumpEvents(archive);
  }
}

// The name ExtractEntry writes |entry| under: its own, or with |keepPath|
// other than 1 its last component (empty for a name that ends in a separator).
inline std::string_view ChosenName(const ArchiveEntry& entry, int32_t keepPath) {
  std::string_view name = entry.name.view();
  if (keepPath != 1) {
    size_t cut = name.size();
    while (cut > 0 && !IsSeparator(name[cut - 1])) --cut;
    name = std::string_view(name.data() + cut, name.size() - cut);
  }
  return name;
}

// ExtractEntry's work on entry |index| (in the list): a file is written by
// |extractFile| under its ChosenName, a failure recorded. Returns the bytes
// written (0 after a failure), or -1 for an entry that extracts to nothing
// and is not reported (a folder or a pending entry).
template <class ExtractFile>
int64_t ExtractChosenEntry(ArchiveData& archive, int32_t index, int32_t keepPath,
                           ExtractFile&& extractFile) {
  archive.entries.currentIndex = index;
  const ArchiveEntry& entry = archive.entries[index];
  if (entry.pending || entry.kind == ENTRY_KIND_FOLDER) return -1;
  SetLastCallError(0);
  EntryFailure failure = EntryFailure::NONE;
  if (!IsRelativeName(entry.name.view())) {
    failure = EntryFailure::UNSAFE_NAME;
  } else if (entry.kind != ENTRY_KIND_FILE) {
    failure = EntryFailure::BAD_KIND;
  } else {
    const std::string_view name = ChosenName(entry, keepPath);
    failure = name.empty() ? EntryFailure::UNSAFE_NAME : extractFile(name);
  }
  if (failure == EntryFailure::NONE) return entry.fileSize;
  archive.failures.Add(index, failure, SystemErrorOf(failure));
  return 0;
}

// The entries whose payloads ExtractEntries reads: those it hands to
// |extractFile|.
inline bool ExtractionReadsPayload(const ArchiveEntry& entry) {
  return !entry.pending && IsRelativeName(entry.name.view()) && entry.kind == ENTRY_KIND_FILE;
}

// The entries whose payloads ExtractChosenEntry reads, with |keepPath| 1
// and otherwise.
inline bool ChosenExtractionReadsPayload(const ArchiveEntry& entry) {
  return ExtractionReadsPayload(entry) && !entry.name.empty();
}
inline bool FlatExtractionReadsPayload(const ArchiveEntry& entry) {
  return ExtractionReadsPayload(entry) && !ChosenName(entry, 0).empty();
}

}  // namespace quillmar::archive_internal
