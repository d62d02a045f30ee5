// What the module's readers share: bounded access to the file's bytes.
#pragma once

#include <cstdint>
#include <span>

#include "image/image.h"

namespace quillmar::image::image_internal {

// The file as the readers see it: every access names its range, and Holds
// says whether the range lies inside the file (in 64-bit arithmetic, so no
// hostile offset plus length can wrap).
class Bytes {
 public:
  explicit Bytes(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  uint64_t size() const { return bytes_.size(); }
  bool Holds(uint64_t offset, uint64_t length) const {
    return offset <= size() && length <= size() - offset;
  }
  // The byte at |offset|, which Holds must have checked.
  const uint8_t* At(uint64_t offset) const { return bytes_.data() + offset; }
  // The |N| bytes at |offset|, which Holds must have checked.
  template <size_t N>
  std::span<const uint8_t, N> Fixed(uint64_t offset) const {
    return std::span<const uint8_t, N>(bytes_.data() + offset, N);
  }
  std::span<const uint8_t> Range(uint64_t offset, uint64_t length) const {
    return bytes_.subspan(offset, length);
  }

 private:
  std::span<const uint8_t> bytes_;
};

ImageProblem ReadPe(const Bytes& file, ImageLayout* layout);
ImageProblem ReadElf(const Bytes& file, ImageLayout* layout);

}  // namespace quillmar::image::image_internal
