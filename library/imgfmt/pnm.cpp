// Portable bitmap, greymap and pixmap files, plain (P1-P3) and raw (P4-P6).
#include "imgfmt/codecs.h"

namespace {

bool is_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Skips white space and comments (from '#' to the end of the line).
void skip_filler(MemStream* in) {
  for (;;) {
    const int c = memstream_peekc(in);
    if (is_space(c)) {
      memstream_getc(in);
    } else if (c == '#') {
      int d;
      do d = memstream_getc(in);
      while (d != -1 && d != '\n' && d != '\r');
    } else {
      return;
    }
  }
}

// Decimal number after filler; false when there is none or it exceeds limit.
bool read_number(MemStream* in, uint32_t limit, uint32_t* value) {
  skip_filler(in);
  return memstream_read_decimal(in, limit, value);
}

int bits_for(uint32_t maxval) {
  int bits = 0;
  while (maxval >> bits) ++bits;
  return bits;
}

}  // namespace

ImgRecord* pnm_decode(MemStream* in) {
  if (memstream_getc(in) != 'P') return nullptr;
  const int kind = memstream_getc(in) - '0';
  if (kind < 1 || kind > 6) return nullptr;
  const bool plain = kind <= 3;
  const bool bitmap = kind == 1 || kind == 4;
  const int numcomps = (kind == 3 || kind == 6) ? 3 : 1;

  uint32_t width = 0, height = 0, maxval = 1;
  if (!read_number(in, 0x7FFFFFFF, &width) || !read_number(in, 0x7FFFFFFF, &height)) return nullptr;
  if (!bitmap && !read_number(in, 65535, &maxval)) return nullptr;
  if (width == 0 || height == 0 || maxval == 0) return nullptr;
  // Exactly one white-space byte ends the header of a raw file.
  if (!is_space(memstream_getc(in))) return nullptr;

  const uint64_t samples = static_cast<uint64_t>(width) * height * numcomps;
  const uint64_t bytes_per_sample = maxval > 255 ? 2 : 1;
  const uint64_t row_bits = static_cast<uint64_t>(width) * numcomps * 8 * bytes_per_sample;
  const uint64_t raw_bytes = bitmap ? (static_cast<uint64_t>(width) + 7) / 8 * height
                                    : row_bits / 8 * height;
  // A plain file spends at least one byte a sample; a raw one exactly its size.
  const uint64_t needed = plain ? samples : raw_bytes;
  if (samples > kMaxRecordSamples || needed > memstream_remaining(in)) return nullptr;

  ImgRecord* img = image_create_uniform(numcomps, static_cast<int32_t>(width),
                                        static_cast<int32_t>(height), bits_for(maxval),
                                        numcomps == 3 ? ColourFamily::rgb : ColourFamily::grey);
  if (img == nullptr) return nullptr;

  const uint8_t* raw = memstream_bytes(in) + memstream_tell(in);
  size_t at = 0;
  bool ok = true;
  for (uint32_t y = 0; y < height && ok; ++y) {
    for (uint32_t x = 0; x < width && ok; ++x) {
      for (int c = 0; c < numcomps && ok; ++c) {
        uint32_t v = 0;
        if (kind == 1) {
          // Digits may run together: each is one sample.
          skip_filler(in);
          const int d = memstream_getc(in);
          ok = d == '0' || d == '1';
          v = d == '1';
        } else if (plain) {
          ok = read_number(in, maxval, &v);
        } else if (kind == 4) {
          const uint8_t byte = raw[static_cast<size_t>(y) * ((width + 7) / 8) + x / 8];
          v = (byte >> (7 - x % 8)) & 1;
        } else if (bytes_per_sample == 2) {
          v = static_cast<uint32_t>(raw[at]) << 8 | raw[at + 1];
          at += 2;
          ok = v <= maxval;
        } else {
          v = raw[at++];
          ok = v <= maxval;
        }
        // A set bit is black: as an intensity it is 0.
        if (bitmap) v = 1 - v;
        image_sample(img->comps[c], x, y) = static_cast<int32_t>(v);
      }
    }
  }
  if (!ok) {
    image_destroy(img);
    return nullptr;
  }
  if (!plain) memstream_skip(in, static_cast<size_t>(raw_bytes));
  return img;
}
