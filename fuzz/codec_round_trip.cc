// Packs arbitrary bytes at an arbitrary level and checks that PackBlock never
// writes past length + 8, that every block it returns unpacks to the input,
// and that it agrees byte for byte with the plain reference encoder (which
// also fixes when it gives up). The first input byte picks the level
// (-1 to 10), the rest is the data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "codec/codec.h"
#include "codec/testing/reference_encoder.h"

namespace {

constexpr size_t GUARD_BYTES = 64;
constexpr uint8_t GUARD = 0x5A;

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > (1u << 20)) return 0;
  const int32_t level = static_cast<int32_t>(data[0] % 12) - 1;
  const std::span<const uint8_t> input(data + 1, size - 1);
  const auto length = static_cast<uint32_t>(input.size());

  std::vector<uint8_t> block(length + 8 + GUARD_BYTES, GUARD);
  const uint32_t packed = quillmar::PackBlock(input.data(), block.data(), length, level);
  for (size_t i = length + 8; i < block.size(); ++i) Check(block[i] == GUARD);
  Check(packed <= length + 8);
  block.resize(packed);

  Check(block == quillmar::testing::ReferencePackBlock(input, level));
  if (packed == 0) return 0;

  std::vector<uint8_t> output(length);
  Check(quillmar::UnpackBlock(block.data(), packed, output.data(), length) == length);
  Check(std::equal(output.begin(), output.end(), input.begin()));
  return 0;
}
