// The progress bar and byte counts as a terminal shows them.
#include "cli/progress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace quillmar::cli {
namespace {

// Checks byte counts and the bar's text as plain strings, and its drawing by pointing the bar at a
// temporary file. The drawing tests build their bars in an inner block, so the destructor has
// finished with the stream before Contents flushes, rewinds and reads it. Most of the timing is
// taken out by setting firstDrawAfter to zero or to an hour.
std::string Contents(std::FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::string text;
  for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
  return text;
}

TEST(FormatBytes, UsesBinaryUnitsWithOneDecimal) {
  EXPECT_EQ(FormatBytes(0), "0 B");
  EXPECT_EQ(FormatBytes(1023), "1023 B");
  EXPECT_EQ(FormatBytes(1536), "1.5 KiB");
  // 12,900,000 / 1024 / 1024 is about 12.302, which prints as 12.3.
  EXPECT_EQ(FormatBytes(12'900'000), "12.3 MiB");
  EXPECT_EQ(FormatBytes(3ULL << 30), "3.0 GiB");
}

TEST(ProgressLine, ShowsPercentBarAndBytesWithinTheWidth) {
  // Width 80 gives 80 / 4 = 20 cells, and 512 * 20 / 1024 = 10 of them are filled.
  const std::string line = ProgressBar::RenderLine("create", 512, 1024, "a/b.txt", 80);
  EXPECT_EQ(line, "create  50% [##########..........] 512 B / 1.0 KiB  a/b.txt");

  // Done beyond the total (a file that grew) shows 100%, never more.
  EXPECT_NE(ProgressBar::RenderLine("x", 5000, 1000, "", 80).find("100%"), std::string::npos);
  // An unknown total shows the bytes done only.
  EXPECT_EQ(ProgressBar::RenderLine("extract", 2048, 0, "", 80), "extract 2.0 KiB");
}

TEST(ProgressLine, CutsLongNamesFromTheLeftAndNeverFillsTheLastColumn) {
  const std::string name = "very/long/path/to/some/deeply/nested/file-with-a-long-name.bin";
  // At width 20 the 34-column bar text is itself cut to 19 columns; at 40 only three columns are
  // left for the name, which becomes just "...". The name is ASCII, so size() equals the columns
  // taken.
  for (const size_t width : {20u, 40u, 60u, 80u}) {
    const std::string line = ProgressBar::RenderLine("create", 1, 3, name, width);
    EXPECT_LT(line.size(), width) << line;
  }
  const std::string line = ProgressBar::RenderLine("create", 1, 3, name, 60);
  EXPECT_NE(line.find("..."), std::string::npos) << line;
  EXPECT_EQ(line.substr(line.size() - 8), "name.bin") << line;
  // Multi-byte names count by characters and are never cut inside one.
  const std::string umlauts = "\xC3\xA4\xC3\xB6\xC3\xBC\xC3\xA4\xC3\xB6\xC3\xBC\xC3\xA4\xC3\xB6";
  // "c 0 B" takes 5 of 15 columns, which leaves 9 of room and 7 for the name. Its 8 characters do
  // not fit, so "..." and the last 4 remain.
  const std::string cut = ProgressBar::RenderLine("c", 0, 0, umlauts, 15);
  EXPECT_EQ(cut.substr(cut.size() - 4), "\xC3\xA4\xC3\xB6") << cut;
}

TEST(ProgressBar, DrawsNothingWhenQuietOrNotATerminal) {
  std::FILE* stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  {
    // The zero delay makes sure that the silence comes from the disabled bar and not from the wait
    // before the first drawing.
    ProgressBar notTerminal("extract", 100, {.stream = stream, .firstDrawAfter = {}});
    EXPECT_FALSE(notTerminal.enabled());
    notTerminal.Update(50, "x");
    ProgressBar quiet(
        "extract", 100,
        {.quiet = true, .stream = stream, .assumeTerminal = true, .firstDrawAfter = {}});
    EXPECT_FALSE(quiet.enabled());
    quiet.Update(50, "x");
  }
  EXPECT_EQ(Contents(stream), "");
  std::fclose(stream);
}

TEST(ProgressBar, DrawsOnATerminalAndClearsItsLineWhenFinished) {
  std::FILE* stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  {
    ProgressBar bar("create", 100,
                    {.stream = stream, .assumeTerminal = true, .firstDrawAfter = {}, .width = 60});
    bar.Update(25, "a.txt");
    // The next drawing waits for the redraw interval.
    bar.Update(26, "b.txt");
  }
  const std::string text = Contents(stream);
  const std::string line = ProgressBar::RenderLine("create", 25, 100, "a.txt", 60);
  // One drawing from the first Update, then the clearing sequence from the destructor's Finish.
  // The second Update comes within the 100 ms redraw interval and writes nothing.
  EXPECT_EQ(text, std::string("\r").append(line).append("\033[K\r\033[K"));
  std::fclose(stream);
}

TEST(ProgressBar, ShortWorkNeverShowsTheBar) {
  std::FILE* stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  {
    ProgressBar bar(
        "create", 100,
        {.stream = stream, .assumeTerminal = true, .firstDrawAfter = std::chrono::hours(1)});
    bar.Update(100, "done.txt");
  }
  // Update returned before Draw, so drawn_ stayed false and Finish had no line to clear.
  EXPECT_EQ(Contents(stream), "");
  std::fclose(stream);
}

}  // namespace
}  // namespace quillmar::cli
