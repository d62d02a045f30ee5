#include "platform/fake/fake_file_views.h"

#include <cerrno>
#include <cstdlib>

namespace quillmar {

FakeFileViews::~FakeFileViews() {
  for (auto& [region, info] : regions_) std::free(const_cast<uint8_t*>(region));
}

uint8_t* FakeFileViews::Make(uint64_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++scratchFiles_;
  if (fail_ || length == 0 || length > SIZE_MAX) return nullptr;
  auto* region = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(length), 1));
  if (region != nullptr) regions_[region] = Region{length};
  return region;
}

size_t FakeFileViews::live() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return regions_.size();
}

uint8_t* FakeFileViews::MapScratch(uint64_t length) {
  if (const int error = scratchFileError_.load()) {
    ++scratchFiles_;
    errno = error;
    return nullptr;
  }
  return Make(length);
}

void FakeFileViews::HandBack(const uint8_t*, uint64_t) {
  ++handBacks_;
}

void FakeFileViews::Release(uint8_t* region, uint64_t) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (regions_.erase(region) != 0) std::free(region);
}

}  // namespace quillmar
