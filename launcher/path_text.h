// A fixed-capacity, zero-terminated text for building paths on the launcher's
// lean path (no std::string there). Appending past the capacity marks the text
// as overflowed instead of cutting it silently.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace quillmar {

template <size_t Capacity>
class PathText {
 public:
  PathText() { text_[0] = '\0'; }

  void Append(std::string_view part) {
    if (overflowed_ || part.size() > Capacity - 1 - length_) {
      overflowed_ = true;
      return;
    }
    std::memcpy(text_ + length_, part.data(), part.size());
    length_ += part.size();
    text_[length_] = '\0';
  }
  void Append(char c) { Append(std::string_view(&c, 1)); }

  // True when the whole text, with its terminating zero, fits |limit| bytes.
  bool FitsIn(size_t limit) const { return !overflowed_ && length_ + 1 <= limit; }

  const char* c_str() const { return text_; }
  std::string_view view() const { return {text_, length_}; }
  size_t size() const { return length_; }
  bool empty() const { return length_ == 0; }

 private:
  char text_[Capacity];
  size_t length_ = 0;
  bool overflowed_ = false;
};

}  // namespace quillmar
