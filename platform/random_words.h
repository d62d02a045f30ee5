// The arithmetic shared by every Shell's RandomUpTo: a uniform integer in
// 0..n from a source of random 32-bit words, and the generator used when the
// system's own one is unavailable. Header-only and allocation-free, so the
// launcher pays only for what it calls.
#pragma once

#include <cstdint>

namespace quillmar {

// A uniform integer from 0 to |n| inclusive; |nextWord| yields random words.
// Rejection keeps the result uniform where n + 1 does not divide 2^32.
template <typename NextWord>
uint32_t UniformUpTo(uint32_t n, NextWord&& nextWord) {
  if (n == UINT32_MAX) return nextWord();
  const uint64_t range = uint64_t{n} + 1;
  const uint64_t limit = (uint64_t{1} << 32) - ((uint64_t{1} << 32) % range);
  for (;;) {
    const uint32_t word = nextWord();
    if (word < limit) return static_cast<uint32_t>(word % range);
  }
}

// A xorshift generator seeded once, on first use, from a tick count: only
// for systems whose own generator fails.
class FallbackWords {
 public:
  uint32_t Next(uint32_t tickCount) {
    if (state_ == 0) state_ = tickCount | 1u;
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }

 private:
  uint32_t state_ = 0;
};

}  // namespace quillmar
