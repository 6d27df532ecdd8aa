// WSQ encoder driver: normalise, transform, quantize, then write the stream
// (SOI, DTT, DQT, SOF, DHT 0, SOB 0, block 1, DHT 1, SOB 1, block 2, SOB 1,
// block 3, EOI) into one buffer of width × height bytes that never grows.
#include "wsq/encoder.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "wsq/bytes.h"
#include "wsq/entropy.h"
#include "wsq/huffman.h"
#include "wsq/markers.h"
#include "wsq/quantizer.h"
#include "wsq/state.h"
#include "wsq/transform_table.h"
#include "wsq/trees.h"
#include "wsq/wavelet.h"

namespace {

constexpr int32_t kMinSize = 65;     // node 19 of the wavelet tree stays >= 5 samples
constexpr int32_t kMaxSize = 43690;  // subband origins fit 16-bit signed fields

// Everything one encode owns. Each buffer is released as early as the
// stream allows; release() drops whatever is still held, in one fixed order.
struct EncodeBuffers {
  float* fdata = nullptr;
  int16_t* qdata = nullptr;
  unsigned char* wsq_data = nullptr;
  unsigned char* huff_buf = nullptr;
  HuffmanCodeEntry* codes = nullptr;
  unsigned char* bits = nullptr;
  unsigned char* huffvalues = nullptr;

  static void drop(auto*& p) {
    std::free(p);
    p = nullptr;
  }
  void release_table_arrays() {
    drop(bits);
    drop(huffvalues);
  }
  void release() {
    release_table_arrays();
    drop(codes);
    drop(huff_buf);
    drop(qdata);
    drop(wsq_data);
    drop(fdata);
  }
};

// Refuses what lies outside the encoder's data model before anything is
// allocated: sizes outside the limits, a bit rate that is not a finite
// positive number, and a flat image (its normalisation divisor would be 0).
int32_t check_input(float bitrate, const unsigned char* raw, int32_t width, int32_t height) {
  if (width < kMinSize || width > kMaxSize || height < kMinSize || height > kMaxSize) {
    std::fprintf(stderr, "ERROR : wsq_encode_1 : image size %d x %d outside %d..%d\n", width,
                 height, kMinSize, kMaxSize);
    return -14;
  }
  if (!std::isfinite(bitrate) || !(bitrate > 0.0f)) {
    std::fprintf(stderr, "ERROR : wsq_encode_1 : bit rate %g is not finite and positive\n",
                 static_cast<double>(bitrate));
    return -15;
  }
  const int64_t n = static_cast<int64_t>(width) * height;
  for (int64_t i = 1; i < n; ++i) {
    if (raw[i] != raw[0]) return 0;
  }
  std::fprintf(stderr, "ERROR : wsq_encode_1 : flat image, every pixel is %d\n", raw[0]);
  return -16;
}

// Huffman table `id` over `nblocks` adjacent blocks: written as its DHT
// segment, after which only the code table is kept.
int32_t write_table(EncodeBuffers& b, uint8_t id, const int16_t* first, const int32_t* counts,
                    int32_t nblocks, int32_t alloc, int32_t* length) {
  int32_t ret = build_block_huffman_table(&b.codes, &b.bits, &b.huffvalues, first, counts, nblocks);
  if (ret) return ret;
  ret = putc_dht_table(id, b.bits, b.huffvalues, b.wsq_data, alloc, length);
  b.release_table_arrays();
  return ret;
}

// The SOB segment of a block and its coded bytes from huff_buf.
int32_t append_block(EncodeBuffers& b, uint8_t id, int32_t coded, int32_t alloc,
                     int32_t* length) {
  int32_t ret = putc_sob_header(id, b.wsq_data, alloc, length);
  if (ret) return ret;
  return putc_bytes(b.huff_buf, coded, b.wsq_data, alloc, length);
}

int32_t encode(EncodeBuffers& b, int32_t* stream_length, float bitrate, const unsigned char* raw,
               int32_t width, int32_t height) {
  const int32_t pixels = width * height;  // below 2^31 within the size limits
  const size_t npix = static_cast<size_t>(pixels);

  b.fdata = static_cast<float*>(std::malloc(npix * sizeof(float)));
  if (b.fdata == nullptr) {
    std::fprintf(stderr, "ERROR : wsq_encode_1 : malloc : fdata\n");
    return -10;
  }
  float m_shift = 0.0f, r_scale = 0.0f;
  int32_t ret = conv_img_2_flt(b.fdata, &m_shift, &r_scale, raw, pixels);
  if (ret) return ret;

  make_wavelet_tree(width, height);
  make_subband_tree();
  ret = wsq_decompose(b.fdata, width, height);
  if (ret) return ret;

  quantizer_params.qstep = 0.0f;
  quantizer_params.comp_ratio = 0.0f;
  quantizer_params.r = bitrate;
  subband_variances(&quantizer_params, b.fdata, width);
  int32_t value_count = 0;
  ret = quantize(&b.qdata, &value_count, &quantizer_params, b.fdata, width, height);
  EncodeBuffers::drop(b.fdata);
  if (ret) return ret;

  int32_t counts[3] = {0, 0, 0};
  quant_block_lengths(&counts[0], &counts[1], &counts[2], &quantizer_params);
  if (counts[0] + counts[1] + counts[2] != value_count) {
    std::fprintf(stderr, "ERROR : wsq_encode_1 : problem w/quantization block sizes\n");
    return -11;
  }

  b.wsq_data = static_cast<unsigned char*>(std::malloc(npix));
  if (b.wsq_data == nullptr) {
    std::fprintf(stderr, "ERROR : wsq_encode_1 : malloc : wsq_data\n");
    return -12;
  }
  int32_t* const len = stream_length;
  *len = 0;
  if ((ret = putc_uint16(SOI_WSQ, b.wsq_data, pixels, len))) return ret;
  if ((ret = putc_transform_table(b.wsq_data, pixels, len))) return ret;
  if ((ret = putc_quantization_table(&quantizer_params, b.wsq_data, pixels, len))) return ret;
  if ((ret = putc_frame_header(width, height, m_shift, r_scale, b.wsq_data, pixels, len)))
    return ret;

  b.huff_buf = static_cast<unsigned char*>(std::malloc(npix));
  if (b.huff_buf == nullptr) {
    std::fprintf(stderr, "ERROR : wsq_encode_1 : malloc : huff_buf\n");
    return -13;
  }

  const int16_t* block1 = b.qdata;
  const int16_t* block2 = block1 + counts[0];
  const int16_t* block3 = block2 + counts[1];

  // Table 0 codes block 1 alone.
  int32_t coded = 0;
  if ((ret = write_table(b, 0, block1, &counts[0], 1, pixels, len))) return ret;
  if ((ret = compress_block(b.huff_buf, pixels, &coded, block1, counts[0], b.codes))) return ret;
  EncodeBuffers::drop(b.codes);
  if ((ret = append_block(b, 0, coded, pixels, len))) return ret;

  // Table 1 is built from blocks 2 and 3 together and codes both.
  if ((ret = write_table(b, 1, block2, &counts[1], 2, pixels, len))) return ret;
  if ((ret = compress_block(b.huff_buf, pixels, &coded, block2, counts[1], b.codes))) return ret;
  if ((ret = append_block(b, 1, coded, pixels, len))) return ret;
  if ((ret = compress_block(b.huff_buf, pixels, &coded, block3, counts[2], b.codes))) return ret;
  EncodeBuffers::drop(b.codes);
  EncodeBuffers::drop(b.qdata);
  ret = append_block(b, 1, coded, pixels, len);
  EncodeBuffers::drop(b.huff_buf);
  if (ret) return ret;

  return putc_uint16(EOI_WSQ, b.wsq_data, pixels, len);
}

}  // namespace

int32_t wsq_encode_1(unsigned char** out, int32_t* out_size, float bitrate,
                     const unsigned char* raw, int32_t width, int32_t height) {
  int32_t ret = check_input(bitrate, raw, width, height);
  if (ret) return ret;

  EncodeBuffers b;
  int32_t length = 0;
  ret = encode(b, &length, bitrate, raw, width, height);
  if (ret) {
    b.release();
    return ret;
  }
  *out = b.wsq_data;
  *out_size = length;
  return 0;
}
