// The reading side's two uses of the cipher, in a file of their own so that
// a program that opens plain archives only can link plain_archive_keys.cc
// in their place and leave the whole cipher out.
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

}  // namespace quillmar::archive_internal
