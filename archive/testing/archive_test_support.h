// Test-only: a GoogleTest fixture that gives every test a fresh default
// archive on a fresh fake platform.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/testing/fixture_archive.h"
#include "platform/fake/fake_platform.h"

namespace quillmar::testing {

// |path| with the host's separator, as the module builds paths.
inline std::string Native(std::string path) {
  for (char& c : path) {
    if (c == '/') c = PATH_SEPARATOR;
  }
  return path;
}

// |size| bytes that do not pack, the same for the same seed.
inline std::string Random(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  for (char& c : bytes) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 23);
  }
  return bytes;
}

// |size| bytes of text that packs well, the same for the same seed.
inline std::string Compressible(size_t size, uint32_t seed) {
  std::string text;
  while (text.size() < size)
    text += "entry " + std::to_string((text.size() * seed) % 1013) + " of many\n";
  text.resize(size);
  return text;
}

class ArchiveTest : public ::testing::Test {
 protected:
  // Every test starts with a fresh default archive on the fake platform, and
  // leaves the native one behind (the fake goes with the test).
  void SetUp() override { ConfigureDefaultArchive(FakeOptions()); }
  void TearDown() override {
    CloseArchive(nullptr);
    ConfigureDefaultArchive(ArchiveOptions());
  }

  // Options on the fake platform, to change before Configure.
  ArchiveOptions FakeOptions() { return ArchiveOptions(fake.platform()); }
  // A fresh default archive made with |options|.
  static void Configure(const ArchiveOptions& options) { ConfigureDefaultArchive(options); }
  // The same on the fake with |jobs|.
  void ConfigureJobs(int32_t jobs) {
    ArchiveOptions options = FakeOptions();
    options.jobs = jobs;
    Configure(options);
  }

  static Archive& Default() { return DefaultArchive(); }
  static const ArchiveState& State() { return DefaultArchive().state(); }
  static const EntryList& Entries() { return DefaultArchive().entries(); }

  void Put(const std::string& path, const Bytes& bytes, FileTimes times = {}) {
    fake.AddFile(path, std::string(bytes.begin(), bytes.end()), times);
  }

  static std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const ArchiveEntry& entry : Entries()) names.emplace_back(entry.name.view());
    return names;
  }

  static std::vector<std::pair<int32_t, EntryFailure>> Failures() {
    return FailuresOf(DefaultArchive());
  }
  static std::vector<std::pair<int32_t, EntryFailure>> FailuresOf(const Archive& archive) {
    std::vector<std::pair<int32_t, EntryFailure>> failures;
    for (int32_t i = 0; i < archive.failureCount(); ++i) {
      failures.emplace_back(archive.failureAt(i).index, archive.failureAt(i).reason);
    }
    return failures;
  }

  FakePlatform fake;
};

}  // namespace quillmar::testing
