// ByteBlock: an owned, zero-filled memory block that fails softly when memory
// runs out, for code that links into the small launcher.
#include "platform/byte_block.h"

#include <cstdlib>

namespace quillmar {

ByteBlock::~ByteBlock() {
  std::free(data_);
}

ByteBlock::ByteBlock(ByteBlock&& other) noexcept : data_(other.data_), size_(other.size_) {
  other.data_ = nullptr;
  other.size_ = 0;
}

ByteBlock& ByteBlock::operator=(ByteBlock&& other) noexcept {
  if (this != &other) {
    std::free(data_);
    data_ = other.data_;
    size_ = other.size_;
    other.data_ = nullptr;
    other.size_ = 0;
  }
  return *this;
}

bool ByteBlock::Reset(size_t size) {
  std::free(data_);
  data_ = nullptr;
  size_ = 0;
  if (size == 0) return true;
  data_ = static_cast<uint8_t*>(std::calloc(size, 1));
  if (!data_) return false;
  size_ = size;
  return true;
}

ByteBlock ByteBlock::Adopt(void* data, size_t size) {
  ByteBlock block;
  block.data_ = static_cast<uint8_t*>(data);
  block.size_ = data ? size : 0;
  return block;
}

uint8_t* ByteBlock::Release() {
  uint8_t* data = data_;
  data_ = nullptr;
  size_ = 0;
  return data;
}

}  // namespace quillmar
