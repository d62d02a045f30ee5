// The host-independent part of the launcher's services: the command-line
// split that the Windows host applies to GetCommandLineA and that the fake
// host uses for its recorded command lines.
#include "platform/launcher_host.h"

namespace quillmar {

size_t SplitFirstArgument(std::string_view commandLine, std::span<char> out) {
  size_t position = 0;
  const size_t end = commandLine.size();
  std::string_view token;
  for (int index = 0; index < 2; ++index) {
    while (position < end && commandLine[position] == ' ') ++position;
    size_t start = position;
    if (position < end && commandLine[position] == '"') {
      start = ++position;
      while (position < end && commandLine[position] != '"') ++position;
      token = std::string_view(commandLine.data() + start, position - start);
      if (position < end) ++position;  // past the closing quote
    } else {
      while (position < end && commandLine[position] != ' ') ++position;
      token = std::string_view(commandLine.data() + start, position - start);
    }
  }
  if (out.empty()) return 0;
  const size_t length = token.size() < out.size() - 1 ? token.size() : out.size() - 1;
  for (size_t i = 0; i < length; ++i) out[i] = token[i];
  out[length] = '\0';
  return length;
}

}  // namespace quillmar
