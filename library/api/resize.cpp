// The resize export: a thin entry into the least-squares resizer.
#include "imgconv.h"
#include "resample/resizer.h"

namespace {

// The fourfold integration amplifies rounding about as zoom^4: above this the
// output strays more than 2 grey levels from a cubic-spline interpolation on a
// fingerprint crop (bench/resize_accuracy).
constexpr double kLargestZoom = 12.0;

}  // namespace

extern "C" int32_t ResizeIMG(const unsigned char* src, int32_t width, int32_t height,
                             double zoom_y, double zoom_x, unsigned char** dst,
                             int32_t* new_width, int32_t* new_height) {
  if (*dst != nullptr) return CONV_FAILURE;
  if (zoom_y > kLargestZoom || zoom_x > kLargestZoom) return CONV_FAILURE;
  if (zoom_raw_image(src, width, height, dst, new_width, new_height, zoom_y, zoom_x, 0.0, 0.0) != 0)
    return CONV_FAILURE;
  return CONV_SUCCESS;
}
