// Tests of the cipher's two interfaces: round trips over key and payload
// lengths, agreement with the plain transcription, fixed vectors, and the
// results for refused keys, empty payloads and short input.
#include "cipher/cipher.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cipher/testing/reference_cipher.h"

namespace quillmar {
namespace {

const std::string DEFAULT_KEY = "8642097531864209753186420";

std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(size);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

// Key text: random bytes without a zero.
std::string RandomKey(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string key(size, ' ');
  for (char& c : key) c = static_cast<char>(1 + random() % 255);
  return key;
}

std::vector<uint8_t> Bytes(const CipherResult& result) {
  EXPECT_TRUE(result.ok()) << CipherStatusText(result.status);
  return {result.block.data(), result.block.data() + result.block.size()};
}

std::vector<uint8_t> FromHex(std::string_view hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

std::string ToHex(const std::vector<uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

TEST(Cipher, RoundTripsAndAgreesWithThePlainTranscription) {
  std::vector<std::string> keys = {DEFAULT_KEY, RandomKey(300, 1)};
  for (size_t length = 24; length <= 28; ++length) keys.push_back(RandomKey(length, length));
  std::vector<size_t> payloadLengths = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 4093, 4096, 4099};
  for (const std::string& key : keys) {
    for (size_t length : payloadLengths) {
      SCOPED_TRACE(testing::Message() << "key " << key.size() << ", payload " << length);
      const std::vector<uint8_t> plain = RandomBytes(length, static_cast<uint32_t>(length));
      const std::vector<uint8_t> enciphered = Bytes(Encipher(plain, key));
      ASSERT_EQ(enciphered.size(), length + 4);
      EXPECT_EQ(enciphered, reference::Cipher(plain, key, true));
      EXPECT_EQ(Bytes(Decipher(enciphered, key)), plain);
      if (length >= 16) {
        EXPECT_NE(std::vector<uint8_t>(enciphered.begin() + 4, enciphered.end()), plain);
      }
    }
  }
}

// Deciphering arbitrary bytes (not made by Encipher) must still follow the
// same steps; this reaches keystream states that round trips alone do not
// distinguish, with long payloads so that the span index wraps many times.
TEST(Cipher, DeciphersArbitraryInputLikeThePlainTranscription) {
  for (uint32_t seed = 0; seed < 24; ++seed) {
    const std::string key = RandomKey(24 + seed * 7 % 61, seed);
    const std::vector<uint8_t> input = RandomBytes(4 + seed * 997 % 20000, seed + 100);
    SCOPED_TRACE(testing::Message() << "key " << key.size() << ", input " << input.size());
    EXPECT_EQ(Bytes(Decipher(input, key)), reference::Cipher(input, key, false));
    EXPECT_EQ(Bytes(Encipher(input, key)), reference::Cipher(input, key, true));
  }
}

// Long payloads switch the mixing sweep to looked-up partners; the payload
// sizes here lie on both sides of that switch for a key of 75 words, and far
// below it for one of 250.
TEST(Cipher, LongKeysAndLongPayloadsWork) {
  const struct {
    size_t keyLength, payloadLength;
  } cases[] = {{300, 170000}, {300, 190000}, {1000, 50000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "key " << c.keyLength << ", payload " << c.payloadLength);
    const std::string key = RandomKey(c.keyLength, 5);
    const std::vector<uint8_t> plain = RandomBytes(c.payloadLength, 6);
    const std::vector<uint8_t> enciphered = Bytes(Encipher(plain, key));
    EXPECT_EQ(enciphered, reference::Cipher(plain, key, true));
    EXPECT_EQ(Bytes(Decipher(enciphered, key)), plain);
  }
}

// A payload too large to hold is transformed in pieces of any whole number of
// words (a partial word only last) and must come out as the one-shot form
// gives it, lead word included: short and long keys (with and without the
// partner rows), pieces shorter and longer than the pass's own chunk.
TEST(CipherStream, PiecesGiveTheBytesOfTheWhole) {
  std::mt19937 random(11);
  for (const size_t keyLength : {size_t{24}, size_t{300}, size_t{1100}}) {
    for (const size_t length : {size_t{0}, size_t{3}, size_t{4}, size_t{9001}, size_t{70003}}) {
      SCOPED_TRACE(testing::Message() << "key " << keyLength << ", payload " << length);
      const std::string key = RandomKey(keyLength, static_cast<uint32_t>(keyLength));
      const std::vector<uint8_t> plain = RandomBytes(length, static_cast<uint32_t>(length));
      const std::vector<uint8_t> whole = Bytes(Encipher(plain, key));
      const auto pieces = [&](const std::vector<uint8_t>& in, auto transform) {
        std::vector<uint8_t> out(in.size());
        for (size_t at = 0; at < in.size();) {
          const size_t piece = std::min(in.size() - at, size_t{4} * (random() % 3000));
          transform(std::span(in).subspan(at, piece), std::span(out).subspan(at, piece));
          at += piece;
        }
        return out;
      };

      uint32_t sum = 0;
      for (size_t at = 0; at < length; at += 400) {
        sum = CipherWordSum(sum, std::span(plain).subspan(at, std::min<size_t>(400, length - at)));
      }
      CipherStream encipher;
      uint32_t leadWord = 0;
      ASSERT_EQ(encipher.BeginEncipher(key, sum, &leadWord), CipherStatus::OK);
      std::vector<uint8_t> streamed(4);
      std::memcpy(streamed.data(), &leadWord, 4);  // little-endian, as the format stores it
      const std::vector<uint8_t> body =
          pieces(plain, [&](auto in, auto out) { encipher.Transform(in, out); });
      streamed.insert(streamed.end(), body.begin(), body.end());
      EXPECT_EQ(streamed, whole);

      CipherStream decipher;
      ASSERT_EQ(decipher.BeginDecipher(key, leadWord), CipherStatus::OK);
      const std::vector<uint8_t> enciphered(whole.begin() + 4, whole.end());
      EXPECT_EQ(pieces(enciphered, [&](auto in, auto out) { decipher.Transform(in, out); }), plain);
    }
  }
  CipherStream refused;
  uint32_t leadWord = 0;
  EXPECT_EQ(refused.BeginEncipher("short", 0, &leadWord), CipherStatus::KEY_TOO_SHORT);
}

// Written down once the fast and the plain implementation agreed; they pin the
// format so that a change to both at once cannot go unnoticed.
TEST(Cipher, FixedVectors) {
  struct Vector {
    std::string key;
    std::string plain;
    std::string enciphered;  // hex
  } vectors[] = {
      {DEFAULT_KEY, "", "3bd1fe9b"},
      {DEFAULT_KEY, "Hello, world", "1dd507dc058959abc6af16002a6d60b6"},
      {"abcdefghijklmnopqrstuvwxyz", "The quick brown fox jumps over the lazy dog.",
       "7ec3affcaf995df764669d3b062886c86837e4abb1b3615859624d3f6a178aeb"
       "d5ba0538e86c8b09bc11047e42a7964e"},
      {"0123456789ABCDEFGHIJKLMN", "12345", "4388fc8ffb0a93b9c2"},
      {"keyed archives keep their secrets badly", std::string(100, 'x'),
       "8b9edf1e12217f20da302d2b7fcdd53bba8e89ae825975beb9e4d639c9b48d5e"
       "2a9053532fe4d85c14a46d405a4fcb5cf062e2691eb2a0c69214a420ad7946df"
       "b7ab5be3f4d6091c4c8e7cf0e6753cd906b6b3772dfd2dbdd9db0176f0ecc76a"
       "19f37ce046065a8e"},
  };
  for (const Vector& v : vectors) {
    SCOPED_TRACE(v.key + " / " + v.plain);
    const std::vector<uint8_t> plain(v.plain.begin(), v.plain.end());
    const std::vector<uint8_t> enciphered = Bytes(Encipher(plain, v.key));
    EXPECT_EQ(ToHex(enciphered), v.enciphered);
    EXPECT_EQ(Bytes(Decipher(FromHex(v.enciphered), v.key)), plain);
  }
}

TEST(Cipher, WrongKeyGivesRightLengthAndOtherBytes) {
  const std::vector<uint8_t> plain = RandomBytes(1001, 3);
  const std::vector<uint8_t> enciphered = Bytes(Encipher(plain, DEFAULT_KEY));
  std::string otherKey = DEFAULT_KEY;
  otherKey.back() = '1';
  const std::vector<uint8_t> wrong = Bytes(Decipher(enciphered, otherKey));
  ASSERT_EQ(wrong.size(), plain.size());
  EXPECT_NE(wrong, plain);
}

TEST(Cipher, DroppedHighBytesOfThePartialLastWordDoNotMatter) {
  // The stored payload keeps only the low bytes of the last word; deciphering
  // must not need the others.
  for (size_t length : {1u, 2u, 3u, 13u}) {
    const std::vector<uint8_t> plain = RandomBytes(length, 9);
    std::vector<uint8_t> enciphered = Bytes(Encipher(plain, DEFAULT_KEY));
    enciphered.resize(enciphered.size() + 4, 0xA5);  // bytes behind the payload are never read
    std::vector<uint8_t> exact(enciphered.begin(), enciphered.end() - 4);
    EXPECT_EQ(Bytes(Decipher(exact, DEFAULT_KEY)), plain);
  }
}

TEST(Cipher, RefusesShortKeysAndShortInput) {
  const std::vector<uint8_t> plain = {1, 2, 3, 4, 5};
  const std::string shortKey(23, 'k');
  EXPECT_EQ(Encipher(plain, shortKey).status, CipherStatus::KEY_TOO_SHORT);
  EXPECT_EQ(Decipher(plain, shortKey).status, CipherStatus::KEY_TOO_SHORT);
  EXPECT_TRUE(Encipher(plain, std::string(24, 'k')).ok());
  for (size_t length = 0; length < 4; ++length) {
    EXPECT_EQ(Decipher(std::span(plain.data(), length), DEFAULT_KEY).status,
              CipherStatus::INPUT_TOO_SHORT);
  }
  // Only the lead word: an empty, successful result.
  const CipherResult empty = Decipher(Bytes(Encipher({}, DEFAULT_KEY)), DEFAULT_KEY);
  EXPECT_TRUE(empty.ok());
  EXPECT_TRUE(empty.block.empty());
}

TEST(Cipher, WorksIntoACallersBuffer) {
  const std::vector<uint8_t> plain = RandomBytes(9000, 12);  // more than one round of words
  std::vector<uint8_t> enciphered(plain.size() + 4), deciphered(plain.size());
  ASSERT_EQ(EncipherInto(plain, DEFAULT_KEY, enciphered), CipherStatus::OK);
  EXPECT_EQ(enciphered, reference::Cipher(plain, DEFAULT_KEY, true));
  ASSERT_EQ(DecipherInto(enciphered, DEFAULT_KEY, deciphered), CipherStatus::OK);
  EXPECT_EQ(deciphered, plain);

  std::vector<uint8_t> wrongSize(plain.size());
  EXPECT_EQ(EncipherInto(plain, DEFAULT_KEY, wrongSize), CipherStatus::WRONG_OUTPUT_SIZE);
  EXPECT_EQ(DecipherInto(enciphered, DEFAULT_KEY, enciphered), CipherStatus::WRONG_OUTPUT_SIZE);
  EXPECT_EQ(EncipherInto(plain, "too short", enciphered), CipherStatus::KEY_TOO_SHORT);
}

TEST(PayloadCipher, FollowsTheIntegerResults) {
  const std::string plainText = "payload of some length";
  const std::vector<uint8_t> original(plainText.begin(), plainText.end());
  std::vector<uint8_t> input = original;
  const int32_t length = static_cast<int32_t>(input.size());

  EXPECT_EQ(PayloadCipher(input.data(), length, "short key", 9, CIPHER_MODE_ENCIPHER), -1);
  EXPECT_EQ(PayloadCipher(input.data(), length, DEFAULT_KEY.c_str(), 23, CIPHER_MODE_DECIPHER), -1);

  // Any mode other than 0 enciphers.
  for (int32_t mode : {CIPHER_MODE_ENCIPHER, 7, -1}) {
    const intptr_t enciphered = PayloadCipher(input.data(), length, DEFAULT_KEY.c_str(), 25, mode);
    ASSERT_NE(enciphered, 0);
    ASSERT_NE(enciphered, -1);
    const auto* block = reinterpret_cast<const uint8_t*>(enciphered);
    EXPECT_EQ(std::vector<uint8_t>(block, block + length + 4),
              reference::Cipher(original, DEFAULT_KEY, true));
    const intptr_t deciphered =
        PayloadCipher(block, length + 4, DEFAULT_KEY.c_str(), 25, CIPHER_MODE_DECIPHER);
    ASSERT_NE(deciphered, 0);
    EXPECT_EQ(0, std::memcmp(reinterpret_cast<const void*>(deciphered), original.data(),
                             original.size()));
    ReleaseCipherBlock(deciphered);
    ReleaseCipherBlock(enciphered);
  }
  EXPECT_EQ(input, original);  // the input is only read

  // A 4-byte input deciphers to no block at all.
  const intptr_t lead = PayloadCipher(nullptr, 0, DEFAULT_KEY.c_str(), 25, CIPHER_MODE_ENCIPHER);
  ASSERT_NE(lead, 0);
  EXPECT_EQ(PayloadCipher(reinterpret_cast<const void*>(lead), 4, DEFAULT_KEY.c_str(), 25,
                          CIPHER_MODE_DECIPHER),
            0);
  ReleaseCipherBlock(lead);

  // Input the caller should have refused gives 0, not a crash.
  EXPECT_EQ(PayloadCipher(input.data(), 3, DEFAULT_KEY.c_str(), 25, CIPHER_MODE_DECIPHER), 0);
  EXPECT_EQ(PayloadCipher(input.data(), -5, DEFAULT_KEY.c_str(), 25, CIPHER_MODE_ENCIPHER), 0);
  EXPECT_EQ(PayloadCipher(nullptr, 8, DEFAULT_KEY.c_str(), 25, CIPHER_MODE_ENCIPHER), 0);
  ReleaseCipherBlock(0);
  ReleaseCipherBlock(-1);
}

TEST(Cipher, KeysWithZeroBytesDoNotDivideByZero) {
  // Only raw callers can pass such keys; the cipher must still be defined.
  const std::string zeros(24, '\0');
  const std::vector<uint8_t> plain = RandomBytes(77, 4);
  const std::vector<uint8_t> enciphered = Bytes(Encipher(plain, zeros));
  EXPECT_EQ(enciphered, reference::Cipher(plain, zeros, true));
  EXPECT_EQ(Bytes(Decipher(enciphered, zeros)), plain);
}

TEST(Cipher, CallsRunConcurrently) {
  const std::vector<uint8_t> plain = RandomBytes(100000, 8);
  const std::vector<uint8_t> expected = Bytes(Encipher(plain, DEFAULT_KEY));
  std::vector<int> sameResult(4, 0);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < sameResult.size(); ++t) {
    threads.emplace_back([&, t] {
      int same = 1;
      for (int round = 0; round < 5; ++round) {
        const CipherResult result = Encipher(plain, DEFAULT_KEY);
        same &= result.ok() && result.block.size() == expected.size() &&
                std::memcmp(result.block.data(), expected.data(), expected.size()) == 0;
      }
      sameResult[t] = same;
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(sameResult, std::vector<int>(4, 1));
}

TEST(CipherBlock, OwnsAndHandsOverItsBytes) {
  CipherBlock block;
  ASSERT_TRUE(CipherBlock::Allocate(16, &block));
  EXPECT_EQ(block.size(), 16u);
  CipherBlock moved = std::move(block);
  EXPECT_TRUE(block.empty());
  EXPECT_EQ(moved.size(), 16u);
  uint8_t* raw = moved.release();
  EXPECT_TRUE(moved.empty());
  std::free(raw);
  ASSERT_TRUE(CipherBlock::Allocate(0, &block));
  EXPECT_EQ(block.data(), nullptr);
}

}  // namespace
}  // namespace quillmar
