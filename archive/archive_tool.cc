// What the tool needs beside the module's integer operations: rekeying,
// giving up an edit, verification without writing, and attachment with a
// result.
#include "archive/archive_internal.h"
#include "cipher/cipher.h"

namespace quillmar {

using namespace archive_internal;

int32_t Archive::Rekey(std::string_view key) {
  if (data_.state.mode != ARCHIVE_MODE_OPENED || !data_.openedFile.valid) return 0;
  if (!key.empty() && key.size() < static_cast<size_t>(MIN_KEY_LENGTH)) return 0;
  if (!SetKey(key)) return 0;
  MarkModified(data_);
  return 1;
}

int32_t Archive::Cancel() {
  data_.state.modified = 0;
  Close();
  return 0;
}

namespace {

// What extraction would refuse an entry for by its name alone, before it
// touches the disk.
EntryFailure NameRefusal(const ArchiveEntry& entry) {
  if (!IsRelativeName(entry.name.view())) return EntryFailure::UNSAFE_NAME;
  Text native;
  if (!ArchiveNameToNative(entry.name.view(), &native)) return EntryFailure::UNREPRESENTABLE_NAME;
  return EntryFailure::NONE;
}

// The entries whose payloads Verify reads: those CheckEntry loads.
bool CheckReadsPayload(const ArchiveEntry& entry) {
  return !entry.pending && entry.kind == ENTRY_KIND_FILE && entry.fileSize > 0 &&
         NameRefusal(entry) == EntryFailure::NONE;
}

// Checks |entry|, its payload (when it has one) given by |load| as
// LoadPayload gives it.
template <class Load>
EntryCheck CheckEntry(const ArchiveEntry& entry, EntryFailure* failure, Load&& load) {
  *failure = EntryFailure::NONE;
  // An entry that extraction refuses is as lost as a damaged one.
  if (!entry.pending) *failure = NameRefusal(entry);
  if (*failure != EntryFailure::NONE) return EntryCheck::DAMAGED;
  if (entry.kind == ENTRY_KIND_FOLDER || entry.pending) return EntryCheck::EMPTY;
  if (entry.kind != ENTRY_KIND_FILE) {
    *failure = EntryFailure::BAD_KIND;
    return EntryCheck::DAMAGED;
  }
  if (entry.fileSize == 0) return EntryCheck::EMPTY;
  ByteBlock contents;
  bool packed = false;
  *failure = load(entry, &contents, &packed);
  if (*failure != EntryFailure::NONE) return EntryCheck::DAMAGED;
  return packed ? EntryCheck::VERIFIED : EntryCheck::READ_ONLY;
}

// The archive file of a check, or UNREADABLE_ARCHIVE for every payload.
File OpenForCheck(const ArchiveData& archive, EntryFailure* failure) {
  File file = File::OpenForReading(archive.platform.files, archive.state.archivePath.c_str());
  *failure = file.is_open() && archive.openedFile.valid ? EntryFailure::NONE
                                                        : EntryFailure::UNREADABLE_ARCHIVE;
  return file;
}

}  // namespace

EntryCheck Archive::VerifyEntry(int32_t index, EntryFailure* failure) {
  *failure = EntryFailure::NONE;
  if (index < 0 || index >= data_.entries.size()) {
    *failure = EntryFailure::MISSING_PAYLOAD;
    return EntryCheck::DAMAGED;
  }
  return CheckEntry(data_.entries[index], failure,
                    [this](const ArchiveEntry& entry, ByteBlock* contents, bool* packed) {
                      EntryFailure unreadable;
                      File file = OpenForCheck(data_, &unreadable);
                      if (unreadable != EntryFailure::NONE) return unreadable;
                      EntryFailure streamed;
                      const StreamingHooks* streaming = data_.largePayloads.hooks();
                      if (streaming && streaming->check(data_, file, entry, &streamed, packed)) {
                        return streamed;
                      }
                      return LoadPayload(data_, file, entry, contents, packed);
                    });
}

void Archive::Verify(EntryCheckReport report) {
  EntryFailure unreadable;
  File file = OpenForCheck(data_, &unreadable);
  const std::unique_ptr<PayloadSource> ahead =
      unreadable == EntryFailure::NONE ? StartReadAhead(data_, file, &CheckReadsPayload) : nullptr;
  for (int32_t i = 0; i < data_.entries.size(); ++i) {
    EntryFailure failure;
    const EntryCheck check = CheckEntry(
        data_.entries[i], &failure, [&](const ArchiveEntry&, ByteBlock* contents, bool* packed) {
          if (unreadable != EntryFailure::NONE) return unreadable;
          EntryFailure streamed;
          const StreamingHooks* streaming = data_.largePayloads.hooks();
          if (streaming && streaming->check(data_, file, data_.entries[i], &streamed, packed)) {
            return streamed;
          }
          return TakePayload(data_, ahead.get(), file, i, contents, packed);
        });
    if (report) report(data_.context, i, check, failure);
  }
}

}  // namespace quillmar
