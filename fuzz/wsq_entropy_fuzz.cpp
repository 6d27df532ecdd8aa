// The block walk on arbitrary data after a frame header: two bytes give the
// frame's width and height (1-64 each), the rest is the stream from the
// first marker after the frame header on.
#include <cstdlib>
#include <cstring>

#include "fuzz_seeds.h"
#include "wsq/bytes.h"
#include "wsq/entropy.h"
#include "wsq/huffman.h"
#include "wsq/markers.h"
#include "wsq/state.h"
#include "wsq/transform_table.h"
#include "wsq/trees.h"

namespace {

// Coded blocks of a small image: table 0 for block 1, table 1 for blocks 2
// and 3, with a DQT segment after block 1 and a comment before EOI.
FuzzInput seed(uint8_t width, uint8_t height, const int16_t* values, const int32_t* lengths) {
  static unsigned char buf[1 << 14];
  static unsigned char coded[1 << 13];
  int32_t len = 0;
  buf[len++] = width;
  buf[len++] = height;
  const int16_t* block = values;
  for (int b = 0; b < 3; ++b) {
    if (b < 2) {
      HuffmanCodeEntry* codes = nullptr;
      uint8_t* bits = nullptr;
      uint8_t* huffvalues = nullptr;
      if (build_block_huffman_table(&codes, &bits, &huffvalues, block, lengths + b, b == 0 ? 1 : 2))
        return {};
      putc_dht_table(b, bits, huffvalues, buf, sizeof buf, &len);
      std::free(bits);
      std::free(huffvalues);
      std::free(codes);
    }
    if (b == 1) {
      QuantizerParams qp;
      std::memset(&qp, 0, sizeof qp);
      for (int k = 0; k < CODED_SUBBANDS; ++k) qp.q[k] = qp.z[k] = 1.0f;
      putc_quantization_table(&qp, buf, sizeof buf, &len);
    }
    // Rebuild the code table that codes this block.
    const int16_t* first = b == 0 ? values : values + lengths[0];
    HuffmanCodeEntry* codes = nullptr;
    uint8_t* bits = nullptr;
    uint8_t* huffvalues = nullptr;
    if (build_block_huffman_table(&codes, &bits, &huffvalues, first, b == 0 ? lengths : lengths + 1,
                                  b == 0 ? 1 : 2))
      return {};
    int32_t coded_len = 0;
    compress_block(coded, sizeof coded, &coded_len, block, lengths[b], codes);
    std::free(bits);
    std::free(huffvalues);
    std::free(codes);
    putc_sob_header(static_cast<uint8_t>(b == 0 ? 0 : 1), buf, sizeof buf, &len);
    putc_bytes(coded, coded_len, buf, sizeof buf, &len);
    block += lengths[b];
  }
  const unsigned char com[] = {0xFF, 0xA8, 0x00, 0x04, 'h', 'i'};
  putc_bytes(com, sizeof com, buf, sizeof buf, &len);
  putc_uint16(EOI_WSQ, buf, sizeof buf, &len);
  return FuzzInput(buf, buf + len);
}

}  // namespace

std::vector<FuzzInput> fuzz_seeds() {
  std::vector<FuzzInput> seeds;
  // 49 x 49 has 2401 values of which subbands 60-63 take 625.
  static int16_t values[2401];
  for (int i = 0; i < 2401; ++i) {
    const int r = (i * 7919) % 97;
    values[i] = static_cast<int16_t>(r < 60 ? 0 : r < 80 ? r - 70 : r < 90 ? (r - 85) * 60 : (r - 93) * 9000);
  }
  const int32_t lengths[3] = {600, 900, 276};
  seeds.push_back(seed(49, 49, values, lengths));
  const int32_t small[3] = {2, 3, 1};
  seeds.push_back(seed(20, 20, values + 60, small));
  return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 1 << 16) return 0;
  const int width = 1 + data[0] % 64;
  const int height = 1 + data[1] % 64;

  for (auto& slot : huffman_tables) slot.defined = 0;
  quant_table.defined = 0;
  transform_table.lo_defined = transform_table.hi_defined = 0;
  frame_header.width = static_cast<uint16_t>(width);
  frame_header.height = static_cast<uint16_t>(height);
  make_wavelet_tree(width, height);
  make_subband_tree();

  // Exactly width x height values, so that any store past them is caught.
  auto* values = static_cast<int16_t*>(std::malloc(sizeof(int16_t) * width * height));
  if (values == nullptr) return 0;
  const unsigned char* pos = data + 2;
  huffman_decode_data_mem(values, &pos, data + size);
  std::free(values);
  free_transform_filters();
  return 0;
}
