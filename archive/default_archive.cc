// The integer functions: the module's operations on one default archive,
// with the callbacks of the procedural interface, which take no arguments.
// Each is the Archive method of the same name; the callbacks are passed on
// through small adapters, since a plain procedure cannot travel in the
// context pointer. Here the default archive and the reading side; the
// writing side's functions are in default_archive_writer.cc, so that a
// program that only reads never links the writer.
#include <new>

#include "archive/archive_internal.h"

namespace quillmar {
namespace {

// In static storage and made at its first use, so that no constructor runs
// before main and the Windows launcher needs no guard for it.
alignas(Archive) unsigned char defaultStorage[sizeof(Archive)];
Archive* defaultArchive = nullptr;

// The callbacks the integer functions were last given.
EntryCallback entryCallback = nullptr;
KeyCallback keyCallback = nullptr;
ProgressCallback progressCallback = nullptr;

void CallEntryCallback(void*, int32_t) {
  entryCallback();
}
void CallKeyCallback(void*, Archive&) {
  keyCallback();
}
int32_t CallProgressCallback(void*, int32_t first, int32_t second) {
  return progressCallback(first, second);
}

}  // namespace

namespace archive_internal {

EntryHandler EntryAdapter(EntryCallback callback) {
  entryCallback = callback;
  return callback ? &CallEntryCallback : nullptr;
}

}  // namespace archive_internal

Archive& DefaultArchive() {
  if (!defaultArchive) defaultArchive = new (defaultStorage) Archive(ArchiveOptions());
  return *defaultArchive;
}

void ConfigureDefaultArchive(const ArchiveOptions& options) {
  if (defaultArchive) defaultArchive->~Archive();
  defaultArchive = new (defaultStorage) Archive(options);
  keyCallback = nullptr;  // the new archive has the options' key callback, if any
}

int32_t SetKeyCallback(KeyCallback callback) {
  keyCallback = callback;
  return DefaultArchive().SetKeyCallback(callback ? &CallKeyCallback : nullptr);
}

int32_t OpenArchive(const char* path, int32_t withIcons, EntryCallback callback) {
  return DefaultArchive().Open(path, withIcons, archive_internal::EntryAdapter(callback));
}

int32_t ExtractArchive(const char* folder) {
  return DefaultArchive().Extract(folder);
}

int32_t ExtractEntry(int32_t index, const char* folder, int32_t keepPath) {
  return DefaultArchive().ExtractEntry(index, folder, keepPath);
}

int32_t CloseArchive(ProgressCallback callback) {
  progressCallback = callback;
  return DefaultArchive().Close(callback ? &CallProgressCallback : nullptr);
}

void WriteEntryFile(const char* folder) {
  DefaultArchive().WriteEntryFile(folder);
}

void MakeFolderPath(const char* path) {
  DefaultArchive().MakeFolderPath(path);
}

Text TimestampName() {
  return DefaultArchive().TimestampName();
}

}  // namespace quillmar
