// The block codec: every compressed payload of an archive, and the archive's
// directory, is one packed block (a 10-byte header and a bit stream of LZ77
// tokens). This header is the codec's whole public interface; nothing here
// allocates on the decoding side, so the launcher can carry the decoder alone.
//
// Concurrency: UnpackBlock, BlockChecksum and PackBlockWith may run on any
// number of threads at once; PackBlock and the two Set calls share the
// process-wide settings and belong to one thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace quillmar {

// Level used when a caller gives none.
inline constexpr int32_t DEFAULT_PACK_LEVEL = 4;

// Bytes of a block's header ("JC", unpacked size, checksum).
inline constexpr uint32_t PACKED_BLOCK_HEADER_SIZE = 10;

// Checksum of |length| bytes as stored in a block's header. Returns 0 for
// fewer than 4 bytes (such blocks are never verified).
uint32_t BlockChecksum(const void* data, uint32_t length);

// BlockChecksum in pieces, for data too large to hold at once: the same
// result for the same bytes. Every piece but the last must be a whole
// number of words (a multiple of 4 bytes), and all of them at most 2^32 - 1
// bytes.
class BlockChecksumInPieces {
 public:
  void Add(const void* data, uint32_t length);
  uint32_t Finish() const;

 private:
  uint32_t sum_ = 0;
  uint64_t length_ = 0;
  uint8_t lastWord_[4] = {};  // the last four bytes added so far
};

// Expands the block at |source| into |destination|, which must hold the
// block's unpackedSize bytes. Returns the number of bytes written (equal to
// unpackedSize for a sound block) or 0 for a null argument, a wrong magic, a
// damaged stream or a checksum mismatch. With a stored checksum of 0 nothing
// is verified, and a stream that ends early gives the smaller count. Never
// writes past unpackedSize nor copies from before the start of
// |destination|; after a checksum mismatch |destination| holds the decoded
// (untrusted) bytes, after a wrong magic it is untouched.
//
// This form trusts the block to end with its end token: it has no way to stop
// a damaged stream from reading past the block. It stays for code that embeds
// the codec; everything in this project calls the bounded form below.
uint32_t UnpackBlock(const void* source, void* destination);

// Bounded form: reads at most |sourceLength| bytes of |source| (bytes past its
// last whole word are ignored) and writes at most |destinationCapacity| bytes
// of |destination|. A block shorter than its header, one whose stream runs
// out of words before its end token, or one whose unpackedSize exceeds
// |destinationCapacity| is damaged (result 0). Otherwise as above.
uint32_t UnpackBlock(const void* source, uint32_t sourceLength, void* destination,
                     uint32_t destinationCapacity);

// Told, every few kilobytes of output, that every byte of it below
// |produced| is final (the decoder copies from them still, but never writes
// them again).
using UnpackProgress = void (*)(void* context, uint32_t produced);

// The bounded form, telling |progress| (which must be given) how far the
// output has come: for a caller that lets go of what lies behind, of a
// block too large to keep in memory. The same results as the bounded form.
uint32_t UnpackBlockWith(const void* source, uint32_t sourceLength, void* destination,
                         uint32_t destinationCapacity, UnpackProgress progress, void* context);

// UnpackBlockWith for a caller that keeps only the last |reach| bytes of
// the output at hand (a window, less than the block): a copy from farther
// back ends the decoding with result 0 and *reachedPast true, so the caller
// can decode the block again where all of its output stays readable. Every
// byte reported final before that is the block's own. *reachedPast is false
// after any other result.
uint32_t UnpackBlockWithin(const void* source, uint32_t sourceLength, void* destination,
                           uint32_t destinationCapacity, uint32_t reach, UnpackProgress progress,
                           void* context, bool* reachedPast);

// A run of a block's stream words (whole 32-bit words, as stored), for
// UnpackBlockStreamed; a count of 0 says there are no more.
struct UnpackWordRun {
  const uint8_t* words;
  uint32_t count;
};

// What UnpackBlockStreamed reads the block from and hands its output to.
struct UnpackStream {
  // The block's first PACKED_BLOCK_HEADER_SIZE bytes.
  const uint8_t* header;
  // The next run of the stream words behind the header; the words of a run
  // stay readable until the next call. The runs together must not reach
  // past the block.
  UnpackWordRun (*nextWords)(void* context);
  // Takes the next |length| bytes of output, every one of them final.
  void (*write)(void* context, const uint8_t* bytes, uint32_t length);
  void* context;
};

// The least the window of UnpackBlockStreamed keeps behind the decoder,
// and what it needs beside that.
inline constexpr uint32_t UNPACK_MIN_REACH = 128;
inline constexpr uint32_t UNPACK_WINDOW_ROOM = 1024;

// UnpackBlockWithin for a block of any size in little memory: its stream is
// read a run of words at a time and its output goes through |window|
// (|windowSize| bytes, at least |reach| + UNPACK_WINDOW_ROOM, |reach| at
// least UNPACK_MIN_REACH), handed to |stream.write| in order as the window
// fills, the last |reach| bytes kept for the copies that follow. The
// results are the bounded form's; every byte of a sound block has been
// handed on when it returns, and bytes handed on before a result of 0 are
// not to be trusted. A copy from farther back than |reach| ends it with
// result 0 and *reachedPast true, as UnpackBlockWithin.
uint32_t UnpackBlockStreamed(const UnpackStream& stream, uint8_t* window, uint32_t windowSize,
                             uint32_t reach, bool* reachedPast);

// Packs |length| bytes of |input| into |destination|, which must have room for
// |length| + 8 bytes, with the window of |level| (any level outside 0..8 packs
// like 8). Returns the block's length (10 + 4 x words), or 0 when it gives up:
// null arguments, length 0, an allocation that fails, output that outgrows the
// input, or a progress callback that returns 0. The returned block may be up
// to 8 bytes longer than the input; whether to use it is the caller's choice.
//
// This form reads the process-wide progress and memory settings below, so
// those must not change while a call runs; PackBlockWith takes them per call.
uint32_t PackBlock(const void* input, void* destination, uint32_t length,
                   int32_t level = DEFAULT_PACK_LEVEL);

// Called every 96 tokens with the input bytes consumed and the output bytes
// written so far; returns non-zero to go on, 0 to make PackBlock give up.
using PackProgressCallback = int32_t (*)(uint32_t consumed, uint32_t written);

// Stores one progress callback for all later PackBlock calls (nullptr: none).
void SetPackProgress(PackProgressCallback callback);

// The encoder obtains its work areas through these callbacks: the allocation
// callback returns zero-filled memory or nullptr, the release callback returns 1.
using PackAllocateCallback = void* (*)(uint32_t size);
using PackReleaseCallback = int32_t (*)(void* block);

// Replaces the allocation and release callbacks (nullptr restores the default:
// GlobalAlloc with GMEM_ZEROINIT and GlobalFree on Windows, calloc and free
// elsewhere).
void SetPackMemoryCallbacks(PackAllocateCallback allocate, PackReleaseCallback release);

// The per-call form's progress callback: as PackProgressCallback, with the
// context the caller gave.
using PackCallProgress = int32_t (*)(void* context, uint32_t consumed, uint32_t written);

// For an input whose bytes become final in order while it is packed: told
// that the packer needs the first |needed| bytes final before it goes on,
// returns how many are final now (|needed| or more), or fewer to make it give
// up. It may block until they are.
using PackInputWait = uint32_t (*)(void* context, uint32_t needed);

// Everything one PackBlockWith call uses beside its buffers; nothing of it is
// process-wide, so calls with their own options may run on any threads at once.
struct PackOptions {
  int32_t level = DEFAULT_PACK_LEVEL;
  // Called as PackBlock calls its callback (every 96 tokens, and once at the
  // end with the whole length, that answer ignored); 0 gives up. None: nullptr.
  PackCallProgress progress = nullptr;
  void* progressContext = nullptr;
  // When set, packing gives up (result 0) within 96 tokens of it turning true;
  // another thread may set it at any time.
  const std::atomic<bool>* cancel = nullptr;
  // Work-area allocation for this call; nullptr takes the defaults named at
  // SetPackMemoryCallbacks (not the process-wide setting).
  PackAllocateCallback allocate = nullptr;
  PackReleaseCallback release = nullptr;
  // When set, only the first |inputReady| bytes of the input are final when
  // the call starts, and the packer asks |awaitInput| before it reads any
  // byte past those it was told of; it reads no byte before it is final, so
  // the block is the one the final input gives. None: all of it is final.
  PackInputWait awaitInput = nullptr;
  void* awaitContext = nullptr;
  uint32_t inputReady = 0;
};

// PackBlock with its settings given per call: the same output to the bit for
// the same input and level, the same results, and 0 as well when |cancel|
// turns true before the end.
uint32_t PackBlockWith(const void* input, void* destination, uint32_t length,
                       const PackOptions& options);

// Bytes of work area that packing |length| bytes at |level| obtains (the
// output buffer not counted), for callers that budget memory.
uint32_t PackWorkAreaBytes(uint32_t length, int32_t level);

}  // namespace quillmar
