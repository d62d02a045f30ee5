// Memory for payloads too large to hold whole: regions the system fills a
// page at a time as they are touched, whose pages behind the work are handed
// back, so that only a window of a region stays in memory whatever its size.
// The archive module writes large payloads through them and decodes again
// through them a block that copies from farther back than its reading
// window; the Windows launchers hold such a block whole instead, so they
// link none of this.
//
// A region is a scratch file mapped (MapScratch): an unnamed file of the
// process's own, gone however the process ends; a page handed back goes to
// the file and is read in again when touched, so nothing is ever lost.
//
// Every call may come from any thread; a region belongs to its caller. On
// Windows a scratch file's windows behind the work are handed back by
// mapping them again in place, so a process that hands back pages of a
// scratch file must not map or allocate memory on another thread meanwhile.
#pragma once

#include <cstdint>

namespace quillmar {

class FileViews {
 public:
  // An unnamed scratch file of |length| bytes (at least one), mapped for
  // reading and writing. nullptr when the file cannot be made or the
  // address space cannot hold it.
  virtual uint8_t* MapScratch(uint64_t length) = 0;

  // Hands back the whole pages inside [at, at + length) of a region.
  virtual void HandBack(const uint8_t* at, uint64_t length) = 0;

  // Ends a region: |region| and |length| as they were got.
  virtual void Release(uint8_t* region, uint64_t length) = 0;

 protected:
  ~FileViews() = default;
};

// The build's native regions (POSIX or Win32); lives until exit.
FileViews& NativeFileViews();

// Owns one region of a FileViews.
class ViewRegion {
 public:
  ViewRegion() = default;
  ~ViewRegion() { Release(); }
  ViewRegion(const ViewRegion&) = delete;
  ViewRegion& operator=(const ViewRegion&) = delete;

  // False when the region cannot be had.
  bool MapScratch(FileViews& views, uint64_t length) {
    Release();
    return Keep(views, views.MapScratch(length), length);
  }
  uint8_t* data() const { return data_; }
  uint64_t size() const { return size_; }
  // Hands back the whole pages in [from, to) of the region.
  void HandBack(uint64_t from, uint64_t to) {
    if (to > size_) to = size_;
    if (data_ != nullptr && from < to) views_->HandBack(data_ + from, to - from);
  }
  void Release() {
    if (data_ != nullptr) views_->Release(data_, size_);
    data_ = nullptr;
    size_ = 0;
  }

 private:
  bool Keep(FileViews& views, uint8_t* data, uint64_t length) {
    views_ = &views;
    data_ = data;
    size_ = data != nullptr ? length : 0;
    return data != nullptr;
  }

  FileViews* views_ = nullptr;
  uint8_t* data_ = nullptr;
  uint64_t size_ = 0;
};

}  // namespace quillmar
