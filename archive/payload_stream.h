// Internal: payloads too large to hold whole, streamed by the caller's
// thread.
//
// Reading: the stored bytes are read in pieces (deciphered on the way) and
// fed to the decoder a run of words at a time; it unpacks into a window of
// which only the last part stays, the bytes before it handed on in pieces.
// So no more than the window and a piece is ever held or addressed,
// whatever the file's size, which a 32-bit process needs. A packed block may
// copy from any distance back to its start, though the packer never
// reaches past 64 KiB: a copy past the window makes the decoding start
// again where all of the output stays readable (mapped scratch files of
// platform/file_views.h, or, without them, in memory), and the pieces
// already handed on are not handed on twice.
//
// Writing: the file is copied into a mapped scratch file and packed from it
// into another, both handed back behind the packer; the block (or the file,
// when packing did not pay) is then written out in pieces, enciphered on
// the way.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "archive/archive_format.h"
#include "archive/archive_internal.h"
#include "archive/payload_decoding.h"
#include "codec/codec.h"
#include "platform/file_views.h"

namespace quillmar::archive_internal {

// The output's window kept behind the decoder: far more than the packer's
// reach (64 KiB), so a block this packer wrote never needs the second
// decoding.
inline constexpr uint32_t STREAM_REACH = uint32_t{4} << 20;
// The whole window: the reach and the room the decoder fills before the
// window slides (moving the reach's bytes to its start each time, a third
// of what it hands on).
inline constexpr uint32_t STREAM_WINDOW = STREAM_REACH + (uint32_t{12} << 20);
// The pieces streamed bytes are read, written and handed on in.
inline constexpr uint32_t STREAM_PIECE = uint32_t{1} << 20;

// The memory a payload's decoding takes whole: its stored bytes and the
// unpacked block (nothing for one refused before it is read).
inline uint64_t DecodingNeed(const ArchiveData& archive, const ArchiveEntry& entry) {
  const bool keyed = !archive.state.openedKey.empty();
  if (entry.fileSize == 0 || entry.storedSize == 0 || !PayloadInBounds(archive, entry, keyed)) {
    return 0;
  }
  return uint64_t{entry.storedSize} + entry.fileSize + archive_format::UNPACK_SLACK;
}

// True when entry |entry|'s payload is streamed by a reading pass.
inline bool StreamsWhenRead(const ArchiveData& archive, const ArchiveEntry& entry) {
  return archive.largePayloads.hooks() != nullptr &&
         DecodingNeed(archive, entry) > archive.largePayloads.above();
}

// Where a streamed payload's bytes go, in order, every byte once.
class StreamSink {
 public:
  virtual void Put(const uint8_t* bytes, size_t length) = 0;

 protected:
  ~StreamSink() = default;
};

// How a block that copies from farther back than the reading window is
// decoded again, all of its output readable: the bytes after the first
// |handedOn| go to |sink|; the results are LoadPayload's.
using DecodeAgain = EntryFailure (*)(const ArchiveData& archive, File& file,
                                     const ArchiveEntry& entry, StreamSink* sink,
                                     uint32_t handedOn);

// Reads entry |entry|'s payload from |file| (the open archive), deciphers
// and unpacks it in a window, verifies its checksum and hands its bytes to
// |sink|; the results are LoadPayload's, and GIVEN_UP when the archive's
// cancel check (asked once a piece of STREAM_PIECE bytes) asks to stop. A
// block that copies from farther back than the window is decoded |again|
// (NO_SCRATCH_SPACE when that needs scratch files that cannot be made,
// LastCallError saying why). Bytes handed on before a failure showed are
// not the file's to keep.
EntryFailure StreamPayload(const ArchiveData& archive, File& file, const ArchiveEntry& entry,
                           DecodeAgain again, StreamSink* sink, bool* packed);

// The packer's reports while a large file is packed, as PackCallProgress
// (codec.h): 0 makes it give up, and the file is then stored.
using StreamReport = int32_t (*)(void* context, uint32_t consumed, uint32_t written);

// What writing a large payload gave.
struct StreamedWrite {
  // NONE: written, storedSize bytes. UNREADABLE_SOURCE: the source could
  // not be read (nothing was written). OUT_OF_MEMORY: no regions for it,
  // WRITE_FAILED: the output failed (the close is given up for both).
  EntryFailure failure = EntryFailure::NONE;
  uint32_t storedSize = 0;
  bool packed = false;
};

// Writes the stored form of the added file of |entry| (pending, more than
// zero bytes) to |out|: packed at its level when that pays, enciphered under
// |key| unless it is empty. The same bytes as packing it whole in memory.
// Nothing is written when *cancelled turned true while it packed (the
// report's answer 0 stops the packer).
StreamedWrite StreamAddedFile(const ArchiveData& archive, const ArchiveEntry& entry,
                              ArchiveOutput& out, std::string_view key, StreamReport report,
                              void* context, const bool* cancelled);

// A large added file packed on a worker: the caller's thread copies it into
// a scratch file (BeginStreamedPack), any thread packs it from there into
// another (PackStreamed), and the caller's thread writes the result out
// (WriteStreamedPack). The same bytes as StreamAddedFile.
struct StreamedPack {
  ViewRegion input;
  ViewRegion block;  // none when it could not be had: the file is stored
  uint32_t fileSize = 0;
  uint32_t length = 0;  // the packed block's, 0 when packing gave up
};

// The memory a StreamedPack's packing keeps at once: the packer's work
// areas and the windows of both scratch files around the work.
inline uint64_t StreamedPackNeed(const ArchiveEntry& entry) {
  return uint64_t{PackWorkAreaBytes(entry.fileSize, entry.packLevel)} + (uint64_t{16} << 20);
}

// NONE, UNREADABLE_SOURCE or OUT_OF_MEMORY, as StreamAddedFile says them.
EntryFailure BeginStreamedPack(const ArchiveData& archive, const ArchiveEntry& entry,
                               StreamedPack* pack);
// Packs at |level|; |cancel| and a 0 from |report| make it give up.
void PackStreamed(StreamedPack& pack, int32_t level, const std::atomic<bool>* cancel,
                  StreamReport report, void* context);
// Writes the block, or the file when packing did not pay or |storeInstead|.
StreamedWrite WriteStreamedPack(StreamedPack& pack, bool storeInstead, ArchiveOutput& out,
                                std::string_view key);

// Copies the carried-over payload of |entry| (its bytes in the file at its
// sourcePath) to |out|, enciphered under |key| unless it is empty.
StreamedWrite StreamCarriedOver(const ArchiveData& archive, const ArchiveEntry& entry,
                                ArchiveOutput& out, std::string_view key);

}  // namespace quillmar::archive_internal
