// Scratch files on Windows: temporary files deleted when their last handle
// goes. A 32-bit process has about 2 GiB of address space, so a
// region near that size fails there (nullptr) and the caller says it lacks
// the memory.
//
// A scratch file is mapped as a row of views of one window each, side by
// side in one range of addresses: a page of a view stays in the process's
// memory until the view is unmapped (Wine keeps it even when the working
// set is trimmed), so a window wholly behind the work is handed back by
// unmapping its view and mapping it again at the same place, which reads it
// in again from the file when touched.
#include <windows.h>

#include <cstdint>

#include "platform/file_views.h"

namespace quillmar {
namespace {

// The bytes of one view: a multiple of the allocation granularity (64 KiB).
constexpr uint64_t WINDOW = uint64_t{16} << 20;
// Scratch files mapped at once (a streamed payload takes two or three).
constexpr int MAX_SCRATCH_FILES = 16;

struct ScratchFile {
  uint8_t* base = nullptr;
  uint64_t length = 0;
  HANDLE mapping = nullptr;
  uint64_t handedBack = 0;  // windows from the first one remapped so far
};

// Unmaps the views of |file| from window |first| on.
void UnmapWindows(const ScratchFile& file, uint64_t first, uint64_t count) {
  for (uint64_t i = first; i < count; ++i) UnmapViewOfFile(file.base + i * WINDOW);
}

// Maps window |i| of |file| at its place; false when the place is taken.
bool MapWindow(const ScratchFile& file, uint64_t i) {
  const uint64_t offset = i * WINDOW;
  const uint64_t rest = file.length - offset;
  void* view =
      MapViewOfFileEx(file.mapping, FILE_MAP_READ | FILE_MAP_WRITE,
                      static_cast<DWORD>(offset >> 32), static_cast<DWORD>(offset & 0xFFFFFFFFu),
                      static_cast<SIZE_T>(rest < WINDOW ? rest : WINDOW), file.base + offset);
  return view == file.base + offset;
}

// Maps every window of |file| side by side at a free range of addresses:
// the range is found by reserving it and letting it go, so another thread
// may take part of it meanwhile; then it is tried again elsewhere.
bool MapAllWindows(ScratchFile* file) {
  const uint64_t windows = (file->length + WINDOW - 1) / WINDOW;
  for (int attempt = 0; attempt < 4; ++attempt) {
    void* range =
        VirtualAlloc(nullptr, static_cast<SIZE_T>(windows * WINDOW), MEM_RESERVE, PAGE_NOACCESS);
    if (range == nullptr) return false;
    VirtualFree(range, 0, MEM_RELEASE);
    file->base = static_cast<uint8_t*>(range);
    uint64_t mapped = 0;
    while (mapped < windows && MapWindow(*file, mapped)) ++mapped;
    if (mapped == windows) return true;
    UnmapWindows(*file, 0, mapped);
  }
  return false;
}

class Win32FileViews final : public FileViews {
 public:
  uint8_t* MapScratch(uint64_t length) override {
    if (length == 0 || length > SIZE_MAX) return nullptr;
    ScratchFile* slot = nullptr;
    for (ScratchFile& file : files_) {
      if (file.base == nullptr) slot = &file;
    }
    if (slot == nullptr) return nullptr;
    char folder[MAX_PATH + 1];
    char path[MAX_PATH + 1];
    const DWORD folderLength = GetTempPathA(sizeof folder, folder);
    if (folderLength == 0 || folderLength > MAX_PATH ||
        GetTempFileNameA(folder, "qms", 0, path) == 0) {
      return nullptr;
    }
    HANDLE handle = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      DeleteFileA(path);
      return nullptr;
    }
    ScratchFile file;
    file.length = length;
    file.mapping =
        CreateFileMappingA(handle, nullptr, PAGE_READWRITE, static_cast<DWORD>(length >> 32),
                           static_cast<DWORD>(length & 0xFFFFFFFFu), nullptr);
    CloseHandle(handle);  // the mapping keeps the file
    if (file.mapping == nullptr) return nullptr;
    if (!MapAllWindows(&file)) {
      CloseHandle(file.mapping);
      return nullptr;
    }
    *slot = file;
    return file.base;
  }

  void HandBack(const uint8_t* at, uint64_t length) override {
    ScratchFile* file = FileOf(at);
    if (file == nullptr) return;
    // The windows wholly inside the range and not remapped yet.
    const uint64_t from = static_cast<uint64_t>(at - file->base);
    const uint64_t first = (from + WINDOW - 1) / WINDOW;
    const uint64_t end = from + length < file->length ? (from + length) / WINDOW
                                                      : (file->length + WINDOW - 1) / WINDOW;
    for (uint64_t i = first > file->handedBack ? first : file->handedBack; i < end; ++i) {
      // The place was freed just now by this thread: only another thread
      // of the process that maps or allocates in between could take it
      // (the launchers that use this have one thread).
      UnmapViewOfFile(file->base + i * WINDOW);
      MapWindow(*file, i);
      file->handedBack = i + 1;
    }
  }

  void Release(uint8_t* region, uint64_t) override {
    ScratchFile* file = region != nullptr ? FileOf(region) : nullptr;
    if (file == nullptr) return;
    UnmapWindows(*file, 0, (file->length + WINDOW - 1) / WINDOW);
    CloseHandle(file->mapping);
    *file = ScratchFile{};
  }

 private:
  // The scratch file whose range holds |at|, or nullptr.
  ScratchFile* FileOf(const uint8_t* at) {
    for (ScratchFile& file : files_) {
      if (file.base != nullptr && at >= file.base && at < file.base + file.length) return &file;
    }
    return nullptr;
  }

  ScratchFile files_[MAX_SCRATCH_FILES];
};

}  // namespace

FileViews& NativeFileViews() {
  static Win32FileViews views;
  return views;
}

}  // namespace quillmar
