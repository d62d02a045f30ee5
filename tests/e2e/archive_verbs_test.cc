// End-to-end tests of the archive verbs: each runs the built quillmar tool on
// a temporary tree and checks its exit code, its messages and the files it
// leaves behind.
#include <fcntl.h>
#include <ftw.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

// RunTool starts the tool as a separate process and returns its exit code and both output streams
// as a Result. The ArchiveVerbs fixture gives each test a fresh folder holding a sample tree and
// two key files. A test chains verbs on paths in that folder, then compares whole trees through
// TreeOf, archives byte by byte through ReadFile, or messages by a part of their text. Archives
// with unusual names or missing payloads are built in memory by HandMadeArchive. ASSERT guards the
// steps that later ones depend on and ends the function it stands in; EXPECT notes a failure and
// goes on.
extern char** environ;

namespace {

// This goes to posix_spawn as it is, and posix_spawn does not search PATH, so it has to be a path
// to the program and not a bare command name.
const std::string TOOL = QUILLMAR_TOOL_PATH;
// Both keys are 31 characters long, above the minimum of 24 that the test of short keys expects
// the tool to name.
const std::string KEY = "correct horse battery staple 42";
const std::string OTHER_KEY = "another key that is long enough";

// The exit code stays -1 if the process could not be started. The tool's own codes in these tests
// are 0, 1 and 2, so a failed start matches none of them.
struct Result {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// A file that is missing or cannot be opened reads as an empty string, the same as an empty file.
// Where the difference matters, check with Exists as well.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A failed ASSERT in here marks the test as failed but returns only from this function; the caller
// runs on.
void WriteFile(const std::string& path, const std::string& contents, mode_t mode = 0644) {
  {
    // The inner block closes the stream, so the contents are flushed before the mode changes and
    // before the tool is started.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
    ASSERT_TRUE(out.good()) << path;
  }
  // The mode is set on its own because the stream creates files under the umask and leaves the
  // mode of an existing file alone. After chmod the bits are exactly those asked for, such as 0000
  // for a file nobody may read.
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// lstat looks at the name itself, so a link counts as existing even when its target does not. A
// check that nothing was written therefore also notices a leftover link.
bool Exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// A temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; otherwise the folder would be made directly under the root
    // folder.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/quillmar-e2e-XXXXXX";
    // mkdtemp replaces the six X's inside the string, which is why it gets the writable buffer,
    // and creates the folder with mode 0700. Without a folder no later path would make sense, so a
    // failure here ends the whole test program.
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
    ::chmod(path_.c_str(), 0755);  // the unprivileged runs below must reach into it
  }
  // FTW_DEPTH visits the contents of a folder before the folder, since remove only takes empty
  // ones. FTW_PHYS keeps the walk from following links, so a link is deleted and its target is
  // left alone. The walk stops at the first removal that fails, so a test that takes write
  // permission from a folder has to give it back before it ends.
  ~TempDir() {
    ::nftw(
        path_.c_str(),
        [](const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }, 16,
        FTW_DEPTH | FTW_PHYS);
  }
  const std::string& path() const { return path_; }
  // The name is only joined on, with no check or clean-up, so it may hold several levels or "..",
  // as in "tree/../beside.qar".
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Runs the tool with |args|. QUILLMAR_KEY is taken out of the environment
// unless |environment| sets it; |asNobody| drops root's rights first, so that
// file permissions apply.
Result RunTool(const std::vector<std::string>& args,
               const std::map<std::string, std::string>& environment = {}, bool asNobody = false) {
  // The captured output goes to a folder of its own, so it never turns up in the trees a test
  // archives or compares. The folder vanishes on return, by which time both files have been read
  // into the result.
  TempDir outputs;
  std::vector<std::string> argv;
  // Root ignores permission bits, so a test that relies on them would prove nothing as root. A
  // test run by an ordinary user needs no change and could not switch users anyway. setpriv
  // replaces itself with the tool, so the exit status collected below is still the tool's.
  if (asNobody && ::geteuid() == 0) {
    argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  }
  argv.push_back(TOOL);
  // No shell takes part, so spaces in arguments need no quoting and a pattern such as "sub/many-*"
  // reaches the tool unexpanded.
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env;
  // The 13 characters compared include the '=', so a variable whose name merely starts with
  // QUILLMAR_KEY is kept. Dropping the caller's key keeps a developer's own setting from opening
  // archives in tests that expect a refusal.
  for (char** variable = environ; *variable != nullptr; ++variable) {
    if (std::strncmp(*variable, "QUILLMAR_KEY=", 13) != 0) env.emplace_back(*variable);
  }
  for (const auto& [name, value] : environment) env.push_back(name + "=" + value);
  // The pointers are collected only once both string lists are complete: a list that grows may
  // move its strings and leave earlier pointers dangling. Both arrays have to end in a null
  // pointer, which is how the new process finds their end.
  std::vector<char*> argvPointers, envPointers;
  for (auto& arg : argv) argvPointers.push_back(arg.data());
  for (auto& variable : env) envPointers.push_back(variable.data());
  argvPointers.push_back(nullptr);
  envPointers.push_back(nullptr);

  const std::string outPath = outputs / "out", errPath = outputs / "err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input is empty, so a tool that tried to read from it would get end of file instead of
  // waiting for a terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  Result result;
  pid_t pid = 0;
  // posix_spawn returns while the tool is still running. Only the wait below makes sure that both
  // output files are complete before they are read.
  if (posix_spawn(&pid, argvPointers[0], &actions, nullptr, argvPointers.data(),
                  envPointers.data()) == 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Death by a signal is reported as a shell would do it, as 128 plus the signal's number: a
    // segmentation fault, signal 11, gives 139. A crash therefore cannot pass for one of the
    // tool's own exit codes.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  result.out = ReadFile(outPath);
  result.err = ReadFile(errPath);
  return result;
}

// The C++ standard fixes the sequence of mt19937 for a given seed, so the same size and seed give
// the same bytes on every call. Tests use this to work out the expected contents again instead of
// keeping a copy. Bytes like these hardly compress, which makes the file an unpackable one.
std::string RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

// The sentence is 45 characters long and gets cut at the exact size: Text(1000) appends it 23
// times, to 1035 characters, and drops the last 35. The repetition makes the result easy to pack.
std::string Text(size_t size) {
  std::string text;
  while (text.size() < size) text += "The quick brown fox jumps over the lazy dog. ";
  text.resize(size);
  return text;
}

// The first number that follows "key": in |json|.
size_t JsonNumber(const std::string& json, const std::string& key) {
  // The 4 added below skips the two quotes, the colon and the space around the key: for
  // "storedSize" the number starts 14 characters after the match. A missing key gives 0, so
  // callers should rule out 0 before they trust the number.
  const size_t at = json.find("\"" + key + "\": ");
  return at == std::string::npos ? 0 : std::stoul(json.substr(at + key.size() + 4));
}

// The name of entry |index| in the output of `list --json`, with '/' for
// the archive's '\', so it can be looked up in TreeOf's map.
std::string JsonEntryName(const std::string& json, int index) {
  // The comma belongs to the search: without it, index 1 would also match the start of index 10.
  // The name is looked for from this point on, so the index has to come before the name within an
  // entry.
  const size_t entry = json.find("\"index\": " + std::to_string(index) + ",");
  if (entry == std::string::npos) return "";
  const std::string key = "\"name\": \"";
  size_t at = json.find(key, entry);
  if (at == std::string::npos) return "";
  std::string name;
  // Copying starts behind the opening quote and stops at the next quote. A doubled backslash turns
  // into a single '/', while a name that already has '/' is copied unchanged. An entry that is not
  // found gives an empty string.
  for (at += key.size(); at < json.size() && json[at] != '"'; ++at) {
    if (json[at] == '\\') {
      ++at;  // only \\ occurs in these names
      name += '/';
    } else {
      name += json[at];
    }
  }
  return name;
}

::testing::AssertionResult Succeeded(const Result& result) {
  // An AssertionResult is returned instead of a bool so that a failed check prints the exit code
  // and everything the tool wrote.
  if (result.exitCode == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "exit code " << result.exitCode
                                       << "\nstdout: " << result.out << "\nstderr: " << result.err;
}

// A tree with the cases that matter to a round trip: nesting, an empty folder,
// an empty file, a packable file, an unpackable one and a non-ASCII name.
void MakeSampleTree(const std::string& root) {
  // The root must not exist yet, because mkdir fails on an existing folder. Parents are made
  // before their children for the same reason of order.
  ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((root + "/sub").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((root + "/sub/deeper").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((root + "/empty").c_str(), 0755), 0);
  // Other tests count on this size: the JSON listing is searched for a fileSize of 20000, and the
  // link test compares with Text(20'000).
  WriteFile(root + "/readme.txt", Text(20'000));
  // The size and seed are repeated in the test that extracts single entries; change them together.
  WriteFile(root + "/sub/random.bin", RandomBytes(5'000, 7));
  WriteFile(root + "/sub/deeper/zero.dat", "");
  // The name is UTF-8 for "é" and "€". Both exist in Windows-1252, but the euro sign is missing
  // from Latin-1, so a conversion that knew only Latin-1 would fail on it.
  WriteFile(root + "/sub/caf\xC3\xA9 \xE2\x82\xAC.txt", "Latin-1 and the euro sign\n");
}

// Every file below |root| (relative path -> contents); folders end with '/'.
std::map<std::string, std::string> TreeOf(const std::string& root) {
  // nftw takes a plain function pointer and passes on no data of the caller, so the callback
  // cannot capture anything and reaches the result through these statics. They are set anew on
  // each call, and two calls must not run at the same time.
  static std::map<std::string, std::string>* tree;
  static size_t prefix;
  std::map<std::string, std::string> result;
  tree = &result;
  // The 1 is for the slash after the root, so the root must be given without a trailing one. With
  // root "/tmp/x/out", 10 characters, the prefix is 11 and "/tmp/x/out/sub" becomes "sub".
  prefix = root.size() + 1;
  ::nftw(
      root.c_str(),
      [](const char* path, const struct stat* info, int type, struct FTW*) {
        // The root itself is one character shorter than the prefix and is left out, as reading its
        // name from there would start behind the end of the string.
        if (std::strlen(path) < prefix) return 0;
        const std::string name = path + prefix;
        // Links are not followed, so they end up as "<special>" like pipes do. Modes and times are
        // not part of the map and need checks of their own.
        if (type == FTW_D) {
          (*tree)[name + "/"] = "";
        } else if (S_ISREG(info->st_mode)) {
          (*tree)[name] = ReadFile(path);
        } else {
          (*tree)[name] = "<special>";
        }
        return 0;
      },
      16, FTW_PHYS);
  // A root that does not exist gives an empty map and no error, so two missing trees would compare
  // as equal.
  return result;
}

// Whole seconds only; a difference in the fraction goes unnoticed. A missing file gives 0, because
// the structure starts out zeroed.
int64_t ModificationTime(const std::string& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return static_cast<int64_t>(info.st_mtim.tv_sec);
}

// An archive laid down by hand from the format's tables: plain, every
// payload stored, the directory stored. Lets a test carry names and sizes
// that the writer would never produce.
struct HandEntry {
  // The bytes go into the directory as they are, with no conversion or check. The name ends at a
  // zero byte there, so it cannot contain one.
  std::string name;
  uint32_t kind = 1;
  std::string contents;
  // A record whose source could not be read when the archive was made:
  // fileSize says how long it was, but there is no payload.
  bool withoutPayload = false;
};

// The lowest byte goes first, whatever the byte order of the machine: 0x01D00000 is written as 00
// 00 D0 01.
void PutU32(std::string* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>(value >> (8 * i)));
}

// Payloads come first, then the directory with its count and records, then 16 bytes: the
// directory's size twice, a zero and "Pack". One entry "inner\file.txt" with the contents
// "payload" takes 7 bytes of payload, 51 of directory (4 for the count, 15 for the name and its
// zero, 32 for the numbers) and the 16 at the end, 74 in all.
std::string HandMadeArchive(const std::vector<HandEntry>& entries) {
  std::string archive, directory;
  PutU32(&directory, static_cast<uint32_t>(entries.size()));
  for (const HandEntry& entry : entries) {
    directory += entry.name;
    directory.push_back('\0');
    PutU32(&directory, entry.kind);
    PutU32(&directory, static_cast<uint32_t>(entry.contents.size()));
    PutU32(&directory, entry.withoutPayload ? 0 : static_cast<uint32_t>(entry.contents.size()));
    // The offset is the archive's length before this entry's payload is added, so the payload must
    // be appended after this line. In the archive with holes, "blocked.txt" has 22 bytes at offset
    // 0, "lost.txt" adds none, and "fine.txt" starts at 22.
    PutU32(&directory, entry.withoutPayload ? 0 : static_cast<uint32_t>(archive.size()));
    // Each time is written as its low half, 0, followed by its high half, 0x01D00000.
    for (int i = 0; i < 4; ++i) PutU32(&directory, 0x01D00000u * (i % 2));  // two FILETIMEs
    if (!entry.withoutPayload) archive += entry.contents;
  }
  archive += directory;
  PutU32(&archive, static_cast<uint32_t>(directory.size()));
  PutU32(&archive, static_cast<uint32_t>(directory.size()));
  PutU32(&archive, 0);
  archive += "Pack";
  return archive;
}

// GoogleTest builds a new fixture object for each test, so every test has its own folder and may
// damage, lock or replace what is in it without affecting the others.
class ArchiveVerbs : public ::testing::Test {
 protected:
  // If a fatal check fails while the tree is being made, GoogleTest skips the body of the test.
  void SetUp() override {
    MakeSampleTree(dir / "tree");
    // This key file ends in a newline and the other one does not. Archives made with this file are
    // also opened with the bare KEY from the environment, which works only if the newline is not
    // taken as part of the key.
    WriteFile(dir / "key", KEY + "\n");
    WriteFile(dir / "other.key", OTHER_KEY);
  }
  TempDir dir;
};

// --- create, list, extract ------------------------------------------------

TEST_F(ArchiveVerbs, PlainAndKeyedArchivesRoundTripTheWholeTree) {
  for (const bool keyed : {false, true}) {
    SCOPED_TRACE(keyed ? "keyed" : "plain");
    const std::string archive = dir / (keyed ? "keyed.qar" : "plain.qar");
    const std::string out = dir / (keyed ? "out-keyed" : "out-plain");
    std::vector<std::string> keyArgs;
    if (keyed) keyArgs = {"--key-file", dir / "key"};
    // Create, extract and test all take their arguments through this, so the two rounds differ in
    // nothing but the key.
    auto with = [&](std::vector<std::string> args) {
      args.insert(args.end(), keyArgs.begin(), keyArgs.end());
      return args;
    };
    ASSERT_TRUE(Succeeded(RunTool(with({"create", archive, dir / "tree", "-q"}))));
    const Result extracted = RunTool(with({"extract", archive, "-C", out}));
    ASSERT_TRUE(Succeeded(extracted));
    EXPECT_EQ(TreeOf(out), TreeOf(dir / "tree"));
    EXPECT_EQ(ModificationTime(out + "/sub/random.bin"),
              ModificationTime(dir / "tree/sub/random.bin"));
    const Result tested = RunTool(with({"test", archive}));
    EXPECT_TRUE(Succeeded(tested));
    EXPECT_NE(tested.out.find("verified"), std::string::npos) << tested.out;  // readme.txt packs
    EXPECT_NE(tested.out.find("read"), std::string::npos) << tested.out;      // random.bin does not
  }
}

// The files are packed on as many threads as asked for, and the archive does
// not depend on how many, nor on the order the workers take them in (a large
// file last in the list goes before the small ones ahead of it).
TEST_F(ArchiveVerbs, EveryJobCountWritesTheSameArchive) {
  for (int i = 0; i < 40; ++i) {
    WriteFile(dir / ("tree/many-" + std::to_string(i)),
              std::string(i * 1500, 'a' + i % 26) + "end");
  }
  std::string large;
  for (int i = 0; large.size() < 600000; ++i)
    large += "line " + std::to_string(i * 7 % 1009) + "\n";
  WriteFile(dir / "tree/zz-large", large);
  ASSERT_TRUE(Succeeded(RunTool({"create", dir / "one.qar", dir / "tree", "-j", "1"})));
  const std::string one = ReadFile(dir / "one.qar");
  for (const std::string jobs : {"-j2", "--jobs=3", "--jobs=16", ""}) {
    SCOPED_TRACE(jobs);
    std::vector<std::string> args = {"create", dir / "n.qar", dir / "tree", "-q"};
    if (!jobs.empty()) args.push_back(jobs);
    ASSERT_TRUE(Succeeded(RunTool(args)));
    EXPECT_EQ(ReadFile(dir / "n.qar"), one);
    ASSERT_TRUE(Succeeded(RunTool({"remove", dir / "n.qar", "many-2", "many-5"})));
    if (jobs.empty()) continue;
    WriteFile(dir / "removed.qar", one);
    ASSERT_TRUE(Succeeded(RunTool({"remove", dir / "removed.qar", "many-2", "many-5", jobs})));
    EXPECT_EQ(ReadFile(dir / "removed.qar"), ReadFile(dir / "n.qar"));
  }
}

// The files are unpacked on as many threads as asked for; what is written
// and what the check says do not depend on how many.
TEST_F(ArchiveVerbs, EveryJobCountExtractsAndTestsTheSame) {
  for (int i = 0; i < 40; ++i) {
    WriteFile(dir / ("tree/sub/many-" + std::to_string(i)),
              std::string(i * 1500, 'a' + i % 26) + "end");
  }
  ASSERT_TRUE(Succeeded(RunTool({"create", dir / "a.qar", dir / "tree", "-q"})));
  // The output with one job is kept whole, and each later run has to print exactly the same text,
  // so the order of the lines counts as well.
  const Result one = RunTool({"test", dir / "a.qar", "-j", "1"});
  ASSERT_TRUE(Succeeded(one));
  for (const std::string jobs : {"-j1", "-j2", "--jobs=3", "--jobs=16", ""}) {
    SCOPED_TRACE(jobs);
    // The option becomes part of the folder's name, as in "out-j2", so each round extracts into a
    // folder that does not exist yet.
    const std::string out = dir / ("out" + jobs);
    std::vector<std::string> args = {"extract", dir / "a.qar", "-C", out, "-q"};
    if (!jobs.empty()) args.push_back(jobs);
    ASSERT_TRUE(Succeeded(RunTool(args)));
    EXPECT_EQ(TreeOf(out), TreeOf(dir / "tree"));
    EXPECT_EQ(ModificationTime(out + "/sub/many-39"), ModificationTime(dir / "tree/sub/many-39"));
    args = {"test", dir / "a.qar"};
    if (!jobs.empty()) args.push_back(jobs);
    EXPECT_EQ(RunTool(args).out, one.out);
    // Chosen entries, flat.
    args = {"extract", dir / "a.qar", "sub/many-*", "--flat", "-C", out + "-flat", "-q"};
    if (!jobs.empty()) args.push_back(jobs);
    ASSERT_TRUE(Succeeded(RunTool(args)));
    EXPECT_EQ(ReadFile(out + "-flat/many-39"), ReadFile(dir / "tree/sub/many-39"));
    // Forty files and no more: the pattern must not pick up random.bin from the same folder, and
    // --flat must not create "sub/", which TreeOf would count too.
    EXPECT_EQ(TreeOf(out + "-flat").size(), 40u);
  }
}

TEST_F(ArchiveVerbs, WithFolderNameNamesBeginWithTheFolder) {
  ASSERT_TRUE(Succeeded(RunTool({"create", dir / "a.qar", dir / "tree", "--with-folder-name"})));
  ASSERT_TRUE(Succeeded(RunTool({"extract", dir / "a.qar", "-C", dir / "out"})));
  EXPECT_EQ(TreeOf(dir / "out/tree"), TreeOf(dir / "tree"));

  // "dir/.." stands for a folder with a real name, which the names begin with.
  ASSERT_TRUE(
      Succeeded(RunTool({"create", dir / "c.qar", dir / "tree/sub/..", "--with-folder-name"})));
  const Result dotted = RunTool({"list", dir / "c.qar"});
  // The space in front ties the match to the start of the name; a longer path that merely ends in
  // "tree/readme.txt" would not match.
  EXPECT_NE(dotted.out.find(" tree/readme.txt"), std::string::npos) << dotted.out;

  // A file source is stored under its own name, whatever its path.
  ASSERT_TRUE(Succeeded(RunTool({"create", dir / "b.qar", dir / "tree/sub/random.bin"})));
  const Result listed = RunTool({"list", dir / "b.qar", "--json"});
  ASSERT_TRUE(Succeeded(listed));
  EXPECT_NE(listed.out.find("\"name\": \"random.bin\""), std::string::npos) << listed.out;
}

TEST_F(ArchiveVerbs, ListShowsEveryEntryAsTextAndAsJson) {
  ASSERT_TRUE(
      Succeeded(RunTool({"create", dir / "a.qar", dir / "tree", "--key-file", dir / "key"})));
  const Result text = RunTool({"list", dir / "a.qar", "--key-file", dir / "key"});
  ASSERT_TRUE(Succeeded(text));
  EXPECT_NE(text.out.find("sub/deeper/zero.dat"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("empty/"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("keyed archive"), std::string::npos) << text.out;

  const Result json = RunTool({"list", dir / "a.qar", "--json"}, {{"QUILLMAR_KEY", KEY}});
  ASSERT_TRUE(Succeeded(json));
  for (const char* expected :
       {"\"keyed\": true", "\"entries\": [", "\"index\": 0", "\"kind\": \"folder\"",
        "\"name\": \"sub/caf\xC3\xA9 \xE2\x82\xAC.txt\"", "\"fileSize\": 20000", "\"storedSize\"",
        "\"offset\"", "\"creationTime\": {", "\"lastWriteTime\": {", "\"fileTime\": \"",
        "\"utc\": \""}) {
    EXPECT_NE(json.out.find(expected), std::string::npos) << expected << "\n" << json.out;
  }
}

TEST_F(ArchiveVerbs, ExtractSingleEntriesUnderTheirNamesOrFlat) {
  const std::string archive = dir / "a.qar";
  ASSERT_TRUE(Succeeded(RunTool({"create", archive, dir / "tree"})));
  // Find the index of sub\deeper\zero.dat and sub\random.bin from the listing.
  const Result listed = RunTool({"list", archive});
  ASSERT_TRUE(Succeeded(listed));
  std::string randomIndex, zeroIndex;
  std::istringstream lines(listed.out);
  for (std::string line; std::getline(lines, line);) {
    // The index is the first word on an entry's line. Headings and totals do no harm, because a
    // line counts only if it contains one of the two names.
    std::istringstream fields(line);
    std::string index;
    fields >> index;
    if (line.find("sub/random.bin") != std::string::npos) randomIndex = index;
    if (line.find("sub/deeper/zero.dat") != std::string::npos) zeroIndex = index;
  }
  ASSERT_FALSE(randomIndex.empty());
  ASSERT_FALSE(zeroIndex.empty());

  ASSERT_TRUE(Succeeded(RunTool(
      {"extract", archive, "-C", dir / "full", "--entry", randomIndex, "--entry", zeroIndex})));
  // The folders are expected although only files were chosen: extracting under full names has to
  // create the parents.
  EXPECT_EQ(TreeOf(dir / "full"),
            (std::map<std::string, std::string>{{"sub/", ""},
                                                {"sub/deeper/", ""},
                                                {"sub/deeper/zero.dat", ""},
                                                {"sub/random.bin", RandomBytes(5'000, 7)}}));
  // The entries are given in the opposite order here, and with --flat no folders may appear.
  ASSERT_TRUE(Succeeded(RunTool({"extract", archive, "-C", dir / "flat", "--entry", zeroIndex,
                                 "--entry", randomIndex, "--flat"})));
  EXPECT_EQ(TreeOf(dir / "flat"), (std::map<std::string, std::string>{
                                      {"zero.dat", ""}, {"random.bin", RandomBytes(5'000, 7)}}));
}

TEST_F(ArchiveVerbs, UsageErrorsExitWithTwoAndTouchNothing) {
  ASSERT_TRUE(Succeeded(RunTool({"create", dir / "a.qar", dir / "tree"})));
  const std::string before = ReadFile(dir / "a.qar");
  const std::vector<std::vector<std::string>> cases = {
      {"create", dir / "x.qar"},                                 // no SOURCE
      {"create", dir / "x.qar", dir / "tree", "--level", "12"},  // bad level
      {"create", dir / "x.qar", dir / "tree", "-j", "0"},        // bad job counts
      {"remove", dir / "a.qar", "readme.txt", "--jobs", "many"},
      {"rekey", dir / "a.qar", "--no-key", "--jobs=257"},
      {"extract", dir / "a.qar", "-C", dir / "o", "-j", "0"},
      {"test", dir / "a.qar", "--jobs=x"},
      {"extract", dir / "a.qar", "--flat"},                          // --flat without --entry
      {"extract", dir / "a.qar", "--entry", "99", "-C", dir / "o"},  // index outside the list
      {"extract", dir / "a.qar", "--entry", "-1", "-C", dir / "o"},
      {"remove", dir / "a.qar", "0", "99"},  // one index outside
      {"remove", dir / "a.qar"},             // no INDEX
      {"rekey", dir / "a.qar"},              // neither new key nor --no-key
      {"rekey", dir / "a.qar", "--no-key", "--new-key-file", dir / "key"},
      {"attach", dir / "a.qar"},
      {"list", dir / "a.qar", "--bogus"},
      {"test"},
  };
  for (const auto& args : cases) {
    const Result result = RunTool(args);
    EXPECT_EQ(result.exitCode, 2) << args[0] << " " << result.err;
    EXPECT_EQ(result.err.rfind("quillmar: error: ", 0), 0u) << result.err;
  }
  EXPECT_EQ(ReadFile(dir / "a.qar"), before);
  EXPECT_FALSE(Exists(dir / "x.qar"));
  EXPECT_FALSE(Exists(dir / "o/sub"));
}

TEST_F(ArchiveVerbs, EveryVerbHasHelp) {
  for (const char* verb : {"create", "list", "extract", "test", "remove", "rekey", "attach"}) {
    const Result result = RunTool({verb, "--help"});
    EXPECT_EQ(result.exitCode, 0) << verb;
    EXPECT_EQ(result.out.rfind(std::string("Usage: quillmar ") + verb, 0), 0u) << result.out;
  }
}

// --- keys -----------------------------------------------------------------

TEST_F(ArchiveVerbs, KeyedArchivesRefuseMissingWrongAndShortKeys) {
  ASSERT_TRUE(
      Succeeded(RunTool({"create", dir / "a.qar", dir / "tree", "--key-file", dir / "key"})));
  // One byte less than the minimum of 24, so this tests the limit itself.
  WriteFile(dir / "short.key", "only twenty-three bytes");

  const Result noKey = RunTool({"list", dir / "a.qar"});
  EXPECT_EQ(noKey.exitCode, 1);
  EXPECT_NE(noKey.err.find("keyed"), std::string::npos) << noKey.err;
  EXPECT_NE(noKey.err.find("--key-file"), std::string::npos) << noKey.err;

  const Result wrongKey =
      RunTool({"extract", dir / "a.qar", "-C", dir / "o", "--key-file", dir / "other.key"});
  EXPECT_EQ(wrongKey.exitCode, 1);
  EXPECT_NE(wrongKey.err.find("wrong key"), std::string::npos) << wrongKey.err;
  // A wrong key must be noticed before the first file is written, not after a file full of
  // garbage.
  EXPECT_FALSE(Exists(dir / "o/readme.txt"));

  const Result shortKey =
      RunTool({"create", dir / "b.qar", dir / "tree", "--key-file", dir / "short.key"});
  EXPECT_EQ(shortKey.exitCode, 1);
  EXPECT_NE(shortKey.err.find("at least 24"), std::string::npos) << shortKey.err;
  EXPECT_FALSE(Exists(dir / "b.qar"));

  EXPECT_TRUE(Succeeded(RunTool({"test", dir / "a.qar"}, {{"QUILLMAR_KEY", KEY}})));
}

TEST_F(ArchiveVerbs, RekeyMovesAnArchiveToANewKeyAndToNone) {
  const std::string archive = dir / "a.qar";
  ASSERT_TRUE(Succeeded(RunTool({"create", archive, dir / "tree", "--key-file", dir / "key"})));
  ASSERT_TRUE(Succeeded(
      RunTool({"rekey", archive, "--key-file", dir / "key", "--new-key-file", dir / "other.key"})));
  // The old key must stop working; otherwise the archive would have kept it.
  EXPECT_EQ(RunTool({"list", archive, "--key-file", dir / "key"}).exitCode, 1);
  ASSERT_TRUE(
      Succeeded(RunTool({"extract", archive, "-C", dir / "o1", "--key-file", dir / "other.key"})));
  EXPECT_EQ(TreeOf(dir / "o1"), TreeOf(dir / "tree"));

  ASSERT_TRUE(Succeeded(RunTool({"rekey", archive, "--key-file", dir / "other.key", "--no-key"})));
  const Result plain = RunTool({"list", archive, "--json"});
  ASSERT_TRUE(Succeeded(plain));
  EXPECT_NE(plain.out.find("\"keyed\": false"), std::string::npos);
  ASSERT_TRUE(Succeeded(RunTool({"extract", archive, "-C", dir / "o2"})));
  EXPECT_EQ(TreeOf(dir / "o2"), TreeOf(dir / "tree"));

  // And back: a plain archive gains a key.
  ASSERT_TRUE(Succeeded(RunTool({"rekey", archive, "--new-key-file", dir / "key"})));
  EXPECT_EQ(RunTool({"list", archive}).exitCode, 1);
  EXPECT_TRUE(Succeeded(RunTool({"test", archive, "--key-file", dir / "key"})));
}

// --- remove and attach ----------------------------------------------------

TEST_F(ArchiveVerbs, RemoveTakesIndicesOfTheListBeforeTheRemoval) {
  const std::string archive = dir / "a.qar";
  ASSERT_TRUE(Succeeded(RunTool({"create", archive, dir / "tree", "--key-file", dir / "key"})));
  const Result before = RunTool({"list", archive, "--json", "--key-file", dir / "key"});
  ASSERT_TRUE(Succeeded(before));
  // The names are read before the removal, since the remaining entries get new indices afterwards.
  const std::string first = JsonEntryName(before.out, 0), third = JsonEntryName(before.out, 2);
  ASSERT_EQ(first, "empty/");  // folder entries lead the list
  ASSERT_FALSE(third.empty());

  // Both indices name entries of the list as it was: removing 2 first or 0
  // first must not matter.
  ASSERT_TRUE(Succeeded(RunTool({"remove", archive, "2", "0", "--key-file", dir / "key"})));
  ASSERT_TRUE(Succeeded(RunTool({"extract", archive, "-C", dir / "o", "--key-file", dir / "key"})));
  std::map<std::string, std::string> expected = TreeOf(dir / "tree");
  expected.erase(first);
  expected.erase(third);
  EXPECT_EQ(TreeOf(dir / "o"), expected);
  EXPECT_TRUE(Succeeded(RunTool({"test", archive, "--key-file", dir / "key"})));

  // The archive began with five entries, the empty folder and four files. Two are gone, so 0, 1
  // and 2 name all that is left, and the tool refuses to empty an archive.
  const Result all = RunTool({"remove", archive, "0", "1", "2", "--key-file", dir / "key"});
  EXPECT_EQ(all.exitCode, 1);
  EXPECT_NE(all.err.find("every entry"), std::string::npos) << all.err;
}

TEST_F(ArchiveVerbs, AttachWritesTheArchiveBehindTheStub) {
  // The stub is never run, so random bytes will do. Its size of 3,000 comes back below as the
  // expected startOffset.
  const std::string stub = RandomBytes(3'000, 11);
  WriteFile(dir / "stub.exe", stub, 0755);
  ASSERT_TRUE(
      Succeeded(RunTool({"create", dir / "a.qar", dir / "tree", "--key-file", dir / "key"})));
  const std::string archive = ReadFile(dir / "a.qar");

  ASSERT_TRUE(Succeeded(RunTool({"attach", dir / "stub.exe", dir / "a.qar", "-o", dir / "app.exe",
                                 "--key-file", dir / "key"})));
  // With -o both inputs must stay as they were. Comparing inside EXPECT_TRUE keeps a failure from
  // printing thousands of binary bytes.
  EXPECT_TRUE(ReadFile(dir / "stub.exe") == stub);
  EXPECT_TRUE(ReadFile(dir / "a.qar") == archive);
  const std::string app = ReadFile(dir / "app.exe");
  ASSERT_GT(app.size(), stub.size());
  EXPECT_TRUE(app.substr(0, stub.size()) == stub);
  struct stat info {};
  ASSERT_EQ(::stat((dir / "app.exe").c_str(), &info), 0);
  // The result takes its mode from the stub, which was written with 0755; without the right to run
  // it would be useless as a program.
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  const Result listed = RunTool({"list", dir / "app.exe", "--json", "--key-file", dir / "key"});
  ASSERT_TRUE(Succeeded(listed));
  EXPECT_NE(listed.out.find("\"startOffset\": 3000"), std::string::npos) << listed.out;
  ASSERT_TRUE(
      Succeeded(RunTool({"extract", dir / "app.exe", "-C", dir / "o", "--key-file", dir / "key"})));
  EXPECT_EQ(TreeOf(dir / "o"), TreeOf(dir / "tree"));

  // Rewriting the self-extracting file keeps the stub in front and its right to run.
  ASSERT_TRUE(Succeeded(RunTool({"remove", dir / "app.exe", "0", "--key-file", dir / "key"})));
  EXPECT_TRUE(ReadFile(dir / "app.exe").substr(0, stub.size()) == stub);
  ASSERT_EQ(::stat((dir / "app.exe").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  const Result rewritten = RunTool({"list", dir / "app.exe", "--json", "--key-file", dir / "key"});
  EXPECT_NE(rewritten.out.find("\"startOffset\": 3000"), std::string::npos) << rewritten.out;

  // Without -o the stub itself becomes the self-extracting file.
  ASSERT_TRUE(
      Succeeded(RunTool({"attach", dir / "stub.exe", dir / "a.qar"}, {{"QUILLMAR_KEY", KEY}})));
  const std::string attached = ReadFile(dir / "stub.exe");
  // The same bytes but for the key-check block's random ones.
  EXPECT_EQ(attached.size(), app.size());
  EXPECT_TRUE(attached.substr(0, stub.size()) == stub);
  ASSERT_TRUE(Succeeded(RunTool({"test", dir / "stub.exe", "--key-file", dir / "key"})));

  const Result noStub = RunTool({"attach", dir / "missing.exe", dir / "a.qar", "-o", dir / "x.exe",
                                 "--key-file", dir / "key"});
  EXPECT_EQ(noStub.exitCode, 1);
  EXPECT_FALSE(Exists(dir / "x.exe"));
}

// --- sources that are not plain files -------------------------------------

TEST_F(ArchiveVerbs, LinksAndSpecialFilesInTheSourceTree) {
  ASSERT_EQ(::symlink("readme.txt", (dir / "tree/link-to-file").c_str()), 0);
  ASSERT_EQ(::symlink("sub", (dir / "tree/link-to-folder").c_str()), 0);
  // Nothing ever writes to this pipe, so opening it for reading would block, and RunTool waits
  // without a time limit. The tool has to recognise the pipe without opening it.
  ASSERT_EQ(::mkfifo((dir / "tree/pipe").c_str(), 0644), 0);
  const Result created = RunTool({"create", dir / "a.qar", dir / "tree"});
  ASSERT_TRUE(Succeeded(created));
  // What is skipped is named on standard error, yet the run still counts as a success. A link to a
  // file gets no message, because its contents are stored like those of an ordinary file.
  EXPECT_NE(created.err.find("link-to-folder"), std::string::npos) << created.err;
  EXPECT_NE(created.err.find("pipe"), std::string::npos) << created.err;
  EXPECT_EQ(created.err.find("link-to-file"), std::string::npos) << created.err;

  ASSERT_TRUE(Succeeded(RunTool({"extract", dir / "a.qar", "-C", dir / "o"})));
  const auto tree = TreeOf(dir / "o");
  EXPECT_EQ(tree.at("link-to-file"), Text(20'000));
  // Both spellings are checked because TreeOf ends folders with '/': the link may come back
  // neither as a file nor as a folder.
  EXPECT_EQ(tree.count("link-to-folder"), 0u);
  EXPECT_EQ(tree.count("link-to-folder/"), 0u);
  EXPECT_EQ(tree.count("pipe"), 0u);
}

TEST_F(ArchiveVerbs, ANameWithoutAWindowsFormIsRefusedByName) {
  WriteFile(dir / "tree/\xE6\x97\xA5\xE6\x9C\xAC.txt", "not in Windows-1252");
  const Result created = RunTool({"create", dir / "a.qar", dir / "tree"});
  // The exit code tells that something was left out, even though the archive is written and can be
  // used.
  EXPECT_EQ(created.exitCode, 1);
  EXPECT_NE(created.err.find("\xE6\x97\xA5\xE6\x9C\xAC.txt"), std::string::npos) << created.err;
  // The rest is still archived.
  ASSERT_TRUE(Succeeded(RunTool({"extract", dir / "a.qar", "-C", dir / "o"})));
  std::map<std::string, std::string> expected = TreeOf(dir / "tree");
  expected.erase("\xE6\x97\xA5\xE6\x9C\xAC.txt");
  EXPECT_EQ(TreeOf(dir / "o"), expected);
}

TEST_F(ArchiveVerbs, AnUnreadableSourceIsNamedAndTheRestIsStillWritten) {
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);  // the unprivileged run writes the archive here
  WriteFile(dir / "tree/secret.txt", "no one may read this", 0000);
  const Result created = RunTool({"create", dir / "a.qar", dir / "tree"}, {}, /*asNobody=*/true);
  EXPECT_EQ(created.exitCode, 1) << created.err;
  EXPECT_NE(created.err.find("secret.txt"), std::string::npos) << created.err;
  ASSERT_TRUE(Exists(dir / "a.qar"));
  const Result extracted = RunTool({"extract", dir / "a.qar", "-C", dir / "o"});
  EXPECT_TRUE(Exists(dir / "o/readme.txt"));
  EXPECT_FALSE(Exists(dir / "o/secret.txt"));
}

TEST_F(ArchiveVerbs, AFailedRewriteLeavesTheArchiveAsItWas) {
  ASSERT_EQ(::mkdir((dir / "locked").c_str(), 0755), 0);
  ASSERT_TRUE(Succeeded(RunTool({"create", dir / "locked/a.qar", dir / "tree"})));
  const std::string before = ReadFile(dir / "locked/a.qar");
  // Unprivileged, the tool can read the archive but not write beside it.
  ASSERT_EQ(::chmod((dir / "locked").c_str(), 0555), 0);
  const Result removed = RunTool({"remove", dir / "locked/a.qar", "1"}, {}, /*asNobody=*/true);
  EXPECT_EQ(removed.exitCode, 1);
  EXPECT_NE(removed.err.find("unchanged"), std::string::npos) << removed.err;
  EXPECT_TRUE(ReadFile(dir / "locked/a.qar") == before);
  // The only thing in the folder is the archive itself.
  EXPECT_EQ(TreeOf(dir / "locked").size(), 1u);  // no temporary file left behind
  // Without write permission an ordinary user could not delete the archive, and the clean-up of
  // the temporary folder would stop here.
  ASSERT_EQ(::chmod((dir / "locked").c_str(), 0755), 0);
}

TEST_F(ArchiveVerbs, AnArchiveInsideItsSourceFolderIsRefused) {
  const Result result = RunTool({"create", dir / "tree/sub/self.qar", dir / "tree"});
  // This counts as a wrong command line. Had the tool gone ahead, the archive would have been
  // among the files it was packing.
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_NE(result.err.find("inside"), std::string::npos) << result.err;
  EXPECT_FALSE(Exists(dir / "tree/sub/self.qar"));
  // Beside the folder is fine, also when named through "..".
  EXPECT_TRUE(Succeeded(RunTool({"create", dir / "tree/../beside.qar", dir / "tree"})));
}

TEST_F(ArchiveVerbs, CreateReplacesAnArchiveButNoOtherFile) {
  WriteFile(dir / "notes.txt", "a file the user wants to keep");
  const Result refused = RunTool({"create", dir / "notes.txt", dir / "tree"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.err.find("not an archive"), std::string::npos) << refused.err;
  EXPECT_EQ(ReadFile(dir / "notes.txt"), "a file the user wants to keep");

  ASSERT_TRUE(Succeeded(RunTool({"create", dir / "a.qar", dir / "tree/readme.txt"})));
  // The second run must replace the first archive as a whole and not add to it, so readme.txt may
  // no longer be listed.
  ASSERT_TRUE(Succeeded(RunTool({"create", dir / "a.qar", dir / "tree/sub/random.bin"})));
  const Result listed = RunTool({"list", dir / "a.qar"});
  EXPECT_NE(listed.out.find("random.bin"), std::string::npos) << listed.out;
  EXPECT_EQ(listed.out.find("readme.txt"), std::string::npos) << listed.out;
}

// --- damaged and hostile archives -----------------------------------------

TEST_F(ArchiveVerbs, DamagedPayloadsAreNamedByTestAndNeverExtracted) {
  WriteFile(dir / "tree2.txt", Text(50'000));
  ASSERT_TRUE(Succeeded(RunTool({"create", dir / "a.qar", dir / "tree2.txt"})));
  const Result listed = RunTool({"list", dir / "a.qar", "--json"});
  const size_t stored = JsonNumber(listed.out, "storedSize");
  // JsonNumber gives 0 for a missing key, so this also catches a change in the listing before a
  // byte is altered in the wrong place.
  ASSERT_GT(stored, 20u) << listed.out;
  ASSERT_LT(stored, 50'000u) << "the payload must be packed";
  std::string bytes = ReadFile(dir / "a.qar");
  // The only payload starts at the beginning of the archive, so half its stored size is an offset
  // well inside it. An exclusive or with a value other than zero always changes the byte.
  bytes[stored / 2] = static_cast<char>(bytes[stored / 2] ^ 0x55);  // inside the packed payload
  WriteFile(dir / "a.qar", bytes);

  const Result tested = RunTool({"test", dir / "a.qar"});
  EXPECT_EQ(tested.exitCode, 1);
  EXPECT_NE(tested.out.find("DAMAGED"), std::string::npos) << tested.out;
  EXPECT_NE(tested.out.find("tree2.txt"), std::string::npos) << tested.out;

  const Result extracted = RunTool({"extract", dir / "a.qar", "-C", dir / "o"});
  EXPECT_EQ(extracted.exitCode, 1);
  EXPECT_NE(extracted.err.find("tree2.txt"), std::string::npos) << extracted.err;
  // No partly unpacked file may stay behind either.
  EXPECT_FALSE(Exists(dir / "o/tree2.txt"));
}

TEST_F(ArchiveVerbs, EntriesThatCannotBeWrittenOrHaveNoContentsAreNamed) {
  WriteFile(dir / "holes.qar",
            HandMadeArchive({{"blocked.txt", 1, "a folder is in the way"},
                             {"lost.txt", 1, "never stored", /*withoutPayload=*/true},
                             {"fine.txt", 1, "in"}}));
  ASSERT_EQ(::mkdir((dir / "target").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir / "target/blocked.txt").c_str(), 0755), 0);
  const Result extracted = RunTool({"extract", dir / "holes.qar", "-C", dir / "target"});
  EXPECT_EQ(extracted.exitCode, 1);
  EXPECT_NE(extracted.err.find("blocked.txt"), std::string::npos) << extracted.err;
  EXPECT_NE(extracted.err.find("lost.txt"), std::string::npos) << extracted.err;
  // The two failures come first in the archive and "fine.txt" last, so its presence shows that a
  // failed entry does not stop the ones after it. The folder that was in the way is left as it
  // was.
  EXPECT_EQ(TreeOf(dir / "target"),
            (std::map<std::string, std::string>{{"blocked.txt/", ""}, {"fine.txt", "in"}}));

  const Result tested = RunTool({"test", dir / "holes.qar"});
  EXPECT_EQ(tested.exitCode, 1);
  EXPECT_NE(tested.out.find("DAMAGED   lost.txt"), std::string::npos) << tested.out;
  // The contents of blocked.txt are intact; only the target folder got in the way, so a check of
  // the archive alone finds nothing wrong with it.
  EXPECT_NE(tested.out.find("read      blocked.txt"), std::string::npos) << tested.out;
}

TEST_F(ArchiveVerbs, NamesThatClimbOutOfTheTargetAreReportedAndNotWritten) {
  // The four names cover a climb with '\', a climb with '/', a path from the root and a drive
  // letter without a slash. The ordinary entry at the end has to be extracted all the same.
  WriteFile(dir / "evil.qar", HandMadeArchive({{"..\\escaped.txt", 1, "out"},
                                               {"../slash.txt", 1, "out"},
                                               {"\\rooted.txt", 1, "out"},
                                               {"C:drive.txt", 1, "out"},
                                               {"fine.txt", 1, "in"}}));
  ASSERT_EQ(::mkdir((dir / "target").c_str(), 0755), 0);
  const Result result = RunTool({"extract", dir / "evil.qar", "-C", dir / "target"});
  EXPECT_EQ(result.exitCode, 1);
  for (const char* name : {"escaped.txt", "slash.txt", "rooted.txt", "drive.txt"}) {
    EXPECT_NE(result.err.find(name), std::string::npos) << name << "\n" << result.err;
  }
  EXPECT_EQ(TreeOf(dir / "target"), (std::map<std::string, std::string>{{"fine.txt", "in"}}));
  EXPECT_FALSE(Exists(dir / "escaped.txt"));
  EXPECT_FALSE(Exists(dir / "slash.txt"));
  EXPECT_FALSE(Exists("/rooted.txt"));
}

TEST_F(ArchiveVerbs, ControlCharactersInNamesNeverReachTheTerminal) {
  WriteFile(dir / "escape.qar", HandMadeArchive({{"\x1B]0;owned\x07\x9D.txt", 1, "x"}}));
  for (const char* verb : {"list", "test"}) {
    const Result result = RunTool({verb, dir / "escape.qar"});
    ASSERT_TRUE(Succeeded(result));
    // Three control bytes turn into three question marks: the escape at the start, then 0x07 and
    // 0x9D before ".txt". Terminals take such a sequence as an order to change the window's title.
    EXPECT_NE(result.out.find("?]0;owned??.txt"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find('\x1B'), std::string::npos);
    EXPECT_EQ(result.out.find("\xC2\x9D"), std::string::npos);  // 0x9D is a C1 control
  }
  const Result json = RunTool({"list", dir / "escape.qar", "--json"});
  EXPECT_NE(json.out.find("\\u001b]0;owned\\u0007\\u009d.txt"), std::string::npos) << json.out;
}

TEST_F(ArchiveVerbs, ALinkPlantedInTheTargetDoesNotRedirectAWrite) {
  WriteFile(dir / "planted.qar", HandMadeArchive({{"inner\\file.txt", 1, "payload"}}));
  ASSERT_EQ(::mkdir((dir / "target").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir / "elsewhere").c_str(), 0755), 0);
  // "inner" already exists in the target as a link to another folder. Writing inner\file.txt
  // through it would put the file outside the target, so the entry has to fail.
  ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (dir / "target/inner").c_str()), 0);
  const Result result = RunTool({"extract", dir / "planted.qar", "-C", dir / "target"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.err.find("file.txt"), std::string::npos) << result.err;
  EXPECT_FALSE(Exists(dir / "elsewhere/file.txt"));
}

TEST_F(ArchiveVerbs, FilesThatAreNotArchivesAreRefusedClearly) {
  WriteFile(dir / "not.qar", Text(1000));
  // These are the four letters an archive ends with, but without the 12 bytes that belong in front
  // of them. The tool must notice that the file is too short before it reads those numbers.
  WriteFile(dir / "tiny.qar", "Pack");
  for (const std::string& path : {dir / "not.qar", dir / "tiny.qar", dir / "missing.qar"}) {
    for (const char* verb : {"list", "test"}) {
      const Result result = RunTool({verb, path});
      EXPECT_EQ(result.exitCode, 1) << verb << " " << path;
      EXPECT_NE(result.err.find("quillmar: error: "), std::string::npos) << result.err;
    }
  }
}

}  // namespace
