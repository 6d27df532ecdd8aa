// PGX files: one grey component, either byte order, signed or unsigned.
#include "imgfmt/codecs.h"

namespace {

// Consumes spaces and tabs only, never line ends, and reports whether it consumed any; the header
// needs this to require a blank after "PG".
bool skip_blanks(MemStream* in) {
  bool any = false;
  while (memstream_peekc(in) == ' ' || memstream_peekc(in) == '\t') {
    memstream_getc(in);
    any = true;
  }
  return any;
}

bool read_number(MemStream* in, uint32_t limit, uint32_t* value) {
  skip_blanks(in);
  return memstream_read_decimal(in, limit, value);
}

}  // namespace

// Header: "PG", blank, "ML" (big-endian) or "LM", optional sign, depth,
// width, height, line end.
ImgRecord* pgx_decode(MemStream* in) {
  if (memstream_getc(in) != 'P' || memstream_getc(in) != 'G' || !skip_blanks(in)) return nullptr;
  const int o1 = memstream_getc(in);
  const int o2 = memstream_getc(in);
  bool big_endian;
  if (o1 == 'M' && o2 == 'L') {
    big_endian = true;
  } else if (o1 == 'L' && o2 == 'M') {
    big_endian = false;
  } else {
    return nullptr;
  }
  skip_blanks(in);
  bool sgnd = false;
  // A '+' is consumed but leaves the samples unsigned; only '-' makes them signed.
  if (memstream_peekc(in) == '+' || memstream_peekc(in) == '-') sgnd = memstream_getc(in) == '-';
  uint32_t depth = 0, width = 0, height = 0;
  if (!read_number(in, 16, &depth) || !read_number(in, 0x7FFFFFFF, &width) ||
      !read_number(in, 0x7FFFFFFF, &height))
    return nullptr;
  skip_blanks(in);
  // Accepts either CRLF or LF as the line end.
  if (memstream_peekc(in) == '\r') memstream_getc(in);
  if (memstream_getc(in) != '\n') return nullptr;
  if (depth == 0 || width == 0 || height == 0) return nullptr;

  const uint64_t samples = static_cast<uint64_t>(width) * height;
  const uint64_t bytes = depth > 8 ? 2 : 1;
  // Every sample byte is checked to be present before allocating, so the loop below reads through
  // p without bounds checks. For example, 3 x 2 samples at depth 12 need 12 bytes.
  if (samples > kMaxRecordSamples || samples * bytes > memstream_remaining(in)) return nullptr;
  ImgRecord* img = image_create_uniform(1, static_cast<int32_t>(width), static_cast<int32_t>(height),
                                        static_cast<int32_t>(depth), ColourFamily::grey);
  if (img == nullptr) return nullptr;
  img->comps[0].sgnd = sgnd;

  const uint8_t* p = memstream_bytes(in) + memstream_tell(in);
  const uint32_t mask = (1u << depth) - 1;
  for (uint64_t i = 0; i < samples; ++i, p += bytes) {
    uint32_t v = bytes == 1 ? p[0] : big_endian ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]);
    v &= mask;
    // Sign-extend from the top bit of the depth.
    int32_t s = static_cast<int32_t>(v);
    // For example, at signed depth 4, v = 12 has its top bit set, so s = 12 - 16 = -4.
    if (sgnd && (v >> (depth - 1)) & 1) s -= static_cast<int32_t>(1u << depth);
    img->comps[0].samples[i] = s;
  }
  // The samples were read through a raw pointer, so the stream's position is advanced past them
  // here.
  memstream_skip(in, static_cast<size_t>(samples * bytes));
  return img;
}
