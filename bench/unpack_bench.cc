// Decoder speed: UnpackBlock against zlib's inflate on the same files in the
// same run. Each file is packed once as one block (our packer at the chosen
// level, zlib at level 6 and 9), then the three decoders take turns
// expanding it for a while; each one's best pass counts. Prints a table and
// the speed ratio (ours / zlib), which is what to compare across machines.
//
// Usage: unpack_bench [--level N] [--seconds S] FILE...
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codec/codec.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

bool ReadFile(const std::string& path, Bytes* contents) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  contents->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// Runs each pass in turn, round after round, until |seconds| per pass have
// gone by (at least 5 rounds), and returns each one's fastest time in
// seconds. Taking turns means a burst of load on a shared machine hits all
// decoders alike.
template <typename... Passes>
std::vector<double> BestPasses(double seconds, Passes... passes) {
  std::vector<double> best(sizeof...(passes), 1e30);
  const auto start = Clock::now();
  const double budget = seconds * sizeof...(passes);
  for (int round = 0;
       round < 5 || std::chrono::duration<double>(Clock::now() - start).count() < budget; ++round) {
    size_t i = 0;
    auto time = [&](auto& pass) {
      const auto before = Clock::now();
      pass();
      best[i] = std::min(best[i], std::chrono::duration<double>(Clock::now() - before).count());
      ++i;
    };
    (time(passes), ...);
  }
  return best;
}

struct Zlib {
  Bytes packed;
  bool ok = false;
};

Zlib ZlibPack(const Bytes& input, int level) {
  Zlib result;
  uLongf length = compressBound(static_cast<uLong>(input.size()));
  result.packed.resize(length);
  result.ok = compress2(result.packed.data(), &length, input.data(),
                        static_cast<uLong>(input.size()), level) == Z_OK;
  result.packed.resize(length);
  return result;
}

double Mbps(size_t bytes, double seconds) {
  return static_cast<double>(bytes) / seconds / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  int32_t level = 9;
  double seconds = 1.0;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--level" && i + 1 < argc) {
      level = std::atoi(argv[++i]);
    } else if (arg == "--seconds" && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else {
      files.push_back(arg);
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "usage: unpack_bench [--level N] [--seconds S] FILE...\n");
    return 2;
  }

  std::printf("%-28s %10s %8s %8s %8s | %9s %9s %9s | %7s %7s\n", "file", "bytes", "ours%",
              "zlib6%", "zlib9%", "ours MB/s", "zlib6", "zlib9", "vs z6", "vs z9");
  double logSum6 = 0, logSum9 = 0;
  double totalOurs = 0, totalZlib6 = 0, totalZlib9 = 0;
  size_t totalBytes = 0;
  int measured = 0;
  for (const std::string& path : files) {
    Bytes input;
    if (!ReadFile(path, &input) || input.empty() || input.size() > 0xFFFFFFF0u) {
      std::fprintf(stderr, "skipping %s (unreadable, empty or too large)\n", path.c_str());
      continue;
    }
    const auto length = static_cast<uint32_t>(input.size());
    Bytes block(input.size() + 8);
    const uint32_t blockLength = quillmar::PackBlock(input.data(), block.data(), length, level);
    if (blockLength == 0) {
      std::fprintf(stderr, "skipping %s (does not pack smaller)\n", path.c_str());
      continue;
    }
    const Zlib zlib6 = ZlibPack(input, 6);
    const Zlib zlib9 = ZlibPack(input, 9);
    if (!zlib6.ok || !zlib9.ok) {
      std::fprintf(stderr, "skipping %s (zlib failed)\n", path.c_str());
      continue;
    }

    Bytes output(input.size() + 8);
    bool sound = true;
    auto ourPass = [&] {
      sound &= quillmar::UnpackBlock(block.data(), blockLength, output.data(), length) == length;
    };
    auto inflatePass = [&](const Zlib& z) {
      return [&] {
        uLongf outLength = static_cast<uLongf>(output.size());
        sound &= uncompress(output.data(), &outLength, z.packed.data(),
                            static_cast<uLong>(z.packed.size())) == Z_OK &&
                 outLength == input.size();
      };
    };
    ourPass();
    sound &= std::memcmp(output.data(), input.data(), input.size()) == 0;
    const std::vector<double> best =
        BestPasses(seconds, ourPass, inflatePass(zlib6), inflatePass(zlib9));
    const double ours = best[0];
    const double z6 = best[1];
    const double z9 = best[2];
    if (!sound) {
      std::fprintf(stderr, "%s: a decoder gave wrong output\n", path.c_str());
      return 1;
    }

    std::string name = path.substr(path.find_last_of('/') + 1);
    if (name.size() > 28) name = name.substr(0, 25) + "...";
    const double pct = 100.0 / static_cast<double>(input.size());
    std::printf("%-28s %10zu %7.1f%% %7.1f%% %7.1f%% | %9.1f %9.1f %9.1f | %6.2fx %6.2fx\n",
                name.c_str(), input.size(), blockLength * pct, zlib6.packed.size() * pct,
                zlib9.packed.size() * pct, Mbps(input.size(), ours), Mbps(input.size(), z6),
                Mbps(input.size(), z9), z6 / ours, z9 / ours);
    logSum6 += std::log(z6 / ours);
    logSum9 += std::log(z9 / ours);
    totalOurs += ours;
    totalZlib6 += z6;
    totalZlib9 += z9;
    totalBytes += input.size();
    ++measured;
  }
  if (measured == 0) return 1;
  std::printf("%-28s %10zu %8s %8s %8s | %9.1f %9.1f %9.1f | %6.2fx %6.2fx\n", "all files",
              totalBytes, "", "", "", Mbps(totalBytes, totalOurs), Mbps(totalBytes, totalZlib6),
              Mbps(totalBytes, totalZlib9), totalZlib6 / totalOurs, totalZlib9 / totalOurs);
  std::printf(
      "speed ratio, ours / zlib inflate (geometric mean over files): %.2fx vs zlib -6, "
      "%.2fx vs zlib -9 (level %d blocks)\n",
      std::exp(logSum6 / measured), std::exp(logSum9 / measured), static_cast<int>(level));
  return 0;
}
