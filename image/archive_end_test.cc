// Where a signed file's content ends: the certificate table a signing tool
// appends is found only when data directory 4 names a table that ends the
// file, and the archive then ends before it and its zero padding.
#include <gtest/gtest.h>

#include "image/image.h"
#include "image/testing/image_builder.h"

namespace quillmar::image {
namespace {

using namespace testing;

constexpr PeForm FORMS[] = {PeForm::PE32, PeForm::PE32_PLUS};

const char* FormName(PeForm form) {
  return form == PeForm::PE32 ? "PE32" : "PE32+";
}

Bytes SmallPe(PeForm form = PeForm::PE32) {
  return MakePe({{".text", 0x10, 0x200, 0x400}}, form);
}

// A PE image with an overlay of |overlay| bytes ending in a non-zero byte.
Bytes WithOverlay(size_t overlay, PeForm form = PeForm::PE32) {
  Bytes b = SmallPe(form);
  for (size_t i = 0; i < overlay; ++i) b.push_back(static_cast<uint8_t>(0x41 + i % 26));
  return b;
}

uint64_t End(const Bytes& b) {
  MemoryReadAt file(b);
  return ArchiveEnd(b.size(), file);
}

// Each form's certificate entry sits where its own optional header puts the
// directories; read at the other form's place it would be another entry.
TEST(ArchiveEnd, SignedFileEndsBeforeTheTableAndItsPadding) {
  // Overlays of every length modulo 8: the padding is 0 to 7 zero bytes.
  for (size_t i = 0; i < 16; ++i) {
    const size_t overlay = 17 + i % 8;
    const PeForm form = FORMS[i / 8];
    SCOPED_TRACE(FormName(form));
    Bytes b = WithOverlay(overlay, form);
    const uint64_t contentEnd = b.size();
    AppendCertificateTable(b, 1024);
    MemoryReadAt file(b);
    SignatureSpan signature;
    ASSERT_TRUE(FindSignature(b.size(), file, &signature)) << overlay;
    EXPECT_EQ(signature.contentEnd, contentEnd);
    EXPECT_EQ(signature.tableOffset % 8, 0u);
    EXPECT_EQ(signature.tableSize, 1024u);
    EXPECT_EQ(signature.tableOffset + signature.tableSize, b.size());
    EXPECT_EQ(End(b), contentEnd);
  }
}

TEST(ArchiveEnd, OnlyATableThatEndsTheFileCounts) {
  for (const PeForm form : FORMS) {
    SCOPED_TRACE(FormName(form));
    const Bytes plain = WithOverlay(40, form);
    Bytes signedPe = plain;
    AppendCertificateTable(signedPe, 64);
    const uint32_t table = static_cast<uint32_t>(signedPe.size() - 64);
    struct Case {
      const char* what;
      Bytes file;
    };
    const auto edited = [&](auto edit) {
      Bytes b = signedPe;
      edit(b);
      return b;
    };
    const Case unsigned_[] = {
        {"no table", plain},
        {"not a PE image", Bytes(200, 'x')},
        {"an ELF file", Bytes{0x7F, 'E', 'L', 'F', 2, 1, 1, 0}},
        {"bytes after the table", edited([](Bytes& b) { b.push_back(1); })},
        {"a table shorter than the rest",
         edited([&](Bytes& b) { SetPeDirectory(b, 4, table, 56); })},
        {"a table inside the headers", edited([&](Bytes& b) {
           SetPeDirectory(b, 4, 0x10, static_cast<uint32_t>(b.size() - 0x10));
         })},
        {"an entry beyond the declared directories",
         edited([&](Bytes& b) { Put(b, PeDirectoryCountOffset(form), 4, 4); })},
        {"an optional header too short for the entry", edited([&](Bytes& b) {
           Put(b, PE_HEADER_OFFSET + 4 + 16,
               PeDirectoriesOffset(form) - PE_OPTIONAL_HEADER_OFFSET + 8 * 4, 2);
         })},
        {"a size that wraps", edited([&](Bytes& b) { SetPeDirectory(b, 4, table, 0xFFFFFFFF); })},
    };
    for (const Case& c : unsigned_) {
      SCOPED_TRACE(c.what);
      MemoryReadAt file(c.file);
      SignatureSpan signature;
      EXPECT_FALSE(FindSignature(c.file.size(), file, &signature));
      EXPECT_EQ(End(c.file), c.file.size());
    }
  }
}

TEST(ArchiveEnd, PaddingIsAtMostSevenZeroBytes) {
  // Content that itself ends in zero bytes keeps all but those seven.
  Bytes b = SmallPe();
  b.resize(b.size() + 32, 0);
  const uint64_t contentEnd = b.size();
  AppendCertificateTable(b, 16);
  EXPECT_EQ(End(b), contentEnd - 7);
}

// A cut or damaged file is still answered from inside it: at worst it reads
// as unsigned, and the end never lies beyond the file.
TEST(ArchiveEnd, EveryCutAndDamagedByteStaysInsideTheFile) {
  for (const PeForm form : FORMS) {
    SCOPED_TRACE(FormName(form));
    Bytes b = WithOverlay(21, form);
    AppendCertificateTable(b, 64);
    for (size_t length = 0; length <= b.size(); ++length) {
      const Bytes cut(b.begin(), b.begin() + static_cast<long>(length));
      EXPECT_LE(End(cut), length);
    }
    for (size_t i = 0; i < b.size(); ++i) {
      for (const uint8_t value : {0x00, 0x7F, 0xFF}) {
        Bytes damaged = b;
        damaged[i] = value;
        EXPECT_LE(End(damaged), damaged.size());
      }
    }
  }
}

}  // namespace
}  // namespace quillmar::image
