// Extraction against a hostile local user: while the quillmar tool extracts
// an archive of thousands of entries, a second process swaps a folder of the
// target for a link to a folder outside, as fast as it can. Nothing may
// appear outside the target, whatever the timing.
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

const std::string TOOL = QUILLMAR_TOOL_PATH;
constexpr int ENTRIES = 3000;

// The exit status of the tool run with |args|, its output discarded.
int RunTool(const std::vector<std::string>& args) {
  std::vector<char*> argv{const_cast<char*>(TOOL.c_str())};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, TOOL.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Every name below |folder|, recursively (links are listed, not followed).
void ListTree(const std::string& folder, std::vector<std::string>* names) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  while (const dirent* item = readdir(dir)) {
    const std::string name = item->d_name;
    if (name == "." || name == "..") continue;
    names->push_back(folder + "/" + name);
    struct stat info {};
    if (lstat((folder + "/" + name).c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
      ListTree(folder + "/" + name, names);
    }
  }
  closedir(dir);
}

class ExtractRaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quillmar-race-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    if (swapper_ > 0) {
      kill(swapper_, SIGKILL);
      waitpid(swapper_, nullptr, 0);
    }
    const std::string command = "rm -rf '" + root_ + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
  }

  std::string root_;
  pid_t swapper_ = -1;
};

TEST_F(ExtractRaceTest, AFolderSwappedForALinkInALoopNeverLetsAFileOutside) {
  const std::string source = root_ + "/src", out = root_ + "/out", outside = root_ + "/outside";
  ASSERT_EQ(mkdir(source.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((source + "/sub").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((source + "/sub/deep").c_str(), 0700), 0);
  for (int i = 0; i < ENTRIES; ++i) {
    const std::string folder = i % 2 ? "/sub/" : "/sub/deep/";
    std::ofstream(source + folder + "f" + std::to_string(i)) << "entry " << i << "\n";
  }
  const std::string archive = root_ + "/tree.qar";
  ASSERT_EQ(RunTool({"create", "-q", archive, source}), 0);
  ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((out + "/sub").c_str(), 0700), 0);
  ASSERT_EQ(symlink(outside.c_str(), (out + "/swap").c_str()), 0);

  // The attacker: "sub" and the link "swap" trade places without pause, so
  // "sub" is a link to the outside folder about half of the time.
  auto* swaps = static_cast<std::atomic<long>*>(mmap(nullptr, sizeof(std::atomic<long>),
                                                     PROT_READ | PROT_WRITE,
                                                     MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(swaps, MAP_FAILED);
  new (swaps) std::atomic<long>(0);
  swapper_ = fork();
  ASSERT_GE(swapper_, 0);
  if (swapper_ == 0) {
    const std::string sub = out + "/sub", swap = out + "/swap";
    for (;;) {
      if (renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE) == 0) ++*swaps;
    }
  }

  // A bounded run: a few extractions, each into a fresh (but raced) tree.
  int runs = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (runs < 2 || (std::chrono::steady_clock::now() < end && runs < 20)) {
    const int status = RunTool({"extract", "-q", archive, "-C", out});
    ASSERT_TRUE(status == 0 || status == 1) << "exit status " << status;  // 1: entries refused
    ++runs;
    std::vector<std::string> escaped;
    ListTree(outside, &escaped);
    ASSERT_TRUE(escaped.empty()) << escaped.size() << " files outside after run " << runs
                                 << ", first " << escaped[0];
  }
  kill(swapper_, SIGKILL);
  waitpid(swapper_, nullptr, 0);
  swapper_ = -1;
  EXPECT_GT(swaps->load(), 1000) << "the attacker hardly ran";

  // The extraction still did its work where it could: the files are in the
  // real folder, under whichever of the two names it holds now.
  std::vector<std::string> extracted;
  ListTree(out, &extracted);
  EXPECT_GT(extracted.size(), size_t{ENTRIES / 2});
  munmap(swaps, sizeof(std::atomic<long>));
}

}  // namespace
