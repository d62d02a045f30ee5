// Resources: a list written as a new resource section reads back the same,
// with the headers around the grown section right; icon groups and version
// resources survive their round trips; damaged trees are refused in bounds.
#include <gtest/gtest.h>

#include "image/image.h"
#include "image/pe_format.h"
#include "image/testing/image_builder.h"

namespace quillmar::image {
namespace {

using namespace testing;

// A PE image whose last section is an (empty) resource section.
Bytes PeWithResources(PeForm form = PeForm::PE32) {
  Bytes pe = MakePe({{".text", 0x10, 0x200, 0x400}, {".rsrc", 0x10, 0x200, 0x600}}, form);
  SetPeDirectory(pe, 2, 0x2000, 0x10);
  EXPECT_EQ(WriteResources(&pe, {}), ResourceProblem::NONE);
  return pe;
}

// The code page is the same for each sample, and ExpectSameResources checks that it survives.
Resource Make(ResourceId type, ResourceId name, uint32_t language, std::string data) {
  return Resource{std::move(type), std::move(name), language, 1252,
                  std::vector<uint8_t>(data.begin(), data.end())};
}

std::vector<Resource> SampleResources() {
  // The order is not the one a directory needs: 24 stands before the icon type and "CUSTOM" before
  // "alpha", so the writer has to sort. Two entries differ only in language and share one name
  // directory, the icon outgrows the old 0x200 bytes, and the last entry has no data.
  return {Make({24, {}}, {1, {}}, 0x409, "manifest"),
          Make({RESOURCE_TYPE_ICON, {}}, {2, {}}, 0x409, std::string(3000, 'i')),
          Make({0, u"CUSTOM"}, {0, u"Named"}, 0x407, "german"),
          Make({0, u"CUSTOM"}, {0, u"Named"}, 0x409, "english"),
          Make({0, u"alpha"}, {7, {}}, 0, "")};
}

// Reading returns directory order, so both lists are sorted by the same key first. This key does
// not fold letter case as the writer does, which is fine as long as both sides use it. The size
// check returns early from this helper, as the loop indexes both lists.
void ExpectSameResources(std::vector<Resource> got, std::vector<Resource> want) {
  const auto key = [](const Resource& r) {
    return std::tuple(r.type.text, r.type.number, r.name.text, r.name.number, r.language);
  };
  std::sort(got.begin(), got.end(), [&](auto& a, auto& b) { return key(a) < key(b); });
  std::sort(want.begin(), want.end(), [&](auto& a, auto& b) { return key(a) < key(b); });
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(key(got[i]), key(want[i]));
    EXPECT_EQ(got[i].data, want[i].data);
    EXPECT_EQ(got[i].codePage, want[i].codePage);
  }
}

TEST(Resources, WrittenListReadsBackAndTheHeadersFollowTheSection) {
  for (const PeForm form : {PeForm::PE32, PeForm::PE32_PLUS}) {
    SCOPED_TRACE(form == PeForm::PE32 ? "PE32" : "PE32+");
    Bytes pe = PeWithResources(form);
    ASSERT_EQ(WriteResources(&pe, SampleResources()), ResourceProblem::NONE);
    ImageLayout layout;
    ASSERT_EQ(ReadImage(pe, &layout), ImageProblem::NONE);
    std::vector<Resource> read;
    ASSERT_EQ(ReadResources(pe, layout, &read), ResourceProblem::NONE);
    ExpectSameResources(read, SampleResources());

    const Section& rsrc = layout.sections[1];
    EXPECT_EQ(rsrc.fileSize % 0x200, 0u);
    EXPECT_GT(rsrc.virtualSize, 3000u);
    EXPECT_EQ(pe.size(), rsrc.fileOffset + rsrc.fileSize);
    EXPECT_EQ(layout.pe.resources.address, rsrc.virtualAddress);
    EXPECT_EQ(layout.pe.resources.size, rsrc.virtualSize);
    // The fields themselves, where this form keeps them, not only as read back.
    const auto field = [&](size_t at) { return pe_format::LoadU32(&pe[at]); };
    EXPECT_EQ(field(PeDirectoriesOffset(form) + 2 * 8), rsrc.virtualAddress);
    EXPECT_EQ(field(PeDirectoriesOffset(form) + 2 * 8 + 4), rsrc.virtualSize);
    EXPECT_EQ(field(PE_OPTIONAL_HEADER_OFFSET + 8), 0x200 + rsrc.fileSize);  // initialised data
    EXPECT_EQ(layout.pe.sizeOfImage, (rsrc.virtualAddress + rsrc.virtualSize + 0xFFF) & ~0xFFFu);
    PeChecksum checksum(layout.pe.ChecksumOffset());
    checksum.Add(pe);
    EXPECT_EQ(layout.pe.checksum, checksum.Value());

    // Shrinking works the same way.
    ASSERT_EQ(WriteResources(&pe, {SampleResources()[0]}), ResourceProblem::NONE);
    ASSERT_EQ(ReadImage(pe, &layout), ImageProblem::NONE);
    EXPECT_EQ(pe.size(), 0x800u);
    EXPECT_EQ(layout.pe.sizeOfImage, 0x3000u);
  }
}

TEST(Resources, OnlyALastSectionWithNothingBehindItGrows) {
  Bytes notLast = MakePe({{".rsrc", 0x10, 0x200, 0x400}, {".reloc", 0x10, 0x200, 0x600}});
  SetPeDirectory(notLast, 2, 0x1000, 0x10);
  Bytes withOverlay = PeWithResources();
  withOverlay.push_back(1);
  for (Bytes* file : {&notLast, &withOverlay}) {
    const Bytes before = *file;
    EXPECT_EQ(WriteResources(file, SampleResources()), ResourceProblem::NOT_LAST_SECTION);
    EXPECT_EQ(*file, before);
  }
}

// Guards against a hostile header's alignment sizing the new section: a
// gigabyte alignment made a gigabyte file.
TEST(Resources, OnlyASaneFileAlignmentIsFollowed) {
  for (const uint32_t alignment : {0u, 0x300u, 0x20000u, 0x40000200u}) {
    Bytes pe = PeWithResources();
    Put(pe, PE_OPTIONAL_HEADER_OFFSET + 36, alignment, 4);
    const Bytes before = pe;
    EXPECT_EQ(WriteResources(&pe, SampleResources()), ResourceProblem::BAD_ALIGNMENT) << alignment;
    EXPECT_EQ(pe, before);
  }
  Bytes pe = PeWithResources();
  Put(pe, PE_OPTIONAL_HEADER_OFFSET + 36, 0x10000, 4);
  ASSERT_EQ(WriteResources(&pe, SampleResources()), ResourceProblem::NONE);
  EXPECT_EQ(pe.size(), 0x600u + 0x10000u);
}

TEST(Resources, DamagedTreesAreRefusedOrReadInBounds) {
  Bytes pe = PeWithResources();
  ASSERT_EQ(WriteResources(&pe, SampleResources()), ResourceProblem::NONE);
  ImageLayout layout;
  ASSERT_EQ(ReadImage(pe, &layout), ImageProblem::NONE);
  const Section rsrc = layout.sections[1];
  // Every byte of the tree (directories, entries, names, data entries).
  for (size_t i = rsrc.fileOffset; i < rsrc.fileOffset + 0x100; ++i) {
    for (const uint8_t value : {0x00, 0x7F, 0x80, 0xFF}) {
      Bytes damaged = pe;
      damaged[i] = value;
      std::vector<Resource> read;
      if (ReadResources(damaged, layout, &read) == ResourceProblem::NONE) {
        for (const Resource& r : read) EXPECT_LE(r.data.size(), damaged.size());
      } else {
        EXPECT_TRUE(read.empty());
      }
    }
  }
  // A root whose entries all lead back to the root is cut off, not
  // followed until the machine gives out.
  Bytes looping = pe;
  const size_t root = rsrc.fileOffset;
  Put(looping, root + 14, 200, 2);
  for (size_t e = 0; e < 200; ++e) {
    Put(looping, root + 16 + 8 * e, e, 4);
    Put(looping, root + 16 + 8 * e + 4, 0x80000000, 4);
  }
  std::vector<Resource> read;
  EXPECT_NE(ReadResources(looping, layout, &read), ResourceProblem::NONE);
}

TEST(Icons, GroupsAndIconFilesRoundTrip) {
  const std::vector<IconImage> images = {
      {16, 16, 0, 0, 1, 32, std::vector<uint8_t>(100, 1)},
      {0, 0, 0, 0, 1, 32, std::vector<uint8_t>(300, 2)},  // 256 x 256
  };
  std::vector<IconImage> read;
  ASSERT_TRUE(ReadIconFile(WriteIconFile(images), &read));
  EXPECT_EQ(read, images);
  EXPECT_FALSE(ReadIconFile(Bytes{0, 0, 1, 0, 1, 0}, &read));  // an entry beyond the file

  // A launcher's group 1 (icon 1) and another group sharing icon 1 and
  // holding icon 2: the new group 1 drops nothing the other group uses.
  const auto group = [](std::vector<uint16_t> icons) {
    Bytes b = {0, 0, 1, 0, static_cast<uint8_t>(icons.size()), 0};
    for (const uint16_t icon : icons) {
      const Bytes entry = {32,
                           32,
                           16,
                           0,
                           1,
                           0,
                           4,
                           0,
                           3,
                           0,
                           0,
                           0,
                           static_cast<uint8_t>(icon),
                           static_cast<uint8_t>(icon >> 8)};
      b.insert(b.end(), entry.begin(), entry.end());
    }
    return b;
  };
  std::vector<Resource> resources = {
      {{RESOURCE_TYPE_ICON, {}}, {1, {}}, 0x409, 0, {'a', 'b', 'c'}},
      {{RESOURCE_TYPE_ICON, {}}, {2, {}}, 0x409, 0, {'d', 'e', 'f'}},
      {{RESOURCE_TYPE_ICON, {}}, {3, {}}, 0x409, 0, {'g', 'h', 'i'}},
      {{RESOURCE_TYPE_GROUP_ICON, {}}, {1, {}}, 0x409, 0, group({1, 3})},
      {{RESOURCE_TYPE_GROUP_ICON, {}}, {5, {}}, 0x409, 0, group({1, 2})},
  };
  const ResourceId one{1, {}}, five{5, {}};
  // An empty icon is as good as a missing one: no .ico file could hold it.
  std::vector<Resource> withEmptyIcon = resources;
  withEmptyIcon[2].data.clear();
  EXPECT_FALSE(FindIconGroup(withEmptyIcon, &one, &read));
  EXPECT_TRUE(FindIconGroup(withEmptyIcon, &five, &read));

  ReplaceIconGroup(&resources, {1, {}}, images);
  ASSERT_TRUE(FindIconGroup(resources, &one, &read));
  EXPECT_EQ(read, images);
  ASSERT_TRUE(FindIconGroup(resources, &five, &read));
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].data, (std::vector<uint8_t>{'a', 'b', 'c'}));
  for (const Resource& r : resources) {
    if (r.type.number == RESOURCE_TYPE_ICON) {
      EXPECT_NE(r.data, (std::vector<uint8_t>{'g', 'h', 'i'})) << "icon 3 was the old group's only";
      EXPECT_EQ(r.language, 0x409u);
    }
  }
}

TEST(VersionInfo, RoundTripsFieldsAndVersions) {
  VersionInfo info;
  info.fileVersion[0] = 2;
  info.fileVersion[3] = 9;
  info.productVersion[1] = 65535;
  info.language = 0x0407;
  info.Set(u"ProductName", u"Zw\u00f6lf Tools");
  info.Set(u"CompanyName", u"");
  info.Set(u"FileDescription", u"odd length!");
  Bytes bytes;
  ASSERT_TRUE(WriteVersionInfo(info, &bytes));
  VersionInfo read;
  ASSERT_TRUE(ReadVersionInfo(bytes, &read));
  EXPECT_EQ(std::vector<uint16_t>(read.fileVersion, read.fileVersion + 4),
            (std::vector<uint16_t>{2, 0, 0, 9}));
  EXPECT_EQ(read.productVersion[1], 65535);
  EXPECT_EQ(read.language, 0x0407);
  EXPECT_EQ(read.codePage, 1200);
  EXPECT_EQ(read.strings, info.strings);

  // The root's length covers the whole resource, so every shorter cut is
  // refused, and nothing read before the cut is left in the result.
  for (size_t length = 0; length < bytes.size(); ++length) {
    VersionInfo cut;
    cut.Set(u"Stale", u"from before");
    EXPECT_FALSE(ReadVersionInfo(std::span(bytes).first(length), &cut)) << length;
    EXPECT_TRUE(cut.strings.empty()) << length;
    EXPECT_EQ(cut.fileVersion[0], 0) << length;
  }
}

// Guards against 16-bit lengths that wrapped: a resource that cannot hold
// its strings is refused, not written with lengths that read as another.
TEST(VersionInfo, StringsPastTheFormatsLimitAreRefused) {
  VersionInfo info;
  info.Set(u"FileDescription", std::u16string(32000, u'x'));
  Bytes bytes = {1, 2, 3};
  ASSERT_TRUE(WriteVersionInfo(info, &bytes));
  EXPECT_LE(bytes.size(), 0xFFFFu);
  VersionInfo read;
  ASSERT_TRUE(ReadVersionInfo(bytes, &read));
  EXPECT_EQ(read.strings, info.strings);

  info.Set(u"Comments", std::u16string(1000, u'y'));
  bytes = {1, 2, 3};
  EXPECT_FALSE(WriteVersionInfo(info, &bytes));
  EXPECT_EQ(bytes, (Bytes{1, 2, 3}));
}

}  // namespace
}  // namespace quillmar::image
