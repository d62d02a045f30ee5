// The file services on Windows, through the "A" functions with ANSI paths.
// Handles are the system's HANDLEs; INVALID_HANDLE_VALUE is INVALID_FILE.
// A reparse point (symbolic link or junction) is reported as a link and is
// never written through or descended into. A folder handle holds the folder's
// path; a call relative to it acts on that path joined with the one item's
// name, and a reparse point there is a link, never followed.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "digest/sha256.h"
#include "platform/file_system.h"
#include "platform/win32/private_folder_win32.h"

namespace quillmar {
namespace {

constexpr size_t PATH_BUFFER = 1024;

HANDLE ToHandle(FileHandle file) {
  return reinterpret_cast<HANDLE>(file);
}
FileHandle FromHandle(HANDLE handle) {
  return handle == INVALID_HANDLE_VALUE ? INVALID_FILE : reinterpret_cast<FileHandle>(handle);
}

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

// Copies |path| without trailing separators, keeping the one of a drive root
// ("C:\"), into |out|. False when it does not fit.
bool BarePath(const char* path, char (&out)[PATH_BUFFER]) {
  size_t length = std::strlen(path);
  if (length >= PATH_BUFFER) return false;
  while (length > 0 && IsSeparator(path[length - 1])) --length;
  std::memcpy(out, path, length);
  out[length] = '\0';
  if (length == 2 && out[1] == ':') {
    out[2] = '\\';
    out[3] = '\0';
  }
  return true;
}

uint64_t FromFileTime(const FILETIME& time) {
  return uint64_t{time.dwLowDateTime} | uint64_t{time.dwHighDateTime} << 32;
}
FILETIME ToFileTime(uint64_t value) {
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(value);
  time.dwHighDateTime = static_cast<DWORD>(value >> 32);
  return time;
}

// An open output: its new file, written under a short temporary name beside
// the target until the commit moves it over. The launcher writes one file at
// a time, so a few slots are plenty (and no container is linked in).
struct Win32Output {
  HANDLE handle;                // nullptr: the slot is free
  bool replaces;                // the target was a file when the output was opened
  char temporary[PATH_BUFFER];  // empty: written in place under the target's name
  char target[PATH_BUFFER];
};
constexpr int OUTPUT_SLOTS = 4;
// Taken from the heap on first use: a zero-filled static array of this size
// would be stored whole in the launcher's file (mingw places such data in
// .data when data sections are on), 8 KiB of its size budget.
Win32Output* outputs = nullptr;

// The output whose handle is |handle| (nullptr finds a free slot), or null.
Win32Output* FindOutput(HANDLE handle) {
  if (outputs == nullptr) {
    outputs = static_cast<Win32Output*>(std::calloc(OUTPUT_SLOTS, sizeof(Win32Output)));
    if (outputs == nullptr) return nullptr;
  }
  for (int i = 0; i < OUTPUT_SLOTS; ++i) {
    if (outputs[i].handle == handle) return &outputs[i];
  }
  return nullptr;
}

// Fills |output| with |target| and a temporary name in its folder, and
// creates that file. False when none can be made.
bool CreateTemporaryBeside(const char* target, Win32Output* output) {
  const size_t length = std::strlen(target);
  size_t folderLength = length;
  while (folderLength > 0 && !IsSeparator(target[folderLength - 1])) --folderLength;
  const size_t prefixLength = sizeof OUTPUT_TEMPORARY_PREFIX - 1;
  if (length >= PATH_BUFFER || folderLength + prefixLength + 9 > PATH_BUFFER) return false;
  std::memcpy(output->target, target, length + 1);
  std::memcpy(output->temporary, target, folderLength);
  std::memcpy(output->temporary + folderLength, OUTPUT_TEMPORARY_PREFIX, prefixLength);
  char* letters = output->temporary + folderLength + prefixLength;
  static uint32_t state = 0;
  state ^= GetTickCount() ^ (GetCurrentProcessId() << 16);
  for (int attempt = 0; attempt < 32; ++attempt) {
    for (int i = 0; i < 8; ++i) {
      state = state * 1664525u + 1013904223u;
      letters[i] = "abcdefghijklmnopqrstuvwxyz0123456789"[(state >> 24) % 36];
    }
    letters[8] = '\0';
    output->handle = CreateFileA(output->temporary, GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                 CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (output->handle != INVALID_HANDLE_VALUE) return true;
    if (GetLastError() != ERROR_FILE_EXISTS) break;
  }
  output->handle = nullptr;
  return false;
}

// The volume and file index of the file at |path|.
bool FileIdentity(const char* path, BY_HANDLE_FILE_INFORMATION* info) {
  HANDLE file = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool got = GetFileInformationByHandle(file, info) != 0;
  CloseHandle(file);
  return got;
}

// What a folder handle points to: the folder's path with its separator.
struct Win32Folder {
  char path[PATH_BUFFER];
};

// |name| inside the folder of |handle|, into |out|. False when the handle is
// invalid, the name is not a single item or the result does not fit.
bool ItemPath(FolderHandle handle, const char* name, char (&out)[PATH_BUFFER]) {
  if (handle == INVALID_FOLDER || !IsSingleName(name)) return false;
  const char* folder = reinterpret_cast<const Win32Folder*>(handle)->path;
  const size_t folderLength = std::strlen(folder);
  const size_t nameLength = std::strlen(name);
  if (folderLength + nameLength >= PATH_BUFFER) return false;
  std::memcpy(out, folder, folderLength);
  std::memcpy(out + folderLength, name, nameLength + 1);
  return true;
}

// A folder handle for |path| (a folder, no trailing separator needed).
FolderHandle NewFolderHandle(const char* path) {
  const size_t length = std::strlen(path);
  if (length + 2 > PATH_BUFFER) return INVALID_FOLDER;
  auto* folder = static_cast<Win32Folder*>(std::malloc(sizeof(Win32Folder)));
  if (!folder) return INVALID_FOLDER;
  std::memcpy(folder->path, path, length + 1);
  if (length == 0 || !IsSeparator(path[length - 1])) {
    folder->path[length] = '\\';
    folder->path[length + 1] = '\0';
  }
  return reinterpret_cast<FolderHandle>(folder);
}

bool IsPlainFolder(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
         !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// An output written in place at |path|, a name that must be free: in a
// folder that the caller has just made, nothing there can be lost. Under
// Wine this saves two lookups of a missing name (each reads the whole
// folder) and a rename per file. INVALID_FILE when the name is taken or the
// file cannot be made.
FileHandle OpenOutputInPlace(const char* path) {
  Win32Output* slot = FindOutput(nullptr);
  if (!slot || std::strlen(path) >= MAX_PATH) return INVALID_FILE;
  HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return INVALID_FILE;
  slot->handle = file;
  slot->replaces = false;
  slot->temporary[0] = '\0';
  std::memcpy(slot->target, path, std::strlen(path) + 1);
  return FromHandle(file);
}

// An output for |path|, whose kind the caller has just queried (once: under
// Wine each query of a missing name reads the whole folder): a device only
// when asked for, a new file beside a file or a missing name, else nothing
// (a folder, or a link, which is never written through).
FileHandle OpenOutputOver(const char* path, PathKind kind, uint32_t flags) {
  if (kind == PathKind::OTHER) {
    if (!(flags & OUTPUT_STREAM_SPECIAL)) return INVALID_FILE;
    return FromHandle(CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  }
  if (kind != PathKind::FILE && kind != PathKind::MISSING) return INVALID_FILE;
  // Beyond MAX_PATH a file could not be removed again through these calls
  // (Wine would still make it by the final rename).
  if (std::strlen(path) >= MAX_PATH) return INVALID_FILE;
  Win32Output* slot = FindOutput(nullptr);
  if (!slot || !CreateTemporaryBeside(path, slot)) return INVALID_FILE;
  slot->replaces = kind == PathKind::FILE;
  return FromHandle(slot->handle);
}

struct Win32Listing {
  HANDLE find;
  WIN32_FIND_DATAA data;
  bool pending;  // |data| holds an item not yet reported
};

// The work of the folder-handle calls once the handle's folder and the
// item's name are joined into one path, the form the system's calls take.

// What |path| names, not following a link at |path| itself.
PathKind PathKindOf(const char* path) {
  char bare[PATH_BUFFER];
  if (!BarePath(path, bare)) return PathKind::MISSING;
  const DWORD attributes = GetFileAttributesA(bare);
  if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::MISSING;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return PathKind::LINK;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return PathKind::FOLDER;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return PathKind::OTHER;
  return PathKind::FILE;
}

// Windows makes no folder whose path leaves no room for an 8.3 name in it
// (MAX_PATH - 12); Wine would, and then could not list it for its removal.
bool CreateFolderByPath(const char* path) {
  return std::strlen(path) < MAX_PATH - 12 && CreateDirectoryA(path, nullptr) != 0;
}

bool RemoveFileByPath(const char* path) {
  char bare[PATH_BUFFER];
  if (!BarePath(path, bare)) return false;
  const DWORD attributes = GetFileAttributesA(bare);
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  // A junction or folder link is removed as a folder, which removes only the link.
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return RemoveDirectoryA(bare) != 0;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return false;
  return DeleteFileA(bare) != 0;
}

bool RemoveFolderByPath(const char* path) {
  char bare[PATH_BUFFER];
  return BarePath(path, bare) && RemoveDirectoryA(bare) != 0;
}

bool ClearAttributesByPath(const char* path) {
  char bare[PATH_BUFFER];
  return BarePath(path, bare) && SetFileAttributesA(bare, FILE_ATTRIBUTE_NORMAL) != 0;
}

ListingHandle ListFolderByPath(const char* folder) {
  char pattern[PATH_BUFFER];
  if (!BarePath(folder, pattern)) return INVALID_LISTING;
  const size_t length = std::strlen(pattern);
  if (length + 5 > PATH_BUFFER) return INVALID_LISTING;
  std::memcpy(pattern + length, IsSeparator(pattern[length - 1]) ? "*.*" : "\\*.*", 5);
  auto* listing = static_cast<Win32Listing*>(std::calloc(1, sizeof(Win32Listing)));
  if (!listing) return INVALID_LISTING;
  listing->find = FindFirstFileA(pattern, &listing->data);
  if (listing->find == INVALID_HANDLE_VALUE) {
    std::free(listing);
    return INVALID_LISTING;
  }
  listing->pending = true;
  return reinterpret_cast<ListingHandle>(listing);
}

class Win32FileSystem final : public FileSystem {
 public:
  int64_t FileSizeQuery(const char* path) override {
    char bare[PATH_BUFFER];
    if (!BarePath(path, bare)) return -1;
    WIN32_FILE_ATTRIBUTE_DATA info;
    if (!GetFileAttributesExA(bare, GetFileExInfoStandard, &info)) return -1;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return -2;
    return static_cast<int64_t>(uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow);
  }

  FileHandle OpenForReading(const char* path) override {
    return FromHandle(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  }

  FileHandle CreateForWriting(const char* path) override {
    if (PathKindOf(path) == PathKind::LINK) return INVALID_FILE;
    HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      // A hidden or system file refuses CREATE_ALWAYS with the normal
      // attribute; emptying it in place still works.
      file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, TRUNCATE_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    return FromHandle(file);
  }

  bool Seek(FileHandle file, uint64_t position) override {
    LARGE_INTEGER distance;
    distance.QuadPart = static_cast<LONGLONG>(position);
    return SetFilePointerEx(ToHandle(file), distance, nullptr, FILE_BEGIN) != 0;
  }

  int64_t Read(FileHandle file, void* buffer, uint32_t length) override {
    uint32_t done = 0;
    while (done < length) {
      DWORD got = 0;
      if (!ReadFile(ToHandle(file), static_cast<char*>(buffer) + done, length - done, &got,
                    nullptr)) {
        return -1;
      }
      if (got == 0) break;
      done += got;
    }
    return done;
  }

  bool Write(FileHandle file, const void* data, uint32_t length) override {
    uint32_t done = 0;
    while (done < length) {
      DWORD put = 0;
      if (!WriteFile(ToHandle(file), static_cast<const char*>(data) + done, length - done, &put,
                     nullptr) ||
          put == 0) {
        return false;
      }
      done += put;
    }
    return true;
  }

  bool GetTimes(FileHandle file, FileTimes* times) override {
    FILETIME created, written;
    if (!GetFileTime(ToHandle(file), &created, nullptr, &written)) return false;
    times->creationTime = FromFileTime(created);
    times->lastWriteTime = FromFileTime(written);
    return true;
  }

  bool SetTimes(FileHandle file, const FileTimes& times) override {
    const FILETIME created = ToFileTime(times.creationTime);
    const FILETIME written = ToFileTime(times.lastWriteTime);
    return SetFileTime(ToHandle(file), &created, nullptr, &written) != 0;
  }

  bool Flush(FileHandle file) override { return FlushFileBuffers(ToHandle(file)) != 0; }

  // The module's own SHA-256, which uses the processor's SHA instructions
  // where it has them: the system's runs at a sixth of that speed under Wine
  // and was a quarter of a first start. The bytes are read once, in pieces
  // of 1 MiB: under Wine pieces of 64 KiB to 4 MiB cost the same for a file
  // in the cache, and larger ones take fewer trips to a slow disk or share.
  bool DigestFileRange(FileHandle file, uint32_t position, uint32_t length,
                       uint8_t* digest) override {
    constexpr uint32_t PIECE = uint32_t{1} << 20;
    auto* piece = static_cast<uint8_t*>(std::malloc(PIECE));
    bool ok = piece != nullptr && Seek(file, position);
    digest::Sha256 sha;
    for (uint32_t want; ok && length > 0; length -= want) {
      want = length < PIECE ? length : PIECE;
      ok = Read(file, piece, want) == want;
      if (ok) sha.Add(std::span<const uint8_t>(piece, want));
    }
    std::free(piece);
    if (ok) {
      const digest::Sha256Digest result = sha.Finish();
      std::memcpy(digest, result.data(), result.size());
    }
    return ok;
  }

  bool Close(FileHandle file) override {
    if (file == INVALID_FILE) return true;
    const bool closed = CloseHandle(ToHandle(file)) != 0;
    if (Win32Output* output = FindOutput(ToHandle(file))) {
      // Abandoned: a target written in place goes, any other stays as it was.
      DeleteFileA(output->temporary[0] != '\0' ? output->temporary : output->target);
      output->handle = nullptr;
    }
    return closed;
  }

  bool CreatePrivateFolder(const char* path) override {
    PrivateFolderSecurity security;
    return std::strlen(path) < MAX_PATH - 12 && security.Build() &&
           CreateDirectoryA(path, security.attributes()) != 0;
  }

  bool MoveOver(const char* from, const char* to) override {
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  }

  // Access on Windows follows the folder's inherited rights, not the old file's.
  bool CopyPermissions(const char* from, const char*) override {
    return GetFileAttributesA(from) != INVALID_FILE_ATTRIBUTES;
  }

  bool NextItem(ListingHandle handle, FolderItem* item) override {
    auto* listing = reinterpret_cast<Win32Listing*>(handle);
    for (;;) {
      if (!listing->pending && !FindNextFileA(listing->find, &listing->data)) return false;
      listing->pending = false;
      const char* name = listing->data.cFileName;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      const size_t length = std::strlen(name);
      if (length >= FolderItem::NAME_CAPACITY) continue;
      std::memcpy(item->name, name, length + 1);
      const DWORD attributes = listing->data.dwFileAttributes;
      item->isLink = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
      item->detailed = false;  // a scan asks the file itself
      if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        item->kind = item->isLink ? PathKind::LINK : PathKind::FOLDER;
      } else {
        item->kind = attributes & FILE_ATTRIBUTE_DEVICE ? PathKind::OTHER : PathKind::FILE;
      }
      return true;
    }
  }

  void CloseListing(ListingHandle handle) override {
    auto* listing = reinterpret_cast<Win32Listing*>(handle);
    FindClose(listing->find);
    std::free(listing);
  }

  FolderHandle OpenFolder(const char* path) override {
    char bare[PATH_BUFFER];
    if (!BarePath(path, bare)) return INVALID_FOLDER;
    const DWORD attributes = GetFileAttributesA(bare);
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return INVALID_FOLDER;
    }
    return NewFolderHandle(bare);
  }

  FolderHandle OpenFolderAt(FolderHandle folder, const char* name) override {
    char path[PATH_BUFFER];
    if (!ItemPath(folder, name, path) || !IsPlainFolder(GetFileAttributesA(path))) {
      return INVALID_FOLDER;
    }
    return NewFolderHandle(path);
  }

  void CloseFolder(FolderHandle folder) override {
    if (folder != INVALID_FOLDER) std::free(reinterpret_cast<Win32Folder*>(folder));
  }

  PathKind QueryPathKindAt(FolderHandle folder, const char* name) override {
    char path[PATH_BUFFER];
    return ItemPath(folder, name, path) ? PathKindOf(path) : PathKind::MISSING;
  }

  bool CreateFolderAt(FolderHandle folder, const char* name) override {
    char path[PATH_BUFFER];
    return ItemPath(folder, name, path) && CreateFolderByPath(path);
  }

  bool RemoveFileAt(FolderHandle folder, const char* name) override {
    char path[PATH_BUFFER];
    return ItemPath(folder, name, path) && RemoveFileByPath(path);
  }

  bool RemoveFolderAt(FolderHandle folder, const char* name) override {
    char path[PATH_BUFFER];
    return ItemPath(folder, name, path) && RemoveFolderByPath(path);
  }

  // Only these attributes stand in the way of removing or replacing an item,
  // and an item without them is left as it is: setting attributes opens the
  // item, which under Wine costs several server calls per file of a removal.
  bool ClearAttributesAt(FolderHandle folder, const char* name) override {
    char path[PATH_BUFFER];
    if (!ItemPath(folder, name, path)) return false;
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      return false;
    }
    if (!(attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM))) {
      return true;
    }
    return ClearAttributesByPath(path);
  }

  ListingHandle OpenListingAt(FolderHandle folder) override {
    if (folder == INVALID_FOLDER) return INVALID_LISTING;
    return ListFolderByPath(reinterpret_cast<const Win32Folder*>(folder)->path);
  }

  bool TemporaryFolder(Text* path) override {
    char buffer[PATH_BUFFER];
    const DWORD length = GetTempPathA(PATH_BUFFER, buffer);
    if (length == 0 || length >= PATH_BUFFER) return false;
    path->Assign(std::string_view(buffer, length));
    if (!IsSeparator(path->back())) path->Append('\\');
    return path->ok();
  }

  bool IsSameFile(const char* a, const char* b) override {
    BY_HANDLE_FILE_INFORMATION first, second;
    return FileIdentity(a, &first) && FileIdentity(b, &second) &&
           first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
           first.nFileIndexHigh == second.nFileIndexHigh &&
           first.nFileIndexLow == second.nFileIndexLow;
  }

  FileHandle OpenOutputAt(FolderHandle folder, const char* name, uint32_t flags) override {
    char path[PATH_BUFFER];
    if (!ItemPath(folder, name, path)) return INVALID_FILE;
    if (flags & OUTPUT_IN_FRESH_FOLDER) {
      const FileHandle output = OpenOutputInPlace(path);
      if (output != INVALID_FILE) return output;
    }
    return OpenOutputOver(path, PathKindOf(path), flags);
  }

  bool OutputNeedsTimesAgain(FileHandle file) override {
    const Win32Output* output = FindOutput(ToHandle(file));
    return output != nullptr && output->replaces;
  }

  bool SetReplacedFileTimesAt(FolderHandle folder, const char* name,
                              const FileTimes& times) override {
    char path[PATH_BUFFER];
    if (!ItemPath(folder, name, path)) return false;
    HANDLE file = CreateFileA(path, FILE_WRITE_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool set = SetTimes(FromHandle(file), times);
    CloseHandle(file);
    return set;
  }

  // The source is checked by its attributes, which need no open. The move
  // is tried onto a free name first: under Wine, asking about a name that
  // is missing reads the whole folder, and the move has to look anyway.
  MoveResult MoveFileAt(FolderHandle from, const char* name, FolderHandle to, const char* toName,
                        uint64_t size, uint64_t lastWriteTime) override {
    char source[PATH_BUFFER];
    char target[PATH_BUFFER];
    WIN32_FILE_ATTRIBUTE_DATA info;
    // No file is put beyond MAX_PATH, as no output is made there.
    if (!ItemPath(from, name, source) || !ItemPath(to, toName, target) ||
        std::strlen(target) >= MAX_PATH ||
        !GetFileAttributesExA(source, GetFileExInfoStandard, &info) ||
        (info.dwFileAttributes &
         (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) ||
        (uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow) != size ||
        FromFileTime(info.ftLastWriteTime) != lastWriteTime) {
      return MoveResult::NOT_MOVED;
    }
    // No MOVEFILE_COPY_ALLOWED: between two volumes this fails instead.
    if (MoveFileExA(source, target, 0)) return MoveResult::MOVED;
    const DWORD error = GetLastError();
    if ((error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) ||
        PathKindOf(target) != PathKind::FILE ||
        !MoveFileExA(source, target, MOVEFILE_REPLACE_EXISTING)) {
      return MoveResult::NOT_MOVED;
    }
    return MoveResult::REPLACED;
  }

  // A folder is never put where its files could pass MAX_PATH: the caller
  // moves folders only to paths no longer than where they were.
  bool MoveFolderAt(FolderHandle from, const char* name, FolderHandle to,
                    const char* toName) override {
    char source[PATH_BUFFER];
    char target[PATH_BUFFER];
    return ItemPath(from, name, source) && ItemPath(to, toName, target) &&
           std::strlen(target) < MAX_PATH - 12 && IsPlainFolder(GetFileAttributesA(source)) &&
           MoveFileExA(source, target, 0) != 0;
  }

  bool FileMatchesAt(FolderHandle folder, const char* name, uint64_t size,
                     uint64_t lastWriteTime) override {
    char path[PATH_BUFFER];
    WIN32_FILE_ATTRIBUTE_DATA info;
    return ItemPath(folder, name, path) &&
           GetFileAttributesExA(path, GetFileExInfoStandard, &info) &&
           !(info.dwFileAttributes &
             (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) &&
           (uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow) == size &&
           FromFileTime(info.ftLastWriteTime) == lastWriteTime;
  }

  bool CommitOutput(FileHandle file, bool flush) override {
    HANDLE handle = ToHandle(file);
    Win32Output* output = FindOutput(handle);
    bool ok = !flush || FlushFileBuffers(handle) != 0;
    ok = CloseHandle(handle) != 0 && ok;
    if (!output) return ok;  // a device: only closed
    output->handle = nullptr;
    if (output->temporary[0] == '\0') {
      if (!ok) DeleteFileA(output->target);
      return ok;
    }
    const DWORD moveFlags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    if (ok && !MoveFileExA(output->temporary, output->target, moveFlags)) {
      // A read-only target refuses to be replaced until it is made normal.
      const DWORD attributes = GetFileAttributesA(output->target);
      ok = attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes &
            (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0 &&
           SetFileAttributesA(output->target, FILE_ATTRIBUTE_NORMAL) &&
           MoveFileExA(output->temporary, output->target, moveFlags);
    }
    if (!ok) DeleteFileA(output->temporary);
    return ok;
  }
};

}  // namespace

FileSystem& NativeFileSystem() {
  static Win32FileSystem files;
  return files;
}

}  // namespace quillmar
