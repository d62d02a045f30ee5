// Entry selection by name, glob or index. Matching follows the shell's glob
// rules through fnmatch(3) without FNM_PATHNAME, as archivers do for member
// names, so '*.dll' also finds "bin/x.dll".
#include "cli/entry_selection.h"

#include <fnmatch.h>

#include <algorithm>

#include "cli/entry_index.h"

namespace quillmar::cli {
namespace {

// Backslashes go first because the stripping below looks for '/' alone: ".\data\" becomes
// "./data/" and then "data". A selector such as "./" ends up empty, which NormalSelectorChooses
// refuses.
std::string NormalSelector(std::string_view selector) {
  std::string text(selector);
  std::replace(text.begin(), text.end(), '\\', '/');
  while (text.size() >= 2 && text.compare(0, 2, "./") == 0) text.erase(0, 2);
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

std::string_view WithoutTrailingSlash(std::string_view name) {
  while (!name.empty() && name.back() == '/') name.remove_suffix(1);
  return name;
}

// Expects a |pattern| already passed through NormalSelector. It tries the whole name, then each
// folder prefix: "data" fails on "data/sub/b.txt" but matches its prefix "data", while
// "data2/c.txt" offers only "data2".
bool NormalSelectorChooses(const std::string& pattern, std::string_view name) {
  // An empty pattern would match the empty prefix of a name that starts with '/'.
  if (pattern.empty()) return false;
  name = WithoutTrailingSlash(name);
  if (GlobMatches(pattern, name)) return true;
  for (size_t slash = name.find('/'); slash != std::string_view::npos;
       slash = name.find('/', slash + 1)) {
    if (GlobMatches(pattern, name.substr(0, slash))) return true;
  }
  return false;
}

}  // namespace

bool GlobMatches(std::string_view pattern, std::string_view name) {
  // fnmatch takes C strings; names hold no zero bytes.
  const std::string p(pattern), n(name);
  // FNM_NOESCAPE makes a backslash an ordinary character. An fnmatch error is nonzero too and
  // counts as no match.
  return ::fnmatch(p.c_str(), n.c_str(), FNM_NOESCAPE) == 0;
}

bool SelectorChooses(std::string_view selector, std::string_view name) {
  return NormalSelectorChooses(NormalSelector(selector), name);
}

EntrySelection SelectEntries(std::span<const std::string> names,
                             std::span<const std::string> selectors) {
  // One flag per entry keeps an entry chosen by several selectors from being listed twice, and
  // reading the flags in order gives archive order.
  std::vector<bool> chosen(names.size(), false);
  EntrySelection selection;
  for (const std::string& selector : selectors) {
    const std::string pattern = NormalSelector(selector);
    bool any = false;
    for (size_t i = 0; i < names.size(); ++i) {
      if (NormalSelectorChooses(pattern, names[i])) chosen[i] = any = true;
    }
    if (!any) {
      // Parses the selector as typed, not the normal form: "2/" may name a folder "2" but is never
      // taken as index 2.
      if (const auto index = ParseEntryIndex(selector, names.size())) {
        chosen[static_cast<size_t>(*index)] = any = true;
      }
    }
    if (!any) selection.unmatched.push_back(selector);
  }
  for (size_t i = 0; i < names.size(); ++i) {
    if (chosen[i]) selection.indices.push_back(static_cast<int32_t>(i));
  }
  return selection;
}

bool Excludes(std::span<const std::string> patterns, std::string_view name) {
  // Must be read before the trailing slash is stripped, as must |foldersOnly| for each pattern
  // below.
  const bool isFolder = !name.empty() && name.back() == '/';
  name = WithoutTrailingSlash(name);
  // Without a '/', rfind gives npos and npos + 1 wraps to 0, so the whole name is the last part.
  const std::string_view last = name.substr(name.rfind('/') + 1);
  for (const std::string& given : patterns) {
    std::string pattern(given);
    std::replace(pattern.begin(), pattern.end(), '\\', '/');
    const bool foldersOnly = !pattern.empty() && pattern.back() == '/';
    pattern = NormalSelector(pattern);
    while (!pattern.empty() && pattern.front() == '/') pattern.erase(0, 1);
    if (pattern.empty() || (foldersOnly && !isFolder)) continue;
    const bool anchored = pattern.find('/') != std::string::npos;
    // Folders above the item are not tried: ".git/" excludes ".git/" itself but not ".git/config".
    if (GlobMatches(pattern, anchored ? name : last)) return true;
  }
  return false;
}

EntrySelection SelectEntries(std::span<const ListedEntry> entries,
                             std::span<const std::string> selectors) {
  std::vector<std::string> names;
  names.reserve(entries.size());
  for (const ListedEntry& entry : entries) names.push_back(entry.displayName);
  return SelectEntries(names, selectors);
}

std::string UnmatchedMessage(const EntrySelection& selection, std::string_view archive) {
  if (selection.unmatched.empty()) return {};
  return "'" + selection.unmatched.front() + "' chooses no entry of '" + std::string(archive) +
         "' (see 'quillmar list')";
}

}  // namespace quillmar::cli
