// The whole-archive digest check: the archive's bytes, as the open found
// them, against the digest that the launcher in front of them keeps. The
// platform reads and digests them (the system's SHA-256 where it has one), so
// the Windows launcher carries no digest code of its own.
#include "archive/archive_internal.h"

namespace quillmar {

DigestCheck Archive::CheckDigest(const volatile char* expected) {
  constexpr int DIGEST_BYTES = 32;
  int zeros = 0;
  for (int i = 0; expected && i < DIGEST_BYTES; ++i) zeros += expected[i] == 0;
  if (!expected || zeros == DIGEST_BYTES) return DigestCheck::NONE;
  FileSystem& files = data_.platform.files;
  File file = File::OpenForReading(files, data_.state.archivePath.c_str());
  uint8_t actual[DIGEST_BYTES];
  if (!data_.openedFile.valid || !file.is_open() ||
      !files.DigestFileRange(file.handle(), data_.state.startOffset,
                             static_cast<uint32_t>(data_.state.archiveSize), actual)) {
    return DigestCheck::UNREADABLE;
  }
  for (int i = 0; i < DIGEST_BYTES; ++i) {
    if (actual[i] != static_cast<uint8_t>(expected[i])) return DigestCheck::DIFFERS;
  }
  return DigestCheck::MATCHES;
}

}  // namespace quillmar
