// Replay driver for builds without libFuzzer: runs every file named on the
// command line (every file in a directory named there), then a fixed number of deterministic mutations of the
// target's seeds (or of random bytes when it has none). With --write-seeds=DIR
// it only writes the seeds there, one file each, as a libFuzzer corpus.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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

int replay(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    std::fprintf(stderr, "cannot open %s\n", path.c_str());
    return 2;
  }
  run(FuzzInput(std::istreambuf_iterator<char>(f), {}));
  return 0;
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

int write_seeds(const std::string& dir) {
  const std::vector<FuzzInput> seeds = fuzz_seeds ? fuzz_seeds() : std::vector<FuzzInput>{};
  for (size_t i = 0; i < seeds.size(); ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/seed-%02zu", i);
    std::ofstream f(dir + name, std::ios::binary);
    f.write(reinterpret_cast<const char*>(seeds[i].data()), static_cast<std::streamsize>(seeds[i].size()));
    if (!f) {
      std::fprintf(stderr, "cannot write %s%s\n", dir.c_str(), name);
      return 2;
    }
  }
  std::printf("%zu seeds written to %s\n", seeds.size(), dir.c_str());
  return 0;
}

int main(int argc, char** argv) {
  long runs = 1000;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--runs=", 7) == 0) {
      runs = std::strtol(argv[i] + 7, nullptr, 10);
      continue;
    }
    if (std::strncmp(argv[i], "--write-seeds=", 14) == 0) return write_seeds(argv[i] + 14);
    if (std::filesystem::is_directory(argv[i])) {
      // Sorted, so that a failing run names the same file each time.
      std::vector<std::string> files;
      for (const auto& e : std::filesystem::directory_iterator(argv[i]))
        if (e.is_regular_file()) files.push_back(e.path().string());
      std::sort(files.begin(), files.end());
      for (const std::string& file : files)
        if (replay(file) != 0) return 2;
    } else if (replay(argv[i]) != 0) {
      return 2;
    }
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
