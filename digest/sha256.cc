// SHA-256: the message in 64-byte blocks, each compressed into the eight
// state words. Whole blocks are taken straight from the caller's bytes; only
// a block split between two calls is copied.
#include "digest/sha256.h"

#include <cstring>

#include "digest/sha256_blocks.h"

namespace quillmar::digest {
namespace {

constexpr std::array<uint32_t, 8> INITIAL_STATE = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

}  // namespace

Sha256::Sha256() {
  Reset();
}

void Sha256::Reset() {
  state_ = INITIAL_STATE;
  pendingSize_ = 0;
  messageBytes_ = 0;
}

void Sha256::Add(std::span<const uint8_t> bytes) {
  messageBytes_ += bytes.size();
  if (pendingSize_ != 0) {
    const size_t take = std::min(bytes.size(), pending_.size() - pendingSize_);
    std::memcpy(pending_.data() + pendingSize_, bytes.data(), take);
    pendingSize_ += take;
    bytes = bytes.subspan(take);
    if (pendingSize_ < pending_.size()) return;
    CompressBlocks(state_.data(), pending_.data(), 1);
    pendingSize_ = 0;
  }
  const size_t blocks = bytes.size() / 64;
  if (blocks != 0) CompressBlocks(state_.data(), bytes.data(), blocks);
  bytes = bytes.subspan(blocks * 64);
  std::memcpy(pending_.data(), bytes.data(), bytes.size());
  pendingSize_ = bytes.size();
}

Sha256Digest Sha256::Finish() {
  // The padding: a one bit, zeros up to 56 bytes into a block (into the
  // next block when fewer than nine bytes are left), and the message's
  // length in bits, big-endian.
  const uint64_t bits = messageBytes_ * 8;
  pending_[pendingSize_++] = 0x80;
  if (pendingSize_ > 56) {
    std::memset(pending_.data() + pendingSize_, 0, pending_.size() - pendingSize_);
    CompressBlocks(state_.data(), pending_.data(), 1);
    pendingSize_ = 0;
  }
  std::memset(pending_.data() + pendingSize_, 0, 56 - pendingSize_);
  const uint64_t bigEndianBits = BigEndian(bits);
  std::memcpy(pending_.data() + 56, &bigEndianBits, sizeof bigEndianBits);
  CompressBlocks(state_.data(), pending_.data(), 1);
  Sha256Digest digest;
  for (size_t i = 0; i < state_.size(); ++i) {
    const uint32_t word = BigEndian(state_[i]);
    std::memcpy(digest.data() + 4 * i, &word, sizeof word);
  }
  return digest;
}

Sha256Digest Sha256Of(std::span<const uint8_t> bytes) {
  Sha256 sha;
  sha.Add(bytes);
  return sha.Finish();
}

bool IsAllZero(std::span<const uint8_t> digest) {
  for (const uint8_t byte : digest) {
    if (byte != 0) return false;
  }
  return true;
}

std::array<char, 2 * SHA256_BYTES + 1> HexText(std::span<const uint8_t, SHA256_BYTES> digest) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::array<char, 2 * SHA256_BYTES + 1> text{};
  for (size_t i = 0; i < SHA256_BYTES; ++i) {
    text[2 * i] = DIGITS[digest[i] >> 4];
    text[2 * i + 1] = DIGITS[digest[i] & 15];
  }
  return text;
}

}  // namespace quillmar::digest
