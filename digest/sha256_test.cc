// SHA-256 against the published examples, fed whole and in awkward pieces,
// and the fast compression against the plain one.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "digest/sha256.h"
#include "digest/sha256_blocks.h"

namespace quillmar::digest {
namespace {

std::span<const uint8_t> BytesOf(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

std::string Hex(const Sha256Digest& digest) {
  return HexText(digest).data();
}

TEST(Sha256, PublishedExamples) {
  const std::string millionA(1000000, 'a');
  struct Case {
    std::string_view message;
    const char* expected;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {millionA, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Hex(Sha256Of(BytesOf(c.message))), c.expected) << c.message.size() << " bytes";
    // Pieces that split blocks everywhere: 1, 2, 3, ... bytes at a time.
    Sha256 pieces;
    size_t at = 0;
    for (size_t step = 1; at < c.message.size(); ++step) {
      const size_t take = std::min(step % 97, c.message.size() - at);
      pieces.Add(BytesOf(c.message.substr(at, take)));
      at += take;
    }
    EXPECT_EQ(Hex(pieces.Finish()), c.expected) << c.message.size() << " bytes in pieces";
  }
}

TEST(Sha256, PaddingAtEveryLengthAroundABlock) {
  // 55 bytes is the last length whose padding fits its block, 56 the first
  // that needs another: both forms must agree at each, and the lengths at
  // the edges give the digests that another implementation gives.
  std::vector<uint8_t> bytes(200);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
  const struct {
    size_t length;
    const char* expected;
  } edges[] = {
      {55, "16fa57a0a3423a715d594516339f36189d6b5f93754a9714fef202616a9fabfe"},
      {56, "c37b44e5f1b18554b36966f4f8e08bfbf3164c4b6c10374d12d89850892073c5"},
      {63, "bbba992d2c85af960fb2987a1fd05e0aa82a3db3c740dd8982a9e273b75e36a3"},
      {64, "66bd4633ed6f71c4ecfa4763bf7ba1c8ec7612de9aa6c0578a7b675207c71e0b"},
      {119, "a3ed307b730fa77c07531300c6e4a282330011d4d4caf6bb7b63ae05950f4b66"},
      {120, "8e3b15d9fea7472655aa069620b7f8c2e55ee1499f763200a7515fe826e99d20"},
  };
  for (const auto& edge : edges) {
    EXPECT_EQ(Hex(Sha256Of(std::span(bytes.data(), edge.length))), edge.expected) << edge.length;
  }
  for (size_t length = 0; length <= bytes.size(); ++length) {
    Sha256 sha;
    sha.Add(std::span(bytes.data(), length / 3));
    sha.Add(std::span(bytes.data() + length / 3, length - length / 3));
    EXPECT_EQ(sha.Finish(), Sha256Of(std::span(bytes.data(), length))) << length;
  }
  Sha256 reused;
  reused.Add(BytesOf("xyz"));
  (void)reused.Finish();
  reused.Reset();
  reused.Add(BytesOf("abc"));
  EXPECT_EQ(Hex(reused.Finish()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256, FastCompressionMatchesThePlainOne) {
  if (!UsesShaInstructions()) GTEST_SKIP() << "this processor has no SHA instructions";
  std::mt19937 random(21);
  std::vector<uint8_t> blocks(64 * 37);
  for (uint8_t& byte : blocks) byte = static_cast<uint8_t>(random());
  uint32_t fast[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint32_t plain[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  CompressBlocks(fast, blocks.data(), 37);
  CompressBlocksPlain(plain, blocks.data(), 37);
  EXPECT_EQ(std::vector<uint32_t>(fast, fast + 8), std::vector<uint32_t>(plain, plain + 8));
}

TEST(Sha256, ZeroRecordMeansNone) {
  Sha256Digest none{};
  EXPECT_TRUE(IsAllZero(none));
  none[31] = 1;
  EXPECT_FALSE(IsAllZero(none));
}

}  // namespace
}  // namespace quillmar::digest
