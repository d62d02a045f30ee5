// The bytes of an archive on disk: constants, the trailer, directory records
// and the key-check block, with the helpers that encode and decode them. The
// reader and the writer both use this file, so they cannot disagree.
//
// An archive is read from its end. In file order:
//   prefix (startOffset bytes, a stub or nothing)
//   payloads, back to back, in directory order
//   directory (directoryStoredSize bytes: stored or packed, enciphered if keyed)
//   key-check block (KEY_CHECK_BLOCK_SIZE bytes, keyed archives only)
//   trailer (TRAILER_SIZE bytes)
// Every integer is unsigned 32-bit little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace quillmar::archive_format {

// Length of the trailer that closes every archive.
inline constexpr uint32_t TRAILER_SIZE = 16;
// Length of the enciphered key-check block of a keyed archive.
inline constexpr uint32_t KEY_CHECK_BLOCK_SIZE = 128;
// Plain length of the key-check block (the cipher adds a 4-byte lead word).
inline constexpr uint32_t KEY_CHECK_PLAIN_SIZE = 124;
// Highest position of the marker inside the plain key-check block: its zero
// byte then lands on the block's last byte.
inline constexpr uint32_t KEY_MARKER_LAST_POSITION = 107;
// Trailer magic of a plain archive: the bytes "Pack".
inline constexpr uint32_t ARCHIVE_MAGIC_PLAIN = 0x6B636150;
// Trailer magic of a keyed archive: the bytes 39 40 DD 0C.
inline constexpr uint32_t ARCHIVE_MAGIC_KEYED = 0x0CDD4039;
// Text whose presence in the deciphered key-check block proves a key right.
inline constexpr char KEY_MARKER[] = "QuillmarKeyCheck";
inline constexpr uint32_t KEY_MARKER_LENGTH = sizeof(KEY_MARKER) - 1;
static_assert(KEY_MARKER_LENGTH == 16);
// Record kinds.
inline constexpr uint32_t ENTRY_KIND_FOLDER = 0;
inline constexpr uint32_t ENTRY_KIND_FILE = 1;
// Bytes of a record besides its name and the name's zero byte.
inline constexpr uint32_t RECORD_FIXED_SIZE = 32;
// Bytes of the entry count in front of the records.
inline constexpr uint32_t DIRECTORY_COUNT_SIZE = 4;
// Level at which the directory is packed.
inline constexpr int32_t DIRECTORY_PACK_LEVEL = 9;
// Files, payloads and the directory stay below 2^31 bytes: readers treat
// sizes and positions as signed 32-bit numbers.
inline constexpr uint64_t FORMAT_SIZE_LIMIT = uint64_t{1} << 31;
// Unpacking writes up to this many bytes beyond the unpacked size.
inline constexpr uint32_t UNPACK_SLACK = 8;

inline uint32_t LoadU32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
inline void StoreU32(uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
  p[2] = static_cast<uint8_t>(value >> 16);
  p[3] = static_cast<uint8_t>(value >> 24);
}

struct Trailer {
  uint32_t directorySize = 0;        // plain, unpacked length of the directory
  uint32_t directoryStoredSize = 0;  // bytes the directory takes in the file
  uint32_t startOffset = 0;          // length of the prefix
  uint32_t magic = 0;

  bool keyed() const { return magic == ARCHIVE_MAGIC_KEYED; }
  bool HasKnownMagic() const {
    return magic == ARCHIVE_MAGIC_PLAIN || magic == ARCHIVE_MAGIC_KEYED;
  }
  // Bytes behind the directory: key-check block (keyed) and trailer.
  uint32_t TailSize() const { return TRAILER_SIZE + (keyed() ? KEY_CHECK_BLOCK_SIZE : 0); }

  void EncodeTo(uint8_t out[TRAILER_SIZE]) const {
    StoreU32(out, directorySize);
    StoreU32(out + 4, directoryStoredSize);
    StoreU32(out + 8, startOffset);
    StoreU32(out + 12, magic);
  }
  static Trailer DecodeFrom(const uint8_t in[TRAILER_SIZE]) {
    return Trailer{LoadU32(in), LoadU32(in + 4), LoadU32(in + 8), LoadU32(in + 12)};
  }
};

// One directory record without its name.
struct RecordFields {
  uint32_t kind = ENTRY_KIND_FILE;
  uint32_t fileSize = 0;
  uint32_t storedSize = 0;
  uint32_t offset = 0;
  uint64_t creationTime = 0;
  uint64_t lastWriteTime = 0;
};

// Length of the record for a name of |nameLength| bytes.
inline uint64_t RecordSize(size_t nameLength) {
  return uint64_t{nameLength} + 1 + RECORD_FIXED_SIZE;
}

// Writes name, zero byte and fields at |out|, which must hold RecordSize bytes.
// Returns the bytes written.
inline size_t EncodeRecord(const char* name, size_t nameLength, const RecordFields& fields,
                           uint8_t* out) {
  std::memcpy(out, name, nameLength);
  uint8_t* p = out + nameLength;
  *p++ = 0;
  StoreU32(p, fields.kind);
  StoreU32(p + 4, fields.fileSize);
  StoreU32(p + 8, fields.storedSize);
  StoreU32(p + 12, fields.offset);
  StoreU32(p + 16, static_cast<uint32_t>(fields.creationTime));
  StoreU32(p + 20, static_cast<uint32_t>(fields.creationTime >> 32));
  StoreU32(p + 24, static_cast<uint32_t>(fields.lastWriteTime));
  StoreU32(p + 28, static_cast<uint32_t>(fields.lastWriteTime >> 32));
  return nameLength + 1 + RECORD_FIXED_SIZE;
}

// Reads the record at the front of |in|. Returns its length, or 0 when the
// record would cross the end of |in| (no zero byte, or too few bytes after it).
inline size_t DecodeRecord(std::span<const uint8_t> in, size_t* nameLength, RecordFields* fields) {
  // Too short for even an empty name: said first, so that no reader of a
  // short buffer (and no compiler's bounds analysis) looks past its end.
  if (in.size() < 1 + RECORD_FIXED_SIZE) return 0;
  const void* zero = std::memchr(in.data(), 0, in.size());
  if (!zero) return 0;
  const size_t length = static_cast<size_t>(static_cast<const uint8_t*>(zero) - in.data());
  if (in.size() - length - 1 < RECORD_FIXED_SIZE) return 0;
  const uint8_t* p = in.data() + length + 1;
  fields->kind = LoadU32(p);
  fields->fileSize = LoadU32(p + 4);
  fields->storedSize = LoadU32(p + 8);
  fields->offset = LoadU32(p + 12);
  fields->creationTime = uint64_t{LoadU32(p + 16)} | uint64_t{LoadU32(p + 20)} << 32;
  fields->lastWriteTime = uint64_t{LoadU32(p + 24)} | uint64_t{LoadU32(p + 28)} << 32;
  *nameLength = length;
  return length + 1 + RECORD_FIXED_SIZE;
}

// True when the deciphered key-check block holds KEY_MARKER ahead of its first
// zero byte (all of it counts when it has none).
inline bool KeyCheckPasses(std::span<const uint8_t> plain) {
  const void* zero = std::memchr(plain.data(), 0, plain.size());
  const size_t length =
      zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - plain.data()) : plain.size();
  if (length < KEY_MARKER_LENGTH) return false;
  for (size_t at = 0; at + KEY_MARKER_LENGTH <= length; ++at) {
    if (std::memcmp(plain.data() + at, KEY_MARKER, KEY_MARKER_LENGTH) == 0) return true;
  }
  return false;
}

}  // namespace quillmar::archive_format
