// Large payloads read through windows (see payload_stream.h), and the
// hooks through which extraction and checks reach them.
#include "archive/payload_stream.h"

#include <cerrno>
#include <cstring>

#include "archive/entry_extraction.h"
#include "cipher/cipher.h"
#include "codec/codec.h"

namespace quillmar {
namespace archive_internal {
namespace {

// The stored bytes of a payload from the archive file, in pieces,
// deciphered when the archive is keyed.
class StoredPieces {
 public:
  StoredPieces(File& file, std::string_view key) : file_(file), key_(key) {}
  ~StoredPieces() { EndPieceDecipher(decipher_); }
  StoredPieces(const StoredPieces&) = delete;
  StoredPieces& operator=(const StoredPieces&) = delete;

  // Positions at the payload of |entry| and begins deciphering it.
  EntryFailure Begin(const ArchiveEntry& entry) {
    if (!buffer_.Reset(STREAM_PIECE)) return EntryFailure::OUT_OF_MEMORY;
    if (!file_.Seek(entry.offset)) return EntryFailure::UNREADABLE_ARCHIVE;
    left_ = entry.storedSize;
    if (key_.empty()) return EntryFailure::NONE;
    uint8_t lead[CIPHER_LEAD_WORD_SIZE];
    if (!file_.ReadExact(lead, sizeof lead)) return EntryFailure::UNREADABLE_ARCHIVE;
    left_ -= static_cast<uint32_t>(sizeof lead);
    if (!plain_.Reset(STREAM_PIECE)) return EntryFailure::OUT_OF_MEMORY;
    const uint32_t leadWord = archive_format::LoadU32(lead);
    decipher_ = BeginPieceDecipher(key_, leadWord);
    return decipher_ != nullptr ? EntryFailure::NONE : EntryFailure::OUT_OF_MEMORY;
  }
  // The plain bytes still to come.
  uint32_t left() const { return left_; }
  // The next piece (at most STREAM_PIECE bytes, a whole number of words but
  // for the last); an empty span when the file ends early.
  std::span<const uint8_t> Next() {
    const uint32_t length = left_ < STREAM_PIECE ? left_ : STREAM_PIECE;
    if (length == 0 || !file_.ReadExact(buffer_.data(), length)) return {};
    left_ -= length;
    if (key_.empty()) return {buffer_.data(), length};
    DecipherPiece(decipher_, {buffer_.data(), length}, {plain_.data(), length});
    return {plain_.data(), length};
  }

 private:
  File& file_;
  std::string_view key_;
  uint32_t left_ = 0;
  ByteBlock buffer_;
  ByteBlock plain_;
  PieceDecipher* decipher_ = nullptr;
};

// Whether the cancel check asks to give the work up: asked once a piece, so
// that a large file stops within a piece of the question.
bool GivenUp(const ArchiveData& archive) {
  return archive.shouldCancel != nullptr && archive.shouldCancel(archive.context);
}

// The decoder's reports: the bytes behind it handed on to the sink in
// pieces, and the windows behind the work handed back. Once the work is
// given up nothing more goes to the sink; the decoder, which cannot be
// stopped, runs on in memory to its end.
struct Decoding {
  const ArchiveData* archive;
  StreamSink* sink;
  ViewRegion* block;  // the packed block, in a scratch file
  ViewRegion* out;    // the output
  uint32_t blockSize;
  uint32_t fileSize;
  uint32_t reach;          // the output kept behind the decoder
  uint32_t handedOn = 0;   // bytes given to the sink, over every decoding
  uint32_t keptFrom = 0;   // the output below this was handed back
  uint64_t blockFrom = 0;  // and the block below this
  bool givenUp = false;

  void HandOnUpTo(uint32_t produced) {
    givenUp = givenUp || GivenUp(*archive);
    if (produced > handedOn && !givenUp) {
      sink->Put(out->data() + handedOn, produced - handedOn);
      handedOn = produced;
    }
    // The decoder reads its block at about the rate it writes its output:
    // what lies well behind that is handed back (touched again, a page is
    // only read in again from the scratch file).
    const uint64_t read = uint64_t{produced} * blockSize / fileSize;
    if (read > blockFrom + 3 * STREAM_PIECE) {
      blockFrom = read - 2 * STREAM_PIECE;
      block->HandBack(0, blockFrom);
    }
    const uint32_t behind = produced < handedOn ? produced : handedOn;
    if (behind > reach + STREAM_PIECE && behind - reach > keptFrom + STREAM_PIECE) {
      keptFrom = behind - reach;
      out->HandBack(0, keptFrom);
    }
  }

  static void Report(void* context, uint32_t produced) {
    auto& decoding = *static_cast<Decoding*>(context);
    if (produced >= decoding.handedOn + STREAM_PIECE || produced < decoding.handedOn) {
      decoding.HandOnUpTo(produced);
    }
  }
};

// Maps a scratch file of |length| bytes into |region|: NONE, or why it could
// not be had. A file that could not be made or given its blocks (ENOSPC, a
// temporary folder that cannot be written) is no lack of memory, and its
// message says so; LastCallError then tells the cause.
EntryFailure MapScratchFile(FileViews& views, uint64_t length, ViewRegion* region) {
  SetLastCallError(0);
  if (region->MapScratch(views, length)) return EntryFailure::NONE;
  const int error = LastCallError();
  return error != 0 && error != ENOMEM ? EntryFailure::NO_SCRATCH_SPACE
                                       : EntryFailure::OUT_OF_MEMORY;
}

// Copies the plain stored bytes into a scratch file for the decoder.
EntryFailure CopyBlock(const ArchiveData& archive, StoredPieces& pieces, uint32_t fileSize,
                       ViewRegion* block) {
  uint32_t at = 0;
  while (pieces.left() > 0) {
    if (GivenUp(archive)) return EntryFailure::GIVEN_UP;
    const std::span<const uint8_t> piece = pieces.Next();
    if (piece.empty()) return EntryFailure::UNREADABLE_ARCHIVE;
    // The header is checked before the rest is read.
    if (at == 0 && !LooksLikePackedBlock(piece, fileSize)) return EntryFailure::DAMAGED_PAYLOAD;
    std::memcpy(block->data() + at, piece.data(), piece.size());
    at += static_cast<uint32_t>(piece.size());
    block->HandBack(0, at);
  }
  return EntryFailure::NONE;
}

}  // namespace

EntryFailure StreamPayload(const ArchiveData& archive, File& file, const ArchiveEntry& entry,
                           FileViews& views, StreamSink* sink, bool* packed) {
  *packed = false;
  const std::string_view key = archive.state.openedKey.view();
  if (entry.fileSize == 0) return EntryFailure::NONE;
  if (entry.storedSize == 0) return EntryFailure::MISSING_PAYLOAD;
  if (!PayloadInBounds(archive, entry, !key.empty())) return EntryFailure::PAYLOAD_OUT_OF_BOUNDS;
  StoredPieces pieces(file, key);
  EntryFailure failure = pieces.Begin(entry);
  if (failure != EntryFailure::NONE) return failure;

  const uint32_t blockSize = pieces.left();
  if (blockSize == entry.fileSize) {
    while (pieces.left() > 0) {
      if (GivenUp(archive)) return EntryFailure::GIVEN_UP;
      const std::span<const uint8_t> piece = pieces.Next();
      if (piece.empty()) return EntryFailure::UNREADABLE_ARCHIVE;
      sink->Put(piece.data(), piece.size());
    }
    return EntryFailure::NONE;
  }

  ViewRegion block;
  failure = MapScratchFile(views, blockSize, &block);
  if (failure != EntryFailure::NONE) return failure;
  failure = CopyBlock(archive, pieces, entry.fileSize, &block);
  if (failure != EntryFailure::NONE) return failure;

  const uint32_t capacity = entry.fileSize + archive_format::UNPACK_SLACK;
  ViewRegion out;
  if (!out.Reserve(views, capacity)) return EntryFailure::OUT_OF_MEMORY;
  Decoding decoding{&archive, sink, &block, &out, blockSize, entry.fileSize, STREAM_REACH};
  bool reachedPast = false;
  uint32_t produced = UnpackBlockWithin(block.data(), blockSize, out.data(), capacity, STREAM_REACH,
                                        &Decoding::Report, &decoding, &reachedPast);
  if (reachedPast && !decoding.givenUp) {
    // A copy from farther back than the window: again, into a scratch file
    // that keeps every byte readable.
    out.Release();
    failure = MapScratchFile(views, capacity, &out);
    if (failure != EntryFailure::NONE) return failure;
    decoding.reach = 0;
    decoding.keptFrom = 0;
    produced = UnpackBlockWith(block.data(), blockSize, out.data(), capacity, &Decoding::Report,
                               &decoding);
  }
  if (decoding.givenUp) return EntryFailure::GIVEN_UP;
  if (produced != entry.fileSize) return EntryFailure::DAMAGED_PAYLOAD;
  decoding.HandOnUpTo(produced);
  if (decoding.givenUp) return EntryFailure::GIVEN_UP;
  *packed = true;
  return EntryFailure::NONE;
}

namespace {

// A streamed entry's file: made when its first bytes come (they tell its
// kind), written piece by piece, completed when the payload proved sound.
class FileSink final : public StreamSink {
 public:
  FileSink(ArchiveData& archive, EntryWalk& walk, std::string_view name)
      : archive_(archive), walk_(walk), name_(name), out_(walk.files()) {}

  void Put(const uint8_t* bytes, size_t length) override {
    if (failure_ != EntryFailure::NONE) return;
    if (!opened_) {
      opened_ = true;
      headSize_ = length < sizeof head_ ? length : sizeof head_;
      std::memcpy(head_, bytes, headSize_);
      failure_ = CreateEntryFile(walk_, name_, Head(), &out_, &leaf_);
      if (failure_ != EntryFailure::NONE) {
        error_ = LastCallError();
        return;
      }
    }
    if (!out_.Write(bytes, length)) written_ = false;
  }

  EntryFailure Finish() {
    if (failure_ != EntryFailure::NONE) {
      SetLastCallError(error_);
      return failure_;
    }
    return FinishEntryFile(archive_, walk_, leaf_, out_, written_, Head());
  }

 private:
  std::span<const uint8_t> Head() const { return {head_, headSize_}; }

  ArchiveData& archive_;
  EntryWalk& walk_;
  std::string_view name_;
  ReplacingFile out_;
  Text leaf_;
  bool opened_ = false;
  bool written_ = true;
  EntryFailure failure_ = EntryFailure::NONE;
  int error_ = 0;
  uint8_t head_[4] = {};
  size_t headSize_ = 0;
};

// A check's sink: the bytes are only counted.
class NoSink final : public StreamSink {
 public:
  void Put(const uint8_t*, size_t) override {}
};

bool ExtractStreamed(ArchiveData& archive, File& file, EntryWalk& walk, std::string_view name,
                     EntryFailure* failure) {
  const ArchiveEntry& entry = *archive.entries.current();
  if (!StreamsWhenRead(archive, entry)) return false;
  int error = 0;
  {
    FileSink sink(archive, walk, name);
    bool packed = false;
    *failure = StreamPayload(archive, file, entry, *archive.largePayloads.views(), &sink, &packed);
    if (*failure == EntryFailure::NONE) *failure = sink.Finish();
    error = LastCallError();
  }
  // The cause of a failure outlives the clean-up of the file begun.
  SetLastCallError(error);
  return true;
}

bool CheckStreamed(const ArchiveData& archive, File& file, const ArchiveEntry& entry,
                   EntryFailure* failure, bool* packed) {
  if (!StreamsWhenRead(archive, entry)) return false;
  NoSink sink;
  *failure = StreamPayload(archive, file, entry, *archive.largePayloads.views(), &sink, packed);
  return true;
}

}  // namespace
}  // namespace archive_internal

namespace {
constexpr archive_internal::StreamingHooks STREAMING_HOOKS = {&archive_internal::ExtractStreamed,
                                                              &archive_internal::CheckStreamed};
}  // namespace

LargePayloads::LargePayloads(FileViews& views, uint32_t above)
    : views_(&views), above_(above), hooks_(&STREAMING_HOOKS) {}

}  // namespace quillmar
