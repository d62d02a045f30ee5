// Test-only: a GoogleTest fixture that runs the archive module on a fresh
// fake platform and leaves the module's state clean behind every test.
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
  void SetUp() override {
    SetArchivePlatform(fake.platform());
    SetArchiveHostValues(nullptr, NO_ICON);
    ResetModule();
  }
  void TearDown() override {
    CloseArchive(nullptr);
    ResetModule();
    SetArchivePlatform(NativePlatform());
  }
  static void ResetModule() {
    SetKeyCallback(nullptr);
    SetArchiveJobs(1);
    archiveState.key.Clear();
    archiveState.openedKey.Clear();
    archiveState.stubSize = 0;
    archiveState.stubPath.Clear();
    entryList.Clear();
    ClearArchiveFailures();
  }

  void Put(const std::string& path, const Bytes& bytes, FileTimes times = {}) {
    fake.AddFile(path, std::string(bytes.begin(), bytes.end()), times);
  }

  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const ArchiveEntry& entry : entryList) names.emplace_back(entry.name.view());
    return names;
  }

  std::vector<std::pair<int32_t, EntryFailure>> Failures() const {
    std::vector<std::pair<int32_t, EntryFailure>> failures;
    for (int32_t i = 0; i < ArchiveFailureCount(); ++i) {
      failures.emplace_back(ArchiveFailureAt(i).index, ArchiveFailureAt(i).reason);
    }
    return failures;
  }

  FakePlatform fake;
};

}  // namespace quillmar::testing
