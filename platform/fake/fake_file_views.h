// Regions for tests, in ordinary memory: a scratch file's pages keep their
// bytes when handed back, as the file would. Any call can be told to fail,
// and the calls are counted.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

#include "platform/file_views.h"

namespace quillmar {

class FakeFileViews final : public FileViews {
 public:
  FakeFileViews() = default;
  ~FakeFileViews();
  FakeFileViews(const FakeFileViews&) = delete;
  FakeFileViews& operator=(const FakeFileViews&) = delete;

  uint8_t* MapScratch(uint64_t length) override;
  void HandBack(const uint8_t* at, uint64_t length) override;
  void Release(uint8_t* region, uint64_t length) override;

  // MapScratch fails from now on (true) or works again.
  void FailRegions(bool fail) { fail_ = fail; }
  // MapScratch fails with errno |error| from now on, as where the temporary
  // folder's disk is full (ENOSPC); 0: it works again.
  void FailScratchFiles(int error) { scratchFileError_ = error; }
  int32_t scratchFiles() const { return scratchFiles_; }
  int32_t handBacks() const { return handBacks_; }
  // Regions not yet released.
  size_t live() const;

 private:
  uint8_t* Make(uint64_t length);

  struct Region {
    uint64_t length;
  };
  // Worker threads hand back pages of the regions they pack between.
  mutable std::mutex mutex_;
  std::map<const uint8_t*, Region> regions_;
  std::atomic<bool> fail_{false};
  std::atomic<int> scratchFileError_{0};
  std::atomic<int32_t> scratchFiles_{0};
  std::atomic<int32_t> handBacks_{0};
};

}  // namespace quillmar
