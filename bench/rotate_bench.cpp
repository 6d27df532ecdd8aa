// RotateIMG throughput on a fingerprint-sized image.
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "imgconv.h"
#include "resample/rotation.h"

namespace {

std::vector<unsigned char> noise(int w, int h) {
  std::mt19937 rng(7);
  std::vector<unsigned char> b(static_cast<size_t>(w) * h);
  for (auto& v : b) v = static_cast<unsigned char>(rng());
  return b;
}

void BM_RotateIMG(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  const double angle = static_cast<double>(state.range(1));
  const auto src = noise(side, side);
  for (auto _ : state) {
    unsigned char* dst = nullptr;
    int32_t w = 0, h = 0;
    if (RotateIMG(src.data(), side, side, angle, 255, &dst, &w, &h) != CONV_SUCCESS)
      state.SkipWithError("rotation failed");
    benchmark::DoNotOptimize(dst);
    free_VANTRO_mem(dst);
  }
  state.SetItemsProcessed(state.iterations() * side * side);
}
BENCHMARK(BM_RotateIMG)->Args({512, 0})->Args({512, 30})->Args({1024, 30})->Unit(benchmark::kMillisecond);

void BM_Prefilter(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  const auto src = noise(side, side);
  std::vector<float> image(src.begin(), src.end());
  for (auto _ : state) {
    state.PauseTiming();
    image.assign(src.begin(), src.end());
    state.ResumeTiming();
    benchmark::DoNotOptimize(spline_prefilter_image(image.data(), side, side));
  }
  state.SetItemsProcessed(state.iterations() * side * side);
}
BENCHMARK(BM_Prefilter)->Arg(512)->Unit(benchmark::kMillisecond);

}  // namespace
