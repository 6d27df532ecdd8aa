// RAW2WSQ and WSQ2RAW: the exported entries into the WSQ codec.
#include <cstdint>
#include <cstdlib>

#include "imgconv.h"
#include "wsq/decoder.h"
#include "wsq/encoder.h"
#include "wsq/feature_list.h"
#include "wsq/keyed_comment.h"

namespace {

// Builds the attribute list that describes the decoded image and discards it
// again; only a failure is visible to the caller.
int32_t attribute_pass(const unsigned char* wsq, int32_t wsq_size, int32_t width, int32_t height,
                       int32_t depth, int32_t ppi, int32_t lossy) {
  FeatureList* fet = nullptr;
  int32_t ret = read_wsq_comment(wsq, wsq_size, &fet);
  if (ret) return ret;
  if (fet != nullptr) {
    char* value = nullptr;
    if ((ret = extractfet_ret(&value, fet))) {
      release_fet(fet);
      return ret;
    }
    if (value != nullptr) {
      ppi = parse_decimal(value);
      std::free(value);
    }
  }
  // Makes the list when none was read; a list it made and then fails on it
  // releases itself and leaves fet null.
  ret = combine_wsq_attributes(&fet, width, height, depth, ppi, lossy, 0.0f);
  if (ret == 0) ret = drop_wsq_attributes(fet);
  if (fet != nullptr) release_fet(fet);
  return ret;
}

}  // namespace

extern "C" int32_t RAW2WSQ(const unsigned char* raw, int32_t width, int32_t height, float bitrate,
                           unsigned char** wsq, int32_t* wsq_size) {
  if (*wsq != nullptr) return CONV_OUTPUT_IN_USE;
  unsigned char* data = nullptr;
  int32_t size = 0;
  if (wsq_encode_1(&data, &size, bitrate, raw, width, height) != 0) return CONV_FAILURE;
  *wsq = data;
  *wsq_size = size;
  return CONV_SUCCESS;
}

extern "C" int32_t WSQ2RAW(const unsigned char* wsq, int32_t wsq_size, unsigned char** raw,
                           int32_t* width, int32_t* height) {
  unsigned char* pixels = nullptr;
  int32_t w = 0, h = 0, depth = 0, ppi = 0, lossy = 0;
  if (wsq_decode_mem(&pixels, &w, &h, &depth, &ppi, &lossy, wsq, wsq_size) != 0)
    return CONV_FAILURE;
  if (attribute_pass(wsq, wsq_size, w, h, depth, ppi, lossy) != 0) {
    std::free(pixels);
    return CONV_FAILURE;
  }
  *raw = pixels;
  *width = w;
  *height = h;
  return CONV_SUCCESS;
}
