// RotateIMG: throughput on square noise, the sample fingerprint, and the cost
// per output pixel on very wide and very tall images.
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "imgconv.h"
#include "resample/rotation.h"
#include "sample_image.h"

namespace {

std::vector<unsigned char> noise(int w, int h) {
  std::mt19937 rng(7);
  std::vector<unsigned char> b(static_cast<size_t>(w) * h);
  for (auto& v : b) v = static_cast<unsigned char>(rng());
  return b;
}

void run(benchmark::State& state, const unsigned char* src, int w, int h, double angle) {
  int32_t nw = 0, nh = 0;
  for (auto _ : state) {
    unsigned char* dst = nullptr;
    if (RotateIMG(src, w, h, angle, 255, &dst, &nw, &nh) != CONV_SUCCESS) {
      state.SkipWithError("rotation failed");
      break;
    }
    benchmark::DoNotOptimize(dst);
    free_VANTRO_mem(dst);
  }
  state.SetItemsProcessed(state.iterations() * w * h);
  state.counters["ns/out_px"] = benchmark::Counter(
      static_cast<double>(nw) * nh * 1e-9,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_RotateIMG(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  const auto src = noise(side, side);
  run(state, src.data(), side, side, static_cast<double>(state.range(1)));
}
BENCHMARK(BM_RotateIMG)->Args({512, 0})->Args({512, 30})->Args({1024, 30})->Unit(benchmark::kMillisecond);

void BM_RotateFingerprint(benchmark::State& state) {
  const SampleImage& im = sample_fingerprint();
  if (im.pixels.empty()) {
    state.SkipWithError("sample fingerprint not readable");
    return;
  }
  run(state, im.pixels.data(), im.width, im.height, static_cast<double>(state.range(0)));
}
BENCHMARK(BM_RotateFingerprint)->Arg(17)->Unit(benchmark::kMillisecond);

// Arguments: width, height, angle. At a quarter turn every output row walks
// down a source column. As for the resize, the fresh pages of the large
// buffers are part of the figures.
void BM_RotateLongLines(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const auto src = noise(w, h);
  run(state, src.data(), w, h, static_cast<double>(state.range(2)));
}
BENCHMARK(BM_RotateLongLines)
    ->Args({43690, 256, 1})
    ->Args({43690, 256, 90})
    ->Args({256, 43690, 1})
    ->Unit(benchmark::kMillisecond);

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
