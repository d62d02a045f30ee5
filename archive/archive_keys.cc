// The reading side's uses of the cipher, in a file of their own so that
// a program that opens plain archives only can link plain_archive_keys.cc
// in their place and leave the whole cipher out.
#include <new>

#include "archive/archive_internal.h"
#include "cipher/cipher.h"

namespace quillmar::archive_internal {

bool DecipherInPlace(ByteBlock* block, std::string_view key) {
  CipherResult plain = Decipher(block->span(), key);
  if (!plain.ok()) return false;
  const size_t plainSize = plain.block.size();
  *block = ByteBlock::Adopt(plain.block.release(), plainSize);
  return true;
}

bool KeyOpensCheckBlock(std::span<const uint8_t> block, std::string_view key) {
  CipherResult plain = Decipher(block, key);
  return plain.ok() && archive_format::KeyCheckPasses(plain.block.bytes());
}

class PieceDecipher {
 public:
  CipherStream stream;
};

PieceDecipher* BeginPieceDecipher(std::string_view key, uint32_t leadWord) {
  auto* decipher = new (std::nothrow) PieceDecipher;
  if (decipher != nullptr && decipher->stream.BeginDecipher(key, leadWord) != CipherStatus::OK) {
    delete decipher;
    return nullptr;
  }
  return decipher;
}

void DecipherPiece(PieceDecipher* decipher, std::span<const uint8_t> in, std::span<uint8_t> out) {
  decipher->stream.Transform(in, out);
}

void EndPieceDecipher(PieceDecipher* decipher) {
  delete decipher;
}

}  // namespace quillmar::archive_internal
