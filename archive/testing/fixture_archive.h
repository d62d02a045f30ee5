// Test-only: lays archives out byte by byte from the format's tables, without
// the module's own writer or format helpers, and without the product's
// cipher and codec (the tests' reference cipher, encoder and checksum stand
// in), so reader tests check the module against an independent account of
// the bytes. Fields can be overridden to build contradicting, hostile
// archives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillmar::testing {

using Bytes = std::vector<uint8_t>;

struct FixtureEntry {
  enum class Form { STORED, PACKED, NO_PAYLOAD };

  std::string name;
  uint32_t kind = 1;  // 0 folder, 1 file
  std::string contents;
  Form form = Form::STORED;
  uint64_t creationTime = 0;
  uint64_t lastWriteTime = 0;
  // Overrides for hostile records; by default the true values are written.
  std::optional<uint32_t> fileSize, storedSize, offset;
  std::optional<Bytes> payload;  // the plain payload bytes (before enciphering)
};

struct FixtureOptions {
  std::string prefix;            // a stub in front of the archive
  std::string key;               // empty: a plain archive
  bool packDirectory = false;    // store the directory packed (the reference encoder, level 9)
  bool damageDirectory = false;  // flip a bit of the packed directory's checksum
  std::optional<uint32_t> directorySize, directoryStoredSize, startOffset, magic;
  std::optional<Bytes> directoryPayload;  // replaces the stored directory bytes (plain form)
};

Bytes BuildArchive(const std::vector<FixtureEntry>& entries, const FixtureOptions& options = {});

// A packed block holding |contents| (which must be one byte repeated, or
// nothing repeated: literals only), assembled token by token.
Bytes PackedBlockOf(const std::string& contents);

// A plain file entry with the given contents and times.
FixtureEntry FileEntry(std::string name, std::string contents, uint64_t creationTime = 0,
                       uint64_t lastWriteTime = 0);
FixtureEntry FolderEntry(std::string name);

void PutU32(Bytes& out, uint32_t value);

}  // namespace quillmar::testing
