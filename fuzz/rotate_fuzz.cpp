// RotateIMG on small images with sizes, angle and background taken from the
// input bytes; any angle bits are allowed, including not-a-number.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "fuzz_seeds.h"
#include "imgconv.h"

namespace {

constexpr size_t kHeader = 14;  // width, height, angle mode, angle (8), background (3)

// Header bytes that a seed leaves unset stay 0x5A, so the background reads 0x5A5A5A − 300 =
// 5921070.
FuzzInput seed(int8_t w, int8_t h, double angle, bool raw_angle) {
  FuzzInput in(kHeader + 64, 0x5A);
  in[0] = static_cast<uint8_t>(w);
  in[1] = static_cast<uint8_t>(h);
  in[2] = raw_angle ? 1 : 0;
  if (raw_angle) {
    std::memcpy(&in[3], &angle, sizeof angle);
  } else {
    // The angle in eighths of a degree, in native byte order as the reader copies it: 30 becomes
    // 240, and -90 becomes -720.
    const int16_t eighths = static_cast<int16_t>(angle * 8);
    std::memcpy(&in[3], &eighths, sizeof eighths);
  }
  for (size_t i = kHeader; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i * 29);
  return in;
}

}  // namespace

std::vector<FuzzInput> fuzz_seeds() {
  return {seed(8, 5, 30, false), seed(3, 7, -90, false), seed(1, 1, 45, false),
          seed(6, 3, 0, false),  seed(0, 0, 12, false),  seed(4, 4, 1e20, true)};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeader) return 0;
  // Read as signed, so widths and heights run from -23 to 23 and negative sizes reach RotateIMG.
  const int32_t width = static_cast<int8_t>(data[0]) % 24;
  const int32_t height = static_cast<int8_t>(data[1]) % 24;
  double angle = 0;
  if (data[2] & 1) {
    std::memcpy(&angle, data + 3, sizeof angle);
  } else {
    int16_t eighths = 0;
    std::memcpy(&eighths, data + 3, sizeof eighths);
    angle = eighths / 8.0;
  }
  // Three little-endian bytes minus 300 give values from -300 to 16776915, beyond a byte's range
  // in either direction.
  const int32_t background = static_cast<int32_t>(data[11] | data[12] << 8 | data[13] << 16) - 300;

  // The source holds exactly width x height bytes, so overreads are caught.
  const size_t pixels = width > 0 && height > 0 ? static_cast<size_t>(width) * height : 0;
  // At least one byte is allocated, so an empty source still has a pointer.
  auto* src = static_cast<unsigned char*>(std::malloc(pixels ? pixels : 1));
  for (size_t i = 0; i < pixels; ++i)
    src[i] = kHeader + i < size ? data[kHeader + i] : static_cast<unsigned char>(i);

  unsigned char* dst = nullptr;
  int32_t nw = -1, nh = -1;
  const int32_t rc = RotateIMG(src, width, height, angle, background, &dst, &nw, &nh);
  if (rc == CONV_SUCCESS) {
    if (dst == nullptr || nw < 0 || nh < 0) std::abort();
    unsigned sum = 0;
    // Reading every output byte lets a short buffer show up; a source with no pixels must rotate
    // to all zeros.
    for (int64_t i = 0; i < static_cast<int64_t>(nw) * nh; ++i) sum += dst[i];
    if (pixels == 0 && sum != 0) std::abort();
  } else if (rc != CONV_FAILURE || dst != nullptr) {
    std::abort();
  }
  // A non-finite angle must never succeed.
  if (std::isfinite(angle) == false && rc == CONV_SUCCESS) std::abort();
  free_VANTRO_mem(dst);
  std::free(src);
  return 0;
}
