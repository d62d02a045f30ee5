// ArchiveSession on the fake platform: keys, files that are no archives,
// writes that fail (a full disk, a source gone), and an interrupt that gives
// the work up, each with the message the user sees.
#include "cli/archive_session.h"

#include <gtest/gtest.h>

#include <csignal>
#include <span>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/testing/fixture_archive.h"
#include "cli/files.h"
#include "cli/interrupt.h"
#include "platform/fake/fake_platform.h"

namespace quillmar::cli {
namespace {

using quillmar::testing::BuildArchive;
using quillmar::testing::FileEntry;

// Keyed archives below are built with this value and /keys/right holds it. OTHER_KEY is 32 bytes
// long as well, so /keys/other is refused for its value and not for its length.
const std::string KEY(32, 'k');

quillmar::testing::FixtureOptions Keyed(const std::string& key) {
  quillmar::testing::FixtureOptions options;
  options.key = key;
  return options;
}
const std::string OTHER_KEY(32, 'o');

class ArchiveSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetToolPlatform(fake.platform());
    fake.AddFile("/keys/right", KEY);
    fake.AddFile("/keys/other", OTHER_KEY);
    fake.AddFile("/keys/short", "too short");
    fake.AddFolder("/out");
  }
  void TearDown() override { SetToolPlatform(NativePlatform()); }

  // The iterator pair copies by length, so zero bytes in an archive do not cut the string short.
  void Put(const std::string& path, const quillmar::testing::Bytes& bytes) {
    fake.AddFile(path, std::string(bytes.begin(), bytes.end()));
  }
  static KeySource KeyFile(const std::string& path) { return KeySource{path, false}; }
  // Runs |work| and returns what it printed on standard error.
  template <typename Work>
  static std::string StderrOf(Work work) {
    ::testing::internal::CaptureStderr();
    // A session local to |work| is also destroyed here, so what its destructor prints is captured
    // too. GoogleTest allows one stderr capture at a time: |work| must not call StderrOf itself.
    work();
    return ::testing::internal::GetCapturedStderr();
  }

  FakePlatform fake;
};

TEST_F(ArchiveSessionTest, KeyedArchiveOpensOnlyWithItsKey) {
  Put("/a/keyed.qar", BuildArchive({FileEntry("a.txt", "alpha")}, Keyed(KEY)));
  struct Case {
    KeySource keys;
    bool opens;
    const char* message;
  };
  const Case cases[] = {
      {KeySource{"", false}, false, "is a keyed archive: give its key"},
      {KeyFile("/keys/other"), false, "wrong key for '/a/keyed.qar'"},
      {KeyFile("/keys/short"), false, "24"},
      {KeyFile("/keys/missing"), false, "/keys/missing"},
      {KeyFile("/keys/right"), true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys.keyFile);
    bool opened = false;
    std::vector<ListedEntry> entries;
    const std::string printed = StderrOf([&] {
      ArchiveSession session;
      opened = session.Open("/a/keyed.qar", c.keys);
      if (opened) {
        EXPECT_TRUE(session.keyed());
        entries = session.Entries();
      }
    });
    EXPECT_EQ(opened, c.opens);
    if (c.opens) {
      EXPECT_EQ(printed, "");
      ASSERT_EQ(entries.size(), 1u);
      EXPECT_EQ(entries[0].name, "a.txt");
    } else {
      EXPECT_NE(printed.find(c.message), std::string::npos) << printed;
    }
  }
  // A key given for a plain archive is not used.
  Put("/a/plain.qar", BuildArchive({FileEntry("p.txt", "plain")}));
  ArchiveSession plain;
  ASSERT_TRUE(plain.Open("/a/plain.qar", KeyFile("/keys/right")));
  EXPECT_FALSE(plain.keyed());
}

TEST_F(ArchiveSessionTest, FilesThatAreNoArchivesAreNamedWithTheReason) {
  fake.AddFile("/a/text.txt", "just some text, no trailer at its end");
  fake.AddFolder("/a/folder");
  quillmar::testing::FixtureOptions damaged;
  // 0x7FFFFFF0 is 2147483632 bytes, far more than this one-entry archive holds; the expected
  // answer is "damaged", not "not an archive".
  damaged.directorySize = 0x7FFFFFF0u;
  Put("/a/damaged.qar", BuildArchive({FileEntry("x", "x")}, damaged));
  const std::pair<const char*, const char*> cases[] = {
      {"/a/missing.qar", "cannot open '/a/missing.qar'"},
      {"/a/folder", "cannot open '/a/folder'"},
      {"/a/text.txt", "'/a/text.txt' is not an archive"},
      {"/a/damaged.qar", "'/a/damaged.qar' is damaged"},
  };
  for (const auto& [path, message] : cases) {
    const char* const opening = path;  // clang 14 lets no lambda capture a structured binding
    bool opened = true;
    const std::string printed = StderrOf([&] {
      ArchiveSession session;
      opened = session.Open(opening, KeySource{"", false});
    });
    EXPECT_FALSE(opened) << path;
    EXPECT_NE(printed.find(message), std::string::npos) << printed;
  }
}

TEST_F(ArchiveSessionTest, CreatedKeyedArchiveIsWrittenThroughThePlatform) {
  fake.AddFile("/src/a.txt", std::string(500, 'a'));
  {
    ArchiveSession session;
    ASSERT_TRUE(session.Create("/out/new.qar", KeyFile("/keys/right")));
    ASSERT_TRUE(session.AddFile("/src/a.txt", 4));
    std::vector<EntryProblem> problems;
    ASSERT_TRUE(session.WriteOut(nullptr, &problems));
    EXPECT_TRUE(problems.empty());
  }
  EXPECT_TRUE(ArchiveSession::IsKeyed("/out/new.qar"));
  ArchiveSession reopened;
  ASSERT_TRUE(reopened.Open("/out/new.qar", KeyFile("/keys/right")));
  EXPECT_EQ(reopened.Verify().at(0).verification, Verification::VERIFIED);
  EXPECT_EQ(fake.Paths("/out"), (std::vector<std::string>{"/out", "/out/new.qar"}));
}

TEST_F(ArchiveSessionTest, FullDiskLeavesTheOldArchiveAndSaysSo) {
  Put("/out/a.qar", BuildArchive({FileEntry("one", std::string(300, '1')),
                                  FileEntry("two", std::string(300, '2'))}));
  const std::string before = fake.Contents("/out/a.qar");
  // The limit leaves 100 spare bytes over the old archive's size, while the entry that stays holds
  // 300 characters. The rewrite is expected not to fit as long as the old archive keeps its space.
  fake.SetDiskCapacity(before.size() + 100);
  bool written = true;
  const std::string printed = StderrOf([&] {
    ArchiveSession session;
    // Inside a lambda ASSERT_TRUE leaves only the lambda. |written| starts at true, so a failed
    // Open cannot pass for the failed write this test wants.
    ASSERT_TRUE(session.Open("/out/a.qar", KeySource{"", false}));
    session.Remove({1});
    std::vector<EntryProblem> problems;
    written = session.WriteOut(nullptr, &problems);
  });
  EXPECT_FALSE(written);
  EXPECT_NE(printed.find("cannot write '/out/a.qar' (is the disk full?); the file is unchanged"),
            std::string::npos)
      << printed;
  EXPECT_EQ(fake.Contents("/out/a.qar"), before);
  EXPECT_EQ(fake.Paths("/out"), (std::vector<std::string>{"/out", "/out/a.qar"}));
}

// A plain archive is written without a source that cannot be read (as tar
// does); a launcher, which would start a program with files missing, is not
// written at all.
TEST_F(ArchiveSessionTest, SourcesThatCannotBeReadAreNamed) {
  const std::string stub = "MZ the launcher";
  for (const bool launcher : {false, true}) {
    SCOPED_TRACE(launcher ? "launcher" : "archive");
    fake.AddFile("/src/kept.txt", "kept");
    fake.AddFile("/src/gone.txt", "gone");
    fake.AddFile("/src/after.txt", "after");
    std::vector<EntryProblem> problems;
    bool written = false;
    const std::string printed = StderrOf([&] {
      ArchiveSession session;
      if (launcher) {
        ASSERT_TRUE(session.CreateBehindStub(
            "/out/new.qar", std::span(reinterpret_cast<const uint8_t*>(stub.data()), stub.size())));
      } else {
        ASSERT_TRUE(session.Create("/out/new.qar", KeySource{"", false}));
      }
      EXPECT_FALSE(session.AddFile("/src/missing.txt", 4));
      ASSERT_TRUE(session.AddFile("/src/kept.txt", 4));
      ASSERT_TRUE(session.AddFile("/src/gone.txt", 4));
      ASSERT_TRUE(session.AddFile("/src/after.txt", 4));
      fake.Remove("/src/gone.txt");  // vanishes before the close reads it
      written = session.WriteOut(nullptr, &problems);
    });
    EXPECT_NE(printed.find("cannot read '/src/missing.txt'"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("cannot write"), std::string::npos) << printed;
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].displayName, "gone.txt");
    EXPECT_EQ(written, !launcher);
    if (launcher) {
      EXPECT_EQ(fake.Paths("/out"), std::vector<std::string>{"/out"});
    } else {
      EXPECT_NE(fake.Contents("/out/new.qar").find("after"), std::string::npos);
    }
    // The module's own message box stays silent: the tool names the entry.
    EXPECT_TRUE(fake.MessageBoxes().empty());
    fake.Remove("/out/new.qar");
  }
}

TEST_F(ArchiveSessionTest, InterruptGivesTheWorkUpAndChangesNothing) {
  Put("/out/a.qar", BuildArchive({FileEntry("one", "1"), FileEntry("two", "2")}));
  const std::string before = fake.Contents("/out/a.qar");
  // Has to precede the raise, because SIGINT's default action would end the test process.
  // std::raise returns after the handler has run, so Interrupted() can be checked at once.
  StopOnInterrupt();
  std::raise(SIGINT);
  ASSERT_TRUE(Interrupted());
  bool written = true;
  std::vector<EntryProblem> extracted;
  const std::string printed = StderrOf([&] {
    ArchiveSession session;
    ASSERT_TRUE(session.Open("/out/a.qar", KeySource{"", false}));
    extracted = session.ExtractAll("/x", nullptr);
    session.Remove({0});
    std::vector<EntryProblem> problems;
    written = session.WriteOut(nullptr, &problems);
  });
  // The interrupt outlives the fixture and would stop the work of later tests. A failed ASSERT in
  // the lambda above still reaches this line.
  ForgetInterrupt();
  EXPECT_FALSE(written);
  EXPECT_EQ(printed, "");  // the caller reports the interrupt once
  EXPECT_TRUE(extracted.empty());
  EXPECT_FALSE(fake.Exists("/x/one"));
  EXPECT_EQ(fake.Contents("/out/a.qar"), before);
  EXPECT_EQ(fake.Paths("/out"), (std::vector<std::string>{"/out", "/out/a.qar"}));
}

}  // namespace
}  // namespace quillmar::cli
