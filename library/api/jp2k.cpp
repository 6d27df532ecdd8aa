// Image files to JP2 at a compression rate, and JPEG 2000 files to BMP,
// through the image-format layer.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "imgconv.h"
#include "imgfmt/format_table.h"

namespace {

// "rate=" and the longest "%f" of a float (the most negative finite one).
constexpr size_t kOptionBytes = 64;

// Detects the input's format from its bytes, whatever that format is, decodes it and encodes the
// image as the target format with the given options; once the format layer is set up, it is
// cleared before returning.
int32_t convert(const unsigned char* img, int32_t img_size, const char* target,
                const char* options, unsigned char** out, int32_t* out_size) {
  if (imgfmt_setup() != 0) return CONV_FAILURE;

  // A size of zero or less opens an empty stream rather than a huge one.
  MemStream* in = memstream_open_read(img, img_size > 0 ? static_cast<size_t>(img_size) : 0);
  MemStream* os = in != nullptr ? memstream_open_grow() : nullptr;
  ImgRecord* image = nullptr;
  const ImgFormat* fmt = imgfmt_lookup(target);
  bool ok = os != nullptr && fmt != nullptr;
  if (ok) {
    const int id = imgfmt_detect(in);
    image = id >= 0 ? imgfmt_decode(in, id) : nullptr;
    ok = image != nullptr && imgfmt_encode(image, os, fmt->id, options) == 0;
  }

  int32_t result = CONV_FAILURE;
  if (ok) {
    memstream_flush(os);
    const size_t length = memstream_length(os);
    *out_size = static_cast<int32_t>(length);
    memstream_rewind(os);
    // At least one byte is allocated, so an empty result still hands back a pointer.
    auto* buf = static_cast<unsigned char*>(std::malloc(length ? length : 1));
    if (buf != nullptr) {
      *out = buf;
      memstream_read(os, buf, length);
      result = CONV_SUCCESS;
    }
  }

  memstream_close(in);
  if (os != nullptr && memstream_close(os) != 0) result = CONV_FAILURE;
  image_destroy(image);
  imgfmt_clear();
  return result;
}

}  // namespace

extern "C" int32_t BMP2JP2K(const unsigned char* img, int32_t img_size, float rate,
                            unsigned char** out, int32_t* out_size) {
  char options[kOptionBytes];
  // A rate of 0.5 gives the option text rate=0.500000.
  std::snprintf(options, sizeof options, "rate=%f", static_cast<double>(rate));
  return convert(img, img_size, "jp2", options, out, out_size);
}

extern "C" int32_t JP2K2BMP(const unsigned char* img, int32_t img_size, unsigned char** out,
                            int32_t* out_size) {
  // The target is bmp with no options; the input is not checked to be JPEG 2000, so any format the
  // layer detects is converted.
  return convert(img, img_size, "bmp", nullptr, out, out_size);
}
