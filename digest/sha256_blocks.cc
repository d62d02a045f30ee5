// The SHA-256 compression function. The plain form follows the standard's
// round description word by word; the SHA-instruction form does two rounds
// per instruction and builds the message schedule four words at a time. The
// choice is made once, from what the processor reports.
#include "digest/sha256_blocks.h"

#include <cstring>

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define QUILLMAR_SHA_X86 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace quillmar::digest {
namespace {

constexpr uint32_t ROUND_CONSTANTS[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr uint32_t RotateRight(uint32_t x, int n) {
  return (x >> n) | (x << (32 - n));
}

#ifdef QUILLMAR_SHA_X86
#define QUILLMAR_SHA_TARGET __attribute__((target("sha,sse4.1")))

// Four rounds on the four message words |w| and their four constants.
QUILLMAR_SHA_TARGET __attribute__((always_inline)) inline void FourRounds(
    __m128i& abef, __m128i& cdgh, __m128i w, const uint32_t* constants) {
  __m128i message = _mm_add_epi32(w, _mm_loadu_si128(reinterpret_cast<const __m128i*>(constants)));
  cdgh = _mm_sha256rnds2_epu32(cdgh, abef, message);
  message = _mm_shuffle_epi32(message, 0x0E);
  abef = _mm_sha256rnds2_epu32(abef, cdgh, message);
}

// Four big-endian message words from |bytes|: the bytes of each 16-bit half
// swapped, then the halves (shifts and shuffles need no constant mask in the
// image's data).
QUILLMAR_SHA_TARGET __attribute__((always_inline)) inline __m128i LoadBigEndianWords(
    const uint8_t* bytes) {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  const __m128i halvesSwapped = _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
  return _mm_shufflehi_epi16(_mm_shufflelo_epi16(halvesSwapped, 0xB1), 0xB1);
}

QUILLMAR_SHA_TARGET void CompressBlocksSha(uint32_t state[8], const uint8_t* data, size_t blocks) {
  // The instructions keep the state as ABEF and CDGH.
  __m128i dcba = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0xB1);
  __m128i cdgh =
      _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4)), 0x1B);
  __m128i abef = _mm_alignr_epi8(dcba, cdgh, 8);
  cdgh = _mm_blend_epi16(cdgh, dcba, 0xF0);

  for (; blocks > 0; --blocks, data += 64) {
    const __m128i abefBefore = abef;
    const __m128i cdghBefore = cdgh;
    // Four rounds per group of four message words: the first four groups
    // take the block's words, the other twelve build theirs from the four
    // before. The constants are read through a pointer that the loop moves,
    // so the compiler keeps one table instead of a copy of each row.
    __m128i words[4];
    const uint32_t* constants = ROUND_CONSTANTS;
    for (int group = 0; group < 4; ++group, constants += 4) {
      words[group] = LoadBigEndianWords(data + 16 * group);
      FourRounds(abef, cdgh, words[group], constants);
    }
    for (int pass = 1; pass < 4; ++pass) {
#pragma GCC unroll 4
      for (int group = 0; group < 4; ++group, constants += 4) {
        // W[i] = W[i-16] + s0(W[i-15]) + W[i-7] + s1(W[i-2]), four at a time.
        __m128i& w = words[group];
        const __m128i& previous = words[(group + 3) & 3];
        __m128i next = _mm_sha256msg1_epu32(w, words[(group + 1) & 3]);
        next = _mm_add_epi32(next, _mm_alignr_epi8(previous, words[(group + 2) & 3], 4));
        w = _mm_sha256msg2_epu32(next, previous);
        FourRounds(abef, cdgh, w, constants);
      }
    }
    abef = _mm_add_epi32(abef, abefBefore);
    cdgh = _mm_add_epi32(cdgh, cdghBefore);
  }

  const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

bool ProcessorHasSha() {
  unsigned highest, a, b, c, d;
#if defined(__x86_64__) || defined(__SSE2__)
  // A processor that runs this code has the instruction.
  __cpuid(0, highest, b, c, d);
#else
  highest = __get_cpuid_max(0, nullptr);
#endif
  // Leaf 7 only where the processor has it: another answers with the
  // highest leaf's words.
  if (highest < 7) return false;
  __cpuid(1, a, b, c, d);
  const bool ssse3AndSse41 = (c & (1u << 9)) != 0 && (c & (1u << 19)) != 0;
  __cpuid_count(7, 0, a, b, c, d);
  return ssse3AndSse41 && (b & (1u << 29)) != 0;
}

const bool HAS_SHA = ProcessorHasSha();
#endif

}  // namespace

void CompressBlocksPlain(uint32_t state[8], const uint8_t* data, size_t blocks) {
  for (; blocks > 0; --blocks, data += 64) {
    uint32_t w[64];
    std::memcpy(w, data, 64);
    for (int i = 0; i < 16; ++i) w[i] = BigEndian(w[i]);
    for (int i = 16; i < 64; ++i) {
      const uint32_t s0 = RotateRight(w[i - 15], 7) ^ RotateRight(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const uint32_t s1 = RotateRight(w[i - 2], 17) ^ RotateRight(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; ++i) {
      const uint32_t s1 = RotateRight(e, 6) ^ RotateRight(e, 11) ^ RotateRight(e, 25);
      const uint32_t choice = g ^ (e & (f ^ g));  // (e & f) ^ (~e & g)
      const uint32_t t1 = h + s1 + choice + ROUND_CONSTANTS[i] + w[i];
      const uint32_t s0 = RotateRight(a, 2) ^ RotateRight(a, 13) ^ RotateRight(a, 22);
      const uint32_t majority = (a & b) | (c & (a | b));  // (a & b) ^ (a & c) ^ (b & c)
      const uint32_t t2 = s0 + majority;
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
  }
}

void CompressBlocks(uint32_t state[8], const uint8_t* data, size_t blocks) {
#ifdef QUILLMAR_SHA_X86
  if (HAS_SHA) return CompressBlocksSha(state, data, blocks);
#endif
  CompressBlocksPlain(state, data, blocks);
}

bool UsesShaInstructions() {
#ifdef QUILLMAR_SHA_X86
  return HAS_SHA;
#else
  return false;
#endif
}

}  // namespace quillmar::digest
