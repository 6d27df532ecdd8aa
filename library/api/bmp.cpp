// 8-bit palettized BMP file images and raw grey buffers.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "imgconv.h"
#include "imgfmt/byte_order.h"

namespace {

constexpr int64_t kHeaderBytes = 1078;  // file header, info header, 256-entry palette
constexpr int64_t kMaxImageBytes = 2147483647;

int64_t stride_of(int64_t width) { return width + (4 - width % 4) % 4; }

}  // namespace

extern "C" int32_t RAW2BMP(const unsigned char* raw, int32_t width, int32_t height,
                           unsigned char** bmp, int32_t* bmp_size) {
  if (*bmp != nullptr) return CONV_OUTPUT_IN_USE;
  if (width < 0 || height < 0) return CONV_FAILURE;

  const int64_t stride = stride_of(width);
  const int64_t total = kHeaderBytes + stride * height;
  if (total > kMaxImageBytes) return CONV_FAILURE;

  auto* out = static_cast<unsigned char*>(std::calloc(static_cast<size_t>(total), 1));
  if (out == nullptr) return CONV_FAILURE;

  // File header.
  out[0] = 'B';
  out[1] = 'M';
  put_le32(out + 2, static_cast<uint32_t>(total));
  put_le32(out + 10, static_cast<uint32_t>(kHeaderBytes));
  // Info header.
  put_le32(out + 14, 40);
  put_le32(out + 18, static_cast<uint32_t>(width));
  put_le32(out + 22, static_cast<uint32_t>(height));
  put_le16(out + 26, 1);
  put_le16(out + 28, 8);
  put_le32(out + 34, static_cast<uint32_t>(stride * height));
  // Grey palette: blue, green, red, reserved.
  for (int i = 0; i < 256; ++i) {
    unsigned char* e = out + 54 + 4 * i;
    e[0] = e[1] = e[2] = static_cast<unsigned char>(i);
  }
  // Rows bottom first; pad bytes stay zero.
  for (int64_t k = 0; k < height && width > 0; ++k)
    std::memcpy(out + kHeaderBytes + k * stride, raw + (height - 1 - k) * static_cast<int64_t>(width),
                static_cast<size_t>(width));

  *bmp = out;
  *bmp_size = static_cast<int32_t>(total);
  return CONV_SUCCESS;
}

extern "C" int32_t BMP2RAW(const unsigned char* bmp, int32_t bmp_size, unsigned char** raw,
                           int32_t* width, int32_t* height) {
  if (*raw != nullptr) return CONV_OUTPUT_IN_USE;
  // A negative size is no size at all: it must not pass as a huge unsigned one.
  if (bmp_size < kHeaderBytes + 1) return CONV_BMP_TOO_SHORT;
  if (bmp[0] != 0x42 || bmp[1] != 0x4D) return CONV_NOT_BMP;

  const int32_t w = static_cast<int32_t>(le32(bmp + 18));
  const int32_t h = static_cast<int32_t>(le32(bmp + 22));
  *width = w;
  *height = h;

  if (le16(bmp + 26) != 1 || le16(bmp + 28) != 8 || le32(bmp + 30) != 0 || w < 0 ||
      h < 0)
    return CONV_BMP_UNSUPPORTED;

  // The rows must be in the input before their size decides an allocation.
  const int64_t stride = stride_of(w);
  if (h > 0 && bmp_size < kHeaderBytes + (static_cast<int64_t>(h) - 1) * stride + w) {
    *raw = nullptr;
    return CONV_BMP_TRUNCATED;
  }

  const int64_t bytes = static_cast<int64_t>(w) * h;
  auto* out = static_cast<unsigned char*>(std::malloc(bytes > 0 ? static_cast<size_t>(bytes) : 1));
  if (out == nullptr) return CONV_FAILURE;

  for (int64_t i = 0; i < h && w > 0; ++i)
    std::memcpy(out + (h - 1 - i) * static_cast<int64_t>(w), bmp + kHeaderBytes + i * stride,
                static_cast<size_t>(w));

  *raw = out;
  return CONV_SUCCESS;
}
