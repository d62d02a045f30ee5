// Throughput of the payload cipher against memcpy in the same run, and the
// cost of the key schedule, which every call rebuilds from the key text.
//
// Usage: cipher_bench [MiB]   (default 64)
//
// Two pairs are compared, each with its fair peer:
// - the data pass into a buffer that is reused (EncipherInto/DecipherInto)
//   against memcpy into a reused buffer;
// - the allocating calls (Encipher/Decipher, a new block each time) against
//   malloc + memcpy + free of a new block, which pays the same page faults.
// Figures are the best of several rounds: the machines are shared and noisy.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "cipher/cipher.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int ROUNDS = 7;

template <typename Work>
double BestSeconds(int rounds, Work&& work) {
  double best = 1e30;
  for (int r = 0; r < rounds; ++r) {
    const auto start = Clock::now();
    work();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

std::string RandomKey(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string key(size, ' ');
  for (char& c : key) c = static_cast<char>(33 + random() % 94);
  return key;
}

// Keeps the optimiser from dropping work whose result is unused.
volatile uint8_t sink;
bool allOk = true;

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "cipher_bench: %s failed\n", what);
    allOk = false;
  }
}

void PrintRate(const char* label, double megabytes, double seconds, double peerRate) {
  const double rate = megabytes / seconds;
  std::printf("  %-34s %7.0f MB/s  %5.2f x peer\n", label, rate, rate / peerRate);
}

}  // namespace

int main(int argc, char** argv) {
  const size_t mebibytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
  const size_t size = mebibytes << 20;
  const double megabytes = static_cast<double>(size) / 1e6;
  std::vector<uint8_t> data(size);
  std::mt19937 random(1);
  for (auto& b : data) b = static_cast<uint8_t>(random());
  std::vector<uint8_t> enciphered(size + 4), deciphered(size);

  const double memcpySeconds = BestSeconds(ROUNDS, [&] {
    std::memcpy(deciphered.data(), data.data(), size);
    sink = deciphered[size / 2];
  });
  const double memcpyRate = megabytes / memcpySeconds;
  const double freshSeconds = BestSeconds(ROUNDS, [&] {
    auto* block = static_cast<uint8_t*>(std::malloc(size + 4));
    Check(block != nullptr, "malloc");
    if (block == nullptr) return;
    std::memcpy(block + 4, data.data(), size);
    sink = block[size / 2];
    std::free(block);
  });
  const double freshRate = megabytes / freshSeconds;

  std::printf("cipher on %zu MiB, best of %d rounds\n", mebibytes, ROUNDS);
  std::printf("  %-34s %7.0f MB/s\n", "memcpy, reused buffer (peer)", memcpyRate);
  std::printf("  %-34s %7.0f MB/s\n", "malloc+memcpy+free, new (peer)", freshRate);

  const std::pair<const char*, std::string> keys[] = {
      {"default 25-byte key", "8642097531864209753186420"},
      {"300-byte key", RandomKey(300, 2)},
  };
  for (const auto& [keyName, keyText] : keys) {
    // Named again: clang 14 does not let a lambda capture a structured binding.
    const std::string& key = keyText;
    std::printf(" %s\n", keyName);
    const double encipherInto = BestSeconds(ROUNDS, [&] {
      Check(quillmar::EncipherInto(data, key, enciphered) == quillmar::CipherStatus::OK,
            "EncipherInto");
    });
    const double decipherInto = BestSeconds(ROUNDS, [&] {
      Check(quillmar::DecipherInto(enciphered, key, deciphered) == quillmar::CipherStatus::OK,
            "DecipherInto");
    });
    Check(deciphered == data, "round trip");
    PrintRate("encipher into buffer / memcpy", megabytes, encipherInto, memcpyRate);
    PrintRate("decipher into buffer / memcpy", megabytes, decipherInto, memcpyRate);
    const double encipherNew = BestSeconds(ROUNDS, [&] {
      const quillmar::CipherResult result = quillmar::Encipher(data, key);
      Check(result.ok(), "Encipher");
      sink = result.ok() ? result.block.data()[size / 2] : 0;
    });
    const double decipherNew = BestSeconds(ROUNDS, [&] {
      const quillmar::CipherResult result = quillmar::Decipher(enciphered, key);
      Check(result.ok(), "Decipher");
      sink = result.ok() ? result.block.data()[size / 2] : 0;
    });
    PrintRate("encipher, new block / malloc+memcpy", megabytes, encipherNew, freshRate);
    PrintRate("decipher, new block / malloc+memcpy", megabytes, decipherNew, freshRate);
  }

  std::printf(" key schedule per call (enciphering an empty payload)\n");
  for (size_t keyLength : {24, 100, 1000}) {
    const std::string key = RandomKey(keyLength, static_cast<uint32_t>(keyLength));
    const int calls = keyLength >= 1000 ? 2000 : 50000;
    uint8_t lead[4];
    const double seconds = BestSeconds(ROUNDS, [&] {
      for (int i = 0; i < calls; ++i) {
        Check(quillmar::EncipherInto({}, key, lead) == quillmar::CipherStatus::OK, "schedule");
        sink = lead[0];
      }
    });
    std::printf("  %4zu-byte key %10.2f us\n", keyLength, seconds / calls * 1e6);
  }
  return allOk ? 0 : 1;
}
