// For the Windows launcher, in place of archive_keys.cc: it sets no key and
// asks for none, so the key check of a keyed archive fails before anything
// would be deciphered (the open gives -1) and these are never reached. The
// linker then leaves the cipher out of its file (about 3.5 KB).
#include "archive/archive_internal.h"

namespace quillmar::archive_internal {

bool DecipherInPlace(ByteBlock*, std::string_view) {
  return false;
}

bool KeyOpensCheckBlock(std::span<const uint8_t>, std::string_view) {
  return false;
}

PieceDecipher* BeginPieceDecipher(std::string_view, uint32_t) {
  return nullptr;
}

void DecipherPiece(PieceDecipher*, std::span<const uint8_t>, std::span<uint8_t>) {}

void EndPieceDecipher(PieceDecipher*) {}

}  // namespace quillmar::archive_internal
