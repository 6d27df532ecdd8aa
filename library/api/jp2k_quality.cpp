// 8-bit BMP file image to a JP2 file with one layer at a target PSNR.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <openjpeg.h>

#include "imgconv.h"
#include "imgfmt/opj_memstream.h"

namespace {

constexpr char kCommentMaker[] = "Created by Kelmar Inc.";
constexpr char kCommentVersion[] = "1.3.0";
// The two strings take 27 characters, so with the terminator they fill the 28 bytes exactly;
// snprintf would cut a longer text.
constexpr size_t kCommentBytes = 28;

// The library defaults changed between versions: every value the stream
// depends on is set here, then the layer, allocation and comment.
void set_quality_parameters(opj_cparameters_t* p, float quality, char* comment) {
  opj_set_default_encoder_parameters(p);
  p->tile_size_on = OPJ_FALSE;
  p->cp_tx0 = p->cp_ty0 = 0;
  p->numresolution = 6;
  p->cblockw_init = 64;
  p->cblockh_init = 64;
  p->prog_order = OPJ_LRCP;
  // Zero selects the reversible 5/3 wavelet.
  p->irreversible = 0;
  p->roi_compno = -1;
  p->roi_shift = 0;
  p->csty = 0;
  p->res_spec = 0;
  p->mode = 0;
  p->numpocs = 0;
  p->subsampling_dx = p->subsampling_dy = 1;
  p->image_offset_x0 = p->image_offset_y0 = 0;
  p->tcp_mct = 0;
  p->max_cs_size = 0;
  p->max_comp_size = 0;
  p->rsiz = OPJ_PROFILE_NONE;

  // With cp_fixed_quality set and a single layer, tcp_distoratio[0] is that layer's target PSNR in
  // decibels; the rate and fixed allocations are turned off so they do not compete with it.
  p->tcp_distoratio[0] = quality;
  p->tcp_numlayers = 1;
  p->cp_fixed_quality = 1;
  p->cp_disto_alloc = 0;
  p->cp_fixed_alloc = 0;
  // Only the pointer is stored, so the comment buffer must outlive the encode.
  p->cp_comment = comment;
}

}  // namespace

extern "C" int32_t BMP2JP2KQ(const unsigned char* bmp, int32_t bmp_size, float quality,
                             unsigned char** out, int32_t* out_size) {
  unsigned char* raw = nullptr;
  int32_t width = 0, height = 0;
  // raw starts null as BMP2RAW requires; calling free on a null pointer does nothing, so the
  // failure path needs no check.
  if (BMP2RAW(bmp, bmp_size, &raw, &width, &height) != CONV_SUCCESS) {
    std::free(raw);
    return CONV_FAILURE;
  }
  // BMP2RAW accepts a zero side and returns a one-byte buffer, so such an image is refused here
  // before OpenJPEG sees it.
  if (width == 0 || height == 0) {
    std::free(raw);
    return CONV_FAILURE;
  }

  // One unsigned 8-bit grey component on the full grid, with no subsampling.
  opj_image_cmptparm_t cmpt;
  std::memset(&cmpt, 0, sizeof cmpt);
  cmpt.dx = cmpt.dy = 1;
  cmpt.w = static_cast<OPJ_UINT32>(width);
  cmpt.h = static_cast<OPJ_UINT32>(height);
  cmpt.x0 = cmpt.y0 = 0;
  cmpt.prec = 8;
  cmpt.sgnd = 0;
  opj_image_t* image = opj_image_create(1, &cmpt, OPJ_CLRSPC_GRAY);
  if (image == nullptr) {
    std::free(raw);
    return CONV_FAILURE;
  }
  image->x0 = image->y0 = 0;
  image->x1 = static_cast<OPJ_UINT32>(width);
  image->y1 = static_cast<OPJ_UINT32>(height);
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  OPJ_INT32* samples = image->comps[0].data;
  // BMP2RAW leaves the rows top first, so a plain row-major copy widened to OPJ_INT32 matches the
  // component layout.
  for (size_t i = 0; i < pixels; ++i) samples[i] = raw[i];

  char* comment = static_cast<char*>(std::malloc(kCommentBytes));
  if (comment == nullptr) {
    opj_image_destroy(image);
    std::free(raw);
    return CONV_FAILURE;
  }
  std::snprintf(comment, kCommentBytes, "%s%s", kCommentMaker, kCommentVersion);

  opj_codec_t* codec = opj_create_compress(OPJ_CODEC_JP2);
  opj_stream_t* stream = nullptr;
  OpjMemSink sink;
  bool encoded = false;
  if (codec != nullptr) {
    // Null handlers keep the library from printing its messages.
    opj_set_info_handler(codec, nullptr, nullptr);
    opj_set_warning_handler(codec, nullptr, nullptr);
    opj_set_error_handler(codec, nullptr, nullptr);
    opj_cparameters_t params;
    set_quality_parameters(&params, quality, comment);
    if (opj_setup_encoder(codec, &params, image)) stream = opj_mem_write_stream(&sink);
    // Short-circuit evaluation keeps the order start, encode, end and stops at the first step that
    // fails.
    encoded = stream != nullptr && opj_start_compress(codec, image, stream) &&
              opj_encode(codec, stream) && opj_end_compress(codec, stream);
  }

  int32_t result = CONV_FAILURE;
  if (!encoded) {
    std::fputs("failed to encode image\n", stderr);
  } else {
    const size_t length = sink.length;
    // The bytes are copied into a malloc buffer so that the caller can release them with
    // free_VANTRO_mem, which calls std::free.
    auto* buf = static_cast<unsigned char*>(std::malloc(length ? length : 1));
    if (buf != nullptr) {
      std::memcpy(buf, sink.data, length);
      *out = buf;
      *out_size = static_cast<int32_t>(length);
      result = CONV_SUCCESS;
    }
  }

  // The stream is destroyed before the sink it writes into is released, and the comment is freed
  // only after the codec that held its pointer is gone.
  if (stream != nullptr) opj_stream_destroy(stream);
  opj_mem_sink_release(&sink);
  if (codec != nullptr) opj_destroy_codec(codec);
  opj_image_destroy(image);
  std::free(comment);
  std::free(raw);
  return result;
}
