// The arithmetic shared by every Shell's RandomUpTo: a uniform integer in
// 0..n from a source of random 32-bit words, and the generator used when the
// system's own one is unavailable. Header-only and allocation-free, so the
// launcher pays only for what it calls.
#pragma once

#include <cstdint>

namespace quillmar {

// A uniform integer from 0 to |n| inclusive; |nextWord| yields random words.
// Rejection keeps the result uniform where n + 1 does not divide 2^32: the
// top 2^32 mod (n + 1) words are drawn again. In 32-bit arithmetic, so that
// a 32-bit program links no 64-bit division for it.
template <typename NextWord>
uint32_t UniformUpTo(uint32_t n, NextWord&& nextWord) {
  if (n == UINT32_MAX) return nextWord();
  const uint32_t range = n + 1;
  const uint32_t rejected = (0u - range) % range;  // 2^32 mod range
  for (;;) {
    const uint32_t word = nextWord();
    if (word <= UINT32_MAX - rejected) return word % range;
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
