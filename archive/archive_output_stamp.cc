// The output of a close that writes an archive, and the prefix fields it
// stamps: the archive's SHA-256 and the whole file's PE checksum are summed
// from the bytes on their way out, then written into the prefix before the
// file is committed.
#include <algorithm>
#include <new>

#include "archive/archive_internal.h"
#include "digest/sha256.h"
#include "image/image.h"

namespace quillmar::archive_internal {

struct ArchiveOutput::Sums {
  explicit Sums(uint64_t checksumOffset) : checksum(checksumOffset) {}
  digest::Sha256 archive;
  image::PeChecksum checksum;
};

namespace {

constexpr uint64_t CHECKSUM_BYTES = 4;

bool FitsInPrefix(uint64_t offset, uint64_t length, uint64_t prefixSize) {
  return offset != 0 && offset <= prefixSize && prefixSize - offset >= length;
}

}  // namespace

ArchiveOutput::ArchiveOutput(ReplacingFile& file, const PrefixStamp& stamp, uint64_t archiveStart)
    : file_(file), archiveStart_(archiveStart) {
  if (FitsInPrefix(stamp.digestOffset, digest::SHA256_BYTES, archiveStart)) {
    stamp_.digestOffset = stamp.digestOffset;
  }
  if (FitsInPrefix(stamp.checksumOffset, CHECKSUM_BYTES, archiveStart)) {
    stamp_.checksumOffset = stamp.checksumOffset;
  }
  const bool overlap = stamp_.digestOffset != 0 && stamp_.checksumOffset != 0 &&
                       stamp_.checksumOffset + CHECKSUM_BYTES > stamp_.digestOffset &&
                       stamp_.digestOffset + digest::SHA256_BYTES > stamp_.checksumOffset;
  if (overlap) stamp_.checksumOffset = 0;
  if (stamp_.digestOffset != 0 || stamp_.checksumOffset != 0) {
    sums_ = new (std::nothrow) Sums(stamp_.checksumOffset);
    // Without room for the sums the fields stay as they were: a launcher
    // that checks no digest, as an older tool made it.
    if (!sums_) stamp_ = PrefixStamp();
  }
}

ArchiveOutput::~ArchiveOutput() {
  delete sums_;
}

bool ArchiveOutput::WritePrefix(std::span<uint8_t> prefix) {
  // A digest left from the archive this one replaces must not stand.
  if (stamp_.digestOffset != 0) {
    std::fill_n(prefix.begin() + static_cast<ptrdiff_t>(stamp_.digestOffset), digest::SHA256_BYTES,
                uint8_t{0});
  }
  return Write(prefix.data(), prefix.size());
}

bool ArchiveOutput::Write(const void* data, size_t length) {
  if (sums_ && length != 0) {
    const std::span<const uint8_t> bytes(static_cast<const uint8_t*>(data), length);
    if (stamp_.checksumOffset != 0) sums_->checksum.Add(bytes);
    if (stamp_.digestOffset != 0) {
      const uint64_t skip = position_ < archiveStart_ ? archiveStart_ - position_ : 0;
      if (skip < length) sums_->archive.Add(bytes.subspan(static_cast<size_t>(skip)));
    }
  }
  position_ += length;
  return file_.Write(data, length);
}

bool ArchiveOutput::Stamp() {
  if (!sums_) return true;
  // A launcher streamed into a FIFO or a device has gone out already: it
  // stays as a tool without digests wrote it (its record empty, which the
  // launcher accepts), rather than failing the whole write.
  if (!file_.Drain()) return false;
  if (!file_.CanSeekTo(position_)) return true;
  if (stamp_.digestOffset != 0) {
    const digest::Sha256Digest archiveDigest = sums_->archive.Finish();
    if (stamp_.checksumOffset != 0) sums_->checksum.AddAt(stamp_.digestOffset, archiveDigest);
    if (!file_.WriteAt(stamp_.digestOffset, archiveDigest.data(), archiveDigest.size())) {
      return false;
    }
  }
  if (stamp_.checksumOffset != 0) {
    const uint32_t checksum = sums_->checksum.Value();
    const uint8_t bytes[CHECKSUM_BYTES] = {
        static_cast<uint8_t>(checksum), static_cast<uint8_t>(checksum >> 8),
        static_cast<uint8_t>(checksum >> 16), static_cast<uint8_t>(checksum >> 24)};
    if (!file_.WriteAt(stamp_.checksumOffset, bytes, sizeof bytes)) return false;
  }
  return true;
}

}  // namespace quillmar::archive_internal
