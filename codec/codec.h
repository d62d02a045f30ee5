// The block codec: every compressed payload of an archive, and the archive's
// directory, is one packed block (a 10-byte header and a bit stream of LZ77
// tokens). This header is the codec's whole public interface; nothing here
// allocates on the decoding side, so the launcher can carry the decoder alone.
#pragma once

#include <cstdint>

namespace quillmar {

// Level used when a caller gives none.
inline constexpr int32_t DEFAULT_PACK_LEVEL = 4;

// Bytes of a block's header ("JC", unpacked size, checksum).
inline constexpr uint32_t PACKED_BLOCK_HEADER_SIZE = 10;

// Checksum of |length| bytes as stored in a block's header. Returns 0 for
// fewer than 4 bytes (such blocks are never verified).
uint32_t BlockChecksum(const void* data, uint32_t length);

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

// Packs |length| bytes of |input| into |destination|, which must have room for
// |length| + 8 bytes, with the window of |level| (any level outside 0..8 packs
// like 8). Returns the block's length (10 + 4 x words), or 0 when it gives up:
// null arguments, length 0, an allocation that fails, output that outgrows the
// input, or a progress callback that returns 0. The returned block may be up
// to 8 bytes longer than the input; whether to use it is the caller's choice.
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

}  // namespace quillmar
