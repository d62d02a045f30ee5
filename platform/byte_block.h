// An owned, zero-filled block of bytes from calloc: the launcher path's
// replacement for std::vector<uint8_t>. A block handed to a caller through
// Release() is freed with free().
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace quillmar {

class ByteBlock {
 public:
  ByteBlock() = default;
  ~ByteBlock();
  ByteBlock(ByteBlock&& other) noexcept;
  ByteBlock& operator=(ByteBlock&& other) noexcept;
  ByteBlock(const ByteBlock&) = delete;
  ByteBlock& operator=(const ByteBlock&) = delete;

  // Replaces the contents by |size| zero bytes. Returns false (and leaves the
  // block empty) when the memory cannot be had. A size of 0 always succeeds.
  [[nodiscard]] bool Reset(size_t size);
  // Takes ownership of |data| (from malloc/calloc) holding |size| bytes.
  static ByteBlock Adopt(void* data, size_t size);
  // Hands the bytes to the caller, who frees them with free(); the block is empty afterwards.
  uint8_t* Release();
  // Shortens the visible size (the memory stays until the block goes).
  void Shrink(size_t size) {
    if (size < size_) size_ = size;
  }

  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::span<uint8_t> span() { return {data_, size_}; }
  std::span<const uint8_t> span() const { return {data_, size_}; }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace quillmar
