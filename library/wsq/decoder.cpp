// WSQ decoder driver: walk the tables to the frame header, decode the
// blocks, dequantize, reconstruct and convert back to bytes.
#include "wsq/decoder.h"

#include <cstdio>
#include <cstdlib>

#include "wsq/entropy.h"
#include "wsq/keyed_comment.h"
#include "wsq/markers.h"
#include "wsq/quantizer.h"
#include "wsq/state.h"
#include "wsq/table_dispatch.h"
#include "wsq/transform_table.h"
#include "wsq/trees.h"
#include "wsq/wavelet.h"

namespace {

constexpr int32_t kMinSize = 49;     // node 19 keeps lines of >= 4 samples for the synthesis
constexpr int32_t kMaxSize = 43690;  // subband origins fit 16-bit signed fields

// Every decode starts from undefined tables, so each stream must supply its
// own. Every decode releases its filter arrays, but a table read outside a
// decode may have left some: they are released, not dropped.
void reset_decoder_tables() {
  for (HuffmanTableSlot& slot : huffman_tables) slot.defined = 0;
  quant_table.defined = 0;
  transform_table.lo_defined = 0;
  transform_table.hi_defined = 0;
  free_transform_filters();
}

struct DecodeResult {
  unsigned char* pixels = nullptr;
  int32_t ppi = -1;
};

// Steps after the reset; the caller releases the filter arrays on every path.
int32_t decode(DecodeResult& r, const unsigned char* wsq, int32_t wsq_size) {
  const unsigned char* pos = wsq;
  const unsigned char* const end = wsq + wsq_size;

  uint16_t marker = 0;
  int32_t ret = getc_marker_wsq(&marker, SOI_ONLY, &pos, end);
  if (ret) return ret;
  if ((ret = getc_marker_wsq(&marker, TABLES_OR_SOF, &pos, end))) return ret;
  while (marker != SOF_WSQ) {
    if ((ret = getc_table_wsq(marker, &pos, end))) return ret;
    if ((ret = getc_marker_wsq(&marker, TABLES_OR_SOF, &pos, end))) return ret;
  }
  if ((ret = getc_frame_header(&frame_header, &pos, end))) return ret;

  const int32_t width = frame_header.width;
  const int32_t height = frame_header.height;
  if (width < kMinSize || width > kMaxSize || height < kMinSize || height > kMaxSize) {
    std::fprintf(stderr, "ERROR: wsq_decode_mem : frame size %d x %d outside %d..%d\n", width,
                 height, kMinSize, kMaxSize);
    return -22;
  }

  int32_t ppi = -1;
  if ((ret = read_wsq_ppi(&ppi, wsq, wsq_size))) return ret;

  make_wavelet_tree(width, height);
  make_subband_tree();

  const size_t npix = static_cast<size_t>(width) * static_cast<size_t>(height);
  // Zero-filled: positions a short stream never delivers decode as 0.
  auto* qdata1 = static_cast<int16_t*>(std::calloc(npix, sizeof(int16_t)));
  if (qdata1 == nullptr) {
    std::fprintf(stderr, "ERROR: wsq_decode_mem : malloc : qdata1\n");
    return -20;
  }
  if ((ret = huffman_decode_data_mem(qdata1, &pos, end))) {
    std::free(qdata1);
    return ret;
  }
  float* fdata = nullptr;
  ret = unquantize(&fdata, qdata1, width, height);
  std::free(qdata1);
  if (ret) return ret;

  if ((ret = wsq_reconstruct(fdata, width, height))) {
    std::free(fdata);
    return ret;
  }
  auto* cdata = static_cast<unsigned char*>(std::malloc(npix));
  if (cdata == nullptr) {
    std::free(fdata);
    std::fprintf(stderr, "ERROR: wsq_decode_mem : malloc : cdata\n");
    return -21;
  }
  conv_flt_2_img(cdata, fdata, width, height, frame_header.m_shift, frame_header.r_scale);
  std::free(fdata);

  r.pixels = cdata;
  r.ppi = ppi;
  return 0;
}

}  // namespace

int32_t wsq_decode_mem(unsigned char** out, int32_t* width, int32_t* height, int32_t* depth,
                       int32_t* ppi, int32_t* lossy, const unsigned char* wsq, int32_t wsq_size) {
  reset_decoder_tables();
  DecodeResult r;
  const int32_t ret = decode(r, wsq, wsq_size);
  free_transform_filters();
  if (ret) return ret;

  *out = r.pixels;
  *width = frame_header.width;
  *height = frame_header.height;
  *depth = 8;
  *ppi = r.ppi;
  *lossy = 1;
  return 0;
}
