// Large inputs: a pipe copied whole, and refused as soon as it passes its
// limit; a regular file refused on its size alone; a mapping whose released
// pages read back as they were.
#include "cli/large_input.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace quillmar::cli {
namespace {

std::vector<uint8_t> Pattern(size_t length) {
  std::vector<uint8_t> bytes(length);
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
  return bytes;
}

// Standard input, for one scope, is a pipe that a thread fills with |bytes|.
class PipedStandardInput {
 public:
  explicit PipedStandardInput(const std::vector<uint8_t>& bytes) {
    // A reader that gives up closes the pipe on the writer.
    oldPipeAction_ = signal(SIGPIPE, SIG_IGN);
    int ends[2];
    EXPECT_EQ(pipe(ends), 0);
    saved_ = dup(STDIN_FILENO);
    dup2(ends[0], STDIN_FILENO);
    close(ends[0]);
    writer_ = std::thread([fd = ends[1], bytes] {
      for (size_t at = 0; at < bytes.size();) {
        const ssize_t put = write(fd, bytes.data() + at, bytes.size() - at);
        if (put <= 0) break;  // the reader gave up
        at += static_cast<size_t>(put);
      }
      close(fd);
    });
  }
  ~PipedStandardInput() {
    dup2(saved_, STDIN_FILENO);  // the reader's end closes, the writer ends
    close(saved_);
    writer_.join();
    signal(SIGPIPE, oldPipeAction_);
  }

 private:
  void (*oldPipeAction_)(int) = SIG_DFL;
  int saved_ = -1;
  std::thread writer_;
};

TEST(LargeInput, APipeIsCopiedWholeOrRefusedOnceItPassesItsLimit) {
  const std::vector<uint8_t> bytes = Pattern(3 << 20);
  {
    PipedStandardInput piped(bytes);
    LargeInput input;
    std::string error;
    ASSERT_TRUE(input.Open("-", true, bytes.size(), &error)) << error;
    EXPECT_EQ(input.size(), bytes.size());
    for (int pass = 0; pass < 2; ++pass) {
      std::vector<uint8_t> read(bytes.size() + 1);
      EXPECT_EQ(input.Read(read, &error), static_cast<int64_t>(bytes.size()));
      read.resize(bytes.size());
      EXPECT_EQ(read, bytes);
      ASSERT_TRUE(input.Rewind(&error));
    }
  }
  {
    PipedStandardInput piped(bytes);
    LargeInput input;
    std::string error;
    EXPECT_FALSE(input.Open("-", true, bytes.size() - 1, &error));
    EXPECT_TRUE(input.tooLarge());
    EXPECT_EQ(error,
              "standard input holds more than " + std::to_string(bytes.size() - 1) + " bytes");
  }
  {
    // Read in pieces, not copied: the refusal comes with the piece that passes.
    PipedStandardInput piped(bytes);
    LargeInput input;
    std::string error;
    ASSERT_TRUE(input.Open("-", false, 1 << 20, &error));
    std::vector<uint8_t> piece(1 << 20);
    EXPECT_EQ(input.Read(piece, &error), 1 << 20);
    EXPECT_EQ(input.Read(piece, &error), -1);
    EXPECT_TRUE(input.tooLarge());
  }
}

TEST(LargeInput, AFileIsRefusedOnItsSizeAndMappedPagesReadBackAfterRelease) {
  char path[] = "/tmp/quillmar-large-input-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const std::vector<uint8_t> bytes = Pattern(5 << 20);
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fd);
  LargeInput input;
  std::string error;
  EXPECT_FALSE(input.Open(path, true, bytes.size() - 1, &error));
  EXPECT_TRUE(input.tooLarge());
  LargeInput whole;
  ASSERT_TRUE(whole.Open(path, true, bytes.size(), &error)) << error;
  MappedFile mapped;
  bool outOfMemory = true;
  ASSERT_TRUE(mapped.Map(whole.descriptor(), whole.size(), false, &error, &outOfMemory));
  EXPECT_FALSE(outOfMemory);
  mapped.Release(4096, 3 << 20);
  EXPECT_EQ(std::memcmp(mapped.data(), bytes.data(), bytes.size()), 0);

  // A shared scratch mapping keeps what was written, released or not.
  Descriptor scratch;
  ASSERT_TRUE(MakeScratchFile(&scratch, &error)) << error;
  ASSERT_EQ(ftruncate(scratch.get(), static_cast<off_t>(bytes.size())), 0);
  MappedFile written;
  ASSERT_TRUE(written.Map(scratch.get(), bytes.size(), true, &error, &outOfMemory));
  std::memcpy(written.data(), bytes.data(), bytes.size());
  written.Release(0, bytes.size());
  EXPECT_EQ(std::memcmp(written.data(), bytes.data(), bytes.size()), 0);
  unlink(path);
}

}  // namespace
}  // namespace quillmar::cli
