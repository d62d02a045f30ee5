// A one-line progress bar on standard error for long work (create, rekey,
// extract, pack). It draws only when its stream is a terminal and the user did
// not ask for quiet; short jobs never show it, because the first drawing waits
// until the work has run for a moment. Finishing clears the line, so the
// messages that follow start on a clean line.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace quillmar::cli {

struct ProgressOptions {
  bool quiet = false;           // -q: never draw
  std::FILE* stream = stderr;   // where to draw
  bool assumeTerminal = false;  // draw even when |stream| is not a terminal (tests)
  std::chrono::milliseconds firstDrawAfter{300};
  std::chrono::milliseconds redrawEvery{100};
  size_t width = 0;  // columns; 0 asks the terminal (80 when it does not say)
};

class ProgressBar {
 public:
  // |label| names the work ("create", "extract"); |total| is the amount of
  // work in bytes (0 when unknown: the bar then shows only the bytes done).
  ProgressBar(std::string_view label, uint64_t total, const ProgressOptions& options = {});
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // True when this bar will ever draw (terminal, not quiet).
  bool enabled() const { return enabled_; }

  void SetTotal(uint64_t total) { total_ = total; }

  // Records |done| bytes of work and the item being worked on (control
  // characters in it are shown as '?'); redraws when the last drawing is old
  // enough. Cheap enough to call for every block.
  void Update(uint64_t done, std::string_view item = {});

  // Clears the bar's line (when it was drawn). Called by the destructor too.
  void Finish();

  // The text of one bar line, exactly |width| columns or fewer. Exposed for
  // tests; |item| is cut from the left so its end (the file name) stays.
  static std::string RenderLine(std::string_view label, uint64_t done, uint64_t total,
                                std::string_view item, size_t width);

 private:
  void Draw();

  std::string label_;
  std::string item_;
  uint64_t total_;
  uint64_t done_ = 0;
  ProgressOptions options_;
  bool enabled_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastDraw_;
};

// "512 B", "1.5 KiB", "12.3 MiB", "2.0 GiB".
std::string FormatBytes(uint64_t bytes);

}  // namespace quillmar::cli
