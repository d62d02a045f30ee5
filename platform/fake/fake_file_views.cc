#include "platform/fake/fake_file_views.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace quillmar {

FakeFileViews::~FakeFileViews() {
  for (auto& [region, info] : regions_) std::free(const_cast<uint8_t*>(region));
}

uint8_t* FakeFileViews::Make(uint64_t length, bool scratchFile) {
  std::lock_guard<std::mutex> lock(mutex_);
  (scratchFile ? scratchFiles_ : reserves_) += 1;
  if (fail_ || length == 0 || length > SIZE_MAX) return nullptr;
  auto* region = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(length), 1));
  if (region != nullptr) regions_[region] = Region{length, scratchFile};
  return region;
}

size_t FakeFileViews::live() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return regions_.size();
}

uint8_t* FakeFileViews::Reserve(uint64_t length) {
  return Make(length, false);
}

uint8_t* FakeFileViews::MapScratch(uint64_t length) {
  if (const int error = scratchFileError_.load()) {
    ++scratchFiles_;
    errno = error;
    return nullptr;
  }
  return Make(length, true);
}

void FakeFileViews::HandBack(const uint8_t* at, uint64_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++handBacks_;
  // The region that holds |at|: the last one starting at or before it.
  auto it = regions_.upper_bound(at);
  if (it == regions_.begin()) return;
  --it;
  const uint8_t* start = it->first;
  if (it->second.scratchFile || at + length > start + it->second.length) return;
  std::memset(const_cast<uint8_t*>(at), HANDED_BACK, static_cast<size_t>(length));
}

void FakeFileViews::Release(uint8_t* region, uint64_t) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (regions_.erase(region) != 0) std::free(region);
}

}  // namespace quillmar
