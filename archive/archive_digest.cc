// The whole-archive digest check: the archive's bytes, as the open found
// them, against the digest that the launcher in front of them keeps. The
// platform reads and digests them with the digest module, in pieces as large
// as it finds best.
#include <cstring>

#include "archive/archive_internal.h"

namespace quillmar {

DigestCheck Archive::CheckDigest(const volatile char* expected) {
  return CheckDigestWhile(expected, nullptr, nullptr);
}

DigestCheck Archive::CheckDigestWhile(const volatile char* expected, void (*work)(void* context),
                                      void* context) {
  constexpr size_t DIGEST_BYTES = 32;
  uint8_t wanted[DIGEST_BYTES];
  uint8_t any = 0;
  for (size_t i = 0; expected && i < DIGEST_BYTES; ++i) any |= wanted[i] = expected[i];
  if (any == 0) {
    if (work) work(context);
    return DigestCheck::NONE;
  }
  FileSystem& files = data_.platform.files;
  File file = File::OpenForReading(files, data_.state.archivePath.c_str());
  if (!data_.openedFile.valid || !file.is_open()) return DigestCheck::UNREADABLE;
  // Taken before the reading may start beside the work, which may change
  // the archive's state.
  const uint32_t start = data_.state.startOffset;
  const auto size = static_cast<uint32_t>(data_.state.archiveSize);
  uint8_t actual[DIGEST_BYTES];
  bool read = false;
  if (data_.digestBeside && work) {
    read = data_.digestBeside(files, file.handle(), start, size, actual, work, context);
  } else {
    read = files.DigestFileRange(file.handle(), start, size, actual);
    if (read && std::memcmp(actual, wanted, DIGEST_BYTES) == 0 && work) work(context);
  }
  if (!read) return DigestCheck::UNREADABLE;
  return std::memcmp(actual, wanted, DIGEST_BYTES) == 0 ? DigestCheck::MATCHES
                                                        : DigestCheck::DIFFERS;
}

}  // namespace quillmar
