// Throughput of the wavelet transforms and the quantizer on a 500 ppi-sized
// plane (about 800 x 750), in megapixels per second.
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "wsq/quantizer.h"
#include "wsq/state.h"
#include "wsq/transform_table.h"
#include "wsq/trees.h"
#include "wsq/wavelet.h"

namespace {

// The plane size shared by every benchmark here and by the rate that set_rate reports.
constexpr int W = 800, H = 750;

// A seeded, noisy sinusoid whose stripes shift one step every three rows, because y / 3 is integer
// division; amplitude 100, with noise of deviation 8.
std::vector<float> ridge_plane() {
  std::mt19937 rng(1);
  std::normal_distribution<float> noise(0.0f, 8.0f);
  std::vector<float> p(static_cast<size_t>(W) * H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      p[static_cast<size_t>(y) * W + x] =
          100.0f * std::sin(0.35f * static_cast<float>(x + y / 3)) + noise(rng);
  return p;
}

// Loads the filters by writing the transform table into a buffer and reading it back from two
// bytes past its start, after freeing any filters already loaded.
void load_filters() {
  unsigned char dtt[60];
  int32_t len = 0;
  putc_transform_table(dtt, 60, &len);
  const unsigned char* pos = dtt + 2;
  free_transform_filters();
  getc_transform_table(&pos, dtt + len);
}

// Pixels times iterations, divided by a million and reported as a rate, gives megapixels per
// second.
void set_rate(benchmark::State& state) {
  state.counters["Mpx/s"] = benchmark::Counter(static_cast<double>(W) * H * state.iterations() / 1e6,
                                               benchmark::Counter::kIsRate);
}

void BM_Decompose(benchmark::State& state) {
  const std::vector<float> orig = ridge_plane();
  make_wavelet_tree(W, H);
  std::vector<float> plane;
  for (auto _ : state) {
    // The plane is restored from orig on each pass because wsq_decompose works in place; the copy
    // is timed too.
    plane = orig;
    benchmark::DoNotOptimize(wsq_decompose(plane.data(), W, H));
  }
  set_rate(state);
}
BENCHMARK(BM_Decompose)->Unit(benchmark::kMillisecond);

void BM_Reconstruct(benchmark::State& state) {
  std::vector<float> coeffs = ridge_plane();
  make_wavelet_tree(W, H);
  wsq_decompose(coeffs.data(), W, H);
  load_filters();
  std::vector<float> plane;
  for (auto _ : state) {
    plane = coeffs;
    benchmark::DoNotOptimize(wsq_reconstruct(plane.data(), W, H));
  }
  // Frees the filters that load_filters loaded.
  free_transform_filters();
  set_rate(state);
}
BENCHMARK(BM_Reconstruct)->Unit(benchmark::kMillisecond);

void BM_VariancesAndQuantize(benchmark::State& state) {
  std::vector<float> coeffs = ridge_plane();
  make_wavelet_tree(W, H);
  make_subband_tree();
  wsq_decompose(coeffs.data(), W, H);
  for (auto _ : state) {
    quantizer_params = QuantizerParams{};
    // The parameters are reset on each pass so that none carry over; an argument of 75 gives r =
    // 0.75, and 225 gives 2.25.
    quantizer_params.r = static_cast<float>(state.range(0)) / 100.0f;
    subband_variances(&quantizer_params, coeffs.data(), W);
    int16_t* sip = nullptr;
    int32_t count = 0;
    benchmark::DoNotOptimize(quantize(&sip, &count, &quantizer_params, coeffs.data(), W, H));
    std::free(sip);
  }
  set_rate(state);
}
BENCHMARK(BM_VariancesAndQuantize)->Arg(75)->Arg(225)->Unit(benchmark::kMillisecond);

}  // namespace
