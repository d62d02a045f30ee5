// Writing a program's icon and version resource into a Windows launcher, and
// showing them. The launcher's resource section is its image's last, so it
// grows in place (image/WriteResources).
#include "cli/launcher_branding.h"

#include <algorithm>
#include <cinttypes>

#include "cli/files.h"
#include "image/image.h"

namespace quillmar::cli {
namespace {

using image::Resource;
using image::ResourceId;

// The icon group the launcher and its please-wait window use.
const ResourceId LAUNCHER_ICON_GROUP{1, {}};
const ResourceId VERSION_TYPE{image::RESOURCE_TYPE_VERSION, {}};
// The version resource's usual name and language-neutral default language.
const ResourceId VERSION_NAME{1, {}};
constexpr uint32_t US_ENGLISH = 0x0409;

// Each pass decodes one UTF-8 sequence, taking its length from the lead byte, and appends one
// UTF-16 unit, or two past U+FFFF.
std::u16string Utf16(const std::string& utf8) {
  std::u16string out;
  for (size_t i = 0; i < utf8.size();) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    const int length = byte < 0x80 ? 1 : byte >> 5 == 6 ? 2 : byte >> 4 == 14 ? 3 : 4;
    // The shifted mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for two, three or four
    // bytes. For E2 82 AC it leaves 2, and the two continuation bytes make that 0x82 and then
    // 0x20AC.
    uint32_t code = length == 1 ? byte : byte & (0x3F >> (length - 1));
    for (int k = 1; k < length && i + k < utf8.size(); ++k) {
      code = code << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    }
    i += length;
    // UTF-16 needs a surrogate pair here. U+1F600 less 0x10000 is 0xF600, whose upper bits 0x3D
    // give D83D and whose lower ten bits 0x200 give DE00.
    if (code >= 0x10000) {
      code -= 0x10000;
      out += char16_t(0xD800 + (code >> 10));
      out += char16_t(0xDC00 + (code & 0x3FF));
    } else {
      out += char16_t(code);
    }
  }
  return out;
}

std::string Utf8(std::u16string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t code = text[i];
    if (code >= 0xD800 && code < 0xDC00 && i + 1 < text.size()) {
      code = 0x10000 + ((code - 0xD800) << 10) + (text[++i] - 0xDC00);
    }
    // The code point's size picks one to four bytes, with six bits in each continuation byte. 0xE9
    // takes the second branch: 0xC0 | 3 is C3 and 0x80 | 0x29 is A9.
    if (code < 0x80) {
      out += char(code);
    } else if (code < 0x800) {
      out += char(0xC0 | code >> 6);
      out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += char(0xE0 | code >> 12);
      out += char(0x80 | ((code >> 6) & 0x3F));
      out += char(0x80 | (code & 0x3F));
    } else {
      out += char(0xF0 | code >> 18);
      out += char(0x80 | ((code >> 12) & 0x3F));
      out += char(0x80 | ((code >> 6) & 0x3F));
      out += char(0x80 | (code & 0x3F));
    }
  }
  return out;
}

// "1.2.3.4" (fewer parts allowed) into the fixed version's four parts.
bool ParseVersion(const std::string& text, uint16_t parts[4]) {
  // Parts are collected here and copied out at the end, so a refused text leaves the caller's
  // numbers untouched. Parts not given stay zero.
  uint16_t read[4] = {};
  size_t part = 0;
  uint32_t value = 0;
  bool digits = false;
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      value = value * 10 + static_cast<uint32_t>(c - '0');
      // Checking after each digit keeps the value small enough that the multiplication cannot
      // overflow, however long the text is. "65535" passes and "65536" does not.
      if (value > 0xFFFF) return false;
      digits = true;
    } else if (c == '.' && digits && part < 3) {
      // A dot is accepted after at least one digit and while a part is still free, so ".1", "1..2"
      // and "1.2.3.4.5" are refused.
      read[part++] = static_cast<uint16_t>(value);
      value = 0;
      digits = false;
    } else {
      return false;
    }
  }
  // Refuses an empty text and one that ends with a dot, such as "1.2.".
  if (!digits) return false;
  // The last part has no dot behind it and is stored here: "1.2" ends as 1, 2, 0, 0.
  read[part] = static_cast<uint16_t>(value);
  std::copy(read, read + 4, parts);
  return true;
}

// The resources of a PE file, or nothing when it is not a readable PE image.
std::optional<std::vector<Resource>> ResourcesOf(std::span<const uint8_t> file) {
  image::ImageLayout layout;
  std::vector<Resource> resources;
  if (image::ReadImage(file, &layout) != image::ImageProblem::NONE ||
      layout.format != image::ImageFormat::PE ||
      image::ReadResources(file, layout, &resources) != image::ResourceProblem::NONE) {
    return std::nullopt;
  }
  return resources;
}

// Returns the first version resource, or null when there is none. The pointer goes into
// |resources| and is good only until that vector changes.
const Resource* VersionResource(const std::vector<Resource>& resources) {
  const auto found = std::find_if(resources.begin(), resources.end(),
                                  [](const Resource& r) { return r.type == VERSION_TYPE; });
  return found == resources.end() ? nullptr : &*found;
}

// Goes by the given flags and not by the text, so a field set to an empty string counts as well.
bool AnyVersionField(const BrandingOptions& o) {
  return o.productName.given || o.productVersion.given || o.fileVersion.given || o.company.given ||
         o.description.given || o.copyright.given;
}

// A version of four 16-bit parts as "1.4.0.2".
std::string DottedVersion(const uint16_t parts[4]) {
  return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." +
         std::to_string(parts[2]) + "." + std::to_string(parts[3]);
}

}  // namespace

// The six version fields carry a given flag because an empty value is a possible choice; for the
// icon and version-info options the default "auto" already tells.
void AddBrandingOptions(OptionParser& parser, BrandingOptions* options) {
  parser.Value("icon", 0, &options->icon);
  parser.Value("version-info", 0, &options->versionInfo);
  for (const auto& [name, field] : {std::pair{"product-name", &options->productName},
                                    {"product-version", &options->productVersion},
                                    {"file-version", &options->fileVersion},
                                    {"company", &options->company},
                                    {"description", &options->description},
                                    {"copyright", &options->copyright}}) {
    parser.Value(name, 0, &field->value, &field->given);
  }
}

// Writing out "--icon auto" is the same as leaving it off, while "--icon none" counts as given.
bool BrandingGiven(const BrandingOptions& options) {
  return options.icon != "auto" || options.versionInfo != "auto" || AnyVersionField(options);
}

// Checks the words alone. An icon path is not opened here; BrandLauncher reports one that cannot
// be read.
std::optional<std::string> BrandingOptionsProblem(const BrandingOptions& options) {
  if (options.icon.empty()) return "--icon takes auto, none or an .ico file";
  if (options.versionInfo != "auto" && options.versionInfo != "none") {
    return "--version-info is auto or none, not '" + options.versionInfo + "'";
  }
  if (options.versionInfo == "none" && AnyVersionField(options)) {
    return "--version-info none and a version field contradict";
  }
  return std::nullopt;
}

bool BrandLauncher(std::vector<uint8_t>* launcher, const BrandingOptions& options,
                   const std::string& programPath, const std::string& launcherName,
                   std::string* error) {
  const bool iconFromProgram = options.icon == "auto";
  const bool versionFromProgram = options.versionInfo == "auto";
  std::optional<std::vector<Resource>> programResources;
  if (iconFromProgram || versionFromProgram) {
    std::vector<uint8_t> program;
    std::string ignored;
    // A program that is not a PE image (a script, a host program) has no
    // icon or version to copy.
    if (ReadWholeFile(programPath, &program, &ignored)) programResources = ResourcesOf(program);
  }

  std::vector<image::IconImage> icon;
  if (options.icon != "auto" && options.icon != "none") {
    std::vector<uint8_t> file;
    if (!ReadWholeFile(options.icon, &file, error)) return false;
    if (!image::ReadIconFile(file, &icon)) {
      *error = "'" + options.icon + "' is not an icon file (.ico)";
      return false;
    }
  } else if (iconFromProgram && programResources) {
    (void)image::FindIconGroup(*programResources, nullptr, &icon);
  }

  std::optional<image::VersionInfo> version;
  if (versionFromProgram && programResources) {
    if (const Resource* found = VersionResource(*programResources)) {
      image::VersionInfo read;
      if (image::ReadVersionInfo(found->data, &read)) version = read;
    }
  }
  if (AnyVersionField(options)) {
    if (!version) version = image::VersionInfo{};
    // A version that is not dotted numbers stays text only.
    const struct {
      const VersionField& value;
      const char16_t* key;
      uint16_t* fixed;
    } fields[] = {{options.productName, u"ProductName", nullptr},
                  {options.productVersion, u"ProductVersion", version->productVersion},
                  {options.fileVersion, u"FileVersion", version->fileVersion},
                  {options.company, u"CompanyName", nullptr},
                  {options.description, u"FileDescription", nullptr},
                  {options.copyright, u"LegalCopyright", nullptr}};
    for (const auto& field : fields) {
      if (!field.value.given) continue;
      version->Set(field.key, Utf16(field.value.value));
      if (field.fixed) (void)ParseVersion(field.value.value, field.fixed);
    }
  }
  if (version && !launcherName.empty()) version->Set(u"OriginalFilename", Utf16(launcherName));
  if (icon.empty() && !version) return true;  // nothing to change: the launcher as built

  auto resources = ResourcesOf(*launcher);
  if (!resources) {
    *error = "the launcher's resources cannot be read";
    return false;
  }
  if (!icon.empty()) image::ReplaceIconGroup(&*resources, LAUNCHER_ICON_GROUP, icon);
  if (version) {
    Resource resource{VERSION_TYPE, VERSION_NAME, US_ENGLISH, 0, {}};
    if (!image::WriteVersionInfo(*version, &resource.data)) {
      *error = "the version fields do not fit a version resource (64 KiB at most)";
      return false;
    }
    std::erase_if(*resources, [](const Resource& r) { return r.type == VERSION_TYPE; });
    resources->push_back(std::move(resource));
  }
  std::vector<uint8_t> branded = *launcher;
  const image::ResourceProblem problem = image::WriteResources(&branded, *resources);
  if (problem != image::ResourceProblem::NONE) {
    *error = std::string("the launcher's resources cannot be rewritten: ") +
             image::ResourceProblemText(problem);
    return false;
  }
  *launcher = std::move(branded);
  return true;
}

void WriteBrandingJson(JsonWriter& json, std::span<const uint8_t> file) {
  const auto resources = ResourcesOf(file);
  std::vector<image::IconImage> icon;
  json.Key("icon");
  if (resources && image::FindIconGroup(*resources, &LAUNCHER_ICON_GROUP, &icon)) {
    json.BeginArray();
    for (const image::IconImage& image : icon) {
      json.BeginObject();
      json.Key("width");
      json.Number(image.width == 0 ? 256 : image.width);
      json.Key("height");
      json.Number(image.height == 0 ? 256 : image.height);
      json.Key("bitCount");
      json.Number(image.bitCount);
      json.EndObject();
    }
    json.EndArray();
  } else {
    json.Null();
  }
  image::VersionInfo version;
  const Resource* found = resources ? VersionResource(*resources) : nullptr;
  json.Key("versionInfo");
  if (!found || !image::ReadVersionInfo(found->data, &version)) {
    json.Null();
    return;
  }
  json.BeginObject();
  json.Key("fileVersion");
  json.String(DottedVersion(version.fileVersion));
  json.Key("productVersion");
  json.String(DottedVersion(version.productVersion));
  json.Key("strings");
  json.BeginObject();
  for (const auto& [key, value] : version.strings) {
    json.Key(Utf8(key));
    json.String(Utf8(value));
  }
  json.EndObject();
  json.EndObject();
}

void PrintBranding(std::FILE* out, std::span<const uint8_t> file) {
  const auto resources = ResourcesOf(file);
  if (!resources) return;
  std::vector<image::IconImage> icon;
  std::string sizes;
  if (image::FindIconGroup(*resources, &LAUNCHER_ICON_GROUP, &icon)) {
    for (const image::IconImage& image : icon) {
      if (!sizes.empty()) sizes += ", ";
      const int w = image.width == 0 ? 256 : image.width,
                h = image.height == 0 ? 256 : image.height;
      sizes += std::to_string(w) + "x" + std::to_string(h);
      if (image.bitCount != 0) sizes += " (" + std::to_string(image.bitCount) + "-bit)";
    }
  }
  std::fprintf(out, "icon:             %s\n", sizes.empty() ? "none" : sizes.c_str());
  image::VersionInfo version;
  const Resource* found = VersionResource(*resources);
  if (!found || !image::ReadVersionInfo(found->data, &version)) {
    std::fprintf(out, "version info:     none\n");
    return;
  }
  std::fprintf(out, "file version:     %s\n", DottedVersion(version.fileVersion).c_str());
  std::fprintf(out, "product version:  %s\n", DottedVersion(version.productVersion).c_str());
  for (const auto& [key, value] : version.strings) {
    const std::string name = Utf8(key) + ":";
    std::fprintf(out, "  %-16s %s\n", name.c_str(), Utf8(value).c_str());
  }
}

}  // namespace quillmar::cli
