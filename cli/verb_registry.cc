// The list of verbs: each verb registers itself, and main finds it by name.
#include "cli/verb_registry.h"

#include <algorithm>
#include <vector>

namespace quillmar::cli {
namespace {

std::vector<Verb>& Registry() {
  static std::vector<Verb> verbs;
  return verbs;
}

}  // namespace

bool RegisterVerb(const Verb& verb) {
  auto& verbs = Registry();
  verbs.push_back(verb);
  std::sort(verbs.begin(), verbs.end(),
            [](const Verb& a, const Verb& b) { return a.name < b.name; });
  return true;
}

std::span<const Verb> RegisteredVerbs() {
  return Registry();
}

}  // namespace quillmar::cli
