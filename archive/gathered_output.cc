// The writing side's buffer for an archive being written: one system write
// per buffer-full instead of one per payload.
#include <cstring>

#include "archive/archive_internal.h"

namespace quillmar::archive_internal {

GatheredOutput::GatheredOutput(ReplacingFile& out, size_t capacity) : out_(out) {
  if (buffer_.Reset(capacity)) out_.UseBuffer(this);
}

bool GatheredOutput::Write(const void* data, size_t length) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  const size_t capacity = buffer_.size();
  while (length > 0) {
    if (used_ == 0 && length >= capacity) return out_.WriteNow(bytes, length);
    const size_t room = capacity - used_;
    const size_t taken = length < room ? length : room;
    std::memcpy(buffer_.data() + used_, bytes, taken);
    used_ += taken;
    bytes += taken;
    length -= taken;
    if (used_ == capacity && !Drain()) return false;
  }
  return true;
}

bool GatheredOutput::Drain() {
  const size_t held = used_;
  used_ = 0;
  return out_.WriteNow(buffer_.data(), held);
}

}  // namespace quillmar::archive_internal
