// Icons: the images of an .ico file, and the icon groups of a resource list
// (a group resource lists its images' fields and the numbers of the icon
// resources that hold their bytes).
#include <algorithm>
#include <set>

#include "image/image.h"
#include "image/pe_format.h"

namespace quillmar::image {

using pe_format::LoadU16;
using pe_format::LoadU32;
using pe_format::StoreU16;
using pe_format::StoreU32;

namespace {

// Both directories open with reserved 0, type 1 (icons) and the count.
constexpr size_t ICON_DIRECTORY_SIZE = 6;
constexpr uint16_t ICON_TYPE = 1;
// An .ico file's entry ends with the image's size and file offset; a group
// resource's entry with its size and its icon resource's number.
constexpr size_t ICON_FILE_ENTRY_SIZE = 16;
// The 12 shared bytes plus a 2-byte icon number, where a file entry has a 4-byte offset.
constexpr size_t ICON_GROUP_ENTRY_SIZE = 14;

// The 12 bytes both kinds of entry share.
IconImage FieldsOf(const uint8_t* entry) {
  // Leaves data empty for the caller to fill and skips the size at bytes 8 to 11, which only
  // ReadIconFile uses.
  IconImage image;
  image.width = entry[0];
  image.height = entry[1];
  image.colorCount = entry[2];
  image.reserved = entry[3];
  image.planes = LoadU16(entry + 4);
  image.bitCount = LoadU16(entry + 6);
  return image;
}

// Writes bytes 0 to 11, taking the size from the image's data; the caller must still store the
// offset or icon number at byte 12.
void PutFields(uint8_t* entry, const IconImage& image) {
  entry[0] = image.width;
  entry[1] = image.height;
  entry[2] = image.colorCount;
  entry[3] = image.reserved;
  StoreU16(entry + 4, image.planes);
  StoreU16(entry + 6, image.bitCount);
  StoreU32(entry + 8, static_cast<uint32_t>(image.data.size()));
}

// The image count of an icon directory, or -1 when |bytes| is not one whose
// entries of |entrySize| bytes all fit.
int64_t DirectoryCount(std::span<const uint8_t> bytes, size_t entrySize) {
  if (bytes.size() < ICON_DIRECTORY_SIZE || LoadU16(bytes.data()) != 0 ||
      LoadU16(bytes.data() + 2) != ICON_TYPE) {
    return -1;
  }
  const uint64_t count = LoadU16(bytes.data() + 4);
  // The size check above keeps this subtraction from wrapping. Two group entries need 2 * 14 = 28
  // bytes after the 6-byte header, so 34 in total.
  if (count * entrySize > bytes.size() - ICON_DIRECTORY_SIZE) return -1;
  return static_cast<int64_t>(count);
}

}  // namespace

// An empty directory counts as failure. When a later entry is bad, the images read before it stay
// in the vector, so callers must go by the return value.
bool ReadIconFile(std::span<const uint8_t> file, std::vector<IconImage>* images) {
  images->clear();
  const int64_t count = DirectoryCount(file, ICON_FILE_ENTRY_SIZE);
  if (count <= 0) return false;
  for (int64_t i = 0; i < count; ++i) {
    const uint8_t* entry = file.data() + ICON_DIRECTORY_SIZE + i * ICON_FILE_ENTRY_SIZE;
    const uint64_t size = LoadU32(entry + 8), offset = LoadU32(entry + 12);
    // The offset is tested first so that the subtraction cannot wrap. In a 100-byte file, offset
    // 90 with size 20 fails because only 10 bytes remain.
    if (size == 0 || offset > file.size() || size > file.size() - offset) return false;
    IconImage image = FieldsOf(entry);
    image.data.assign(file.begin() + static_cast<ptrdiff_t>(offset),
                      file.begin() + static_cast<ptrdiff_t>(offset + size));
    images->push_back(std::move(image));
  }
  return true;
}

std::vector<uint8_t> WriteIconFile(const std::vector<IconImage>& images) {
  // The whole directory is laid out before any image bytes, so with two images the first one's
  // data starts at 6 + 2 * 16 = 38.
  std::vector<uint8_t> out(ICON_DIRECTORY_SIZE + images.size() * ICON_FILE_ENTRY_SIZE, 0);
  StoreU16(&out[2], ICON_TYPE);
  StoreU16(&out[4], static_cast<uint16_t>(images.size()));
  for (size_t i = 0; i < images.size(); ++i) {
    // Taken afresh for each image, because the insert below may reallocate the buffer and leave
    // the pointer dangling.
    uint8_t* entry = &out[ICON_DIRECTORY_SIZE + i * ICON_FILE_ENTRY_SIZE];
    PutFields(entry, images[i]);
    // The current end of the buffer is where this image's bytes go, so the offset must be stored
    // before they are appended.
    StoreU32(entry + 12, static_cast<uint32_t>(out.size()));
    out.insert(out.end(), images[i].data.begin(), images[i].data.end());
  }
  return out;
}

bool FindIconGroup(const std::vector<Resource>& resources, const ResourceId* group,
                   std::vector<IconImage>* images) {
  images->clear();
  const auto isGroup = [&](const Resource& r) {
    return r.type == ResourceId{RESOURCE_TYPE_GROUP_ICON, {}} && (!group || r.name == *group);
  };
  const auto found = std::find_if(resources.begin(), resources.end(), isGroup);
  if (found == resources.end()) return false;
  const std::span<const uint8_t> bytes = found->data;
  const int64_t count = DirectoryCount(bytes, ICON_GROUP_ENTRY_SIZE);
  if (count <= 0) return false;
  for (int64_t i = 0; i < count; ++i) {
    const uint8_t* entry = bytes.data() + ICON_DIRECTORY_SIZE + i * ICON_GROUP_ENTRY_SIZE;
    const ResourceId icon{LoadU16(entry + 12), {}};
    const auto image = std::find_if(resources.begin(), resources.end(), [&](const Resource& r) {
      return r.type == ResourceId{RESOURCE_TYPE_ICON, {}} && r.name == icon;
    });
    // An empty image is no image: an .ico file cannot hold one either.
    if (image == resources.end() || image->data.empty()) return false;
    IconImage read = FieldsOf(entry);
    read.data = image->data;
    images->push_back(std::move(read));
  }
  return true;
}

// Works in three steps: collect the icon numbers in use by groups, erase the old group with its
// unshared icons, then append the new icons under free numbers. If the group does not exist yet,
// it is simply added, with language 0.
void ReplaceIconGroup(std::vector<Resource>* resources, const ResourceId& group,
                      const std::vector<IconImage>& images) {
  const ResourceId groupType{RESOURCE_TYPE_GROUP_ICON, {}}, iconType{RESOURCE_TYPE_ICON, {}};
  // The old group's icons go, unless another group shares them.
  std::set<uint32_t> dropped, kept;
  uint32_t language = 0;
  for (const Resource& r : *resources) {
    if (!(r.type == groupType)) continue;
    // A malformed group gives -1, so the loop below adds no numbers for it.
    const int64_t count = DirectoryCount(r.data, ICON_GROUP_ENTRY_SIZE);
    std::set<uint32_t>& into = r.name == group ? dropped : kept;
    if (r.name == group) language = r.language;
    for (int64_t i = 0; i < count; ++i) {
      into.insert(LoadU16(r.data.data() + ICON_DIRECTORY_SIZE + i * ICON_GROUP_ENTRY_SIZE + 12));
    }
  }
  // If the old group lists icons 1, 2 and 3 and another group lists 3, then 1 and 2 go and 3
  // stays. Icons named by text are left alone.
  std::erase_if(*resources, [&](const Resource& r) {
    if (r.type == groupType) return r.name == group;
    return r.type == iconType && r.name.text.empty() && dropped.count(r.name.number) != 0 &&
           kept.count(r.name.number) == 0;
  });

  // Gathered after the erase, so the numbers just freed can be reused; with only icon 3 left,
  // three new images get 1, 2 and 4.
  std::set<uint32_t> used;
  for (const Resource& r : *resources) {
    if (r.type == iconType && r.name.text.empty()) used.insert(r.name.number);
  }
  Resource groupResource{groupType, group, language, 0, {}};
  groupResource.data.assign(ICON_DIRECTORY_SIZE + images.size() * ICON_GROUP_ENTRY_SIZE, 0);
  StoreU16(&groupResource.data[2], ICON_TYPE);
  StoreU16(&groupResource.data[4], static_cast<uint16_t>(images.size()));
  uint32_t number = 1;
  for (size_t i = 0; i < images.size(); ++i) {
    while (used.count(number) != 0) ++number;
    // Marks the number as taken so that the next image moves on to another.
    used.insert(number);
    uint8_t* entry = &groupResource.data[ICON_DIRECTORY_SIZE + i * ICON_GROUP_ENTRY_SIZE];
    PutFields(entry, images[i]);
    StoreU16(entry + 12, static_cast<uint16_t>(number));
    resources->push_back(Resource{iconType, {number, {}}, language, 0, images[i].data});
  }
  // Appended last, once the loop has filled in its entries.
  resources->push_back(std::move(groupResource));
}

}  // namespace quillmar::image
