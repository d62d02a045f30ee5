// Archives assembled byte by byte for tests, without the writer: packed blocks,
// directory records and trailers built from their definitions, enciphered,
// packed and summed by the reference cipher, encoder and checksum, so reader
// tests do not depend on the code they check.
#include "archive/testing/fixture_archive.h"

#include "cipher/testing/reference_cipher.h"
#include "codec/testing/bit_writer.h"
#include "codec/testing/reference_checksum.h"
#include "codec/testing/reference_encoder.h"

namespace quillmar::testing {

// Emits the value low byte first: 0x01020304 is appended as 04 03 02 01. Every number in the
// directory and trailer goes through here.
void PutU32(Bytes& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

Bytes PackedBlockOf(const std::string& contents) {
  BitWriter stream;
  stream.LiteralMode(8);
  // A single byte, and the empty string, take the literal branch, because the match branch needs
  // at least one byte after its first literal.
  bool oneByteRepeated = contents.size() > 1;
  for (char c : contents) oneByteRepeated = oneByteRepeated && c == contents[0];
  if (oneByteRepeated) {
    // One literal, a near match of up to 5 bytes, then repeats of its distance.
    stream.Literal(static_cast<uint8_t>(contents[0]), 8);
    const uint32_t rest = static_cast<uint32_t>(contents.size() - 1);
    // The bytes after the first literal are split by length. For 8 equal bytes rest is 7, near is
    // 5, and a repeat of 2 follows. For 7 equal bytes rest is 6, which leaves 1 for the short
    // copy. As near never exceeds rest, the unsigned differences below cannot wrap.
    const uint32_t near = rest < 5 ? rest : 5;
    stream.NearMatch(1, near);
    if (rest - near >= 2) stream.RepeatMatch(rest - near);
    if (rest - near == 1) stream.ShortCopy(1);
  } else {
    for (char c : contents) stream.Literal(static_cast<uint8_t>(c), 8);
  }
  stream.End();
  const auto* bytes = reinterpret_cast<const uint8_t*>(contents.data());
  return stream.Block(static_cast<uint32_t>(contents.size()),
                      ReferenceBlockChecksum(std::span(bytes, contents.size())));
}

FixtureEntry FileEntry(std::string name, std::string contents, uint64_t creationTime,
                       uint64_t lastWriteTime) {
  FixtureEntry entry;
  entry.name = std::move(name);
  entry.contents = std::move(contents);
  entry.creationTime = creationTime;
  entry.lastWriteTime = lastWriteTime;
  return entry;
}

// Kind 0 with no payload makes BuildArchive write zero for the offset and for both sizes.
FixtureEntry FolderEntry(std::string name) {
  FixtureEntry entry;
  entry.name = std::move(name);
  entry.kind = 0;
  entry.form = FixtureEntry::Form::NO_PAYLOAD;
  return entry;
}

namespace {

// The reference cipher's enciphered form (4 bytes longer), or nothing for a
// key it refuses.
Bytes Encipher(const Bytes& plain, const std::string& key) {
  return reference::Cipher(plain, key, /*encipher=*/true);
}

}  // namespace

// Lays the file out as prefix, payloads, directory, key check (keyed archives only) and a trailer
// of four 32-bit numbers. The directory grows beside the payloads, since each record needs its
// payload's final offset and size.
Bytes BuildArchive(const std::vector<FixtureEntry>& entries, const FixtureOptions& options) {
  Bytes file(options.prefix.begin(), options.prefix.end());
  const bool keyed = !options.key.empty();
  Bytes directory;
  PutU32(directory, static_cast<uint32_t>(entries.size()));
  for (const FixtureEntry& entry : entries) {
    Bytes payload;
    // An explicit payload wins over the form, while the recorded file size still comes from the
    // contents unless that is overridden too.
    if (entry.payload) {
      payload = *entry.payload;
    } else if (entry.form == FixtureEntry::Form::STORED) {
      payload.assign(entry.contents.begin(), entry.contents.end());
    } else if (entry.form == FixtureEntry::Form::PACKED) {
      payload = PackedBlockOf(entry.contents);
    }
    // An empty payload stays empty in a keyed archive. Enciphering it would add 4 bytes and give
    // the entry an offset.
    if (keyed && !payload.empty()) payload = Encipher(payload, options.key);
    // Taken before the payload is appended and counted from the start of the file, prefix
    // included: behind a 100-byte prefix the first payload has offset 100.
    const uint32_t offset = payload.empty() ? 0 : static_cast<uint32_t>(file.size());
    file.insert(file.end(), payload.begin(), payload.end());

    directory.insert(directory.end(), entry.name.begin(), entry.name.end());
    directory.push_back(0);
    PutU32(directory, entry.kind);
    PutU32(directory, entry.fileSize.value_or(static_cast<uint32_t>(entry.contents.size())));
    // Counts the bytes as they lie in the file: 10 stored bytes in a keyed archive give 14 here
    // and 10 as the file size.
    PutU32(directory, entry.storedSize.value_or(static_cast<uint32_t>(payload.size())));
    PutU32(directory, entry.offset.value_or(offset));
    PutU32(directory, static_cast<uint32_t>(entry.creationTime));
    PutU32(directory, static_cast<uint32_t>(entry.creationTime >> 32));
    PutU32(directory, static_cast<uint32_t>(entry.lastWriteTime));
    PutU32(directory, static_cast<uint32_t>(entry.lastWriteTime >> 32));
  }
  // The size of the plain directory built above, which the trailer reports even when a packed or
  // replaced form is stored.
  const uint32_t directorySize = static_cast<uint32_t>(directory.size());
  Bytes stored = options.directoryPayload ? *options.directoryPayload : directory;
  if (options.packDirectory && !options.directoryPayload) {
    Bytes packed = ReferencePackBlock(directory, 9);
    if (!packed.empty() && packed.size() < directorySize) {
      // Done before enciphering, so in a keyed archive the damage shows only once the directory
      // has been deciphered.
      if (options.damageDirectory) packed[6] ^= 1;
      stored = packed;
    }
  }
  if (keyed) stored = Encipher(stored, options.key);
  file.insert(file.end(), stored.begin(), stored.end());

  if (keyed) {
    // 123 non-zero bytes, a zero, and the marker with its zero at position 40.
    Bytes check(124, 0);
    // The remainder lies in 0 to 254, so adding 1 keeps every filler byte non-zero.
    for (size_t i = 0; i < 123; ++i) check[i] = static_cast<uint8_t>(1 + (i * 37) % 255);
    const std::string marker = "QuillmarKeyCheck";
    std::copy(marker.begin(), marker.end(), check.begin() + 40);
    check[56] = 0;
    const Bytes enciphered = Encipher(check, options.key);
    file.insert(file.end(), enciphered.begin(), enciphered.end());
  }
  PutU32(file, options.directorySize.value_or(directorySize));
  PutU32(file, options.directoryStoredSize.value_or(static_cast<uint32_t>(stored.size())));
  PutU32(file, options.startOffset.value_or(static_cast<uint32_t>(options.prefix.size())));
  PutU32(file, options.magic.value_or(keyed ? 0x0CDD4039u : 0x6B636150u));
  return file;
}

}  // namespace quillmar::testing
