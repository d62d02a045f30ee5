// What the tool needs beside the module's documented operations: setting the
// key directly, rekeying, giving up an edit, progress and warning hooks,
// verification without writing, and attachment with a result.
#include "archive/archive_internal.h"
#include "cipher/cipher.h"

namespace quillmar {

using namespace archive_internal;

int32_t SetArchiveKey(std::string_view key) {
  archiveState.key.Assign(key);
  return archiveState.key.ok() ? 1 : 0;
}

int32_t RekeyArchive(std::string_view key) {
  if (archiveState.mode != ARCHIVE_MODE_OPENED || !openedFile.valid) return 0;
  if (!key.empty() && key.size() < static_cast<size_t>(MIN_KEY_LENGTH)) return 0;
  if (!SetArchiveKey(key)) return 0;
  MarkModified();
  return 1;
}

int32_t CancelArchive() {
  archiveState.modified = 0;
  CloseArchive(nullptr);
  return 0;
}

void SetExtractProgress(ExtractProgressCallback callback) {
  extractProgress = callback;
}

void SetCancelCheck(CancelCheck check) {
  cancelCheck = check;
}

void SetScanWarningCallback(ScanWarningCallback callback) {
  scanWarning = callback;
}

void SetScanFilter(ScanFilter filter) {
  scanFilter = filter;
}

namespace {

// What extraction would refuse an entry for by its name alone, before it
// touches the disk.
EntryFailure NameRefusal(const ArchiveEntry& entry) {
  if (!IsRelativeName(entry.name.view())) return EntryFailure::kUnsafeName;
  Text native;
  if (!ArchiveNameToNative(entry.name.view(), &native)) return EntryFailure::kUnrepresentableName;
  return EntryFailure::kNone;
}

// The entries whose payloads VerifyArchive reads: those CheckEntry loads.
bool CheckReadsPayload(const ArchiveEntry& entry) {
  return !entry.pending && entry.kind == ENTRY_KIND_FILE && entry.fileSize > 0 &&
         NameRefusal(entry) == EntryFailure::kNone;
}

// Checks |entry|, its payload (when it has one) given by |load| as
// LoadPayload gives it.
template <class Load>
EntryCheck CheckEntry(const ArchiveEntry& entry, EntryFailure* failure, Load&& load) {
  *failure = EntryFailure::kNone;
  // An entry that extraction refuses is as lost as a damaged one.
  if (!entry.pending) *failure = NameRefusal(entry);
  if (*failure != EntryFailure::kNone) return EntryCheck::kDamaged;
  if (entry.kind == ENTRY_KIND_FOLDER || entry.pending) return EntryCheck::kEmpty;
  if (entry.kind != ENTRY_KIND_FILE) {
    *failure = EntryFailure::kBadKind;
    return EntryCheck::kDamaged;
  }
  if (entry.fileSize == 0) return EntryCheck::kEmpty;
  ByteBlock contents;
  bool packed = false;
  *failure = load(entry, &contents, &packed);
  if (*failure != EntryFailure::kNone) return EntryCheck::kDamaged;
  return packed ? EntryCheck::kVerified : EntryCheck::kReadOnly;
}

// The archive file of a check, or kUnreadableArchive for every payload.
File OpenForCheck(EntryFailure* failure) {
  File archive = File::OpenForReading(ArchivePlatform().files, archiveState.archivePath.c_str());
  *failure = archive.is_open() && openedFile.valid ? EntryFailure::kNone
                                                   : EntryFailure::kUnreadableArchive;
  return archive;
}

}  // namespace

EntryCheck VerifyArchiveEntry(int32_t index, EntryFailure* failure) {
  *failure = EntryFailure::kNone;
  if (index < 0 || index >= entryList.size()) {
    *failure = EntryFailure::kMissingPayload;
    return EntryCheck::kDamaged;
  }
  return CheckEntry(entryList[index], failure,
                    [](const ArchiveEntry& entry, ByteBlock* contents, bool* packed) {
                      EntryFailure unreadable;
                      File archive = OpenForCheck(&unreadable);
                      if (unreadable != EntryFailure::kNone) return unreadable;
                      return LoadPayload(archive, entry, contents, packed);
                    });
}

void VerifyArchive(EntryCheckReport report) {
  EntryFailure unreadable;
  File archive = OpenForCheck(&unreadable);
  const std::unique_ptr<PayloadSource> ahead =
      unreadable == EntryFailure::kNone ? StartReadAhead(archive, &CheckReadsPayload) : nullptr;
  for (int32_t i = 0; i < entryList.size(); ++i) {
    EntryFailure failure;
    const EntryCheck check = CheckEntry(
        entryList[i], &failure, [&](const ArchiveEntry&, ByteBlock* contents, bool* packed) {
          if (unreadable != EntryFailure::kNone) return unreadable;
          return TakePayload(ahead.get(), archive, i, contents, packed);
        });
    if (report) report(i, check, failure);
  }
}

int32_t AttachArchiveToStub(const char* stubPath, const char* archivePath) {
  return AttachToStub(stubPath, archivePath, nullptr);
}

int32_t AttachArchiveToCopy(const char* stubPath, const char* archivePath,
                            const char* outputPath) {
  if (!outputPath || !*outputPath) return 0;
  return AttachToStub(stubPath, archivePath, outputPath);
}

}  // namespace quillmar
