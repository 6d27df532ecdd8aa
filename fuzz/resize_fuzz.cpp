// ResizeIMG on small random sizes and zooms taken from the input bytes: it must
// succeed exactly on its domain, report the rounded sizes, and keep constants.
#include <cmath>
#include <cstdlib>
#include <limits>

#include "fuzz_seeds.h"
#include "imgconv.h"
#include "resample/resizer.h"

namespace {

// Reads a big-endian code. Codes 0 to 7 pick values outside the usable range, and the others map
// into 0.05 to 8.05: 0x0100 is 256 and gives 0.55, while 0x0FFF gives 0.05 + 4095/512 ≈ 8.05.
double zoom_from(uint8_t hi, uint8_t lo) {
  const unsigned code = static_cast<unsigned>(hi) << 8 | lo;
  static const double special[] = {0.0,  -1.0, std::numeric_limits<double>::quiet_NaN(),
                                   std::numeric_limits<double>::infinity(),
                                   1e-12, 1e9,  17.5, 35.0};
  if (code < 8) return special[code];
  return 0.05 + (code % 4096) / 512.0;  // 0.05 .. 8.05
}

// Outputs beyond this many pixels only measure the resizer's speed.
constexpr int64_t kMaxOutPixels = 1024;

// Every special value fails this test and every mapped value passes it.
bool zoom_usable(double z) { return z > 1e-6 && z <= 12.0; }  // false for NaN as well

// Aborts in every build, so a broken rule crashes the fuzzer.
void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

std::vector<FuzzInput> fuzz_seeds() {
  return {
      {9, 7, 0x01, 0x00, 0x02, 0x00, 0, 10, 200, 30, 99},  // zooms 0.55 and 1.05
      {2, 2, 0x08, 0x00, 0x08, 0x00, 1, 77},               // 2 x 2 at 4.05, constant
      {23, 3, 0x00, 0x6F, 0x0F, 0xFF, 0, 255, 0, 255},     // 3 pixels high, large zoom
  };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 7) return 0;
  const int32_t width = data[0] % 24;
  const int32_t height = data[1] % 24;
  const double zoom_y = zoom_from(data[2], data[3]);
  const double zoom_x = zoom_from(data[4], data[5]);
  const bool constant = data[6] & 1;
  const uint8_t* pixels = data + 7;
  const size_t count = size - 7;

  FuzzInput src(static_cast<size_t>(width) * height);
  for (size_t i = 0; i < src.size(); ++i)
    src[i] = count == 0 ? 0x80 : constant ? pixels[0] : pixels[i % count];

  // The call must succeed exactly when both sides are at least 2 and both zooms are usable.
  const bool expected = width >= 2 && height >= 2 && zoom_usable(zoom_y) && zoom_usable(zoom_x);
  if (expected) {
    const ZoomSizes s = zoomed_size(false, zoom_y, zoom_x, width, height);
    // Large outputs, final or working, are skipped before ResizeIMG runs.
    if (static_cast<int64_t>(s.out_width) * s.out_height > kMaxOutPixels ||
        static_cast<int64_t>(s.working_width) * s.working_height > kMaxOutPixels)
      return 0;
  }
  unsigned char* dst = nullptr;
  // Starting the sizes at -1 shows whether a failing call leaves them untouched.
  int32_t new_width = -1, new_height = -1;
  const int32_t rc = ResizeIMG(src.data(), width, height, zoom_y, zoom_x, &dst, &new_width,
                               &new_height);
  check(rc == (expected ? CONV_SUCCESS : CONV_FAILURE));
  if (rc == CONV_SUCCESS) {
    const ZoomSizes sizes = zoomed_size(false, zoom_y, zoom_x, width, height);
    check(dst != nullptr && new_width == sizes.out_width && new_height == sizes.out_height);
    // A constant image must stay constant at every output pixel.
    if (constant)
      for (int64_t i = 0; i < static_cast<int64_t>(new_width) * new_height; ++i)
        check(dst[i] == src[0]);
  } else {
    check(dst == nullptr && new_width == -1 && new_height == -1);
  }
  free_VANTRO_mem(dst);
  return 0;
}
