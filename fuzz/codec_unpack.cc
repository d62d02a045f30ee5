// Feeds arbitrary bytes to the bounded block decoder as a packed block and
// checks that it never writes past its limit, agrees with the plain
// reference decoder on the result and the bytes, and that a block it
// accepts also unpacks through the two-argument form without reading past
// the block. The streamed form, through a small window and its words in
// short runs (each in a buffer of its own size), gives the same result and
// bytes, or stops at a copy from farther back than its window.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "codec/codec.h"
#include "codec/testing/reference_decoder.h"

namespace {

// Keeps each run fast; a larger announced size gets a small destination,
// which exercises the unpackedSize-above-capacity check.
constexpr uint32_t MAX_CAPACITY = 1u << 16;
constexpr uint32_t SMALL_CAPACITY = 64;
constexpr size_t GUARD_BYTES = 64;
constexpr uint8_t GUARD = 0xA5;

void Check(bool condition) {
  if (!condition) std::abort();
}

// The streamed form's two ends: the block's words a few at a time, each run
// copied into a buffer of its exact size, and the output gathered.
struct Streamed {
  const uint8_t* block = nullptr;
  size_t size = 0;
  size_t at = quillmar::PACKED_BLOCK_HEADER_SIZE;
  uint32_t runWords = 1;
  std::unique_ptr<uint8_t[]> run;
  std::vector<uint8_t> output;

  static quillmar::UnpackWordRun Next(void* context) {
    auto& s = *static_cast<Streamed*>(context);
    const size_t words = (s.size - s.at) / 4;
    const auto count = static_cast<uint32_t>(words < s.runWords ? words : s.runWords);
    s.run.reset(new uint8_t[count * 4 + 1]);
    std::memcpy(s.run.get(), s.block + s.at, count * 4);
    s.at += count * 4;
    return {s.run.get(), count};
  }
  static void Write(void* context, const uint8_t* bytes, uint32_t length) {
    auto& s = *static_cast<Streamed*>(context);
    s.output.insert(s.output.end(), bytes, bytes + length);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0xFFFFFFFFu) return 0;
  uint32_t unpackedSize = 0;
  if (size >= 6) std::memcpy(&unpackedSize, data + 2, 4);
  // Mostly the exact size, sometimes a little more or less room.
  uint32_t capacity = unpackedSize <= MAX_CAPACITY ? unpackedSize : SMALL_CAPACITY;
  if (size >= 10 && (data[size - 1] & 0x0F) == 0) capacity += data[size - 1] >> 4;
  if (size >= 10 && (data[size - 1] & 0x0F) == 1 && capacity > 0) capacity -= 1;

  // The block in a heap buffer of its exact size, so that any read past it
  // shows under the address sanitizer.
  auto block = std::make_unique<uint8_t[]>(size == 0 ? 1 : size);
  if (size != 0) std::memcpy(block.get(), data, size);
  auto destination = std::unique_ptr<uint8_t[]>(new uint8_t[capacity + GUARD_BYTES]);
  std::memset(destination.get(), GUARD, capacity + GUARD_BYTES);

  const uint32_t result =
      quillmar::UnpackBlock(block.get(), static_cast<uint32_t>(size), destination.get(), capacity);
  const uint32_t limit = unpackedSize < capacity ? unpackedSize : capacity;
  Check(result <= limit);
  for (size_t i = limit; i < capacity + GUARD_BYTES; ++i) Check(destination[i] == GUARD);

  auto reference = std::unique_ptr<uint8_t[]>(new uint8_t[capacity + 1]);
  const uint32_t expected = quillmar::testing::ReferenceUnpackBlock(
      std::span<const uint8_t>(block.get(), size), std::span<uint8_t>(reference.get(), capacity));
  Check(result == expected);
  Check(std::memcmp(destination.get(), reference.get(), result) == 0);

  if (size >= quillmar::PACKED_BLOCK_HEADER_SIZE && unpackedSize <= capacity) {
    Streamed streamed;
    streamed.block = block.get();
    streamed.size = size;
    streamed.runWords = 1 + data[size - 1] % 5;
    const quillmar::UnpackStream stream{block.get(), &Streamed::Next, &Streamed::Write, &streamed};
    constexpr uint32_t REACH = quillmar::UNPACK_MIN_REACH;
    constexpr uint32_t WINDOW = REACH + quillmar::UNPACK_WINDOW_ROOM;
    auto window = std::unique_ptr<uint8_t[]>(new uint8_t[WINDOW]);
    bool reachedPast = false;
    const uint32_t got =
        quillmar::UnpackBlockStreamed(stream, window.get(), WINDOW, REACH, &reachedPast);
    if (reachedPast) {
      Check(got == 0);
    } else {
      Check(got == result);
      if (result > 0) {
        Check(streamed.output.size() == result);
        Check(std::memcmp(streamed.output.data(), destination.get(), result) == 0);
      }
    }
  }

  if (result > 0) {
    uint32_t stored = 0;
    std::memcpy(&stored, data + 6, 4);
    if (stored != 0) Check(quillmar::BlockChecksum(destination.get(), result) == stored);
    // A sound stream ends with its end token inside the block, so the
    // unbounded form reads only what the bounded one did.
    auto again = std::unique_ptr<uint8_t[]>(new uint8_t[unpackedSize]);
    Check(quillmar::UnpackBlock(block.get(), again.get()) == result);
    Check(std::memcmp(again.get(), destination.get(), result) == 0);
  }
  return 0;
}
