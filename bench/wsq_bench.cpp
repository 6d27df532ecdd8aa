// WSQ encode and decode throughput, with the bits per pixel and PSNR reached,
// on a fingerprint-sized image (about 500 ppi: 800 × 750).
#include <cstdlib>
#include <vector>

#include <benchmark/benchmark.h>

#include "../tests/support/synthetic_fingerprint.h"
#include "imgconv.h"

namespace {

constexpr int kWidth = 800;
constexpr int kHeight = 750;

const std::vector<uint8_t>& image() {
  static const std::vector<uint8_t> img = synthetic::fingerprint(kWidth, kHeight, 1);
  return img;
}

std::vector<uint8_t> encode(float rate) {
  unsigned char* wsq = nullptr;
  int32_t size = 0;
  if (RAW2WSQ(image().data(), kWidth, kHeight, rate, &wsq, &size) != CONV_SUCCESS) return {};
  std::vector<uint8_t> out(wsq, wsq + size);
  free_VANTRO_mem(wsq);
  return out;
}

// Quality of one round trip, reported beside the timings.
void report_quality(benchmark::State& state, const std::vector<uint8_t>& wsq) {
  unsigned char* raw = nullptr;
  int32_t w = 0, h = 0;
  if (WSQ2RAW(wsq.data(), static_cast<int32_t>(wsq.size()), &raw, &w, &h) != CONV_SUCCESS) {
    state.SkipWithError("decode failed");
    return;
  }
  const double pixels = static_cast<double>(kWidth) * kHeight;
  state.counters["bpp"] = 8.0 * static_cast<double>(wsq.size()) / pixels;
  state.counters["psnr_dB"] = synthetic::psnr(image().data(), raw, image().size());
  state.counters["Mpix/s"] =
      benchmark::Counter(pixels * 1e-6 * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
  free_VANTRO_mem(raw);
}

void BM_WsqEncode(benchmark::State& state) {
  const float rate = static_cast<float>(state.range(0)) / 100.0f;
  for (auto _ : state) {
    unsigned char* wsq = nullptr;
    int32_t size = 0;
    if (RAW2WSQ(image().data(), kWidth, kHeight, rate, &wsq, &size) != CONV_SUCCESS) {
      state.SkipWithError("encode failed");
      break;
    }
    benchmark::DoNotOptimize(wsq);
    free_VANTRO_mem(wsq);
  }
  report_quality(state, encode(rate));
}

void BM_WsqDecode(benchmark::State& state) {
  const std::vector<uint8_t> wsq = encode(static_cast<float>(state.range(0)) / 100.0f);
  if (wsq.empty()) {
    state.SkipWithError("encode failed");
    return;
  }
  for (auto _ : state) {
    unsigned char* raw = nullptr;
    int32_t w = 0, h = 0;
    if (WSQ2RAW(wsq.data(), static_cast<int32_t>(wsq.size()), &raw, &w, &h) != CONV_SUCCESS) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(raw);
    free_VANTRO_mem(raw);
  }
  report_quality(state, wsq);
}

}  // namespace

// Argument: the bit rate in hundredths of a bit per pixel.
BENCHMARK(BM_WsqEncode)->ArgName("centibpp")->Arg(75)->Arg(225)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WsqDecode)->ArgName("centibpp")->Arg(75)->Arg(225)->Unit(benchmark::kMillisecond);
