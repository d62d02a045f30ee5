// Removing a signature, and the PE checksum against a plain reference that
// folds the carry after every word, as the format describes it.
#include <gtest/gtest.h>

#include <random>

#include "image/image.h"
#include "image/pe_format.h"
#include "image/testing/image_builder.h"

namespace quillmar::image {
namespace {

using namespace testing;

// Skips the checksum field by whole words, so checksumOffset must be even. An odd last byte counts
// as the low half of a word. Folding after each addition keeps the sum within 16 bits: 0xFFFF +
// 0x0002 = 0x10001 folds to 0x0002. The file size is added last and is not folded.
uint32_t ReferenceChecksum(const Bytes& file, size_t checksumOffset) {
  uint32_t sum = 0;
  for (size_t i = 0; i < file.size(); i += 2) {
    if (i >= checksumOffset && i < checksumOffset + 4) continue;
    const uint32_t word = file[i] | (i + 1 < file.size() ? file[i + 1] << 8 : 0);
    sum += word;
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  return sum + static_cast<uint32_t>(file.size());
}

Bytes SignedPe(size_t overlay, PeForm form = PeForm::PE32) {
  Bytes b = MakePe({{".text", 0x10, 0x200, 0x400}}, form);
  for (size_t i = 0; i < overlay; ++i) b.push_back(static_cast<uint8_t>(0xC1 + i));
  AppendCertificateTable(b, 72);
  return b;
}

TEST(PeChecksum, AgreesWithTheReferenceInPiecesOfAnySize) {
  std::mt19937 random(7);
  const size_t field = PE_OPTIONAL_HEADER_OFFSET + 64;
  // Covers empty input, a lone odd byte, a file cut in the middle of the checksum field, an even
  // and an odd length, and a long odd one.
  for (const size_t size :
       {size_t{0}, size_t{1}, field + 2, size_t{0x600}, size_t{0x601}, size_t{70001}}) {
    Bytes file(size);
    // Frequent 0xFF bytes make large words, so carries happen often.
    for (uint8_t& byte : file) byte = static_cast<uint8_t>(random() % 3 == 0 ? 0xFF : random());
    PeChecksum whole(field);
    whole.Add(file);
    EXPECT_EQ(whole.Value(), ReferenceChecksum(file, field)) << size;
    PeChecksum pieces(field);
    for (size_t at = 0; at < file.size();) {
      // Pieces of 0 to 8 bytes split words, and the checksum field, across Add calls; an empty
      // piece must change nothing.
      const size_t piece = std::min<size_t>(random() % 9, file.size() - at);
      pieces.Add(std::span(file).subspan(at, piece));
      at += piece;
    }
    EXPECT_EQ(pieces.Value(), whole.Value()) << size;
  }
  // The field's own bytes never count.
  Bytes file(0x200, 0x5A);
  PeChecksum before(field);
  before.Add(file);
  pe_format::StoreU32(file.data() + field, 0x12345678);
  PeChecksum after(field);
  after.Add(file);
  EXPECT_EQ(before.Value(), after.Value());
}

TEST(PeChecksum, AFieldFilledInAfterwardsCountsWhereItStands) {
  // A 32-byte field at an odd and at an even offset, summed as zeros and
  // filled in after the bytes behind it: the same as summing the final file.
  const size_t field = PE_OPTIONAL_HEADER_OFFSET + 64;
  for (const size_t fieldAt : {size_t{0x301}, size_t{0x300}}) {
    Bytes file(0x1001);
    for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>(i * 13 + 5);
    std::fill_n(file.begin() + fieldAt, 32, 0);
    PeChecksum late(field);
    late.Add(file);
    Bytes filled(32);
    for (size_t i = 0; i < filled.size(); ++i) filled[i] = static_cast<uint8_t>(0xF0 + i);
    late.AddAt(fieldAt, filled);
    std::copy(filled.begin(), filled.end(), file.begin() + fieldAt);
    EXPECT_EQ(late.Value(), ReferenceChecksum(file, field)) << fieldAt;
  }
}

TEST(StripSignature, LeavesTheUnsignedFileWithAClearedEntryAndItsChecksum) {
  for (const PeForm form : {PeForm::PE32, PeForm::PE32_PLUS}) {
    for (size_t overlay = 0; overlay < 8; ++overlay) {
      SCOPED_TRACE(::testing::Message()
                   << (form == PeForm::PE32 ? "PE32" : "PE32+") << ", overlay " << overlay);
      Bytes file = SignedPe(overlay, form);
      const Bytes before = file;
      SignatureSpan signature;
      ASSERT_TRUE(FindSignature(file, &signature));
      ASSERT_EQ(StripSignature(&file), StripProblem::NONE);
      // Without an overlay the image's own zero bytes stay.
      ASSERT_EQ(file.size(), overlay == 0 ? 0x600 : signature.contentEnd);
      EXPECT_FALSE(FindSignature(file, &signature));
      ImageLayout layout;
      ASSERT_EQ(ReadImage(file, &layout), ImageProblem::NONE);
      EXPECT_EQ(layout.pe.certificates.address, 0u);
      EXPECT_EQ(layout.pe.certificates.size, 0u);
      EXPECT_EQ(layout.pe.checksum, ReferenceChecksum(file, layout.pe.ChecksumOffset()));
      // Nothing else changed: only this form's entry 4 and the checksum.
      const size_t entry = PeDirectoriesOffset(form) + 4 * 8;
      for (size_t i = 0; i < file.size(); ++i) {
        const bool inEntry = i >= entry && i < entry + 8;
        const bool checksum = i >= layout.pe.ChecksumOffset() && i < layout.pe.ChecksumOffset() + 4;
        if (!inEntry && !checksum) {
          EXPECT_EQ(file[i], before[i]) << i;
        }
      }
    }
  }
}

TEST(StripSignature, CutsAChainOfEntriesWhoseLastOneIsUnpadded) {
  Bytes file = MakePe({{".text", 0x10, 0x200, 0x400}});
  const size_t at = file.size();
  AppendCertificateTable(file, 40);
  // A second entry, an X.509 certificate of 13 bytes with no padding after it.
  Put(file, file.size(), 21, 4);
  Put(file, file.size(), 0x0100, 2);
  Put(file, file.size(), 1, 2);
  file.resize(file.size() + 13, 0xAB);
  SetPeDirectory(file, 4, static_cast<uint32_t>(at), static_cast<uint32_t>(file.size() - at));
  EXPECT_EQ(StripSignature(&file), StripProblem::NONE);
  EXPECT_EQ(file.size(), at);
}

// Whatever a directory entry claims, only a real table is cut: one that
// names bytes of the archive behind the image would cut the archive away.
TEST(StripSignature, RefusesAnythingButARealTableAndLeavesTheFileAlone) {
  const auto signedWith = [](auto change) {
    Bytes file = SignedPe(8);
    change(file, file.size() - 72);
    return file;
  };
  struct Case {
    const char* what;
    Bytes file;
    StripProblem problem;
  };
  Bytes overlayClaimed = MakePe({{".text", 0x10, 0x200, 0x400}});
  overlayClaimed.resize(0x800, 0x5A);  // an appended archive, say
  SetPeDirectory(overlayClaimed, 4, 0x700, 0x100);
  Bytes insideImage = MakePe({{".text", 0x10, 0x200, 0x400}});
  SetPeDirectory(insideImage, 4, 0x400, 0x200);
  Bytes notAtEnd = SignedPe(3);
  notAtEnd.push_back(1);
  Bytes unaligned = MakePe({{".text", 0x10, 0x200, 0x400}});
  unaligned.push_back(0xC1);
  AppendCertificateTable(unaligned, 72);
  SetPeDirectory(unaligned, 4, 0x601, 72 + 7);
  const Case cases[] = {
      {"unsigned", MakePe({{".text", 0x10, 0x200, 0x400}}), StripProblem::NOT_SIGNED},
      {"an ELF image", MakeElf(true, false, {{".text", 1, 0x100, 0x10}}),
       StripProblem::UNREADABLE_HEADERS},
      {"a table that does not end the file", notAtEnd, StripProblem::TABLE_NOT_AT_END},
      {"a table inside a section", insideImage, StripProblem::TABLE_INSIDE_IMAGE},
      {"an entry naming the overlay's bytes", overlayClaimed, StripProblem::NOT_CERTIFICATE_TABLE},
      {"an unaligned table", unaligned, StripProblem::NOT_CERTIFICATE_TABLE},
      {"revision 3.0", signedWith([](Bytes& f, size_t at) { Put(f, at + 4, 0x0300, 2); }),
       StripProblem::NOT_CERTIFICATE_TABLE},
      {"type 9", signedWith([](Bytes& f, size_t at) { Put(f, at + 6, 9, 2); }),
       StripProblem::NOT_CERTIFICATE_TABLE},
      {"a length shorter than the header",
       signedWith([](Bytes& f, size_t at) { Put(f, at, 7, 4); }),
       StripProblem::NOT_CERTIFICATE_TABLE},
      {"a length past the end", signedWith([](Bytes& f, size_t at) { Put(f, at, 73, 4); }),
       StripProblem::NOT_CERTIFICATE_TABLE},
      {"a shorter first entry, no entry behind it",
       signedWith([](Bytes& f, size_t at) { Put(f, at, 40, 4); }),
       StripProblem::NOT_CERTIFICATE_TABLE},
      {"signed data that is no DER sequence",
       signedWith([](Bytes& f, size_t at) { f[at + 8] = 0x31; }),
       StripProblem::NOT_CERTIFICATE_TABLE},
      {"a DER sequence longer than its entry",
       signedWith([](Bytes& f, size_t at) { Put(f, at + 10, 61, 2, true); }),
       StripProblem::NOT_CERTIFICATE_TABLE},
  };
  for (const Case& c : cases) {
    Bytes file = c.file;
    EXPECT_EQ(StripSignature(&file), c.problem) << c.what;
    EXPECT_EQ(file, c.file) << c.what;
  }
}

}  // namespace
}  // namespace quillmar::image
