// The archive format's structures against worked byte examples: the trailer,
// directory records and key check block decode and encode as the format fixes them.
#include "archive/archive_format.h"

#include <gtest/gtest.h>

#include "archive/testing/fixture_archive.h"

namespace quillmar::archive_format {
namespace {

TEST(ArchiveFormatTest, TrailerExampleDecodes) {
  // Each group of four bytes is one little-endian field: 67 01 00 00 reads as 0x167 = 359, and 00
  // D6 00 00 as 0xD600 = 54784.
  const uint8_t bytes[TRAILER_SIZE] = {0x67, 0x01, 0x00, 0x00, 0x12, 0x01, 0x00, 0x00,
                                       0x00, 0xD6, 0x00, 0x00, 0x50, 0x61, 0x63, 0x6B};
  const Trailer trailer = Trailer::DecodeFrom(bytes);
  EXPECT_EQ(trailer.directorySize, 359u);
  EXPECT_EQ(trailer.directoryStoredSize, 274u);
  EXPECT_EQ(trailer.startOffset, 54784u);
  EXPECT_EQ(trailer.magic, ARCHIVE_MAGIC_PLAIN);
  EXPECT_FALSE(trailer.keyed());
  // The directory lies at S - 290.
  EXPECT_EQ(trailer.TailSize() + trailer.directoryStoredSize, 290u);
  uint8_t again[TRAILER_SIZE];
  trailer.EncodeTo(again);
  EXPECT_EQ(0, std::memcmp(again, bytes, TRAILER_SIZE));
}

// The magics are fixed bytes that launchers already in use look for; a
// constant written with its bytes swapped would still round-trip through
// this reader and writer, so the bytes themselves are held here.
TEST(ArchiveFormatTest, MagicBytesAreTheBytesOnDisk) {
  uint8_t bytes[4];
  StoreU32(bytes, ARCHIVE_MAGIC_PLAIN);
  EXPECT_EQ(0, std::memcmp(bytes, "Pack", 4));
  StoreU32(bytes, ARCHIVE_MAGIC_KEYED);
  const uint8_t keyed[4] = {0x39, 0x40, 0xDD, 0x0C};
  EXPECT_EQ(0, std::memcmp(bytes, keyed, 4));
  EXPECT_EQ(sizeof(KEY_MARKER), 17u);
}

TEST(ArchiveFormatTest, RecordMatchesTheHandLaidLayout) {
  testing::FixtureEntry entry =
      testing::FileEntry("dir\\a.txt", "abc", 0x0102030405060708ull, 0x1112131415161718ull);
  // The payload really starts at 0, so reading back 77 shows that the offset comes from the record
  // itself.
  entry.offset = 77;
  const testing::Bytes archive = testing::BuildArchive({entry});
  // Layout: 3 payload bytes, then count, then the record.
  const uint8_t* record = archive.data() + 3 + 4;
  size_t nameLength = 0;
  RecordFields fields;
  // The 7 bytes taken off are the payload and the count, which leaves exactly the one record: 9 +
  // 1 + 32 = 42 bytes.
  const size_t used =
      DecodeRecord({record, archive.size() - 7 - TRAILER_SIZE}, &nameLength, &fields);
  ASSERT_EQ(used, RecordSize(9));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(record), nameLength), "dir\\a.txt");
  EXPECT_EQ(fields.kind, ENTRY_KIND_FILE);
  EXPECT_EQ(fields.fileSize, 3u);
  EXPECT_EQ(fields.storedSize, 3u);
  EXPECT_EQ(fields.offset, 77u);
  EXPECT_EQ(fields.creationTime, 0x0102030405060708ull);
  EXPECT_EQ(fields.lastWriteTime, 0x1112131415161718ull);

  uint8_t encoded[64];
  ASSERT_EQ(EncodeRecord("dir\\a.txt", 9, fields, encoded), used);
  EXPECT_EQ(0, std::memcmp(encoded, record, used));
}

TEST(ArchiveFormatTest, RecordCrossingTheEndIsRefused) {
  // Five bytes are below the 33-byte minimum, so the length check refuses them before the search
  // for a zero byte.
  const uint8_t noZero[5] = {'a', 'b', 'c', 'd', 'e'};
  size_t nameLength;
  RecordFields fields;
  EXPECT_EQ(DecodeRecord(noZero, &nameLength, &fields), 0u);
  // This passes the 33-byte minimum, but a name of one byte and its zero leave 31 bytes for the 32
  // fixed ones.
  uint8_t shortTail[33] = {'a', 0};  // needs 2 + 32 bytes
  EXPECT_EQ(DecodeRecord(shortTail, &nameLength, &fields), 0u);
  uint8_t exact[34] = {'a', 0};
  EXPECT_EQ(DecodeRecord(exact, &nameLength, &fields), 34u);
}

TEST(ArchiveFormatTest, KeyCheckNeedsTheMarkerBeforeTheFirstZero) {
  std::string block(124, 'x');
  EXPECT_FALSE(KeyCheckPasses({reinterpret_cast<const uint8_t*>(block.data()), block.size()}));
  // The replacement copies the 16 characters without their zero byte, so the block keeps its 124
  // bytes and the search covers all of them.
  block.replace(107, 16, KEY_MARKER);  // ends on the last byte, no zero at all
  EXPECT_TRUE(KeyCheckPasses({reinterpret_cast<const uint8_t*>(block.data()), block.size()}));
  // The first zero now cuts the searched text to 10 bytes, fewer than the marker's 16.
  block[10] = '\0';  // a zero ahead of the marker hides it
  EXPECT_FALSE(KeyCheckPasses({reinterpret_cast<const uint8_t*>(block.data()), block.size()}));
}

}  // namespace
}  // namespace quillmar::archive_format
