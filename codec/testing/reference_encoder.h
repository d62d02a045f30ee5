// Test-only: a plain block encoder written to be obviously right rather than
// fast. It keeps the chain index exactly as the format's encoder describes it
// (a ring of window + 1 doubly linked nodes, chain heads, in-use flags), walks
// every chain to its end, compares byte by byte and writes bit by bit. The
// fast PackBlock must produce the same bytes for every input and level.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace quillmar::testing {

struct ReferencePackOptions {
  // The last three bytes are written as literals without a fresh literal-mode
  // analysis. With |mendTailLiterals| a byte that the current mode cannot
  // code gets one first; without it the byte is coded wrongly, as the
  // unmended rule did (kept only to show that fault).
  bool mendTailLiterals = true;
  // Called like the progress callback of PackBlock (every 96th token and
  // once at the end); returning 0 gives up.
  std::function<int32_t(uint32_t consumed, uint32_t written)> progress;
};

// Packs |input| at |level| under the same rules as PackBlock. Returns the
// whole block, or an empty vector where PackBlock returns 0.
std::vector<uint8_t> ReferencePackBlock(std::span<const uint8_t> input, int32_t level,
                                        const ReferencePackOptions& options = {});

}  // namespace quillmar::testing
