// ResizeIMG throughput in input megapixels per second at a few zooms.
#include <cstdlib>
#include <vector>

#include <benchmark/benchmark.h>

#include "imgconv.h"

namespace {

void BM_Resize(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  const double zoom = static_cast<double>(state.range(1)) / 100.0;
  std::vector<unsigned char> src(static_cast<size_t>(side) * side);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<unsigned char>((i * 2654435761u) >> 24);

  for (auto _ : state) {
    unsigned char* dst = nullptr;
    int32_t w = 0, h = 0;
    if (ResizeIMG(src.data(), side, side, zoom, zoom, &dst, &w, &h) != CONV_SUCCESS) {
      state.SkipWithError("ResizeIMG failed");
      break;
    }
    benchmark::DoNotOptimize(dst);
    free_VANTRO_mem(dst);
  }
  state.counters["Mpix/s"] = benchmark::Counter(static_cast<double>(side) * side / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

// Arguments: side in pixels, zoom in hundredths.
BENCHMARK(BM_Resize)
    ->ArgsProduct({{512, 2048}, {50, 75, 100, 200}})
    ->Unit(benchmark::kMillisecond);
