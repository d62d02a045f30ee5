// The payload cipher: the keyed transform that protects the payloads, the
// directory and the key-check block of a keyed archive.
//
// Enciphering turns n bytes into n + 4: a 32-bit lead word first, then exactly
// n enciphered bytes. Deciphering reverses it and checks nothing: a wrong key
// gives wrong bytes of the right length (the archive's key-check block is what
// detects a wrong key). Both directions derive the same key schedule from the
// key text on every call; nothing is kept between calls and every call has its
// own work storage, so calls may run concurrently.
//
// This is a format requirement, not strong encryption: there is no
// authentication and no claim of cryptographic strength.
//
// The code links into the small Windows launcher: it uses no exceptions, no
// std::string/std::vector and allocates only through malloc/free.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace quillmar {

// Mode argument of PayloadCipher.
inline constexpr int32_t CIPHER_MODE_DECIPHER = 0;  // decipher
inline constexpr int32_t CIPHER_MODE_ENCIPHER = 1;  // encipher (any non-zero mode does)

// Shortest key, in bytes, that the cipher accepts.
inline constexpr int32_t MIN_KEY_LENGTH = 24;

// Size of the lead word in front of every enciphered payload.
inline constexpr size_t CIPHER_LEAD_WORD_SIZE = 4;

// The pointer-sized interface, for code that embeds the module.
//
// Reads |length| bytes at |buffer| (never changing them) and the first
// |keyLength| bytes of |key|. Returns:
//   -1  when keyLength < MIN_KEY_LENGTH; nothing is allocated.
//    0  when deciphering a 4-byte input (an empty payload); also when the
//       input is invalid (length < 0, deciphering fewer than 4 bytes, a null
//       buffer or key, a result too large for 32 bits) or memory ran out.
//   otherwise the address of a new block that the caller owns and releases
//       with ReleaseCipherBlock: length + 4 bytes when enciphering (lead word
//       first), length - 4 bytes when deciphering. The block does not carry
//       its length; the caller knows it from this rule.
[[nodiscard]] intptr_t PayloadCipher(const void* buffer, int32_t length, const char* key,
                                     int32_t keyLength, int32_t mode);

// Releases a block returned by PayloadCipher. Accepts 0 and -1 (does nothing).
void ReleaseCipherBlock(intptr_t block);

// The safe interface, for the project's own callers.

// An owned, malloc-backed byte block (move-only). Empty when default-made.
class CipherBlock {
 public:
  CipherBlock() = default;
  CipherBlock(CipherBlock&& other) noexcept;
  CipherBlock& operator=(CipherBlock&& other) noexcept;
  CipherBlock(const CipherBlock&) = delete;
  CipherBlock& operator=(const CipherBlock&) = delete;
  ~CipherBlock();

  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::span<const uint8_t> bytes() const { return {data_, size_}; }

  // Gives up ownership: the caller releases the returned pointer with free().
  [[nodiscard]] uint8_t* release();

  // Makes a block of |size| uninitialised bytes; an empty block for size 0.
  // Returns false (and leaves *block empty) when memory ran out.
  [[nodiscard]] static bool Allocate(size_t size, CipherBlock* block);

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

enum class CipherStatus {
  OK,                 // block holds the result
  KEY_TOO_SHORT,      // the key has fewer than MIN_KEY_LENGTH bytes
  INPUT_TOO_SHORT,    // deciphering input of fewer than 4 bytes (no lead word)
  TOO_LARGE,          // input or key beyond the 32-bit sizes of the format
  OUT_OF_MEMORY,      // work storage or result could not be allocated
  WRONG_OUTPUT_SIZE,  // the output span of EncipherInto/DecipherInto has the wrong size
};

struct CipherResult {
  CipherStatus status = CipherStatus::OK;
  CipherBlock block;  // the result when status is OK (may be empty)

  bool ok() const { return status == CipherStatus::OK; }
};

// Enciphers |data| under |key|: on success the block holds data.size() + 4
// bytes, the lead word first. The key is taken as raw bytes.
[[nodiscard]] CipherResult Encipher(std::span<const uint8_t> data, std::string_view key);

// Deciphers |data| (lead word first) under |key|: on success the block holds
// data.size() - 4 bytes (an empty block for a 4-byte input).
[[nodiscard]] CipherResult Decipher(std::span<const uint8_t> data, std::string_view key);

// The same two transforms into a buffer the caller provides (for reusing one
// buffer across many payloads): |out| must hold exactly data.size() + 4 bytes
// when enciphering and data.size() - 4 when deciphering, and must not overlap
// |data|. On a status other than OK the contents of |out| are unspecified.
[[nodiscard]] CipherStatus EncipherInto(std::span<const uint8_t> data, std::string_view key,
                                        std::span<uint8_t> out);
[[nodiscard]] CipherStatus DecipherInto(std::span<const uint8_t> data, std::string_view key,
                                        std::span<uint8_t> out);

// The data pass in pieces, for payloads too large to hold at once: the same
// bytes as Encipher and Decipher (without the lead word, which the caller
// writes or reads). Its work storage is a few tens of kilobytes, whatever
// the payload. Not copyable; one payload per Begin.
class CipherStream {
 public:
  CipherStream();
  ~CipherStream();
  CipherStream(const CipherStream&) = delete;
  CipherStream& operator=(const CipherStream&) = delete;

  // Begins enciphering a payload whose words sum to |wordSum| (CipherWordSum
  // over the whole payload, which enciphering needs before its first byte):
  // *leadWord is the lead word to write in front of it.
  [[nodiscard]] CipherStatus BeginEncipher(std::string_view key, uint32_t wordSum,
                                           uint32_t* leadWord);
  // Begins deciphering the payload that follows |leadWord|.
  [[nodiscard]] CipherStatus BeginDecipher(std::string_view key, uint32_t leadWord);
  // Transforms the payload's next piece into |out| (as long as |in|, not
  // overlapping it). Every piece but the last must be a whole number of
  // words (a multiple of 4 bytes). Only after a Begin that returned OK.
  void Transform(std::span<const uint8_t> in, std::span<uint8_t> out);

  class Pass;  // the cipher's own

 private:
  CipherStatus Begin(std::string_view key, bool encipher, uint32_t wordSum, uint32_t* leadWord);
  Pass* pass_ = nullptr;
};

// The running word sum that enciphering needs: |sum| (0 for the first piece)
// with |piece|'s words added, a partial last word zero-padded. Every piece
// but the last must be a whole number of words.
uint32_t CipherWordSum(uint32_t sum, std::span<const uint8_t> piece);

// A short English description of |status| for messages ("key too short" ...).
const char* CipherStatusText(CipherStatus status);

}  // namespace quillmar
