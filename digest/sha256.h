// SHA-256 (FIPS 180-4), fed in pieces of any size: the archive writer digests
// an archive while it writes it, the launchers and the tool check one. Where
// the processor has the SHA instructions they do the rounds (chosen at run
// time), the plain rounds otherwise; the result is the same bytes either way.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace quillmar::digest {

// Bytes of a SHA-256 digest.
inline constexpr size_t SHA256_BYTES = 32;
using Sha256Digest = std::array<uint8_t, SHA256_BYTES>;

class Sha256 {
 public:
  Sha256();
  // Feeds the next |bytes| of the message.
  void Add(std::span<const uint8_t> bytes);
  // The digest of everything added. The object is then spent: Reset it to
  // digest another message.
  Sha256Digest Finish();
  void Reset();

 private:
  std::array<uint32_t, 8> state_;
  std::array<uint8_t, 64> pending_;  // the start of a block not yet complete
  size_t pendingSize_ = 0;
  uint64_t messageBytes_ = 0;
};

// The digest of |bytes| in one call.
Sha256Digest Sha256Of(std::span<const uint8_t> bytes);

// True when every byte of |digest| is zero: the launcher's record for "no digest".
bool IsAllZero(std::span<const uint8_t> digest);

// The digest as 64 lower-case hexadecimal digits.
std::array<char, 2 * SHA256_BYTES + 1> HexText(std::span<const uint8_t, SHA256_BYTES> digest);

}  // namespace quillmar::digest
