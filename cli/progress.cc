// The progress bar on standard error: drawn only on a terminal, fitted to its
// width, and cleared when the work is finished.
#include "cli/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

#include "cli/printable.h"

namespace quillmar::cli {
namespace {

size_t TerminalWidth(std::FILE* stream) {
  struct winsize size {};
  if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col >= 20) return size.ws_col;
  return 80;
}

// Number of columns a UTF-8 text takes, counting every code point as one.
size_t Columns(std::string_view text) {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// The last |columns| code points of |text|, behind "..." when cut.
std::string TailThatFits(std::string_view text, size_t columns) {
  if (Columns(text) <= columns) return std::string(text);
  if (columns <= 3) return std::string(columns, '.');
  size_t keep = columns - 3;
  size_t start = text.size();
  while (start > 0 && keep > 0) {
    --start;
    if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) --keep;
  }
  return "..." + std::string(text.data() + start, text.size() - start);
}

}  // namespace

std::string FormatBytes(uint64_t bytes) {
  static constexpr const char* UNITS[] = {"KiB", "MiB", "GiB", "TiB"};
  if (bytes < 1024) return std::to_string(bytes) + " B";
  double value = static_cast<double>(bytes) / 1024.0;
  size_t unit = 0;
  while (value >= 1024.0 && unit + 1 < std::size(UNITS)) value /= 1024.0, ++unit;
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, UNITS[unit]);
  return text;
}

std::string ProgressBar::RenderLine(std::string_view label, uint64_t done, uint64_t total,
                                    std::string_view item, size_t width) {
  std::string line(label);
  if (total > 0) {
    const uint64_t shown = std::min(done, total);
    const int percent = static_cast<int>(shown * 100 / total);
    char number[8];
    std::snprintf(number, sizeof number, " %3d%% ", percent);
    line += number;
    // The bar gets a quarter of the line, at least 10 and at most 40 cells.
    const size_t cells = std::clamp<size_t>(width / 4, 10, 40);
    const size_t filled = static_cast<size_t>(shown * cells / total);
    line += '[' + std::string(filled, '#') + std::string(cells - filled, '.') + "] ";
    line += FormatBytes(shown) + " / " + FormatBytes(total);
  } else {
    line += ' ' + FormatBytes(done);
  }
  if (Columns(line) >= width) return TailThatFits(line, width > 0 ? width - 1 : 0);
  const size_t room = width - 1 - Columns(line);  // the last column stays free: no wrap
  if (!item.empty() && room > 4) line += "  " + TailThatFits(item, room - 2);
  return line;
}

ProgressBar::ProgressBar(std::string_view label, uint64_t total, const ProgressOptions& options)
    : label_(label),
      total_(total),
      options_(options),
      enabled_(!options.quiet && options.stream != nullptr &&
               (options.assumeTerminal || ::isatty(::fileno(options.stream)) == 1)),
      start_(std::chrono::steady_clock::now()),
      lastDraw_(start_) {
  if (enabled_ && options_.width == 0) options_.width = TerminalWidth(options_.stream);
}

ProgressBar::~ProgressBar() {
  Finish();
}

void ProgressBar::Update(uint64_t done, std::string_view item) {
  if (!enabled_) return;
  done_ = done;
  if (!item.empty()) item_ = PrintableText(item);
  const auto now = std::chrono::steady_clock::now();
  if (now - start_ < options_.firstDrawAfter) return;
  if (drawn_ && now - lastDraw_ < options_.redrawEvery) return;
  lastDraw_ = now;
  Draw();
}

void ProgressBar::Draw() {
  const std::string line = RenderLine(label_, done_, total_, item_, options_.width);
  // "\r" returns to the line's start, "\033[K" clears what a longer line left.
  std::fprintf(options_.stream, "\r%s\033[K", line.c_str());
  std::fflush(options_.stream);
  drawn_ = true;
}

void ProgressBar::Finish() {
  if (!drawn_) return;
  std::fputs("\r\033[K", options_.stream);
  std::fflush(options_.stream);
  drawn_ = false;
}

}  // namespace quillmar::cli
