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

// A packed block's stream words for the decoder, read in pieces: each run
// is the whole words of what came so far, and the bytes of a word that a
// piece cut off go first in the next one. The cancel check is asked before
// each piece read and each piece handed on; once it asks to stop, the words
// end there, which ends the decoding.
class BlockWords {
 public:
  BlockWords(const ArchiveData& archive, StoredPieces& pieces)
      : archive_(archive), pieces_(pieces) {}

  // Reads the first piece; the block's header must be the one of a file of
  // |fileSize| bytes.
  EntryFailure Begin(uint32_t fileSize) {
    if (!buffer_.Reset(STREAM_PIECE + 3)) return EntryFailure::OUT_OF_MEMORY;
    if (!Fill()) return givenUp_ ? EntryFailure::GIVEN_UP : EntryFailure::UNREADABLE_ARCHIVE;
    if (!LooksLikePackedBlock({buffer_.data(), pending_}, fileSize)) {
      return EntryFailure::DAMAGED_PAYLOAD;
    }
    std::memcpy(header_, buffer_.data(), sizeof header_);
    used_ = sizeof header_;
    return EntryFailure::NONE;
  }
  const uint8_t* header() const { return header_; }
  // True when the archive could not be read to the block's end.
  bool failed() const { return failed_; }
  // True when the cancel check asked to stop; asks it again until it has.
  bool AskGivenUp() {
    if (!givenUp_) givenUp_ = GivenUp(archive_);
    return givenUp_;
  }
  bool givenUp() const { return givenUp_; }

  static UnpackWordRun Next(void* context) { return static_cast<BlockWords*>(context)->Next(); }

 private:
  UnpackWordRun Next() {
    // The decoder is done with the last run: what it left goes first.
    std::memmove(buffer_.data(), buffer_.data() + used_, pending_ - used_);
    pending_ -= used_;
    used_ = 0;
    while (pending_ < 4) {
      if (pieces_.left() == 0 || !Fill()) return {nullptr, 0};
    }
    const uint32_t words = pending_ / 4;
    used_ = words * 4;
    return {buffer_.data(), words};
  }

  bool Fill() {
    if (AskGivenUp()) return false;
    const std::span<const uint8_t> piece = pieces_.Next();
    if (piece.empty()) {
      failed_ = true;
      return false;
    }
    std::memcpy(buffer_.data() + pending_, piece.data(), piece.size());
    pending_ += static_cast<uint32_t>(piece.size());
    return true;
  }

  const ArchiveData& archive_;
  StoredPieces& pieces_;
  ByteBlock buffer_;
  uint32_t pending_ = 0;  // bytes in the buffer
  uint32_t used_ = 0;     // of them, those given to the decoder
  bool failed_ = false;
  bool givenUp_ = false;
  uint8_t header_[PACKED_BLOCK_HEADER_SIZE] = {};
};

// The streamed decoding's two ends: the block's words in, the output handed
// on to the sink in pieces (nothing more once the work is given up).
struct WindowedStream {
  BlockWords* words;
  StreamSink* sink;
  uint32_t handedOn = 0;

  static UnpackWordRun Next(void* context) {
    return BlockWords::Next(static_cast<WindowedStream*>(context)->words);
  }
  static void Write(void* context, const uint8_t* bytes, uint32_t length) {
    auto& stream = *static_cast<WindowedStream*>(context);
    while (length > 0 && !stream.words->AskGivenUp()) {
      const uint32_t piece = length < STREAM_PIECE ? length : STREAM_PIECE;
      stream.sink->Put(bytes, piece);
      stream.handedOn += piece;
      bytes += piece;
      length -= piece;
    }
  }
};

// A block with a copy from farther back than the window, decoded again
// where every byte of its output stays readable, the first |handedOn| bytes
// not handed on again: held whole in memory, or in mapped scratch files.
EntryFailure DecodeAgainInMemory(const ArchiveData& archive, File& file, const ArchiveEntry& entry,
                                 StreamSink* sink, uint32_t handedOn) {
  ByteBlock whole;
  bool packed = false;
  const EntryFailure failure = LoadPayload(archive, file, entry, &whole, &packed);
  if (failure != EntryFailure::NONE) return failure;
  for (uint32_t at = handedOn; at < entry.fileSize;) {
    if (GivenUp(archive)) return EntryFailure::GIVEN_UP;
    const uint32_t left = entry.fileSize - at;
    const uint32_t piece = left < STREAM_PIECE ? left : STREAM_PIECE;
    sink->Put(whole.data() + at, piece);
    at += piece;
  }
  return EntryFailure::NONE;
}

EntryFailure DecodeAgainInScratchFiles(const ArchiveData& archive, File& file,
                                       const ArchiveEntry& entry, StreamSink* sink,
                                       uint32_t handedOn) {
  FileViews& views = *archive.largePayloads.views();
  StoredPieces pieces(file, archive.state.openedKey.view());
  EntryFailure failure = pieces.Begin(entry);
  if (failure != EntryFailure::NONE) return failure;
  const uint32_t blockSize = pieces.left();
  ViewRegion block;
  failure = MapScratchFile(views, blockSize, &block);
  if (failure != EntryFailure::NONE) return failure;
  failure = CopyBlock(archive, pieces, entry.fileSize, &block);
  if (failure != EntryFailure::NONE) return failure;
  const uint32_t capacity = entry.fileSize + archive_format::UNPACK_SLACK;
  ViewRegion out;
  failure = MapScratchFile(views, capacity, &out);
  if (failure != EntryFailure::NONE) return failure;
  Decoding decoding{&archive, sink, &block, &out, blockSize, entry.fileSize, 0};
  decoding.handedOn = handedOn;
  const uint32_t produced =
      UnpackBlockWith(block.data(), blockSize, out.data(), capacity, &Decoding::Report, &decoding);
  if (decoding.givenUp) return EntryFailure::GIVEN_UP;
  if (produced != entry.fileSize) return EntryFailure::DAMAGED_PAYLOAD;
  decoding.HandOnUpTo(produced);
  return decoding.givenUp ? EntryFailure::GIVEN_UP : EntryFailure::NONE;
}

}  // namespace

EntryFailure StreamPayload(const ArchiveData& archive, File& file, const ArchiveEntry& entry,
                           DecodeAgain again, StreamSink* sink, bool* packed) {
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

  BlockWords words(archive, pieces);
  failure = words.Begin(entry.fileSize);
  if (failure != EntryFailure::NONE) return failure;
  ByteBlock window;
  if (!window.Reset(STREAM_WINDOW)) return EntryFailure::OUT_OF_MEMORY;
  WindowedStream ends{&words, sink};
  const UnpackStream stream{words.header(), &WindowedStream::Next, &WindowedStream::Write, &ends};
  bool reachedPast = false;
  const uint32_t produced =
      UnpackBlockStreamed(stream, window.data(), STREAM_WINDOW, STREAM_REACH, &reachedPast);
  if (words.givenUp()) return EntryFailure::GIVEN_UP;
  if (words.failed()) return EntryFailure::UNREADABLE_ARCHIVE;
  if (reachedPast) {
    window = ByteBlock();
    failure = again(archive, file, entry, sink, ends.handedOn);
    if (failure != EntryFailure::NONE) return failure;
  } else if (produced != entry.fileSize) {
    return EntryFailure::DAMAGED_PAYLOAD;
  }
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

template <DecodeAgain again>
bool ExtractStreamed(ArchiveData& archive, File& file, EntryWalk& walk, std::string_view name,
                     EntryFailure* failure) {
  const ArchiveEntry& entry = *archive.entries.current();
  if (!StreamsWhenRead(archive, entry)) return false;
  int error = 0;
  {
    FileSink sink(archive, walk, name);
    bool packed = false;
    *failure = StreamPayload(archive, file, entry, again, &sink, &packed);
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
  *failure = StreamPayload(archive, file, entry, &DecodeAgainInScratchFiles, &sink, packed);
  return true;
}

// Checks without scratch files leave every payload to be decoded in memory.
bool CheckHeldWhole(const ArchiveData&, File&, const ArchiveEntry&, EntryFailure*, bool*) {
  return false;
}

}  // namespace
}  // namespace archive_internal

namespace {
using archive_internal::CheckHeldWhole;
using archive_internal::CheckStreamed;
using archive_internal::DecodeAgainInMemory;
using archive_internal::DecodeAgainInScratchFiles;
using archive_internal::ExtractStreamed;
// Each program links the table it makes, and only its way of decoding a
// block again.
constexpr archive_internal::StreamingHooks SCRATCH_FILE_HOOKS = {
    &ExtractStreamed<&DecodeAgainInScratchFiles>, &CheckStreamed};
constexpr archive_internal::StreamingHooks IN_MEMORY_HOOKS = {
    &ExtractStreamed<&DecodeAgainInMemory>, &CheckHeldWhole};
}  // namespace

LargePayloads::LargePayloads(FileViews& views, uint32_t above)
    : LargePayloads(&views, above, SCRATCH_FILE_HOOKS) {}

LargePayloads LargePayloads::WithoutScratchFiles(uint32_t above) {
  return LargePayloads(nullptr, above, IN_MEMORY_HOOKS);
}

}  // namespace quillmar
