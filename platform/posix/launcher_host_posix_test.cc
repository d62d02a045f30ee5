// The host launcher's POSIX services on the real system, in temporary
// folders: the private folder and its refusals, the lock that a dead launcher
// does not keep, starting a program that the archive left without its
// execute bit, the owner check, the country from the locale, and messages.
#include "platform/posix/launcher_host_posix.h"
#include "platform/posix/private_folder_posix.h"
#include "platform/posix/program_run_posix.h"
#include "tests/skip.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace quillmar {
namespace {

namespace fs = std::filesystem;

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnvironment {
 public:
  // Copies the old value into a string at once, because the pointer from getenv may no longer hold
  // after setenv or unsetenv. A null |value| removes the variable for the scope, which is not the
  // same as setting it to "".
  ScopedEnvironment(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  // An empty optional means that the variable did not exist, so it is removed again and not left
  // behind as an empty string. Several of these in one scope are undone in reverse order, so
  // nested changes to the same name unwind correctly.
  ~ScopedEnvironment() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass string literals.
  const char* name_;
  std::optional<std::string> old_;
};

// Each test gets a new folder of its own below /tmp and reaches the services through the
// LauncherHost interface. Tests that need descriptors or exact problem texts call the functions of
// private_folder_posix.h and program_run_posix.h directly.
class PosixLauncherHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array and not a pointer to a literal, since mkdtemp replaces the six X's in
    // place. The folder it makes has mode 0700, so no other user can interfere with what the tests
    // arrange inside.
    char pattern[] = "/tmp/quillmar-host-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  // remove_all deletes a symbolic link itself and not what it points to, so the links that the
  // tests leave to /bin/sh do no harm here.
  void TearDown() override { fs::remove_all(root_); }

  std::string Path(const std::string& name) const { return root_ + "/" + name; }
  // Uses lstat, so a link in the last place is described itself. The mask 07777 keeps the sticky
  // and set-id bits beside the nine permission bits, so a comparison with 0700 also fails when one
  // of those is set.
  static mode_t ModeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
  }
  // A file that is absent or cannot be opened reads as "", so only a comparison with non-empty
  // text proves that the file is there.
  static std::string Read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The temporary stream is closed at the end of the statement, so the text is in the file before
  // the next line runs. A file that exists is emptied and rewritten but keeps its mode; a new one
  // gets its mode from the umask.
  static void Write(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
  }

  // Has no final '/'; Path() puts it in.
  std::string root_;
  LauncherHost& host_ = NativeLauncherHost();
};

TEST_F(PosixLauncherHostTest, PrivateFolderIsMadeOursAndOnlyOurs) {
  ScopedEnvironment runtime("XDG_RUNTIME_DIR", root_.c_str());
  std::string folder;
  ASSERT_TRUE(PrivateLauncherFolder(&folder));
  EXPECT_EQ(folder, root_ + "/quillmar/");
  EXPECT_EQ(ModeOf(Path("quillmar")), 0700u);

  // One of ours that others may enter is refused, not repaired: one of them
  // may hold it open already.
  chmod(Path("quillmar").c_str(), 0755);
  // Mode 0755 lets others enter but not write, and that is enough for a refusal. The mode check
  // that follows shows that the call did not tighten the folder by itself.
  EXPECT_FALSE(PrivateLauncherFolder(&folder));
  EXPECT_EQ(ModeOf(Path("quillmar")), 0755u);
  chmod(Path("quillmar").c_str(), 0700);
  ASSERT_TRUE(PrivateLauncherFolder(&folder));

  char base[HOST_TEMP_BUFFER];
  ASSERT_TRUE(host_.GetWorkingFolderBase(base));
  EXPECT_EQ(std::string(base), root_ + "/quillmar/");
  EXPECT_EQ(host_.GetWorkingFolderLayout(), WorkingFolderLayout::PRIVATE_FOLDER);
}

TEST_F(PosixLauncherHostTest, WorkingFolderIsMadePrivateBelowTheBase) {
  ScopedEnvironment runtime("XDG_RUNTIME_DIR", root_.c_str());
  const std::string folder = root_ + "/quillmar/run/";
  // Nothing has made root_/quillmar yet, so this one call has to make the base as well as the
  // working folder below it.
  ASSERT_TRUE(host_.CreateWorkingFolder(folder.c_str()));
  EXPECT_EQ(ModeOf(Path("quillmar/run")), 0700u);
  EXPECT_TRUE(host_.CreateWorkingFolder(folder.c_str())) << "an existing one is no failure";

  // A link in its place, or a folder outside the base, is never made or used.
  fs::remove(Path("quillmar/run"));
  // The target of the link belongs to the current user too, so the refusal can only come from the
  // link and not from the owner.
  fs::create_directory(Path("elsewhere"));
  fs::create_directory_symlink(Path("elsewhere"), Path("quillmar/run"));
  EXPECT_FALSE(host_.CreateWorkingFolder(folder.c_str()));
  EXPECT_FALSE(host_.CreateWorkingFolder((root_ + "/other/run/").c_str()));
  EXPECT_FALSE(fs::exists(Path("other")));
}

// Never below the shared temporary folder, where any user can pre-create the
// launcher's folder: the runtime folder, else the cache folder, else ~/.cache.
TEST_F(PosixLauncherHostTest, BaseFolderIsTheRuntimeOrTheCacheFolder) {
  const std::string cacheFolder = Path("cache"), homeFolder = Path("home");
  fs::create_directory(cacheFolder);
  fs::create_directory(homeFolder);
  struct Case {
    const char* runtime;
    const char* cache;
    const char* home;
    std::string base;
  };
  // The cases follow the order of preference. A relative XDG_RUNTIME_DIR counts as unset, so the
  // third case falls through to the cache folder; the last one starts without a .cache folder,
  // which has to be made on the way.
  const Case cases[] = {
      {root_.c_str(), nullptr, nullptr, root_ + "/quillmar/"},
      {nullptr, cacheFolder.c_str(), nullptr, cacheFolder + "/quillmar/"},
      {"relative", cacheFolder.c_str(), nullptr, cacheFolder + "/quillmar/"},
      {nullptr, nullptr, homeFolder.c_str(), homeFolder + "/.cache/quillmar/"},
  };
  for (const Case& c : cases) {
    // All four variables are set or removed in every round, so nothing from the tester's own
    // environment decides the result. TMPDIR names a usable folder as bait: in the last three
    // cases a launcher that used it would answer root_/quillmar/ and not the expected base.
    ScopedEnvironment runtime("XDG_RUNTIME_DIR", c.runtime), cache("XDG_CACHE_HOME", c.cache),
        home("HOME", c.home), temp("TMPDIR", root_.c_str());
    std::string problem;
    const PosixFolder base = OpenLauncherBase(&problem);
    ASSERT_TRUE(base.fd.valid()) << problem;
    EXPECT_EQ(base.path, c.base);
    EXPECT_EQ(ModeOf(c.base), 0700u);
  }
  EXPECT_EQ(ModeOf(Path("home/.cache")), 0700u) << "a missing ~/.cache is made private";
}

// Whoever may rename the entries of a level on the way to the base can put
// a folder of theirs in place of ours: every level, links resolved, is
// checked from the root down, and the first bad one is named.
TEST_F(PosixLauncherHostTest, RefusesABaseBelowALevelThatOthersMayChange) {
  fs::create_directories(Path("shared/runtime"));
  fs::create_directory(Path("elsewhere"));
  fs::create_directory_symlink(Path("shared/runtime"), Path("elsewhere/link"));
  const std::string shared = Path("shared");
  struct Case {
    const char* what;
    mode_t mode;
    std::string runtime;
    bool refused;
  };
  // The refused cases must come first. The sticky case is the first to make
  // shared/runtime/quillmar, which then stays, and the check that nothing was made below a refused
  // level would fail after it. With the sticky bit, other users cannot rename or remove entries
  // that are not theirs, so 01777 passes where 0777 does not.
  const Case cases[] = {
      {"writable by all, no sticky bit", 0777, Path("shared/runtime"), true},
      {"writable by the group, no sticky bit", 0770, Path("shared/runtime"), true},
      {"the same, reached through a link", 0777, Path("elsewhere/link"), true},
      {"writable by all, with the sticky bit", 01777, Path("shared/runtime"), false},
      {"the owner's alone", 0755, Path("elsewhere/link"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Set by chmod because the umask would take bits away from a mode given when the folder is
    // made.
    chmod(shared.c_str(), c.mode);
    ScopedEnvironment runtime("XDG_RUNTIME_DIR", c.runtime.c_str());
    std::string problem;
    const PosixFolder base = OpenLauncherBase(&problem);
    EXPECT_EQ(base.fd.valid(), !c.refused) << problem;
    if (c.refused) {
      // The two extra characters are the ": " after the path, so the message must name exactly
      // this level. In the case that goes through elsewhere/link it is still the real folder that
      // is named, not the link.
      EXPECT_EQ(problem.substr(0, shared.size() + 2), shared + ": ") << problem;
      EXPECT_NE(problem.find("no sticky bit"), std::string::npos) << problem;
      EXPECT_FALSE(fs::exists(Path("shared/runtime/quillmar"))) << "nothing is made below it";
    } else {
      // The base is reported with links resolved, so the direct case and the one through the link
      // expect the same path.
      EXPECT_EQ(base.path, fs::canonical(Path("shared/runtime")).string() + "/quillmar/");
    }
  }
  // Puts back a mode that passes, so that the owner is the only thing wrong in the last check.
  chmod(shared.c_str(), 0755);
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
  // The id needs no account behind it, as chown takes any number; it only has to differ from the
  // user who runs the test.
  ASSERT_EQ(chown(shared.c_str(), 4242, 4242), 0);
  ScopedEnvironment runtime("XDG_RUNTIME_DIR", Path("shared/runtime").c_str());
  std::string problem;
  EXPECT_FALSE(OpenLauncherBase(&problem).fd.valid());
  EXPECT_EQ(problem, shared +
                         ": owned by another user, who could replace the launcher's "
                         "folders below it");
}

TEST_F(PosixLauncherHostTest, RefusesAPrivateFolderThatIsNotOurs) {
  ScopedEnvironment runtime("XDG_RUNTIME_DIR", root_.c_str());
  const std::string place = Path("quillmar");
  std::string folder;
  // Starts as "x" so that the check for an empty string below proves that the failing call cleared
  // the buffer, and did not merely leave it as it was.
  char base[HOST_TEMP_BUFFER] = "x";

  // A link planted in its place, even to a folder of ours.
  fs::create_directory(Path("elsewhere"));
  fs::create_directory_symlink(Path("elsewhere"), place);
  EXPECT_FALSE(PrivateLauncherFolder(&folder));
  EXPECT_FALSE(host_.GetWorkingFolderBase(base));
  EXPECT_EQ(base[0], '\0');
  fs::remove(place);

  Write(place, "a file");
  EXPECT_FALSE(PrivateLauncherFolder(&folder));
  fs::remove(place);

  // One of ours that others may write into may hold what they planted.
  fs::create_directory(place);
  // Group write is enough for this message. Modes that only let others read or enter, such as
  // 0750, are refused with a different text, which WorkingFolderAndProgramFileMustBeOursAndPlain
  // checks.
  chmod(place.c_str(), 0775);
  std::string problem;
  EXPECT_FALSE(OpenLauncherBase(&problem).fd.valid());
  EXPECT_EQ(problem, place + ": writable by other users (it should have mode 0700)");
  fs::remove(place);
}

// The cases that only root can set up; CTest runs them as a test of their
// own (platform_root_tests), which reports Skipped for other users.
class PosixLauncherHostAsRootTest : public PosixLauncherHostTest {
 protected:
  void SetUp() override {
    // The base class goes first, so root_ is set whether or not the test is then skipped.
    PosixLauncherHostTest::SetUp();
    if (geteuid() != 0) QUILLMAR_SKIP("root", "only root can give files to another user");
  }
};

TEST_F(PosixLauncherHostAsRootTest, RefusesAnotherUsersFolder) {
  ScopedEnvironment runtime("XDG_RUNTIME_DIR", root_.c_str());
  const std::string place = Path("quillmar");
  std::string folder;
  fs::create_directory(place);
  chmod(place.c_str(), 0755);
  ASSERT_EQ(chown(place.c_str(), 4242, 4242), 0);
  EXPECT_FALSE(PrivateLauncherFolder(&folder));
  EXPECT_EQ(ModeOf(place), 0755u) << "another user's folder is left as it is";
}

// Runs |body| in a child process and returns its exit code.
template <typename Body>
int InChild(Body body) {
  // The child works on a copy of the memory, so a gtest failure recorded there would never reach
  // the parent. For that reason |body| reports by its return value, of which only the low 8 bits
  // arrive.
  const pid_t child = fork();
  // Leaves by _exit so that the child neither runs the exit handlers of the test program nor
  // flushes output buffers it inherited, which would print their contents twice.
  if (child == 0) _exit(body());
  int status = 0;
  waitpid(child, &status, 0);
  // A death by signal is reported the way shells do it: SIGKILL is 9, so it gives 128 + 9 = 137,
  // apart from the small codes the bodies return.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(PosixLauncherHostTest, SingleInstanceLockDiesWithItsProcess) {
  ScopedEnvironment runtime("XDG_RUNTIME_DIR", root_.c_str());
  // Taken in the test process and still held while the children below try: the same name must be
  // refused to them, another name must not.
  ASSERT_TRUE(host_.EnsureSingleInstance("HeldByTest"));
  EXPECT_EQ(InChild([&] { return host_.EnsureSingleInstance("HeldByTest") ? 1 : 0; }), 0);
  EXPECT_EQ(InChild([&] { return host_.EnsureSingleInstance("OtherName") ? 1 : 0; }), 1);

  // A launcher killed while it holds the lock does not block the next one.
  EXPECT_EQ(InChild([&] {
              // The code 3 would tell that the lock was not free to begin with. SIGKILL cannot be
              // caught, so no clean-up code runs, and the 4 is reached only if the signal did not
              // end the process.
              if (!host_.EnsureSingleInstance("Crashed")) return 3;
              raise(SIGKILL);
              return 4;
            }),
            128 + SIGKILL);
  EXPECT_EQ(InChild([&] { return host_.EnsureSingleInstance("Crashed") ? 1 : 0; }), 1);
}

TEST_F(PosixLauncherHostTest, RunsTheProgramInItsFolderAndWaits) {
  const std::string folder = Path("work") + "/";
  fs::create_directory(folder);
  struct Case {
    const char* what;
    const char* script;
  };
  const Case cases[] = {
      {"with a #! line", "#!/bin/sh\nsleep 0.2\npwd > where.txt\n"},
      {"without one (run by the shell)", "sleep 0.2\npwd > where.txt\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string program = folder + "run.sh";
    Write(program, c.script);
    chmod(program.c_str(), 0644);  // as extracted: archives keep no modes
    // Removed so that the file left by the first case cannot satisfy the second. Each script
    // sleeps before it writes, so a host that returned without waiting would find no file here.
    fs::remove(folder + "where.txt");
    ASSERT_TRUE(host_.RunProgramAndWait(program.c_str(), "", folder.c_str()));
    // Waited for: the file the program wrote last is there.
    EXPECT_EQ(Read(folder + "where.txt"), fs::canonical(folder).string() + "\n");
    // Only the owner's execute bit is added: 0644 becomes 0744, and group and others gain nothing.
    // The second round is set back to 0644 first, because rewriting the script keeps the mode of
    // the round before.
    EXPECT_EQ(ModeOf(program), 0744u);
  }
  // Two separate failures: a program that does not exist in a good folder, then a good program
  // with a folder that does not exist.
  EXPECT_FALSE(host_.RunProgramAndWait((folder + "missing").c_str(), "", folder.c_str()));
  EXPECT_FALSE(host_.RunProgramAndWait((folder + "run.sh").c_str(), "", Path("nowhere").c_str()));
}

TEST_F(PosixLauncherHostTest, ReadsAndChecksFiles) {
  fs::create_directory(Path("mine"));
  Write(Path("file"), "x");
  fs::create_directory_symlink(Path("mine"), Path("link"));
  // The paths end in '/', as the launcher's folder names do. With that slash the system itself
  // would follow link/ to our own folder and would report file/ as an error, yet both must come
  // out as UNTRUSTED: the entry itself is judged, and a file in the way is not the same as nothing
  // there.
  EXPECT_EQ(host_.CheckFolderOwner(Path("absent/").c_str()), FolderTrust::ABSENT);
  EXPECT_EQ(host_.CheckFolderOwner(Path("mine/").c_str()), FolderTrust::TRUSTED);
  EXPECT_EQ(host_.CheckFolderOwner(Path("file/").c_str()), FolderTrust::UNTRUSTED);
  EXPECT_EQ(host_.CheckFolderOwner(Path("link/").c_str()), FolderTrust::UNTRUSTED);
  fs::create_directory(Path("shared"));
  chmod(Path("shared").c_str(), 0777);
  EXPECT_EQ(host_.CheckFolderOwner(Path("shared/").c_str()), FolderTrust::UNTRUSTED);
  EXPECT_TRUE(host_.CanOpenForReading(Path("file").c_str()));
  // Opening a folder read-only succeeds on POSIX systems, so a plain open is not enough to get
  // this answer; folders have to be ruled out as well.
  EXPECT_FALSE(host_.CanOpenForReading(Path("mine").c_str()));
  EXPECT_FALSE(host_.CanOpenForReading(Path("absent").c_str()));

  char own[HOST_FOLDER_BUFFER];
  ASSERT_TRUE(host_.GetOwnModulePath(own));
  // The link /proc/self/exe is a Linux facility, so this comparison needs a mounted /proc.
  EXPECT_EQ(std::string(own), fs::read_symlink("/proc/self/exe").string());
}

TEST_F(PosixLauncherHostTest, WorkingFolderAndProgramFileMustBeOursAndPlain) {
  PosixFolder root;
  root.fd = UniqueFd(open(root_.c_str(), O_RDONLY | O_DIRECTORY));
  // The path keeps its final '/', since the paths and messages expected below are this text with
  // the entry's name added.
  root.path = root_ + "/";
  std::string problem;

  const PosixFolder work = OpenPrivateFolderAt(root, "work", true, &problem);
  ASSERT_TRUE(work.fd.valid()) << problem;
  EXPECT_EQ(work.path, root_ + "/work/");
  EXPECT_EQ(ModeOf(Path("work")), 0700u);
  // With false a missing folder is reported and not made; the call above passed true and made it.
  EXPECT_FALSE(OpenPrivateFolderAt(root, "absent", false, &problem).fd.valid());
  EXPECT_EQ(problem, Path("absent") + ": missing");
  fs::create_directory(Path("elsewhere"));
  fs::create_directory_symlink(Path("elsewhere"), Path("planted"));
  EXPECT_FALSE(OpenPrivateFolderAt(root, "planted", true, &problem).fd.valid());
  EXPECT_EQ(problem, Path("planted") + ": not a folder (a link or a file stands there)");
  // A name must be one plain path component. The empty name and "." would mean the parent itself,
  // ".." would lead out of it, and "a/b" would pass through a level that is not checked.
  for (const char* name : {"", ".", "..", "a/b"}) {
    EXPECT_FALSE(OpenPrivateFolderAt(root, name, true, &problem).fd.valid()) << name;
  }
  EXPECT_FALSE(fs::exists(Path("a"))) << "nothing is made for a refused name";
  // One that others may open, even without writing, is not adopted.
  fs::create_directory(Path("readable"));
  chmod(Path("readable").c_str(), 0750);
  EXPECT_FALSE(OpenPrivateFolderAt(root, "readable", true, &problem).fd.valid());
  EXPECT_EQ(problem, Path("readable") +
                         ": open to other users, who may hold it open (it should have mode 0700; "
                         "remove it to start afresh)");
  EXPECT_EQ(ModeOf(Path("readable")), 0750u);

  // CheckOwnRegularFile returns false both for an absent file and for a refused one; |missing|
  // tells them apart. It is true after the first call, so the later check for false also shows
  // that it is set anew.
  bool missing = false;
  EXPECT_FALSE(CheckOwnRegularFile(work, "tool", &missing, &problem));
  EXPECT_TRUE(missing);
  Write(Path("work/tool"), "#!/bin/sh\n");
  EXPECT_TRUE(CheckOwnRegularFile(work, "tool", &missing, &problem)) << problem;
  fs::create_symlink("/bin/sh", Path("work/linked"));
  EXPECT_FALSE(CheckOwnRegularFile(work, "linked", &missing, &problem));
  EXPECT_FALSE(missing);
  EXPECT_EQ(problem, Path("work/linked") + ": a symbolic link, not the program");
  // Opening a FIFO for reading normally blocks until a writer comes, and none does here, so a
  // check that opened it in the plain way would hang the test.
  mkfifo(Path("work/fifo").c_str(), 0600);
  EXPECT_FALSE(CheckOwnRegularFile(work, "fifo", &missing, &problem));
  EXPECT_EQ(problem, Path("work/fifo") + ": not a regular file");
}

// A folder made fresh is one that nothing stood at before; its entries are
// moved into another by renames: onto free names, over files, into folders
// that are there (what else they hold stays), and never through a link.
TEST_F(PosixLauncherHostTest, FreshFolderAndItsEntriesMovedIntoAnother) {
  PosixFolder root;
  root.fd = UniqueFd(open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  root.path = root_ + "/";
  std::string problem;
  const PosixFolder fresh = MakePrivateFolderAt(root, "fresh", &problem);
  ASSERT_TRUE(fresh.fd.valid()) << problem;
  EXPECT_EQ(ModeOf(Path("fresh")), 0700u);
  // Here even a proper folder of ours is refused, unlike with OpenPrivateFolderAt, which adopts
  // one that has mode 0700.
  EXPECT_FALSE(MakePrivateFolderAt(root, "fresh", &problem).fd.valid());
  EXPECT_EQ(problem, Path("fresh") + ": something stands there already");
  fs::create_directory_symlink(Path("fresh"), Path("planted"));
  EXPECT_FALSE(MakePrivateFolderAt(root, "planted", &problem).fd.valid());

  fs::create_directories(Path("fresh/sub/deeper"));
  Write(Path("fresh/new.txt"), "new");
  Write(Path("fresh/over.txt"), "new over");
  Write(Path("fresh/sub/x"), "new x");
  Write(Path("fresh/sub/deeper/y"), "new y");
  const PosixFolder into = OpenPrivateFolderAt(root, "into", true, &problem);
  ASSERT_TRUE(into.fd.valid()) << problem;
  // The folder sub exists on both sides with different contents. One rename cannot replace a
  // folder that is not empty, so its entries have to be moved one by one, while sub/deeper is free
  // to move whole.
  fs::create_directories(Path("into/sub"));
  Write(Path("into/over.txt"), "old");
  Write(Path("into/sub/x"), "old x");
  Write(Path("into/sub/kept"), "kept");
  ASSERT_TRUE(MoveEntriesInto(fresh, into, "new.txt", &problem)) << problem;
  EXPECT_EQ(Read(Path("into/new.txt")), "new");
  EXPECT_EQ(Read(Path("into/over.txt")), "new over");
  EXPECT_EQ(Read(Path("into/sub/x")), "new x");
  EXPECT_EQ(Read(Path("into/sub/deeper/y")), "new y");
  EXPECT_EQ(Read(Path("into/sub/kept")), "kept");
  EXPECT_FALSE(fs::exists(Path("fresh/new.txt")));

  struct Case {
    const char* what;
    // A plain function pointer, which only a lambda without captures converts to; the test folder
    // therefore comes in as the argument.
    void (*arrange)(const std::string& root);
    const char* problem;
  };
  const Case cases[] = {
      {"a link where a folder belongs",
       [](const std::string& r) {
         fs::create_directory(r + "/fresh/lib");
         Write(r + "/fresh/lib/a", "a");
         fs::create_directory(r + "/elsewhere");
         // The link leads to a folder that would accept the file, so if the move followed it, the
         // file would turn up in elsewhere, where the end of the loop looks for it.
         fs::create_directory_symlink(r + "/elsewhere", r + "/into/lib");
       },
       "lib: a symbolic link stands in the way"},
      {"a link where a file belongs",
       [](const std::string& r) {
         Write(r + "/fresh/lib", "a");
         Write(r + "/elsewhere", "theirs");
         fs::create_symlink(r + "/elsewhere", r + "/into/lib");
       },
       "lib: a symbolic link stands in the way"},
      {"a folder where a file belongs",
       [](const std::string& r) {
         Write(r + "/fresh/lib", "a");
         fs::create_directory(r + "/into/lib");
       },
       "lib: a folder stands where a file belongs"},
      {"a file where a folder belongs",
       [](const std::string& r) {
         fs::create_directory(r + "/fresh/lib");
         Write(r + "/into/lib", "a");
       },
       "lib: a file stands where a folder belongs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The three places are cleared so that each case starts alike. Where into/lib is a link, only
    // the link goes.
    fs::remove_all(Path("into/lib"));
    fs::remove_all(Path("fresh/lib"));
    fs::remove_all(Path("elsewhere"));
    c.arrange(root_);
    EXPECT_FALSE(MoveEntriesInto(fresh, into, "", &problem));
    EXPECT_EQ(problem, Path("into/") + c.problem);
    EXPECT_TRUE(fs::exists(Path("fresh/lib"))) << "left where it was";
    // Only the two link cases make elsewhere: a folder that must still be empty in the first, a
    // file that must still hold its text in the second. For the other two there is nothing to
    // check.
    if (fs::is_directory(Path("elsewhere"))) {
      EXPECT_TRUE(fs::is_empty(Path("elsewhere")));
    } else if (fs::exists(Path("elsewhere"))) {
      EXPECT_EQ(Read(Path("elsewhere")), "theirs");
    }
  }
}

TEST_F(PosixLauncherHostAsRootTest, DistrustsWhatAnotherUserOwns) {
  fs::create_directory(Path("theirs"));
  ASSERT_EQ(chown(Path("theirs").c_str(), 4242, 4242), 0);
  EXPECT_EQ(host_.CheckFolderOwner(Path("theirs/").c_str()), FolderTrust::UNTRUSTED);

  PosixFolder root;
  root.fd = UniqueFd(open(root_.c_str(), O_RDONLY | O_DIRECTORY));
  root.path = root_ + "/";
  std::string problem;
  bool missing = false;
  const PosixFolder work = OpenPrivateFolderAt(root, "work", true, &problem);
  ASSERT_TRUE(work.fd.valid()) << problem;
  // The file changes owner while the folder is still ours, and the folder only afterwards, so each
  // refusal has one cause. Root could open both anyway, so the refusals must come from comparing
  // owners and not from a failed open.
  Write(Path("work/tool"), "#!/bin/sh\n");
  ASSERT_EQ(chown(Path("work/tool").c_str(), 4242, 4242), 0);
  EXPECT_FALSE(CheckOwnRegularFile(work, "tool", &missing, &problem));
  EXPECT_EQ(problem, Path("work/tool") + ": owned by another user");
  ASSERT_EQ(chown(Path("work").c_str(), 4242, 4242), 0);
  EXPECT_FALSE(OpenPrivateFolderAt(root, "work", true, &problem).fd.valid());
  EXPECT_EQ(problem, Path("work") + ": owned by another user");
}

// Folder locks between processes: any number share, one excludes, a waiter
// hears of its wait once, and a dead holder holds nothing.
TEST_F(PosixLauncherHostTest, FolderLocksAreSharedOrExclusiveAndDieWithTheirProcess) {
  PosixFolder root;
  root.fd = UniqueFd(open(root_.c_str(), O_RDONLY | O_DIRECTORY));
  root.path = root_ + "/";
  std::string problem;
  // Opens the folder anew on each call, and the children depend on that. A flock lock belongs to
  // the open file description, which fork shares, so a child that used |held| would share the
  // parent's lock and not compete with it.
  const auto openWork = [&] { return OpenPrivateFolderAt(root, "work", true, &problem); };
  const PosixFolder held = openWork();
  // A generous limit for locks that should be obtained; the one call that must time out passes
  // 300.
  constexpr int LIMIT = 60000;
  ASSERT_EQ(LockFolder(held, FolderLockMode::SHARED, 0, LIMIT, nullptr, nullptr),
            FolderLockResult::LOCKED);

  EXPECT_EQ(InChild([&] {
              return LockFolder(openWork(), FolderLockMode::SHARED, 0, LIMIT, nullptr, nullptr) ==
                     FolderLockResult::LOCKED;
            }),
            1);
  // A holder that does not let go is waited for up to the limit, no longer.
  EXPECT_EQ(InChild([&] {
              // The result travels as the exit code of the child, hence the cast to int on both
              // sides.
              return static_cast<int>(
                  LockFolder(openWork(), FolderLockMode::EXCLUSIVE, 0, 300, nullptr, nullptr));
            }),
            static_cast<int>(FolderLockResult::TIMED_OUT));
  EXPECT_EQ(InChild([&] { return TryLockFolderExclusive(openWork()) ? 1 : 0; }), 0);

  // A child that waits for the exclusive lock says so once, after its
  // patience, and gets the lock when this process lets go.
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  const pid_t waiter = fork();
  if (waiter == 0) {
    close(pipeEnds[0]);
    // The callback takes its context as a void pointer, here the address of the pipe's write end.
    // The "(void)!" discards the result of write without a compiler warning.
    const auto said = [](void* fd) { (void)!write(*static_cast<int*>(fd), "w", 1); };
    const bool locked = LockFolder(openWork(), FolderLockMode::EXCLUSIVE, 50, LIMIT, said,
                                   &pipeEnds[1]) == FolderLockResult::LOCKED;
    (void)!write(pipeEnds[1], locked ? "L" : "F", 1);
    _exit(0);
  }
  // The parent must close its own copy of the write end. Otherwise a child that died without a
  // word would leave the read below blocked for good, where it now returns 0 and fails the test.
  close(pipeEnds[1]);
  char first = 0;
  // Has to come before the unlock: the byte shows that the child is really waiting. If the lock
  // were dropped earlier, the child could get it at once and never report a wait.
  ASSERT_EQ(read(pipeEnds[0], &first, 1), 1);
  EXPECT_EQ(first, 'w');
  // Unlocks explicitly because the child inherited a copy of this descriptor; closing it here
  // would leave the lock in force through that copy.
  ASSERT_EQ(flock(held.fd.get(), LOCK_UN), 0);
  char second = 0;
  // The next byte is the result. A second 'w' in its place would mean that the wait was announced
  // more than once.
  ASSERT_EQ(read(pipeEnds[0], &second, 1), 1);
  EXPECT_EQ(second, 'L');
  close(pipeEnds[0]);
  // Once the child is reaped, nothing of it can still hold the lock that the next child asks for.
  waitpid(waiter, nullptr, 0);

  EXPECT_EQ(InChild([&] {
              const PosixFolder mine = openWork();
              if (!TryLockFolderExclusive(mine)) return 3;
              raise(SIGKILL);
              return 4;
            }),
            128 + SIGKILL);
  EXPECT_TRUE(TryLockFolderExclusive(held));

  // A folder removed and made anew under the same name is another folder.
  EXPECT_TRUE(StillNamedAt(root, "work", held));
  // |held| follows the folder to its new name. The old folder goes on existing, so the new one
  // cannot be given the same inode number and be taken for it.
  fs::rename(Path("work"), Path("gone"));
  fs::create_directory(Path("work"));
  EXPECT_FALSE(StillNamedAt(root, "work", held));
}

TEST_F(PosixLauncherHostTest, RunProgramPassesArgumentsEnvironmentAndStatus) {
  const std::string program = Path("show.sh");
  Write(program,
        "#!/bin/sh\n"
        "for a in \"$0\" \"$@\"; do printf '[%s]' \"$a\"; done > \"$OUT\"\n"
        "printf '%s' \"$QM_EXTRA\" > \"$OUT.env\"\n"
        "exit 3\n");
  chmod(program.c_str(), 0700);
  // OUT reaches the script only through the inherited environment, while QM_EXTRA is also given in
  // the call: the passed value must win over the inherited "old".
  ScopedEnvironment out("OUT", Path("out").c_str()), extra("QM_EXTRA", "old");
  const ProgramRunResult run =
      RunProgram(program, {"a b", "", "/d", "'q\""}, {{"QM_EXTRA", "new value"}});
  ASSERT_TRUE(run.started) << std::strerror(run.error);
  EXPECT_EQ(run.status, 3);
  // The brackets make the limits of each argument visible. The empty argument, the blank and both
  // kinds of quote arrive unchanged, which would fail if the arguments were joined into one shell
  // command line.
  EXPECT_EQ(Read(Path("out")), "[" + program + "][a b][][/d]['q\"]");
  EXPECT_EQ(Read(Path("out.env")), "new value");

  struct Case {
    const char* what;
    const char* script;
    int status;
  };
  const Case cases[] = {
      {"a death by a signal", "#!/bin/sh\nkill -TERM $$\n", 128 + SIGTERM},
      {"no #! line: run by the shell", "exit 7\n", 7},
  };
  for (const Case& c : cases) {
    // Rewriting keeps the mode 0700 from above, so no new chmod is needed. The signal case expects
    // 128 + 15 = 143.
    Write(program, c.script);
    const ProgramRunResult result = RunProgram(program, {}, {});
    EXPECT_TRUE(result.started) << c.what;
    EXPECT_EQ(result.status, c.status) << c.what;
  }
  const ProgramRunResult missing = RunProgram(Path("missing"), {}, {});
  EXPECT_FALSE(missing.started);
  EXPECT_EQ(missing.error, ENOENT);
  // Without any execute bit even root gets EACCES. RunProgram leaves the mode alone, unlike
  // RunProgramAndWait, which adds the owner's bit first.
  chmod(program.c_str(), 0600);
  EXPECT_EQ(RunProgram(program, {}, {}).error, EACCES);
}

// The program runs from the file that was opened and checked: what another
// process puts under its name afterwards is not run.
TEST_F(PosixLauncherHostTest, RunsTheProgramFromItsCheckedDescriptor) {
  PosixFolder work;
  fs::create_directory(Path("work"));
  work.fd = UniqueFd(open(Path("work").c_str(), O_RDONLY | O_DIRECTORY));
  work.path = Path("work") + "/";
  const std::string program = Path("work/tool");
  // The old file is renamed, not overwritten: the open descriptor stays with it while a different
  // file takes over the name. Writing into the file in place would change the very program that
  // was checked.
  const auto replaceWith = [&](const std::string& text) {
    fs::rename(program, Path("work/old"));
    Write(program, text);
    chmod(program.c_str(), 0700);
  };
  int error = 0;

  // A program the system runs itself (here a copy of the shell) runs from
  // the descriptor even once its name is another file's.
  fs::copy_file("/bin/sh", program);
  chmod(program.c_str(), 0700);
  UniqueFd opened = OpenOwnProgram(work, "tool", &error);
  ASSERT_TRUE(opened.valid()) << std::strerror(error);
  replaceWith("#!/bin/sh\nexit 9\n");
  ProgramRunResult run = RunProgram(program, {"-c", "exit 5"}, {}, nullptr, opened.get());
  ASSERT_TRUE(run.started) << std::strerror(run.error);
  // The exit code tells which file ran: 5 comes from the checked copy of the shell, 9 would come
  // from the script now under its name.
  EXPECT_EQ(run.status, 5);

  // A script, which its interpreter reads by name, runs only while the name
  // is still the checked file's; so does a file that the shell runs.
  for (const char* script : {"#!/bin/sh\nexit 6\n", "exit 6\n"}) {
    SCOPED_TRACE(script);
    fs::remove(program);
    Write(program, script);
    chmod(program.c_str(), 0700);
    opened = OpenOwnProgram(work, "tool", &error);
    ASSERT_TRUE(opened.valid());
    run = RunProgram(program, {}, {}, nullptr, opened.get());
    ASSERT_TRUE(run.started) << std::strerror(run.error);
    EXPECT_EQ(run.status, 6);
    // The same descriptor ran a moment ago, so the ESTALE below is due to the changed name alone.
    // The run is refused, and neither the old script nor the new one, with its 9, is started.
    replaceWith("#!/bin/sh\nexit 9\n");
    run = RunProgram(program, {}, {}, nullptr, opened.get());
    EXPECT_FALSE(run.started);
    EXPECT_EQ(run.error, ESTALE);
  }

  // Only a plain file of ours that no one else may write is opened at all.
  fs::create_symlink("/bin/sh", Path("work/linked"));
  EXPECT_FALSE(OpenOwnProgram(work, "linked", &error).valid());
  EXPECT_EQ(error, EACCES);
  // The owner may still read, write and run the file; only the write bits for group and others
  // stand against it.
  chmod(program.c_str(), 0722);
  EXPECT_FALSE(OpenOwnProgram(work, "tool", &error).valid());
  EXPECT_EQ(error, EACCES);
  EXPECT_FALSE(OpenOwnProgram(work, "absent", &error).valid());
  EXPECT_EQ(error, ENOENT);
}

TEST_F(PosixLauncherHostTest, CountryComesFromTheLocale) {
  struct Case {
    const char* all;
    const char* lang;
    const char* code;  // "" when the buffer stays as it was
  };
  // LC_ALL outranks LANG, even when it names no country: "C.UTF-8" with a German LANG gives no
  // code, and does not fall back to 49.
  const Case cases[] = {
      {"de_CH.UTF-8", nullptr, "41"}, {"de_DE.UTF-8", nullptr, "49"}, {"fr_LU", nullptr, "352"},
      {nullptr, "de_AT.UTF-8", "43"}, {"C.UTF-8", "de_DE.UTF-8", ""}, {"en_US.UTF-8", nullptr, "1"},
      {nullptr, nullptr, ""},
  };
  for (const Case& c : cases) {
    // LC_MESSAGES is removed too, so that a value from the tester's session cannot come between
    // LC_ALL and LANG.
    ScopedEnvironment all("LC_ALL", c.all), messages("LC_MESSAGES", nullptr), lang("LANG", c.lang);
    char code[HOST_COUNTRY_BUFFER];
    // Blanks mark the buffer as untouched: a code starts with a digit, so a blank in front
    // afterwards means that nothing was written, which the table shows as "". The final zero keeps
    // the buffer a proper string in either case.
    std::fill(std::begin(code), std::end(code), ' ');
    code[sizeof code - 1] = '\0';
    host_.GetUserCountryCode(code);
    const std::string got = code[0] == ' ' ? "" : code;
    EXPECT_EQ(got, c.code) << (c.all ? c.all : "-") << " " << (c.lang ? c.lang : "-");
  }
}

TEST_F(PosixLauncherHostTest, MessagesGoToStandardErrorInUtf8) {
  ::testing::internal::CaptureStderr();
  // The text comes in with one byte per character: 0xF6 is o with two dots, which takes the two
  // bytes C3 B6 in UTF-8. The literal is split after the escape because the letters "ff" are hex
  // digits too and would be read as part of it. The blank before the title is dropped in the
  // output.
  host_.ShowMessage(" QuillmarPacker",
                    "Das Archiv kann nicht ge\xF6"
                    "ffnet werden!",
                    0x30);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "QuillmarPacker: Das Archiv kann nicht ge\xC3\xB6"
            "ffnet werden!\n");
}

TEST_F(PosixLauncherHostTest, HasNoWindows) {
  EXPECT_EQ(host_.OpenPopupWindow(0, 0, 300, 100, NO_ICON), nullptr);
  EXPECT_EQ(host_.PathSeparator(), '/');
}

}  // namespace
}  // namespace quillmar
