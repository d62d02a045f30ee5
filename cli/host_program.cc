// The first bytes of the host launcher's program.
#include "cli/host_program.h"

#include <cstdint>
#include <cstring>

#include "cli/files.h"

namespace quillmar::cli {

bool LooksLikeHostProgram(const std::string& path) {
  File file = File::OpenForReading(ToolFiles(), path.c_str());
  if (!file.is_open()) return true;
  uint8_t start[4] = {};
  const int64_t got = file.Read(start, sizeof start);
  if (got < 0) return true;
  if (got >= 4 && std::memcmp(start,
                              "\x7F"
                              "ELF",
                              4) == 0)
    return true;
  return got >= 2 && start[0] == '#' && start[1] == '!';
}

}  // namespace quillmar::cli
