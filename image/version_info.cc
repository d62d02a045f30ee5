// The version resource: a tree of blocks, each a length, a value length, a
// type (binary or text), a zero-terminated UTF-16 key and a value, with
// children after it, every piece aligned to 4 bytes. The root holds the
// fixed numeric versions; its children a table of strings and the
// translation (language and code page) the table is in.
#include <algorithm>

#include "image/image.h"
#include "image/pe_format.h"

namespace quillmar::image {

using pe_format::LoadU16;
using pe_format::LoadU32;
using pe_format::StoreU16;
using pe_format::StoreU32;

namespace {

constexpr size_t BLOCK_HEADER_SIZE = 6;
// A block's length field is 16 bits wide, and the root block holds them all.
constexpr size_t MAX_BLOCK_LENGTH = 0xFFFF;
constexpr uint16_t TYPE_BINARY = 0, TYPE_TEXT = 1;
constexpr uint32_t FIXED_SIGNATURE = 0xFEEF04BD;
constexpr size_t FIXED_SIZE = 52;
// Deep enough for root, file info, table, string.
constexpr int MAX_DEPTH = 4;

// Rounds up to a multiple of 4: 6 becomes 8, and 8 stays 8.
size_t Align4(size_t n) {
  return (n + 3) & ~size_t{3};
}

// |value| is a view into the bytes being read, so a Block must not outlive them; key and children
// are its own.
struct Block {
  std::u16string key;
  uint16_t type = 0;
  std::span<const uint8_t> value;
  std::vector<Block> children;
};

// Reads the block at the start of |bytes|; false when it does not fit.
bool ReadBlock(std::span<const uint8_t> bytes, int depth, Block* block, size_t* used) {
  // Depth starts at 0 for the root, so strings sit at 3 and one further level is still accepted.
  // The limit bounds the recursion however deeply the input nests.
  if (depth > MAX_DEPTH || bytes.size() < BLOCK_HEADER_SIZE) return false;
  const size_t length = LoadU16(bytes.data());
  const size_t valueLength = LoadU16(bytes.data() + 2);
  block->type = LoadU16(bytes.data() + 4);
  // The length includes the header, so it is at least 6; that also guarantees that the child loop
  // below moves forward.
  if (length < BLOCK_HEADER_SIZE || length > bytes.size()) return false;
  size_t at = BLOCK_HEADER_SIZE;
  for (;; at += 2) {
    if (at + 2 > length) return false;
    const char16_t c = LoadU16(bytes.data() + at);
    if (c == 0) break;
    block->key += c;
  }
  at = Align4(at + 2);
  // Text blocks count their value in UTF-16 units, binary blocks in bytes: a text value length of
  // 5 means 10 bytes.
  const size_t valueBytes = block->type == TYPE_TEXT ? 2 * valueLength : valueLength;
  // A value length that reaches past the block is cut to the block instead of failing the read.
  const size_t valueEnd = std::min(length, at + valueBytes);
  // Alignment can step past the end: a block of length 10 with the key "A" has its value position
  // at 12, and so an empty value and no children.
  block->value = at <= valueEnd ? bytes.subspan(at, valueEnd - at) : std::span<const uint8_t>();
  for (at = Align4(valueEnd); at + BLOCK_HEADER_SIZE <= length;) {
    Block child;
    size_t childUsed = 0;
    // One malformed child fails its parent too, and so the whole resource.
    if (!ReadBlock(bytes.subspan(at, length - at), depth + 1, &child, &childUsed)) return false;
    block->children.push_back(std::move(child));
    at = Align4(at + childUsed);
  }
  *used = length;
  return true;
}

// Stops at the first zero unit or at the end, whichever comes first; an odd last byte is ignored.
std::u16string TextOf(std::span<const uint8_t> value) {
  std::u16string text;
  for (size_t i = 0; i + 1 < value.size(); i += 2) {
    const char16_t c = LoadU16(value.data() + i);
    if (c == 0) break;
    text += c;
  }
  return text;
}

// A block's bytes: header, key, value, children, each aligned.
std::vector<uint8_t> WriteBlock(std::u16string_view key, uint16_t type,
                                std::span<const uint8_t> value, uint16_t valueLength,
                                const std::vector<std::vector<uint8_t>>& children) {
  std::vector<uint8_t> out(BLOCK_HEADER_SIZE, 0);
  for (const char16_t c : key) {
    out.push_back(static_cast<uint8_t>(c));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
  out.resize(out.size() + 2, 0);
  out.resize(Align4(out.size()), 0);
  out.insert(out.end(), value.begin(), value.end());
  for (const auto& child : children) {
    // Padding goes before a child and not after the last one, so a block's length leaves out its
    // own trailing padding and the parent adds it.
    out.resize(Align4(out.size()), 0);
    out.insert(out.end(), child.begin(), child.end());
  }
  // The header can only be filled in now that the children are appended and the size is known.
  StoreU16(&out[0], static_cast<uint16_t>(out.size()));
  StoreU16(&out[2], valueLength);
  StoreU16(&out[4], type);
  return out;
}

std::vector<uint8_t> TextValue(std::u16string_view text) {
  std::vector<uint8_t> out;
  for (const char16_t c : text) {
    out.push_back(static_cast<uint8_t>(c));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
  out.resize(out.size() + 2, 0);
  return out;
}

// Leading zeros stay, 0x409 giving "0409", so that two of these make the 8-character table key
// ReadVersionInfo expects.
std::u16string Hex4(uint16_t value) {
  static const char digits[] = "0123456789ABCDEF";
  std::u16string out;
  for (int shift = 12; shift >= 0; shift -= 4) out += char16_t(digits[(value >> shift) & 0xF]);
  return out;
}

}  // namespace

// The result points into |strings|, so a later Set may invalidate it. Keys are compared exactly,
// including case.
const std::u16string* VersionInfo::Find(std::u16string_view key) const {
  for (const auto& [k, v] : strings) {
    if (k == key) return &v;
  }
  return nullptr;
}

// Replacing a value keeps the string's place and a new key goes to the end, which is also the
// order WriteVersionInfo writes them in.
void VersionInfo::Set(std::u16string_view key, std::u16string_view value) {
  for (auto& [k, v] : strings) {
    if (k == key) {
      v = value;
      return;
    }
  }
  strings.emplace_back(key, value);
}

bool ReadVersionInfo(std::span<const uint8_t> resource, VersionInfo* info) {
  *info = VersionInfo{};
  Block root;
  size_t used = 0;
  if (!ReadBlock(resource, 0, &root, &used) || root.key != u"VS_VERSION_INFO") return false;
  // A missing or short fixed part is no failure: the version numbers keep their defaults and the
  // strings are still read.
  if (root.value.size() >= FIXED_SIZE && LoadU32(root.value.data()) == FIXED_SIGNATURE) {
    const uint8_t* fixed = root.value.data();
    const uint32_t fileMs = LoadU32(fixed + 8), fileLs = LoadU32(fixed + 12);
    const uint32_t productMs = LoadU32(fixed + 16), productLs = LoadU32(fixed + 20);
    const uint32_t parts[2][2] = {{fileMs, fileLs}, {productMs, productLs}};
    uint16_t* into[2] = {info->fileVersion, info->productVersion};
    for (int v = 0; v < 2; ++v) {
      // Each pair of 32-bit words holds four numbers, high half first: 0x00010002 and 0x00030004
      // read as 1.2.3.4.
      into[v][0] = static_cast<uint16_t>(parts[v][0] >> 16);
      into[v][1] = static_cast<uint16_t>(parts[v][0]);
      into[v][2] = static_cast<uint16_t>(parts[v][1] >> 16);
      into[v][3] = static_cast<uint16_t>(parts[v][1]);
    }
  }
  for (const Block& child : root.children) {
    if (child.key == u"StringFileInfo" && !child.children.empty()) {
      const Block& table = child.children[0];
      if (table.key.size() == 8) {
        // Reads four hex digits of the key, "040904B0" giving language 0x0409 and code page
        // 0x04B0. A character that is no hex digit counts as 0.
        const auto hex = [&](size_t from) {
          uint16_t value = 0;
          for (size_t i = from; i < from + 4; ++i) {
            const char16_t c = table.key[i];
            const int digit = c >= u'0' && c <= u'9'   ? c - u'0'
                              : c >= u'A' && c <= u'F' ? c - u'A' + 10
                              : c >= u'a' && c <= u'f' ? c - u'a' + 10
                                                       : 0;
            value = static_cast<uint16_t>(value << 4 | digit);
          }
          return value;
        };
        info->language = hex(0);
        info->codePage = hex(4);
      }
      for (const Block& string : table.children) info->Set(string.key, TextOf(string.value));
    }
  }
  return true;
}

bool WriteVersionInfo(const VersionInfo& info, std::vector<uint8_t>* resource) {
  uint8_t fixed[FIXED_SIZE] = {};
  StoreU32(fixed, FIXED_SIGNATURE);
  StoreU32(fixed + 4, 0x00010000);  // structure version 1.0
  StoreU32(fixed + 8, uint32_t{info.fileVersion[0]} << 16 | info.fileVersion[1]);
  StoreU32(fixed + 12, uint32_t{info.fileVersion[2]} << 16 | info.fileVersion[3]);
  StoreU32(fixed + 16, uint32_t{info.productVersion[0]} << 16 | info.productVersion[1]);
  StoreU32(fixed + 20, uint32_t{info.productVersion[2]} << 16 | info.productVersion[3]);
  StoreU32(fixed + 24, 0x3F);     // every flag bit is meaningful
  StoreU32(fixed + 32, 0x40004);  // for 32-bit Windows on NT
  StoreU32(fixed + 36, 1);        // an application

  std::vector<std::vector<uint8_t>> strings;
  for (const auto& [key, value] : info.strings) {
    const auto text = TextValue(value);
    strings.push_back(
        WriteBlock(key, TYPE_TEXT, text, static_cast<uint16_t>(value.size() + 1), {}));
  }
  const auto table =
      WriteBlock(Hex4(info.language) + Hex4(info.codePage), TYPE_TEXT, {}, 0, strings);
  const auto stringInfo = WriteBlock(u"StringFileInfo", TYPE_TEXT, {}, 0, {table});
  uint8_t translation[4];
  StoreU16(translation, info.language);
  StoreU16(translation + 2, info.codePage);
  const auto var = WriteBlock(u"Translation", TYPE_BINARY, translation, 4, {});
  const auto varInfo = WriteBlock(u"VarFileInfo", TYPE_TEXT, {}, 0, {var});
  auto root = WriteBlock(u"VS_VERSION_INFO", TYPE_BINARY, fixed, FIXED_SIZE, {stringInfo, varInfo});
  // Every block lies inside the root: when the root's length fits, so do
  // theirs and every value's.
  if (root.size() > MAX_BLOCK_LENGTH) return false;
  *resource = std::move(root);
  return true;
}

}  // namespace quillmar::image
