// A small tree of inputs built in code, byte for byte the same on every
// machine: text, source-like and table-like data, an executable-like image,
// random bytes that do not pack, runs and periods, repeats at the far end of
// the largest window, files of 0 to 3 bytes, a name outside ASCII and an
// empty folder. The output-hash check pins every block and archive made of
// it, and the benchmarks' smoke runs take it as their small input.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quillmar::bench {

struct FixtureFile {
  std::string name;  // relative, '/'-separated, UTF-8
  std::vector<uint8_t> bytes;
};

struct FixtureTree {
  std::vector<FixtureFile> files;         // in name order
  std::vector<std::string> emptyFolders;  // relative names
};

// The tree; the same on every call.
const FixtureTree& Fixtures();

// Writes the tree below |root| (created when missing), every file and folder
// with the same fixed modification time. False, with |error| set, when a file
// cannot be written.
bool WriteFixtureTree(const std::filesystem::path& root, std::string* error);

}  // namespace quillmar::bench
