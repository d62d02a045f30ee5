// Owned, zero-terminated 8-bit text for code that links into the Windows
// launcher, where std::string would drag in exception and locale support.
// Memory comes from malloc. A failed allocation does not throw: the text
// remembers it (ok() turns false), further appends are ignored, and the
// caller checks once after building a path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quillmar {

class Text {
 public:
  Text() = default;
  explicit Text(std::string_view text) { Append(text); }
  ~Text();
  Text(Text&& other) noexcept;
  Text& operator=(Text&& other) noexcept;
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;

  // Appends; on a failed allocation the text is marked failed and left as it was.
  Text& Append(std::string_view text);
  Text& Append(char c) { return Append(std::string_view(&c, 1)); }
  // Appends |value| in decimal without leading zeros.
  Text& AppendNumber(uint32_t value);
  // Replaces the contents (clears the failed mark first).
  Text& Assign(std::string_view text);
  // Returns an independent copy (failed when it cannot be allocated).
  [[nodiscard]] Text Copy() const;

  // Keeps the first |length| bytes (no effect when already shorter).
  void Truncate(size_t length);
  void Clear() {
    Truncate(0);
    failed_ = false;
  }

  // False once an allocation failed since the last Assign or Clear.
  [[nodiscard]] bool ok() const { return !failed_; }
  const char* c_str() const { return data_ ? data_ : ""; }
  char* data() { return data_; }  // null while empty and never allocated
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string_view view() const { return std::string_view(c_str(), size_); }
  char back() const { return size_ ? data_[size_ - 1] : '\0'; }
  bool EndsWith(char c) const { return size_ && data_[size_ - 1] == c; }

 private:
  bool Reserve(size_t capacity);

  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
  bool failed_ = false;
};

}  // namespace quillmar
