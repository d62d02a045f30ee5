// Text: an owned, growable 8-bit string that records a failed allocation instead
// of throwing, for code that links into the small launcher.
#include "platform/text.h"

#include <cstdlib>
#include <cstring>

namespace quillmar {

Text::~Text() {
  std::free(data_);
}

Text::Text(Text&& other) noexcept
    : data_(other.data_), size_(other.size_), capacity_(other.capacity_), failed_(other.failed_) {
  // The source keeps no block and no capacity, so its destructor frees nothing and a later append
  // allocates afresh.
  other.data_ = nullptr;
  other.size_ = other.capacity_ = 0;
  other.failed_ = false;
}

Text& Text::operator=(Text&& other) noexcept {
  if (this != &other) {
    std::free(data_);
    data_ = other.data_;
    size_ = other.size_;
    capacity_ = other.capacity_;
    failed_ = other.failed_;
    other.data_ = nullptr;
    other.size_ = other.capacity_ = 0;
    other.failed_ = false;
  }
  return *this;
}

bool Text::Reserve(size_t capacity) {
  if (capacity <= capacity_) return true;
  // Doubling keeps repeated appends cheap: a full 32 grows to 64 for one more byte, while a first
  // request for 100 gets exactly 100. capacity_ leaves out the terminator, hence the extra byte in
  // realloc.
  size_t grown = capacity_ < 32 ? 32 : capacity_ * 2;
  if (grown < capacity) grown = capacity;
  char* bigger = static_cast<char*>(std::realloc(data_, grown + 1));
  if (!bigger) return false;
  data_ = bigger;
  capacity_ = grown;
  return true;
}

Text& Text::Append(std::string_view text) {
  if (failed_ || text.empty()) return *this;
  // size_ never exceeds SIZE_MAX / 2, so the subtraction cannot wrap, and neither the sum nor the
  // doubling in Reserve overflows.
  if (text.size() > SIZE_MAX / 2 - size_ || !Reserve(size_ + text.size())) {
    failed_ = true;
    return *this;
  }
  std::memmove(data_ + size_, text.data(), text.size());
  size_ += text.size();
  data_[size_] = '\0';
  return *this;
}

Text& Text::AppendNumber(uint32_t value) {
  // Ten places hold the largest value, 4294967295. They fill from the end, lowest digit first, and
  // the do-while gives 0 its one digit.
  char digits[10];
  size_t count = 0;
  do {
    digits[sizeof digits - ++count] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value);
  return Append(std::string_view(digits + sizeof digits - count, count));
}

Text& Text::Assign(std::string_view text) {
  // |text| may point into this text, so build the copy before dropping ours.
  Text fresh(text);
  *this = static_cast<Text&&>(fresh);
  return *this;
}

Text Text::Copy() const {
  Text copy(view());
  // A failed text still shows the bytes it had, so the mark goes along to keep the copy from
  // passing as complete.
  if (failed_) copy.failed_ = true;
  return copy;
}

void Text::Truncate(size_t length) {
  if (length < size_) {
    size_ = length;
    data_[size_] = '\0';
  }
}

}  // namespace quillmar
