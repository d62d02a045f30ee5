// The order in which folder listings report their items on every platform:
// as NTFS keeps a folder, by the upper-cased name and then by the name itself.
// Upper-casing here covers ASCII letters only; what matters is that the order
// never depends on the file system, so packing a tree twice gives the same
// archive.
#pragma once

#include <string_view>

namespace quillmar {

inline char ListingUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

inline bool ListingOrderLess(std::string_view a, std::string_view b) {
  const size_t common = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < common; ++i) {
    const auto ua = static_cast<unsigned char>(ListingUpper(a[i]));
    const auto ub = static_cast<unsigned char>(ListingUpper(b[i]));
    if (ua != ub) return ua < ub;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

}  // namespace quillmar
