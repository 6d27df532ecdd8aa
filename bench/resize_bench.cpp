// ResizeIMG: throughput at a few zooms, the sample fingerprint, and the cost
// per pixel on very wide and very tall images.
#include <cmath>
#include <cstdlib>
#include <vector>

#include <benchmark/benchmark.h>

#include "imgconv.h"
#include "sample_image.h"

namespace {

std::vector<unsigned char> hashed(int w, int h) {
  std::vector<unsigned char> src(static_cast<size_t>(w) * h);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<unsigned char>((i * 2654435761u) >> 24);
  return src;
}

void run(benchmark::State& state, const unsigned char* src, int w, int h, double zoom) {
  for (auto _ : state) {
    unsigned char* dst = nullptr;
    int32_t nw = 0, nh = 0;
    if (ResizeIMG(src, w, h, zoom, zoom, &dst, &nw, &nh) != CONV_SUCCESS) {
      state.SkipWithError("ResizeIMG failed");
      break;
    }
    benchmark::DoNotOptimize(dst);
    free_VANTRO_mem(dst);
  }
  const double pixels = static_cast<double>(w) * h;
  state.counters["Mpix/s"] =
      benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["ns/px"] = benchmark::Counter(
      pixels * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Arguments: side in pixels, zoom in hundredths.
void BM_Resize(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  const auto src = hashed(side, side);
  run(state, src.data(), side, side, static_cast<double>(state.range(1)) / 100.0);
}
BENCHMARK(BM_Resize)
    ->ArgsProduct({{512, 2048}, {50, 75, 100, 200}})
    ->Unit(benchmark::kMillisecond);

// Argument: zoom in hundredths.
void BM_ResizeFingerprint(benchmark::State& state) {
  const SampleImage& im = sample_fingerprint();
  if (im.pixels.empty()) {
    state.SkipWithError("sample fingerprint not readable");
    return;
  }
  run(state, im.pixels.data(), im.width, im.height, static_cast<double>(state.range(0)) / 100.0);
}
BENCHMARK(BM_ResizeFingerprint)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond);

// Arguments: width, height, zoom in hundredths. Lines of 43690 samples on
// either axis; 256 on the other keeps the border's share near the sample's.
// Planes this large come fresh from the kernel on every call (they exceed
// malloc's mapping threshold); where first touches of pages are dear, that
// cost is part of these figures.
void BM_ResizeLongLines(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const auto src = hashed(w, h);
  run(state, src.data(), w, h, static_cast<double>(state.range(2)) / 100.0);
}
BENCHMARK(BM_ResizeLongLines)
    ->Args({43690, 256, 50})
    ->Args({43690, 256, 200})
    ->Args({256, 43690, 50})
    ->Args({256, 43690, 200})
    ->Unit(benchmark::kMillisecond);

}  // namespace
