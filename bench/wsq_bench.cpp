// WSQ encode and decode throughput, with the bits per pixel and PSNR reached,
// on a fingerprint-sized image (about 500 ppi: 800 × 750) and on the widest
// image the codec takes (43690 × 65), whose cost per pixel should match.
#include <malloc.h>

#include <cstdlib>
#include <vector>

#include <benchmark/benchmark.h>

#include "../tests/support/synthetic_fingerprint.h"
#include "imgconv.h"

namespace {

// With the last argument 1 the heap keeps the pages that a call frees, so
// that the next call does not fault its buffers in afresh: a fresh page can
// cost tens of microseconds on a virtual machine, which hides the codec's
// own work. 0 measures what a program's first call meets.
class HeapMode {
 public:
  explicit HeapMode(int64_t keep) : keep_(keep != 0) {
    if (keep_) {
      mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
      mallopt(M_TRIM_THRESHOLD, 1 << 30);
    }
  }
  ~HeapMode() {
    if (keep_) {
      mallopt(M_MMAP_THRESHOLD, 128 * 1024);
      mallopt(M_TRIM_THRESHOLD, 128 * 1024);
      malloc_trim(0);
    }
  }

 private:
  bool keep_;
};

struct Image {
  int width, height;
  std::vector<uint8_t> pixels;
};

const Image& image(int width, int height) {
  static std::vector<Image> made;
  for (const Image& i : made)
    if (i.width == width && i.height == height) return i;
  made.push_back({width, height, synthetic::fingerprint(width, height, 1)});
  return made.back();
}

std::vector<uint8_t> encode(const Image& img, float rate) {
  unsigned char* wsq = nullptr;
  int32_t size = 0;
  if (RAW2WSQ(img.pixels.data(), img.width, img.height, rate, &wsq, &size) != CONV_SUCCESS)
    return {};
  std::vector<uint8_t> out(wsq, wsq + size);
  free_VANTRO_mem(wsq);
  return out;
}

// Quality of one round trip, reported beside the timings.
void report_quality(benchmark::State& state, const Image& img, const std::vector<uint8_t>& wsq) {
  unsigned char* raw = nullptr;
  int32_t w = 0, h = 0;
  if (WSQ2RAW(wsq.data(), static_cast<int32_t>(wsq.size()), &raw, &w, &h) != CONV_SUCCESS) {
    state.SkipWithError("decode failed");
    return;
  }
  const double pixels = static_cast<double>(img.width) * img.height;
  state.counters["bpp"] = 8.0 * static_cast<double>(wsq.size()) / pixels;
  state.counters["psnr_dB"] = synthetic::psnr(img.pixels.data(), raw, img.pixels.size());
  state.counters["Mpix/s"] =
      benchmark::Counter(pixels * 1e-6 * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
  free_VANTRO_mem(raw);
}

void BM_WsqEncode(benchmark::State& state) {
  const Image& img = image(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const float rate = static_cast<float>(state.range(2)) / 100.0f;
  const HeapMode heap(state.range(3));
  for (auto _ : state) {
    unsigned char* wsq = nullptr;
    int32_t size = 0;
    if (RAW2WSQ(img.pixels.data(), img.width, img.height, rate, &wsq, &size) != CONV_SUCCESS) {
      state.SkipWithError("encode failed");
      break;
    }
    benchmark::DoNotOptimize(wsq);
    free_VANTRO_mem(wsq);
  }
  report_quality(state, img, encode(img, rate));
}

void BM_WsqDecode(benchmark::State& state) {
  const Image& img = image(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const std::vector<uint8_t> wsq = encode(img, static_cast<float>(state.range(2)) / 100.0f);
  const HeapMode heap(state.range(3));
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
  report_quality(state, img, wsq);
}

}  // namespace

// Arguments: width, height, the bit rate in hundredths of a bit per pixel,
// whether the heap keeps freed pages (HeapMode).
BENCHMARK(BM_WsqEncode)
    ->ArgNames({"w", "h", "centibpp", "keep_heap"})
    ->ArgsProduct({{800}, {750}, {75, 225}, {0, 1}})
    ->ArgsProduct({{43690}, {65}, {75}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WsqDecode)
    ->ArgNames({"w", "h", "centibpp", "keep_heap"})
    ->ArgsProduct({{800}, {750}, {75, 225}, {0, 1}})
    ->ArgsProduct({{43690}, {65}, {75}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
