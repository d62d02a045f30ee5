// Makes packed Windows launchers for the end-to-end tests: copies launcher.exe,
// writes the settings record into its ".qmset" section, and appends an archive
// of a folder. The archive is laid out by the test fixture builder, byte by
// byte from the format's tables, so the launcher is checked against an
// account of the format that does not share the module's writer.
//
// Usage: wine_pack LAUNCHER OUTPUT PROGRAM FLAGS FOLDER [--break-trailer]
//                  [--damage-payload NAME] [--pack NAME] [--digest] [--flip WHAT]
//   PROGRAM  the program name for the record (at most 50 characters)
//   FLAGS    three letters: splash, tall splash, delete after run ("j"/"n")
//   FOLDER   every file below it goes into the archive, PROGRAM (when it is
//            there) last, as the packing tool does
//   --break-trailer        spoil the archive's magic value (a damaged archive)
//   --damage-payload NAME  store the entry NAME packed, with a checksum that
//                          does not match (a payload damaged in transit)
//   --pack NAME            store the entry NAME packed (an intact block)
//   --digest               write the archive's SHA-256 into the launcher's
//                          digest record, as the packing tool does
//   --flip WHAT            then flip one byte: "payload:NAME", the middle of
//                          NAME's payload, or "directory", the middle of the
//                          (stored) directory: damage that only the digest
//                          can find in a stored payload or directory
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive/testing/fixture_archive.h"
#include "digest/sha256.h"

namespace fs = std::filesystem;
using quillmar::testing::Bytes;
using quillmar::testing::FixtureEntry;

namespace {

constexpr size_t NAME_FIELD_LENGTH = 50;
// The digest record's place and size in the ".qmset" section.
constexpr size_t DIGEST_OFFSET = 54;
constexpr size_t DIGEST_BYTES = 32;
// 100-nanosecond steps between 1601-01-01 and 1970-01-01.
constexpr uint64_t UNIX_EPOCH_AS_FILETIME = 116444736000000000ull;

int Fail(const std::string& message) {
  std::fprintf(stderr, "wine_pack: %s\n", message.c_str());
  return 1;
}

uint32_t U32(const std::string& image, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(image.at(at + i));
  return value;
}

// The file offset of the ".qmset" section, or 0 when there is none.
size_t RecordOffset(const std::string& image) {
  if (image.size() < 0x40 || image.compare(0, 2, "MZ") != 0) return 0;
  const size_t pe = U32(image, 0x3C);
  if (pe + 24 > image.size() || image.compare(pe, 4, std::string("PE\0\0", 4)) != 0) return 0;
  const size_t sections = U32(image, pe + 6) & 0xFFFF;
  const size_t table = pe + 24 + (U32(image, pe + 20) & 0xFFFF);
  for (size_t i = 0; i < sections; ++i) {
    const size_t header = table + 40 * i;
    if (header + 40 > image.size()) return 0;
    if (image.compare(header, 8, std::string(".qmset\0\0", 8)) == 0) {
      return U32(image, header + 8) >= DIGEST_OFFSET + DIGEST_BYTES ? U32(image, header + 20) : 0;
    }
  }
  return 0;
}

uint64_t FileTimeOf(const fs::path& path) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::file_clock::to_sys(fs::last_write_time(path)).time_since_epoch());
  return UNIX_EPOCH_AS_FILETIME + static_cast<uint64_t>(seconds.count()) * 10000000ull;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

int main(int argc, char** argv) {
  const char* usage =
      "usage: wine_pack LAUNCHER OUTPUT PROGRAM FLAGS FOLDER [--break-trailer] "
      "[--damage-payload NAME]";
  if (argc < 6) return Fail(usage);
  const std::string program = argv[3];
  const std::string flags = argv[4];
  bool breakTrailer = false, withDigest = false;
  std::string damaged;  // the entry whose payload is spoiled
  std::string packedName, flip;
  for (int i = 6; i < argc; ++i) {
    if (std::strcmp(argv[i], "--break-trailer") == 0) {
      breakTrailer = true;
    } else if (std::strcmp(argv[i], "--damage-payload") == 0 && i + 1 < argc) {
      damaged = argv[++i];
    } else if (std::strcmp(argv[i], "--pack") == 0 && i + 1 < argc) {
      packedName = argv[++i];
    } else if (std::strcmp(argv[i], "--digest") == 0) {
      withDigest = true;
    } else if (std::strcmp(argv[i], "--flip") == 0 && i + 1 < argc) {
      flip = argv[++i];
    } else {
      return Fail(usage);
    }
  }
  if (program.size() > NAME_FIELD_LENGTH || flags.size() != 3)
    return Fail("bad program name or flags");

  std::string stub = ReadFile(argv[1]);
  const size_t record = RecordOffset(stub);
  if (record == 0 || record + NAME_FIELD_LENGTH + 3 > stub.size())
    return Fail("no settings record in the launcher");
  stub.replace(record, NAME_FIELD_LENGTH + 3,
               program + std::string(NAME_FIELD_LENGTH - program.size(), ' ') + flags);

  std::vector<FixtureEntry> entries;
  FixtureEntry programEntry;
  bool haveProgram = false;
  const fs::path folder = argv[5];
  std::vector<fs::path> files;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    if (item.is_regular_file()) files.push_back(item.path());
  }
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    std::string name = fs::relative(file, folder).generic_string();
    for (char& c : name) c = c == '/' ? '\\' : c;
    const uint64_t time = FileTimeOf(file);
    FixtureEntry entry = quillmar::testing::FileEntry(name, ReadFile(file), time, time);
    if (name == damaged || name == packedName) {
      entry.form = FixtureEntry::Form::PACKED;
      entry.payload = quillmar::testing::PackedBlockOf(entry.contents);
      if (name == damaged) (*entry.payload)[6] ^= 0x55;  // the checksum no longer matches
    }
    if (name == program) {
      programEntry = std::move(entry);
      haveProgram = true;
    } else {
      entries.push_back(std::move(entry));
    }
  }
  if (haveProgram) entries.push_back(std::move(programEntry));

  quillmar::testing::FixtureOptions options;
  options.prefix = stub;
  if (breakTrailer) options.magic = 0x21212121;
  Bytes packed = quillmar::testing::BuildArchive(entries, options);
  if (withDigest) {
    const auto digest = quillmar::digest::Sha256Of(
        std::span<const uint8_t>(packed.data() + stub.size(), packed.size() - stub.size()));
    std::copy(digest.begin(), digest.end(), packed.begin() + record + DIGEST_OFFSET);
  }
  if (!flip.empty()) {
    // Payloads lie in entry order behind the stub; the directory before the trailer.
    size_t at = 0;
    if (flip == "directory") {
      const uint32_t storedSize = packed[packed.size() - 12] | packed[packed.size() - 11] << 8 |
                                  packed[packed.size() - 10] << 16 |
                                  packed[packed.size() - 9] << 24;
      at = packed.size() - 16 - storedSize / 2;
    } else if (flip.rfind("payload:", 0) == 0) {
      size_t offset = stub.size();
      for (const FixtureEntry& entry : entries) {
        const size_t size = entry.payload ? entry.payload->size() : entry.contents.size();
        if (entry.name == flip.substr(8)) at = offset + size / 2;
        offset += size;
      }
    }
    if (at == 0) return Fail("nothing to flip for " + flip);
    packed[at] ^= 0x55;
  }
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(packed.data()),
            static_cast<std::streamsize>(packed.size()));
  return out.good() ? 0 : Fail("cannot write the output");
}
