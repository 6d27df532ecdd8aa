// BMP2RAW on arbitrary bytes, and RAW2BMP back when it succeeds.
#include <cstdlib>

#include "fuzz_seeds.h"
#include "imgconv.h"

std::vector<FuzzInput> fuzz_seeds() {
  std::vector<FuzzInput> seeds;
  for (int w : {1, 3, 6}) {
    FuzzInput raw(static_cast<size_t>(w) * 4, 0x80);
    unsigned char* bmp = nullptr;
    int32_t size = 0;
    if (RAW2BMP(raw.data(), w, 4, &bmp, &size) == CONV_SUCCESS) seeds.emplace_back(bmp, bmp + size);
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
  return 0;
}
