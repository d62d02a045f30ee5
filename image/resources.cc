// Reading a PE image's resource tree into a flat list, and writing a list
// back as a new resource section that grows or shrinks in place. The tree is
// outside input: every directory, entry, name and data entry is bounds
// checked against the section, and the number of entries visited is bounded
// by what the section could hold, so a tree whose directories point back at
// each other ends instead of multiplying.
#include <algorithm>
#include <cstring>

#include "image/image_internal.h"
#include "image/pe_format.h"

namespace quillmar::image {

using namespace pe_format;
using image_internal::Bytes;

namespace {

// The section that holds the resource directory's RVA, or null.
const Section* ResourceSection(const ImageLayout& layout) {
  const uint32_t rva = layout.pe.resources.address;
  for (const Section& section : layout.sections) {
    // The larger of the two sizes counts, so a section that gives no virtual size still covers the
    // addresses of its file bytes.
    const uint64_t span = std::max<uint64_t>(section.virtualSize, section.fileSize);
    // The order matters: subtracting first would wrap for an address below the section and give a
    // huge distance.
    if (rva >= section.virtualAddress && rva - section.virtualAddress < span) return &section;
  }
  return nullptr;
}

// The file offset of |size| bytes at |rva|, or false when they are not all
// in one section's bytes in the file.
bool FileOffsetOf(const ImageLayout& layout, uint64_t fileSize, uint32_t rva, uint32_t size,
                  uint64_t* offset) {
  for (const Section& section : layout.sections) {
    if (rva < section.virtualAddress) continue;
    const uint64_t inside = rva - section.virtualAddress;
    // Comparing with what is left avoids a sum that could wrap. For 0x20 bytes at 0x1F0 in a
    // section of 0x200, 0x10 are left, so this section is passed over and the next one tried.
    if (inside > section.fileSize || size > section.fileSize - inside) continue;
    *offset = section.fileOffset + inside;
    // The section's range comes from the layout, so it is compared once more with the size of the
    // file actually given.
    return *offset <= fileSize && size <= fileSize - *offset;
  }
  return false;
}

class TreeReader {
 public:
  // The section must lie inside |file|, since subspan does not check its range. The budget is the
  // number of entries that would fill the section: 0x200 bytes at 8 each allow 64.
  TreeReader(std::span<const uint8_t> file, const ImageLayout& layout, const Section& section)
      : file_(file),
        layout_(layout),
        tree_(file.subspan(section.fileOffset, section.fileSize)),
        budget_(section.fileSize / RESOURCE_ENTRY_SIZE) {}

  ResourceProblem Read(uint64_t directory, int level, Resource& path, std::vector<Resource>* out) {
    if (!tree_.Holds(directory, RESOURCE_DIRECTORY_SIZE)) return ResourceProblem::TREE_OUTSIDE;
    const auto header =
        ResourceDirectoryHeader::DecodeFrom(tree_.Fixed<RESOURCE_DIRECTORY_SIZE>(directory));
    const uint64_t count = uint64_t{header.namedCount} + header.idCount;
    const uint64_t entries = directory + RESOURCE_DIRECTORY_SIZE;
    if (!tree_.Holds(entries, count * RESOURCE_ENTRY_SIZE)) return ResourceProblem::TREE_OUTSIDE;
    for (uint64_t i = 0; i < count; ++i) {
      if (budget_ == 0) return ResourceProblem::TREE_TOO_LARGE;
      --budget_;
      const auto entry = ResourceEntry::DecodeFrom(
          tree_.Fixed<RESOURCE_ENTRY_SIZE>(entries + i * RESOURCE_ENTRY_SIZE));
      ResourceId id;
      if (const auto problem = ReadId(entry.name, &id); problem != ResourceProblem::NONE) {
        return problem;
      }
      if (level == 0) path.type = id;
      if (level == 1) path.name = id;
      if (level == 2) path.language = id.number;
      const bool subdirectory = (entry.offset & RESOURCE_SUBDIRECTORY) != 0;
      const uint64_t target = entry.offset & ~RESOURCE_SUBDIRECTORY;
      // Three levels, and only the last leads to data.
      if (subdirectory != (level + 1 < RESOURCE_LEVELS)) return ResourceProblem::TREE_OUTSIDE;
      const ResourceProblem problem =
          subdirectory ? Read(target, level + 1, path, out) : ReadData(target, path, out);
      if (problem != ResourceProblem::NONE) return problem;
    }
    return ResourceProblem::NONE;
  }

 private:
  ResourceProblem ReadId(uint32_t field, ResourceId* id) const {
    if ((field & RESOURCE_NAMED) == 0) {
      id->number = field;
      return ResourceProblem::NONE;
    }
    const uint64_t at = field & ~RESOURCE_NAMED;
    if (!tree_.Holds(at, 2)) return ResourceProblem::TREE_OUTSIDE;
    const uint64_t length = LoadU16(tree_.At(at));
    if (!tree_.Holds(at + 2, 2 * length)) return ResourceProblem::TREE_OUTSIDE;
    id->text.resize(length);
    for (uint64_t i = 0; i < length; ++i) id->text[i] = LoadU16(tree_.At(at + 2 + 2 * i));
    // A name must not be empty, or it would read as a number.
    return length == 0 ? ResourceProblem::TREE_OUTSIDE : ResourceProblem::NONE;
  }

  ResourceProblem ReadData(uint64_t at, const Resource& path, std::vector<Resource>* out) {
    if (!tree_.Holds(at, RESOURCE_DATA_ENTRY_SIZE)) return ResourceProblem::TREE_OUTSIDE;
    const auto entry = ResourceDataEntry::DecodeFrom(tree_.Fixed<RESOURCE_DATA_ENTRY_SIZE>(at));
    uint64_t offset = 0;
    if (!FileOffsetOf(layout_, file_.size(), entry.address, entry.size, &offset)) {
      return ResourceProblem::DATA_OUTSIDE;
    }
    Resource resource = path;
    resource.codePage = entry.codePage;
    resource.data.assign(file_.begin() + static_cast<ptrdiff_t>(offset),
                         file_.begin() + static_cast<ptrdiff_t>(offset + entry.size));
    out->push_back(std::move(resource));
    return ResourceProblem::NONE;
  }

  std::span<const uint8_t> file_;
  const ImageLayout& layout_;
  Bytes tree_;
  // Entries that may still be visited, shared by all levels of the recursion and not refilled.
  uint64_t budget_;
};

// Directory order: named entries first, by name (as the loader's search
// compares them, without letter case), then numbered ones by number.
bool IdBefore(const ResourceId& a, const ResourceId& b) {
  // When one id is named and the other is not, the named one comes first.
  if (a.text.empty() != b.text.empty()) return !a.text.empty();
  if (a.text.empty()) return a.number < b.number;
  // Folds a to z and leaves other characters as they are. This puts "alpha" before "CUSTOM",
  // although a plain comparison of the units would put the capital C first.
  const auto upper = [](char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; };
  return std::lexicographical_compare(a.text.begin(), a.text.end(), b.text.begin(), b.text.end(),
                                      [&](char16_t x, char16_t y) { return upper(x) < upper(y); });
}

// With an alignment of 0x200, 0x201 becomes 0x400 and 0x200 stays. An alignment of zero, which a
// file's header may hold, leaves the value alone instead of dividing by zero.
uint64_t AlignUp(uint64_t value, uint64_t alignment) {
  return alignment == 0 ? value : (value + alignment - 1) / alignment * alignment;
}

// The bytes of a resource section at |rva| holding |resources|: the three
// directory levels, the data entries, the names, then the data, each piece
// aligned as the loader expects.
std::vector<uint8_t> BuildSection(std::vector<Resource> resources, uint32_t rva) {
  // The grouping below compares neighbours only, so equal ids must stand together. Being stable,
  // the sort keeps resources with the same type, name and language in the order given.
  std::stable_sort(resources.begin(), resources.end(), [](const Resource& a, const Resource& b) {
    if (!(a.type == b.type)) return IdBefore(a.type, b.type);
    if (!(a.name == b.name)) return IdBefore(a.name, b.name);
    return a.language < b.language;
  });
  // Group into the tree: type -> name -> languages (indices into resources).
  struct NameNode {
    ResourceId id;
    // These index the sorted list, so |resources| must not be reordered from here on.
    std::vector<size_t> languages;
  };
  struct TypeNode {
    ResourceId id;
    std::vector<NameNode> names;
  };
  std::vector<TypeNode> types;
  for (size_t i = 0; i < resources.size(); ++i) {
    if (types.empty() || !(types.back().id == resources[i].type))
      types.push_back({resources[i].type, {}});
    auto& names = types.back().names;
    if (names.empty() || !(names.back().id == resources[i].name))
      names.push_back({resources[i].name, {}});
    names.back().languages.push_back(i);
  }

  // Sizes first, so every offset is known before anything is written.
  uint64_t directories = RESOURCE_DIRECTORY_SIZE + types.size() * RESOURCE_ENTRY_SIZE;
  // One directory per type with an entry per name, and one per name with an entry per language.
  // Four types of one name each, holding five languages in all, take 48 + 96 + 104 = 248 bytes
  // with the root.
  for (const TypeNode& type : types) {
    directories += RESOURCE_DIRECTORY_SIZE + type.names.size() * RESOURCE_ENTRY_SIZE;
    for (const NameNode& name : type.names) {
      directories += RESOURCE_DIRECTORY_SIZE + name.languages.size() * RESOURCE_ENTRY_SIZE;
    }
  }
  const uint64_t dataEntries = directories;
  uint64_t strings = dataEntries + resources.size() * RESOURCE_DATA_ENTRY_SIZE;
  // Zero filled, so the directory and data entry fields that are not stored below read as zero.
  // Names and data are appended behind this part.
  std::vector<uint8_t> out(strings, 0);

  // Writes the two counts only; the entries come from putEntry. |idOf| lets type and name nodes
  // share this code. The sort has put named children first, which is the order the two counts
  // imply.
  const auto putDirectory = [&](uint64_t at, const auto& children, auto idOf) {
    uint16_t named = 0;
    for (const auto& child : children) named += idOf(child).text.empty() ? 0 : 1;
    StoreU16(&out[at + 12], named);
    StoreU16(&out[at + 14], static_cast<uint16_t>(children.size() - named));
  };
  // Gives the value for an entry's name field. A number is returned as it is; a text is appended
  // with its length in front, and its offset is returned with the top bit set. A name used under
  // two types is stored twice.
  const auto putName = [&](const ResourceId& id) -> uint32_t {
    if (id.text.empty()) return id.number;
    const uint64_t at = out.size();
    out.resize(at + 2 + 2 * id.text.size());
    StoreU16(&out[at], static_cast<uint16_t>(id.text.size()));
    for (size_t i = 0; i < id.text.size(); ++i) StoreU16(&out[at + 2 + 2 * i], id.text[i]);
    return RESOURCE_NAMED | static_cast<uint32_t>(at);
  };
  // Takes an offset, not a pointer, because putName runs as one of its arguments and may move the
  // buffer by growing it.
  const auto putEntry = [&](uint64_t at, uint32_t name, uint32_t offset) {
    StoreU32(&out[at], name);
    StoreU32(&out[at + 4], offset);
  };

  // Level by level: the root, all type directories, all name directories.
  uint64_t next = RESOURCE_DIRECTORY_SIZE + types.size() * RESOURCE_ENTRY_SIZE;
  putDirectory(0, types, [](const TypeNode& t) -> const ResourceId& { return t.id; });
  std::vector<uint64_t> typeAt, dataEntryAt;
  for (size_t t = 0; t < types.size(); ++t) {
    // This pass only places the type directories, one behind the other, and links the root to
    // them. With four types of one name each they start at 48, 72, 96 and 120, and |next| ends at
    // 144, where the name directories begin.
    typeAt.push_back(next);
    putEntry(RESOURCE_DIRECTORY_SIZE + t * RESOURCE_ENTRY_SIZE, putName(types[t].id),
             RESOURCE_SUBDIRECTORY | static_cast<uint32_t>(next));
    next += RESOURCE_DIRECTORY_SIZE + types[t].names.size() * RESOURCE_ENTRY_SIZE;
  }
  size_t entryIndex = 0;
  for (size_t t = 0; t < types.size(); ++t) {
    putDirectory(typeAt[t], types[t].names,
                 [](const NameNode& n) -> const ResourceId& { return n.id; });
    for (size_t n = 0; n < types[t].names.size(); ++n) {
      const NameNode& name = types[t].names[n];
      putEntry(typeAt[t] + RESOURCE_DIRECTORY_SIZE + n * RESOURCE_ENTRY_SIZE, putName(name.id),
               RESOURCE_SUBDIRECTORY | static_cast<uint32_t>(next));
      // Languages are plain numbers, so only the count of numbered entries is stored and the named
      // count stays zero.
      StoreU16(&out[next + 14], static_cast<uint16_t>(name.languages.size()));
      for (size_t l = 0; l < name.languages.size(); ++l) {
        // The nested loops meet the languages in sorted order, so entryIndex matches the index in
        // |resources|. The data loop below relies on this when it uses dataEntryAt[i].
        const uint64_t entry = dataEntries + entryIndex++ * RESOURCE_DATA_ENTRY_SIZE;
        putEntry(next + RESOURCE_DIRECTORY_SIZE + l * RESOURCE_ENTRY_SIZE,
                 resources[name.languages[l]].language, static_cast<uint32_t>(entry));
        dataEntryAt.push_back(entry);
      }
      next += RESOURCE_DIRECTORY_SIZE + name.languages.size() * RESOURCE_ENTRY_SIZE;
    }
  }
  // Data entries are in the same order as |resources| (sorted above).
  for (size_t i = 0; i < resources.size(); ++i) {
    // The names can end on any even offset, and data of any length comes between, so each piece is
    // aligned anew: 0x16E becomes 0x170.
    out.resize(AlignUp(out.size(), 8), 0);
    const uint64_t at = out.size();
    out.insert(out.end(), resources[i].data.begin(), resources[i].data.end());
    // Unlike the offsets in the directories, this is an address in the image: data at 0x170 of a
    // section at 0x2000 is stored as 0x2170. Empty data still gets an entry, with size zero.
    StoreU32(&out[dataEntryAt[i]], rva + static_cast<uint32_t>(at));
    StoreU32(&out[dataEntryAt[i] + 4], static_cast<uint32_t>(resources[i].data.size()));
    StoreU32(&out[dataEntryAt[i] + 8], resources[i].codePage);
  }
  return out;
}

}  // namespace

ResourceProblem ReadResources(std::span<const uint8_t> file, const ImageLayout& layout,
                              std::vector<Resource>* resources) {
  resources->clear();
  if (layout.format != ImageFormat::PE || layout.pe.directoriesOffset == 0) {
    return ResourceProblem::NOT_PE;
  }
  if (layout.pe.resources.address == 0 || layout.pe.resources.size == 0) {
    return ResourceProblem::NONE;
  }
  const Section* section = ResourceSection(layout);
  if (section == nullptr || section->fileSize == 0) return ResourceProblem::TREE_OUTSIDE;
  TreeReader reader(file, layout, *section);
  Resource path;
  const ResourceProblem problem =
      reader.Read(layout.pe.resources.address - section->virtualAddress, 0, path, resources);
  if (problem != ResourceProblem::NONE) resources->clear();
  return problem;
}

ResourceProblem WriteResources(std::vector<uint8_t>* file, const std::vector<Resource>& resources) {
  ImageLayout layout;
  if (ReadImage(*file, &layout) != ImageProblem::NONE || layout.format != ImageFormat::PE ||
      layout.pe.directoriesOffset == 0 || layout.pe.directoryCount <= DIRECTORY_RESOURCES) {
    return ResourceProblem::NOT_PE;
  }
  // The format allows 512 bytes to 64 KiB; a hostile header's gigabyte
  // would make a section of that size.
  const uint32_t fileAlignment = layout.pe.fileAlignment;
  if (fileAlignment == 0 || (fileAlignment & (fileAlignment - 1)) != 0 ||
      fileAlignment > MAX_FILE_ALIGNMENT) {
    return ResourceProblem::BAD_ALIGNMENT;
  }
  const Section* section = ResourceSection(layout);
  if (section == nullptr) return ResourceProblem::NOT_LAST_SECTION;
  // Last in memory and in the file, so that it grows into free space.
  for (const Section& other : layout.sections) {
    if (&other == section) continue;
    const bool laterInMemory = other.virtualAddress > section->virtualAddress;
    const bool laterInFile =
        other.fileSize != 0 && other.fileOffset + other.fileSize > section->fileOffset;
    if (laterInMemory || laterInFile) return ResourceProblem::NOT_LAST_SECTION;
  }
  if (section->fileOffset + section->fileSize != file->size()) {
    return ResourceProblem::NOT_LAST_SECTION;
  }
  const std::vector<uint8_t> bytes = BuildSection(resources, section->virtualAddress);
  const uint64_t rawSize = AlignUp(bytes.size(), layout.pe.fileAlignment);
  const uint64_t imageSize =
      AlignUp(uint64_t{section->virtualAddress} + bytes.size(), layout.pe.sectionAlignment);
  if (section->fileOffset + rawSize > UINT32_MAX || imageSize > UINT32_MAX) {
    return ResourceProblem::TOO_LARGE;
  }

  std::vector<uint8_t>& out = *file;
  const uint64_t header = section->headerOffset;
  const uint64_t oldRaw = section->fileSize;
  out.resize(section->fileOffset);
  out.insert(out.end(), bytes.begin(), bytes.end());
  out.resize(section->fileOffset + rawSize, 0);
  StoreU32(&out[header + SEC_VIRTUAL_SIZE], static_cast<uint32_t>(bytes.size()));
  StoreU32(&out[header + SEC_RAW_SIZE], static_cast<uint32_t>(rawSize));
  const uint64_t optional = layout.pe.optionalHeaderOffset;
  StoreU32(&out[optional + OPT_SIZE_OF_IMAGE], static_cast<uint32_t>(imageSize));
  const uint32_t initialized = LoadU32(&out[optional + OPT_SIZE_OF_INITIALIZED_DATA]);
  StoreU32(&out[optional + OPT_SIZE_OF_INITIALIZED_DATA],
           static_cast<uint32_t>(initialized - oldRaw + rawSize));
  DataDirectory{section->virtualAddress, static_cast<uint32_t>(bytes.size())}.EncodeTo(
      std::span<uint8_t, DATA_DIRECTORY_SIZE>(&out[layout.pe.DirectoryOffset(DIRECTORY_RESOURCES)],
                                              DATA_DIRECTORY_SIZE));
  return WritePeChecksum(out, layout.pe) ? ResourceProblem::NONE : ResourceProblem::NOT_PE;
}

const char* ResourceProblemText(ResourceProblem problem) {
  switch (problem) {
    case ResourceProblem::NONE:
      return "no problem";
    case ResourceProblem::NOT_PE:
      return "it is not a PE image with an optional header";
    case ResourceProblem::TREE_OUTSIDE:
      return "its resource tree does not fit its resource section";
    case ResourceProblem::TREE_TOO_LARGE:
      return "its resource tree has more entries than its section can hold";
    case ResourceProblem::DATA_OUTSIDE:
      return "a resource's bytes lie outside the file";
    case ResourceProblem::NOT_LAST_SECTION:
      return "its resource section is not the last part of the image";
    case ResourceProblem::TOO_LARGE:
      return "the resources would make the image too large";
    case ResourceProblem::BAD_ALIGNMENT:
      return "its file alignment is not a power of two of at most 64 KiB";
  }
  return "an unknown problem";
}

}  // namespace quillmar::image
