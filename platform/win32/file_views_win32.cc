// Scratch memory and scratch files on Windows: committed memory that the
// system backs only where touched, and temporary files deleted when their
// last handle goes, mapped as one view. A 32-bit process has about 2 GiB of
// address space, so a region near that size fails there (nullptr) and the
// caller says it lacks the memory.
#include <windows.h>

#include <cstdint>

#include "platform/file_views.h"

namespace quillmar {
namespace {

class Win32FileViews final : public FileViews {
 public:
  uint8_t* Reserve(uint64_t length) override {
    if (length == 0 || length > SIZE_MAX) return nullptr;
    return static_cast<uint8_t*>(VirtualAlloc(nullptr, static_cast<SIZE_T>(length),
                                              MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  }

  uint8_t* MapScratch(uint64_t length) override {
    if (length == 0 || length > SIZE_MAX) return nullptr;
    char folder[MAX_PATH + 1];
    char path[MAX_PATH + 1];
    const DWORD folderLength = GetTempPathA(sizeof folder, folder);
    if (folderLength == 0 || folderLength > MAX_PATH ||
        GetTempFileNameA(folder, "qms", 0, path) == 0) {
      return nullptr;
    }
    HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      DeleteFileA(path);
      return nullptr;
    }
    HANDLE mapping =
        CreateFileMappingA(file, nullptr, PAGE_READWRITE, static_cast<DWORD>(length >> 32),
                           static_cast<DWORD>(length & 0xFFFFFFFFu), nullptr);
    void* view = nullptr;
    if (mapping != nullptr) {
      view =
          MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, static_cast<SIZE_T>(length));
      CloseHandle(mapping);  // the view keeps the mapping, and the mapping the file
    }
    CloseHandle(file);
    return static_cast<uint8_t*>(view);
  }

  void HandBack(const uint8_t* at, uint64_t length) override {
    constexpr uintptr_t PAGE = 4096;
    const auto start = reinterpret_cast<uintptr_t>(at);
    const uintptr_t begin = (start + PAGE - 1) / PAGE * PAGE;
    const uintptr_t end = static_cast<uintptr_t>((start + length) / PAGE * PAGE);
    if (begin >= end) return;
    void* pages = reinterpret_cast<void*>(begin);
    // Scratch memory need not be kept at all; a mapped file's pages go back
    // to the file. Either way they leave the working set (unlocking pages
    // that are not locked does that).
    MEMORY_BASIC_INFORMATION info;
    if (VirtualQuery(pages, &info, sizeof info) != 0 && info.Type == MEM_PRIVATE) {
      VirtualAlloc(pages, end - begin, MEM_RESET, PAGE_READWRITE);
    }
    VirtualUnlock(pages, end - begin);
  }

  void Release(uint8_t* region, uint64_t) override {
    if (region == nullptr) return;
    MEMORY_BASIC_INFORMATION info;
    if (VirtualQuery(region, &info, sizeof info) != 0 && info.Type == MEM_MAPPED) {
      UnmapViewOfFile(region);
    } else {
      VirtualFree(region, 0, MEM_RELEASE);
    }
  }
};

}  // namespace

FileViews& NativeFileViews() {
  static Win32FileViews views;
  return views;
}

}  // namespace quillmar
