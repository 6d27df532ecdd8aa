// The resize export: a thin entry into the least-squares resizer.
#include "imgconv.h"
#include "resample/resizer.h"

extern "C" int32_t ResizeIMG(const unsigned char* src, int32_t width, int32_t height,
                             double zoom_y, double zoom_x, unsigned char** dst,
                             int32_t* new_width, int32_t* new_height) {
  if (*dst != nullptr) return CONV_FAILURE;
  if (zoom_raw_image(src, width, height, dst, new_width, new_height, zoom_y, zoom_x, 0.0, 0.0) != 0)
    return CONV_FAILURE;
  return CONV_SUCCESS;
}
