// The whole-archive digest check: the archive's bytes, as the open found
// them, against the digest that the launcher in front of them keeps. The
// platform reads and digests them (the system's SHA-256 where it has one), so
// the Windows launcher carries no digest code of its own.
#include <cstring>

#include "archive/archive_internal.h"

namespace quillmar {

DigestCheck Archive::CheckDigest(const volatile char* expected) {
  constexpr size_t DIGEST_BYTES = 32;
  uint8_t wanted[DIGEST_BYTES];
  uint8_t any = 0;
  for (size_t i = 0; expected && i < DIGEST_BYTES; ++i) any |= wanted[i] = expected[i];
  if (any == 0) return DigestCheck::NONE;
  FileSystem& files = data_.platform.files;
  File file = File::OpenForReading(files, data_.state.archivePath.c_str());
  uint8_t actual[DIGEST_BYTES];
  if (!data_.openedFile.valid || !file.is_open() ||
      !files.DigestFileRange(file.handle(), data_.state.startOffset,
                             static_cast<uint32_t>(data_.state.archiveSize), actual)) {
    return DigestCheck::UNREADABLE;
  }
  return std::memcmp(actual, wanted, DIGEST_BYTES) == 0 ? DigestCheck::MATCHES
                                                        : DigestCheck::DIFFERS;
}

}  // namespace quillmar
