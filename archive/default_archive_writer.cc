// The integer functions of the writing side, the queries and the stub, on
// the default archive (default_archive.cc).
#include <cstdlib>

#include "archive/archive_internal.h"

namespace quillmar {

using archive_internal::EntryAdapter;

int32_t CreateArchive(const char* path, int32_t withIcons, EntryCallback callback) {
  return DefaultArchive().Create(path, withIcons, EntryAdapter(callback));
}

int32_t AddArchiveFile(const char* sourcePath, const char* name, int32_t level) {
  return DefaultArchive().AddFile(sourcePath, name, level);
}

int32_t AddArchiveFolderEntry(const char* name) {
  return DefaultArchive().AddFolderEntry(name);
}

int32_t AddArchiveFolder(const char* path, int32_t level, int32_t withFolderName) {
  return DefaultArchive().AddFolder(path, level, withFolderName);
}

int32_t AddArchiveFolderTree(const char* base, const char* folder, int32_t level) {
  return DefaultArchive().AddFolderTree(base, folder, level);
}

int32_t CopyEntriesToScratch() {
  return DefaultArchive().CopyEntriesToScratch();
}

int32_t FindArchiveEntry(const char* text, int32_t start) {
  return DefaultArchive().Find(text, start);
}

int32_t RemoveArchiveEntry(int32_t index) {
  return DefaultArchive().Remove(index);
}

intptr_t ReadArchiveEntry(int32_t index) {
  Archive& archive = DefaultArchive();
  if (index < 0 || index >= archive.entries().size()) return -1;
  const ArchiveEntry& entry = archive.entries()[index];
  if (entry.kind == ENTRY_KIND_FOLDER || entry.pending || entry.fileSize == 0) return -1;
  ByteBlock contents;
  if (archive.ReadEntryContents(index, &contents) != EntryFailure::NONE) return -1;
  return reinterpret_cast<intptr_t>(contents.Release());
}

void ReleaseArchiveBlock(intptr_t block) {
  if (block != 0 && block != -1) std::free(reinterpret_cast<void*>(block));
}

int32_t AppendArchiveToStub(const char* stubPath, const char* archivePath) {
  DefaultArchive().AttachToStub(stubPath, archivePath);
  return 0;
}

}  // namespace quillmar
