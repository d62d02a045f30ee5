// Small path helpers of the tool's verbs, on POSIX paths as the user gives them.
#pragma once

#include <optional>
#include <string>

namespace quillmar::cli {

// The absolute path with every link and "." or ".." resolved; none when
// |path| does not exist.
std::optional<std::string> RealPath(const std::string& path);

// The folder part of |path|: "." for a bare name, "/" for a name at the root.
std::string FolderOf(const std::string& path);

// The part after the last '/'.
std::string FileOf(const std::string& path);

// |path| with its folder resolved (the file itself need not exist yet); none
// when the folder does not exist.
std::optional<std::string> ResolvedPath(const std::string& path);

// True when |path| lies below |folder| (both resolved), not when they are equal.
bool IsInside(const std::string& path, const std::string& folder);

}  // namespace quillmar::cli
