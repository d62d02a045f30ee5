// Large payloads written through windows (see payload_stream.h): the file
// copied into a mapped scratch file, packed from there into another, and
// the result written out in pieces, enciphered on the way.
#include <cstring>

#include "archive/payload_stream.h"
#include "cipher/cipher.h"
#include "codec/codec.h"

namespace quillmar::archive_internal {
namespace {

// The packer reads back at most its window (64 KiB) and never writes
// behind what it reported: the scratch files' pages farther behind go back.
constexpr uint32_t PACK_KEPT = uint32_t{2} << 20;

// Writes |bytes| to |out| in pieces, enciphered under |key| unless it is
// empty; |region| (when given) is handed back behind the writes.
bool WritePieces(std::span<const uint8_t> bytes, ArchiveOutput& out, std::string_view key,
                 ViewRegion* region, uint32_t* storedSize) {
  ByteBlock piece;
  CipherStream cipher;
  *storedSize = static_cast<uint32_t>(bytes.size());
  if (!key.empty()) {
    if (!piece.Reset(STREAM_PIECE)) return false;
    uint32_t sum = 0;
    for (size_t at = 0; at < bytes.size(); at += STREAM_PIECE) {
      sum =
          CipherWordSum(sum, bytes.subspan(at, std::min<size_t>(STREAM_PIECE, bytes.size() - at)));
      if (region != nullptr) region->HandBack(0, at);
    }
    uint32_t leadWord = 0;
    if (cipher.BeginEncipher(key, sum, &leadWord) != CipherStatus::OK) return false;
    const uint8_t lead[CIPHER_LEAD_WORD_SIZE] = {
        static_cast<uint8_t>(leadWord), static_cast<uint8_t>(leadWord >> 8),
        static_cast<uint8_t>(leadWord >> 16), static_cast<uint8_t>(leadWord >> 24)};
    if (!out.Write(lead, sizeof lead)) return false;
    *storedSize += static_cast<uint32_t>(sizeof lead);
  }
  for (size_t at = 0; at < bytes.size(); at += STREAM_PIECE) {
    const std::span<const uint8_t> next =
        bytes.subspan(at, std::min<size_t>(STREAM_PIECE, bytes.size() - at));
    if (key.empty()) {
      if (!out.Write(next.data(), next.size())) return false;
    } else {
      cipher.Transform(next, {piece.data(), next.size()});
      if (!out.Write(piece.data(), next.size())) return false;
    }
    if (region != nullptr) region->HandBack(0, at);
  }
  return true;
}

// Copies |length| bytes of |file| from where it stands into |region|, a
// short file leaving zeros unless it must be |exact|; false when a read fails.
bool CopyInto(File& file, uint64_t length, bool exact, ViewRegion* region) {
  for (uint64_t at = 0; at < length; at += STREAM_PIECE) {
    const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(STREAM_PIECE, length - at));
    const int64_t got = file.Read(region->data() + at, piece);
    if (got < 0 || (exact && got != piece)) return false;
    region->HandBack(0, at);
    if (got < piece) break;
  }
  return true;
}

struct Packing {
  ViewRegion* input;
  ViewRegion* block;
  StreamReport report;
  void* context;
  uint32_t inputFrom = 0;  // handed back below these
  uint32_t blockFrom = 0;

  static int32_t Report(void* context, uint32_t consumed, uint32_t written) {
    auto& packing = *static_cast<Packing*>(context);
    if (consumed > packing.inputFrom + 2 * PACK_KEPT) {
      packing.inputFrom = consumed - PACK_KEPT;
      packing.input->HandBack(0, packing.inputFrom);
    }
    if (written > packing.blockFrom + 2 * PACK_KEPT) {
      packing.blockFrom = written - PACK_KEPT;
      packing.block->HandBack(0, packing.blockFrom);
    }
    return packing.report(packing.context, consumed, written);
  }
};

}  // namespace

EntryFailure BeginStreamedPack(const ArchiveData& archive, const ArchiveEntry& entry,
                               StreamedPack* pack) {
  FileViews& views = *archive.largePayloads.views();
  File source = File::OpenForReading(archive.platform.files, entry.sourcePath.c_str());
  if (!source.is_open()) return EntryFailure::UNREADABLE_SOURCE;
  if (!pack->input.MapScratch(views, entry.fileSize)) return EntryFailure::OUT_OF_MEMORY;
  if (!CopyInto(source, entry.fileSize, false, &pack->input)) {
    return EntryFailure::UNREADABLE_SOURCE;
  }
  // Without room to pack, the stored form is always sound.
  (void)pack->block.MapScratch(views, uint64_t{entry.fileSize} + archive_format::UNPACK_SLACK);
  pack->fileSize = entry.fileSize;
  return EntryFailure::NONE;
}

void PackStreamed(StreamedPack& pack, int32_t level, const std::atomic<bool>* cancel,
                  StreamReport report, void* context) {
  pack.length = 0;
  if (pack.block.data() == nullptr) return;
  Packing packing{&pack.input, &pack.block, report, context};
  PackOptions options;
  options.level = level;
  options.cancel = cancel;
  options.progress = &Packing::Report;
  options.progressContext = &packing;
  pack.length = PackBlockWith(pack.input.data(), pack.block.data(), pack.fileSize, options);
}

StreamedWrite WriteStreamedPack(StreamedPack& pack, bool storeInstead, ArchiveOutput& out,
                                std::string_view key) {
  StreamedWrite result;
  result.packed = !storeInstead && pack.length != 0 && pack.length < pack.fileSize;
  const std::span<const uint8_t> payload =
      result.packed ? std::span<const uint8_t>(pack.block.data(), pack.length)
                    : std::span<const uint8_t>(pack.input.data(), pack.fileSize);
  if (!WritePieces(payload, out, key, result.packed ? &pack.block : &pack.input,
                   &result.storedSize)) {
    result.failure = EntryFailure::WRITE_FAILED;
  }
  return result;
}

StreamedWrite StreamAddedFile(const ArchiveData& archive, const ArchiveEntry& entry,
                              ArchiveOutput& out, std::string_view key, StreamReport report,
                              void* context, const bool* cancelled) {
  StreamedPack pack;
  StreamedWrite result;
  result.failure = BeginStreamedPack(archive, entry, &pack);
  if (result.failure != EntryFailure::NONE) return result;
  PackStreamed(pack, entry.packLevel, nullptr, report, context);
  if (*cancelled) return result;
  return WriteStreamedPack(pack, false, out, key);
}

StreamedWrite StreamCarriedOver(const ArchiveData& archive, const ArchiveEntry& entry,
                                ArchiveOutput& out, std::string_view key) {
  StreamedWrite result;
  ViewRegion copy;
  File file = File::OpenForReading(archive.platform.files, entry.sourcePath.c_str());
  if (!file.is_open() || !copy.MapScratch(*archive.largePayloads.views(), entry.storedSize) ||
      !CopyInto(file, entry.storedSize, true, &copy)) {
    result.failure = EntryFailure::OUT_OF_MEMORY;
    return result;
  }
  if (!WritePieces({copy.data(), entry.storedSize}, out, key, &copy, &result.storedSize)) {
    result.failure = EntryFailure::WRITE_FAILED;
  }
  return result;
}

}  // namespace quillmar::archive_internal
