// Deciphers arbitrary bytes under an arbitrary key and checks that the fast
// cipher agrees with the plain transcription, that both interfaces give the
// same bytes and the same refusals (a key too short, an input shorter than
// the lead word), and that enciphering the same bytes as a payload deciphers
// back to them.
//
// Input: one byte giving the key length (0..255, so short keys are tried
// too), that many key bytes (zero bytes allowed: the raw interfaces take any
// bytes), then the data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "cipher/cipher.h"
#include "cipher/testing/reference_cipher.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

bool SameBytes(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size == 0) return 0;
  const size_t keyLength = std::min<size_t>(bytes[0], size - 1);
  const std::string_view key(reinterpret_cast<const char*>(bytes + 1), keyLength);
  const std::span<const uint8_t> data(bytes + 1 + keyLength, size - 1 - keyLength);
  // Copied so that a write into the input would be caught below.
  const std::vector<uint8_t> original(data.begin(), data.end());
  const bool keyAccepted = keyLength >= static_cast<size_t>(quillmar::MIN_KEY_LENGTH);

  const quillmar::CipherResult deciphered = quillmar::Decipher(data, key);
  if (!keyAccepted) {
    Check(deciphered.status == quillmar::CipherStatus::KEY_TOO_SHORT);
  } else if (data.size() < quillmar::CIPHER_LEAD_WORD_SIZE) {
    Check(deciphered.status == quillmar::CipherStatus::INPUT_TOO_SHORT);
  } else {
    Check(deciphered.ok());
    const std::vector<uint8_t> expected = quillmar::reference::Cipher(data, key, false);
    Check(SameBytes(deciphered.block.bytes(), expected));
  }

  // The pointer-sized form on the same input.
  const intptr_t block =
      quillmar::PayloadCipher(data.data(), static_cast<int32_t>(data.size()), key.data(),
                              static_cast<int32_t>(keyLength), quillmar::CIPHER_MODE_DECIPHER);
  if (!keyAccepted) {
    Check(block == -1);
  } else if (data.size() <= quillmar::CIPHER_LEAD_WORD_SIZE) {
    Check(block == 0);
  } else {
    Check(block != 0 && block != -1);
    Check(SameBytes({reinterpret_cast<const uint8_t*>(block), data.size() - 4},
                    deciphered.block.bytes()));
  }
  quillmar::ReleaseCipherBlock(block);

  // The same bytes as a payload make a round trip.
  if (keyAccepted) {
    const quillmar::CipherResult enciphered = quillmar::Encipher(data, key);
    Check(enciphered.ok() && enciphered.block.size() == data.size() + 4);
    const quillmar::CipherResult back = quillmar::Decipher(enciphered.block.bytes(), key);
    Check(back.ok() && SameBytes(back.block.bytes(), data));
  }
  Check(SameBytes(data, original));
  return 0;
}
