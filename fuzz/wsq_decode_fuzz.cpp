// WSQ2RAW on mutations of small valid streams.
#include <cstdlib>
#include <string>

#include "../tests/support/synthetic_fingerprint.h"
#include "fuzz_seeds.h"
#include "imgconv.h"

namespace {

// Frames larger than this are skipped: a mutated frame header may name up to
// 43690 × 43690 pixels, which decodes correctly but only measures the
// decoder's speed. The inverse transform sets the cost of every frame that
// decodes, so the cap is the seeds' own size, a little above the smallest
// the encoder writes; mutated headers still reach every smaller size.
constexpr uint64_t kMaxFramePixels = 65 * 66;

bool frame_too_large(const uint8_t* data, size_t size) {
  for (size_t i = 0; i + 10 <= size; ++i) {
    if (data[i] != 0xFF || data[i + 1] != 0xA2) continue;
    const uint64_t h = static_cast<uint64_t>(data[i + 6]) << 8 | data[i + 7];
    const uint64_t w = static_cast<uint64_t>(data[i + 8]) << 8 | data[i + 9];
    if (w * h > kMaxFramePixels) return true;
  }
  return false;
}

}  // namespace

std::vector<FuzzInput> fuzz_seeds() {
  std::vector<FuzzInput> seeds;
  const struct {
    int w, h;
    float rate;
  } images[] = {{65, 65, 0.75f}, {65, 66, 1.5f}, {66, 65, 2.25f}};
  for (const auto& im : images) {
    const std::vector<uint8_t> raw = synthetic::fingerprint(im.w, im.h, 7);
    unsigned char* wsq = nullptr;
    int32_t size = 0;
    if (RAW2WSQ(raw.data(), im.w, im.h, im.rate, &wsq, &size) == CONV_SUCCESS) {
      seeds.emplace_back(wsq, wsq + size);
    }
    free_VANTRO_mem(wsq);
  }
  // With a keyed comment (density given, then without a value) and with a
  // plain one, right after SOI.
  if (!seeds.empty()) {
    const FuzzInput base = seeds[0];
    for (const std::string text : {"KELMAR_INC 3\nPPI 500\nLOSSY 1\n", "KELMAR_INC 2\nPPI \n",
                                   "scanned at 500 ppi"}) {
      FuzzInput s(base.begin(), base.begin() + 2);
      const size_t len = text.size() + 2;
      s.insert(s.end(), {0xFF, 0xA8, static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)});
      s.insert(s.end(), text.begin(), text.end());
      s.insert(s.end(), base.begin() + 2, base.end());
      seeds.push_back(std::move(s));
    }
  }
  return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20) || frame_too_large(data, size)) return 0;
  unsigned char* raw = nullptr;
  int32_t w = 0, h = 0;
  if (WSQ2RAW(data, static_cast<int32_t>(size), &raw, &w, &h) == CONV_SUCCESS) {
    // Touch every pixel so that a short buffer shows under the sanitizers.
    volatile unsigned sum = 0;
    for (int64_t i = 0; i < static_cast<int64_t>(w) * h; ++i) sum = sum + raw[i];
    free_VANTRO_mem(raw);
  }
  return 0;
}
