// Marker and segment readers of the WSQ stream on arbitrary bytes: frame and
// block headers, and every table and comment segment through the table
// dispatch.
#include <cstdlib>
#include <cstring>

#include "fuzz_seeds.h"
#include "wsq/bytes.h"
#include "wsq/huffman.h"
#include "wsq/markers.h"
#include "wsq/state.h"
#include "wsq/table_dispatch.h"
#include "wsq/transform_table.h"

// Builds one stream in this order: SOI, transform table, quantization table, Huffman table 2, a
// 300 by 200 frame header, a five-byte comment, block header 1 and EOI, so every branch of the
// fuzz loop starts from a valid segment.
std::vector<FuzzInput> fuzz_seeds() {
  unsigned char buf[1024];
  int32_t len = 0;
  QuantizerParams qp;
  std::memset(&qp, 0, sizeof qp);
  // q rises from 0 in steps of 0.25 and each z is 1.2 times its q; for example k = 4 gives q 1.0
  // and z 1.2.
  for (int k = 0; k < CODED_SUBBANDS; ++k) {
    qp.q[k] = 0.25f * static_cast<float>(k);
    qp.z[k] = 1.2f * qp.q[k];
  }
  putc_uint16(SOI_WSQ, buf, sizeof buf, &len);
  putc_transform_table(buf, sizeof buf, &len);
  putc_quantization_table(&qp, buf, sizeof buf, &len);
  // A Huffman table for a few values of every symbol class.
  const int16_t values[] = {0, 0, 0, 1, -1, 5, 74, -73, 200, -300, 40000 / 2, 0, 0, 3, 0};
  const int32_t count = sizeof values / sizeof values[0];
  HuffmanCodeEntry* codes = nullptr;
  uint8_t* bits = nullptr;
  uint8_t* huffvalues = nullptr;
  if (build_block_huffman_table(&codes, &bits, &huffvalues, values, &count, 1) == 0)
    putc_dht_table(2, bits, huffvalues, buf, sizeof buf, &len);
  std::free(codes);
  std::free(bits);
  std::free(huffvalues);
  putc_frame_header(300, 200, 131.25f, 0.8f, buf, sizeof buf, &len);
  // The length 7 counts its own two bytes plus the five text bytes.
  const unsigned char com[] = {0xFF, 0xA8, 0x00, 0x07, 'N', 'I', 'S', 'T', '\n'};
  putc_bytes(com, sizeof com, buf, sizeof buf, &len);
  putc_sob_header(1, buf, sizeof buf, &len);
  putc_uint16(EOI_WSQ, buf, sizeof buf, &len);
  return {FuzzInput(buf, buf + len)};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  // The table flags are cleared for each input, so a table defined by an earlier input cannot
  // satisfy this one.
  for (auto& slot : huffman_tables) slot.defined = 0;
  quant_table.defined = 0;
  const unsigned char* pos = data;
  const unsigned char* end = data + size;
  for (;;) {
    uint16_t marker = 0;
    if (getc_marker_wsq(&marker, ANY_MARKER, &pos, end) != 0) break;
    int32_t ret = 0;
    if (marker == SOF_WSQ) {
      ret = getc_frame_header(&frame_header, &pos, end);
    } else if (marker == SOB_WSQ) {
      uint8_t id;
      ret = getc_sob_header(&id, &pos, end);
    } else if (marker == EOI_WSQ) {
      break;
    } else if (marker != SOI_WSQ) {
      ret = getc_table_wsq(marker, &pos, end);
    }
    if (ret != 0) break;
  }
  // Releases the filters that a transform table read may have allocated, however the loop ended.
  free_transform_filters();
  return 0;
}
