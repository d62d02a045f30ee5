// The POSIX outputs on a real folder: links written through, devices and
// FIFOs streamed into, planted hard links and permissions, both with unnamed
// new files and with the short-name fallback.
#include "platform/posix/outputs_posix.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/file_system.h"

namespace quillmar {
namespace {

class PosixOutputsTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp puts the chosen name in place of the X characters.
    char pattern[] = "/tmp/quillmar-outputs-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override { ASSERT_EQ(std::system(("rm -rf '" + root_ + "'").c_str()), 0); }

  std::string At(const std::string& name) const { return root_ + "/" + name; }
  static void Put(const std::string& path, const std::string& contents) {
    std::ofstream(path, std::ios::binary) << contents;
  }
  static std::string Get(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream contents;
    contents << in.rdbuf();
    return contents.str();
  }
  // An output for |path|: its folder opened, then the name in it, as the
  // platform's callers do it.
  int OpenPath(const std::string& path, uint32_t flags) {
    const size_t slash = path.rfind('/');
    const std::string folder = path.substr(0, slash == 0 ? 1 : slash);
    const int dirFd = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return -1;
    const int fd = outputs_.OpenAt(dirFd, path.substr(slash + 1).c_str(), flags);
    const int error = errno;
    close(dirFd);
    errno = error;
    return fd;
  }
  // Writes |contents| as the output |path|; false when any step failed.
  bool Output(const std::string& path, const std::string& contents, uint32_t flags) {
    const int fd = OpenPath(path, flags);
    if (fd < 0) return false;
    const bool written =
        write(fd, contents.data(), contents.size()) == static_cast<ssize_t>(contents.size());
    if (!written) {
      bool closed = false;
      outputs_.Abandon(fd, &closed);
      return false;
    }
    return outputs_.Commit(fd, true);
  }
  mode_t Mode(const std::string& path) const {
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info.st_mode;
  }
  PosixOutputs outputs_{GetParam()};
  std::string root_;
};

constexpr uint32_t TOOL = OUTPUT_FOLLOW_LINK | OUTPUT_STREAM_SPECIAL;

TEST_P(PosixOutputsTest, LinksAreWrittenThroughAndStay) {
  ASSERT_EQ(mkdir(At("real").c_str(), 0700), 0);
  Put(At("real/target"), "old");
  ASSERT_EQ(symlink("real/target", At("relative").c_str()), 0);
  // This link holds an absolute path and the one before it a relative path, so opening "chain"
  // covers both: the absolute folder ignores the folder open so far, while "real/target" is
  // resolved from the folder that holds "relative".
  ASSERT_EQ(symlink(At("relative").c_str(), At("chain").c_str()), 0);
  ASSERT_EQ(symlink("real/new", At("dangling").c_str()), 0);

  ASSERT_TRUE(Output(At("chain"), "through two links", TOOL));
  EXPECT_TRUE(S_ISLNK(Mode(At("chain"))));
  EXPECT_TRUE(S_ISLNK(Mode(At("relative"))));
  EXPECT_EQ(Get(At("real/target")), "through two links");
  // A link that leads nowhere yet: the file it names is made.
  ASSERT_TRUE(Output(At("dangling"), "made", TOOL));
  EXPECT_TRUE(S_ISLNK(Mode(At("dangling"))));
  EXPECT_EQ(Get(At("real/new")), "made");
  // Without the flag a link is refused and left alone.
  EXPECT_FALSE(Output(At("chain"), "x", 0));
  EXPECT_EQ(errno, ELOOP);
  // A link to itself never reaches a file; the hop counter ends the walk with ELOOP once it gets
  // to MAX_LINK_HOPS.
  ASSERT_EQ(symlink("loop", At("loop").c_str()), 0);
  EXPECT_FALSE(Output(At("loop"), "x", TOOL));
  EXPECT_EQ(Get(At("real/target")), "through two links");
}

TEST_P(PosixOutputsTest, DevicesAndFifosAreWrittenIntoNeverReplaced) {
  ASSERT_TRUE(Output("/dev/null", "gone", TOOL));
  EXPECT_TRUE(S_ISCHR(Mode("/dev/null")));
  // Without OUTPUT_STREAM_SPECIAL the device is refused before any new file is created beside it.
  EXPECT_FALSE(Output("/dev/null", "gone", OUTPUT_FOLLOW_LINK));

  ASSERT_EQ(mkfifo(At("fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink("fifo", At("fifo-link").c_str()), 0);
  // The plain name is opened with O_NOFOLLOW, while the link takes the separate branch that opens
  // the FIFO through it.
  for (const char* name : {"fifo", "fifo-link"}) {
    SCOPED_TRACE(name);
    std::string received;
    // Opening a FIFO blocks until the other end is opened too, so the reader needs its own thread.
    // It sees the end of the data when Commit closes the descriptor.
    std::thread reader([&] { received = Get(At("fifo")); });
    // The result is kept and checked after the join, as leaving the scope with a joinable thread
    // would terminate the program.
    const bool written = Output(At(name), "streamed", TOOL);
    reader.join();
    EXPECT_TRUE(written);
    EXPECT_EQ(received, "streamed");
    EXPECT_TRUE(S_ISFIFO(Mode(At("fifo"))));
  }
  ASSERT_EQ(mkdir(At("folder").c_str(), 0700), 0);
  EXPECT_FALSE(Output(At("folder"), "x", TOOL));
  EXPECT_EQ(errno, EISDIR);
}

// Regression: a name too long for the old temporary name made the target be
// written in place, so a hard link planted at it changed a file outside.
TEST_P(PosixOutputsTest, PlantedHardLinkNeverChangesTheFileOutside) {
  ASSERT_EQ(mkdir(At("outside").c_str(), 0700), 0);
  Put(At("outside/precious"), "precious");
  for (const size_t length : {size_t{8}, size_t{243}, size_t{255}}) {
    const std::string name(length, 'h');
    ASSERT_EQ(link(At("outside/precious").c_str(), At(name).c_str()), 0);
    ASSERT_TRUE(Output(At(name), "output", TOOL)) << length;
    // The rename points this name at a new inode, while the other hard link keeps the old inode
    // and its bytes.
    EXPECT_EQ(Get(At(name)), "output");
    EXPECT_EQ(Get(At("outside/precious")), "precious");
    ASSERT_EQ(unlink(At(name).c_str()), 0);
  }
}

TEST_P(PosixOutputsTest, PermissionsOfTheReplacedFileAreKept) {
  Put(At("secret"), "old");
  ASSERT_EQ(chmod(At("secret").c_str(), 0600), 0);
  ASSERT_TRUE(Output(At("secret"), "new", TOOL));
  EXPECT_EQ(Mode(At("secret")) & 07777, 0600u);

  // Open works out the mode of a new file from the umask at that moment, so a fixed one makes the
  // results below predictable.
  const mode_t mask = umask(022);
  ASSERT_TRUE(Output(At("plain"), "p", TOOL));
  ASSERT_TRUE(Output(At("program"), "#!", TOOL | OUTPUT_EXECUTABLE));
  umask(mask);
  EXPECT_EQ(Mode(At("plain")) & 07777, 0644u);
  // 0666 without 022 is 0644; its read bits, 0444, shifted right by two give 0111, and together
  // they make 0755.
  EXPECT_EQ(Mode(At("program")) & 07777, 0755u);
}

TEST_P(PosixOutputsTest, AbandonedOutputLeavesNothingBehind) {
  Put(At("kept"), "kept");
  const int fd = OpenPath(At("kept"), TOOL);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "partial", 7), 7);
  bool closed = false;
  EXPECT_TRUE(outputs_.Abandon(fd, &closed));
  EXPECT_TRUE(closed);
  EXPECT_EQ(Get(At("kept")), "kept");
  const int count = std::system(("test $(ls -A '" + root_ + "' | wc -l) -eq 1").c_str());
  EXPECT_EQ(count, 0) << "a temporary file was left";
}

// A run killed while it writes leaves the old file whole under its name (and
// at most a file under a short temporary name).
TEST_P(PosixOutputsTest, KilledWriterLeavesTheOldFileWhole) {
  Put(At("victim"), "old");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int fd = OpenPath(At("victim"), TOOL);
    if (fd >= 0 && write(fd, "half", 4) == 4) kill(getpid(), SIGKILL);
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(Get(At("victim")), "old");
  const std::string leftovers = "ls -A '" + root_ + "' | grep -v -e '^victim$' -e '^\\" +
                                OUTPUT_TEMPORARY_PREFIX + "' | " + "grep -q . && exit 1; exit 0";
  EXPECT_EQ(std::system(leftovers.c_str()), 0);
}

// In a folder the caller has just made, a free name is written in place; a
// taken one (also by a link) is replaced whole as anywhere else, and an
// abandoned in-place file is gone again. The permissions are a new file's
// under every umask, a runnable one's run right wherever it may be read.
TEST_P(PosixOutputsTest, FreshFolderWritesAFreeNameInPlace) {
  ASSERT_EQ(mkdir(At("fresh").c_str(), 0700), 0);
  const int folder = open(At("fresh").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  constexpr uint32_t FRESH = OUTPUT_NEW_PERMISSIONS | OUTPUT_IN_FRESH_FOLDER;

  int fd = outputs_.OpenAt(folder, "new", FRESH);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "whole", 5), 5);
  EXPECT_EQ(Get(At("fresh/new")), "whole") << "not written in place";
  ASSERT_TRUE(outputs_.Commit(fd, false));
  EXPECT_EQ(Get(At("fresh/new")), "whole");

  fd = outputs_.OpenAt(folder, "new", FRESH);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "second", 6), 6);
  EXPECT_EQ(Get(At("fresh/new")), "whole") << "a taken name was written into";
  ASSERT_TRUE(outputs_.Commit(fd, false));
  EXPECT_EQ(Get(At("fresh/new")), "second");

  Put(At("outside"), "precious");
  ASSERT_EQ(symlink(At("outside").c_str(), At("fresh/link").c_str()), 0);
  EXPECT_LT(outputs_.OpenAt(folder, "link", FRESH), 0);
  EXPECT_EQ(Get(At("outside")), "precious");

  fd = outputs_.OpenAt(folder, "dropped", FRESH);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "partial", 7), 7);
  bool closed = false;
  EXPECT_TRUE(outputs_.Abandon(fd, &closed));
  EXPECT_EQ(access(At("fresh/dropped").c_str(), F_OK), -1);

  const struct {
    mode_t umask;
    uint32_t flags;
    mode_t expected;
  } cases[] = {
      {022, 0, 0644},
      {022, OUTPUT_EXECUTABLE, 0755},
      {027, OUTPUT_EXECUTABLE, 0750},
      {077, OUTPUT_EXECUTABLE, 0700},
      {0133, OUTPUT_EXECUTABLE, 0755},  // the umask takes the run rights, reading gives them
  };
  for (const auto& c : cases) {
    for (const uint32_t fresh : {OUTPUT_IN_FRESH_FOLDER, 0u}) {
      const std::string name = "mode" + std::to_string(c.umask) + "-" + std::to_string(fresh);
      const mode_t before = umask(c.umask);
      fd = outputs_.OpenAt(folder, name.c_str(), OUTPUT_NEW_PERMISSIONS | fresh | c.flags);
      const bool committed = fd >= 0 && outputs_.Commit(fd, false);
      umask(before);
      ASSERT_TRUE(committed) << name;
      EXPECT_EQ(Mode(At("fresh/" + name)) & 07777, c.expected) << name;
    }
  }
  close(folder);
}

INSTANTIATE_TEST_SUITE_P(UnnamedAndNamed, PosixOutputsTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Unnamed" : "ShortName";
                         });

}  // namespace
}  // namespace quillmar
