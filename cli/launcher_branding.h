// The program's face on a Windows launcher: the icon Explorer and the
// please-wait window show (icon group 1) and the version resource its
// Properties dialog shows. `pack` writes them into the launcher's resource
// section; `settings` shows them.
#pragma once

#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cli/json.h"
#include "cli/options.h"

namespace quillmar::cli {

// A version field as given on the command line (UTF-8).
struct VersionField {
  std::string value;
  bool given = false;
};

struct BrandingOptions {
  std::string icon = "auto";         // auto, none, or an .ico file
  std::string versionInfo = "auto";  // auto or none
  // Fields not given keep what "auto" found.
  VersionField productName, productVersion, fileVersion, company, description, copyright;
};

// Adds --icon, --version-info and the version fields to |parser|.
void AddBrandingOptions(OptionParser& parser, BrandingOptions* options);

// True when |options| ask for more than the defaults (an .ico file, no
// version resource, or a version field).
bool BrandingGiven(const BrandingOptions& options);

// Why |options| cannot be used (a bad --icon or --version-info value), or nothing.
std::optional<std::string> BrandingOptionsProblem(const BrandingOptions& options);

// Brands the bare Windows launcher |*launcher| (no archive behind it) for
// the program at |programPath|: icon group 1 becomes the program's first
// icon group ("auto", when the program is a PE image that has one) or the
// .ico file's images; the version resource is the program's ("auto") with
// the given fields written over it, or made from the fields alone; either
// way its OriginalFilename is |launcherName|, the file the launcher is
// written as (the program's own name would name the wrong file), unless that
// is empty (a launcher written to standard output has no name). Returns
// false with *error saying why (an unreadable .ico file, a launcher whose
// resources cannot be rewritten); *launcher is then unchanged.
[[nodiscard]] bool BrandLauncher(std::vector<uint8_t>* launcher, const BrandingOptions& options,
                                 const std::string& programPath, const std::string& launcherName,
                                 std::string* error);

// Prints the icon's image sizes and the version fields of the Windows
// launcher |file|, in the form of PrintLaunchRecord.
void PrintBranding(std::FILE* out, std::span<const uint8_t> file);

// The same as members of the JSON object |json| is writing: "icon" (the
// images, each {"width", "height", "bitCount"}; null without an icon) and
// "versionInfo" ({"fileVersion", "productVersion", "strings": {...}}, or null).
void WriteBrandingJson(JsonWriter& json, std::span<const uint8_t> file);

}  // namespace quillmar::cli
