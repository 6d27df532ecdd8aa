// Replay driver for builds without libFuzzer: runs every file named on the
// command line, then a fixed number of deterministic mutations of the
// target's seeds (or of random bytes when it has none).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "fuzz_seeds.h"

namespace {

void run(const FuzzInput& in) {
  // A copy of exactly the input's size, so reads past its end are caught.
  uint8_t* copy = static_cast<uint8_t*>(std::malloc(in.size() ? in.size() : 1));
  if (!in.empty()) std::memcpy(copy, in.data(), in.size());
  LLVMFuzzerTestOneInput(copy, in.size());
  std::free(copy);
}

FuzzInput mutate(const FuzzInput& seed, std::mt19937& rng) {
  FuzzInput out = seed;
  const int edits = 1 + static_cast<int>(rng() % 8);
  for (int e = 0; e < edits; ++e) {
    switch (rng() % 6) {
      case 0:  // flip a bit
        if (!out.empty()) out[rng() % out.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
        break;
      case 1:  // set an interesting byte
        if (!out.empty()) {
          static const uint8_t values[] = {0x00, 0x01, 0x7F, 0x80, 0xFE, 0xFF};
          out[rng() % out.size()] = values[rng() % sizeof values];
        }
        break;
      case 2:  // truncate
        if (!out.empty()) out.resize(rng() % out.size());
        break;
      case 3:  // insert random bytes
      {
        const size_t at = out.empty() ? 0 : rng() % (out.size() + 1);
        const size_t n = 1 + rng() % 16;
        for (size_t i = 0; i < n; ++i) out.insert(out.begin() + at, static_cast<uint8_t>(rng()));
        break;
      }
      case 4:  // random byte
        if (!out.empty()) out[rng() % out.size()] = static_cast<uint8_t>(rng());
        break;
      default:  // duplicate a chunk
        if (out.size() > 2) {
          const size_t from = rng() % out.size();
          const size_t n = 1 + rng() % (out.size() - from);
          FuzzInput chunk(out.begin() + from, out.begin() + from + n);
          out.insert(out.begin() + rng() % out.size(), chunk.begin(), chunk.end());
        }
        break;
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  long runs = 1000;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--runs=", 7) == 0) {
      runs = std::strtol(argv[i] + 7, nullptr, 10);
      continue;
    }
    std::ifstream f(argv[i], std::ios::binary);
    if (!f) {
      std::fprintf(stderr, "cannot open %s\n", argv[i]);
      return 2;
    }
    run(FuzzInput(std::istreambuf_iterator<char>(f), {}));
  }

  std::vector<FuzzInput> seeds;
  if (fuzz_seeds) seeds = fuzz_seeds();
  for (const FuzzInput& s : seeds) run(s);
  if (seeds.empty()) seeds.emplace_back();

  std::mt19937 rng(12345);
  for (long r = 0; r < runs; ++r) {
    FuzzInput base = seeds[rng() % seeds.size()];
    if (base.empty()) {
      base.resize(rng() % 2048);
      for (auto& b : base) b = static_cast<uint8_t>(rng());
    }
    run(mutate(base, rng));
  }
  std::printf("%ld runs completed\n", runs);
  return 0;
}
