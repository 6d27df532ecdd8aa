// JPEG 2000 conversions of a 512 x 512 grey image.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "imgconv.h"

namespace {

// Builds a 512 x 512 grey test BMP: sine and cosine ridges around 128 plus a small (x*y) mod 13
// texture. RAW2BMP packs it, and the result is copied into a vector so the library buffer can be
// released at once.
std::vector<unsigned char> grey_bmp() {
  const int w = 512, h = 512;
  std::vector<unsigned char> raw(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      raw[static_cast<size_t>(y) * w + x] =
          static_cast<unsigned char>(128 + 100 * std::sin(x * 0.05) * std::cos(y * 0.03) + (x * y) % 13);
  unsigned char* bmp = nullptr;
  int32_t size = 0;
  RAW2BMP(raw.data(), w, h, &bmp, &size);
  std::vector<unsigned char> out(bmp, bmp + size);
  free_VANTRO_mem(bmp);
  return out;
}

void BM_Bmp2Jp2k(benchmark::State& state) {
  const auto bmp = grey_bmp();
  // Each iteration encodes and then frees its output, so the release is part of the timed work.
  for (auto _ : state) {
    unsigned char* out = nullptr;
    int32_t size = 0;
    // Rate 0.1 is the same rate that stack_use passes to BMP2JP2K.
    BMP2JP2K(bmp.data(), static_cast<int32_t>(bmp.size()), 0.1f, &out, &size);
    free_VANTRO_mem(out);
  }
}
BENCHMARK(BM_Bmp2Jp2k)->Unit(benchmark::kMillisecond);

void BM_Bmp2Jp2kq(benchmark::State& state) {
  const auto bmp = grey_bmp();
  for (auto _ : state) {
    unsigned char* out = nullptr;
    int32_t size = 0;
    BMP2JP2KQ(bmp.data(), static_cast<int32_t>(bmp.size()), 40.0f, &out, &size);
    free_VANTRO_mem(out);
  }
}
BENCHMARK(BM_Bmp2Jp2kq)->Unit(benchmark::kMillisecond);

void BM_Jp2k2Bmp(benchmark::State& state) {
  const auto bmp = grey_bmp();
  unsigned char* jp2 = nullptr;
  int32_t jp2_size = 0;
  // The image is encoded once, outside the loop, so the iterations time only the decoding.
  BMP2JP2K(bmp.data(), static_cast<int32_t>(bmp.size()), 0.1f, &jp2, &jp2_size);
  for (auto _ : state) {
    unsigned char* out = nullptr;
    int32_t size = 0;
    JP2K2BMP(jp2, jp2_size, &out, &size);
    free_VANTRO_mem(out);
  }
  // The shared JP2 input is released once, after all iterations.
  free_VANTRO_mem(jp2);
}
BENCHMARK(BM_Jp2k2Bmp)->Unit(benchmark::kMillisecond);

}  // namespace
