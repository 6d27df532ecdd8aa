// BMP2RAW on arbitrary bytes, and RAW2BMP back when it succeeds; BMP2JP2KQ
// on the same bytes when the bitmap is small.
#include <cstdlib>
#include <utility>

#include "fuzz_seeds.h"
#include "imgconv.h"

namespace {

// JP2 encoding of larger bitmaps only measures OpenJPEG's speed.
constexpr int64_t kMaxJp2Pixels = 4096;

int32_t le32_at(const uint8_t* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | p[i];
  return static_cast<int32_t>(v);
}

}  // namespace

std::vector<FuzzInput> fuzz_seeds() {
  std::vector<FuzzInput> seeds;
  // Every row padding, and one of two rows only.
  for (const auto& [w, h] : {std::pair{1, 4}, {3, 4}, {6, 4}, {7, 2}, {12, 3}}) {
    FuzzInput raw(static_cast<size_t>(w) * h);
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(i * 37);
    unsigned char* bmp = nullptr;
    int32_t size = 0;
    if (RAW2BMP(raw.data(), w, h, &bmp, &size) == CONV_SUCCESS) seeds.emplace_back(bmp, bmp + size);
    free_VANTRO_mem(bmp);
  }
  return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  unsigned char* raw = nullptr;
  int32_t w = 0, h = 0;
  if (BMP2RAW(data, static_cast<int32_t>(size), &raw, &w, &h) == CONV_SUCCESS) {
    unsigned char* bmp = nullptr;
    int32_t n = 0;
    RAW2BMP(raw, w, h, &bmp, &n);
    free_VANTRO_mem(bmp);
  }
  free_VANTRO_mem(raw);
  if (size >= 26 && static_cast<int64_t>(le32_at(data + 18)) * le32_at(data + 22) <= kMaxJp2Pixels) {
    unsigned char* jp2 = nullptr;
    int32_t n = 0;
    BMP2JP2KQ(data, static_cast<int32_t>(size), 40.0f, &jp2, &n);
    free_VANTRO_mem(jp2);
  }
  return 0;
}
