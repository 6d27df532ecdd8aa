// Uncompressed Windows bitmaps: 8-bit palettized or 24-bit, read either way
// up; written as 8-bit grey or 24-bit colour.
#include <cstdlib>
#include <cstring>

#include "imgfmt/byte_order.h"
#include "imgfmt/codecs.h"

namespace {

constexpr size_t kFileHeader = 14;
constexpr size_t kInfoHeader = 40;
// Grey files carry a full 256-entry palette, so their pixels start at 14 + 40 + 1024 = 1078.
constexpr uint32_t kGreyPixelOffset = kFileHeader + kInfoHeader + 256 * 4;

// Holds the file's blue, green and red entries split into channels; it is zeroed first, so an
// index past the declared colour count reads as 0.
struct Palette {
  uint8_t r[256], g[256], b[256];
};

}  // namespace

// Reads in place from the stream's current position and, only on success, advances the stream past
// the last pixel row.
ImgRecord* bmp_decode(MemStream* in) {
  const uint8_t* f = memstream_bytes(in) + memstream_tell(in);
  const size_t size = memstream_remaining(in);
  if (size < kFileHeader + kInfoHeader || f[0] != 'B' || f[1] != 'M') return nullptr;

  const uint32_t pixel_offset = le32(f + 10);
  const uint32_t info_size = le32(f + 14);
  const int32_t width = static_cast<int32_t>(le32(f + 18));
  const int32_t stored_height = static_cast<int32_t>(le32(f + 22));
  const uint32_t planes = le16(f + 26);
  const uint32_t bpp = le16(f + 28);
  const uint32_t compression = le32(f + 30);
  uint32_t colours = le32(f + 46);
  // The info header must fit in the bytes after the file header; size is at least 54 here, so the
  // subtraction cannot wrap.
  if (info_size < kInfoHeader || info_size > size - kFileHeader) return nullptr;
  if (planes != 1 || (bpp != 8 && bpp != 24) || compression != 0) return nullptr;
  // A negative height marks rows stored top down; INT32_MIN is refused because its negation does
  // not fit.
  if (width <= 0 || stored_height == 0 || stored_height == INT32_MIN) return nullptr;
  const bool top_down = stored_height < 0;
  const int32_t height = top_down ? -stored_height : stored_height;

  // The palette follows the info header; anything between it and the
  // pixel rows is skipped.
  const size_t palette_at = kFileHeader + info_size;
  Palette pal;
  std::memset(&pal, 0, sizeof pal);
  bool grey = bpp == 8;
  if (bpp == 8) {
    // A colour count of 0 means a full 256-entry palette.
    if (colours == 0) colours = 256;
    // The palette must fit both inside the input and before the pixel rows.
    if (colours > 256 || palette_at + 4u * colours > size || palette_at + 4u * colours > pixel_offset)
      return nullptr;
    for (uint32_t i = 0; i < colours; ++i) {
      const uint8_t* e = f + palette_at + 4 * i;
      pal.b[i] = e[0];
      pal.g[i] = e[1];
      pal.r[i] = e[2];
      // The image decodes as one grey component only if every declared entry has equal blue, green
      // and red; a single coloured entry gives three components.
      if (e[0] != e[1] || e[1] != e[2]) grey = false;
    }
  } else if (pixel_offset < palette_at) {
    return nullptr;
  }

  const uint64_t row_bytes = static_cast<uint64_t>(width) * (bpp / 8);
  // Rows are padded to 4 bytes: width 5 at 24 bits gives row_bytes 15 and stride 16, and with
  // height 3 the check needs pixel_offset + 2·16 + 15 bytes.
  const uint64_t stride = (row_bytes + 3) / 4 * 4;
  // The last row may lack its pad bytes.
  const uint64_t needed = pixel_offset + (static_cast<uint64_t>(height) - 1) * stride + row_bytes;
  if (needed > size) return nullptr;

  ImgRecord* img = image_create_uniform(grey ? 1 : 3, width, height, 8,
                                        grey ? ColourFamily::grey : ColourFamily::rgb);
  if (img == nullptr) return nullptr;
  for (int32_t y = 0; y < height; ++y) {
    // Bottom-up files store the last image row first, so image row y is read from file row
    // height-1-y.
    const int32_t file_row = top_down ? y : height - 1 - y;
    const uint8_t* row = f + pixel_offset + static_cast<uint64_t>(file_row) * stride;
    for (int32_t x = 0; x < width; ++x) {
      if (bpp == 8) {
        const uint8_t idx = row[x];
        if (grey) {
          image_sample(img->comps[0], x, y) = pal.r[idx];
        } else {
          image_sample(img->comps[0], x, y) = pal.r[idx];
          image_sample(img->comps[1], x, y) = pal.g[idx];
          image_sample(img->comps[2], x, y) = pal.b[idx];
        }
      } else {
        const uint8_t* px = row + 3 * static_cast<size_t>(x);
        // The file stores blue, green, red; the components are filled as red, green, blue.
        image_sample(img->comps[0], x, y) = px[2];
        image_sample(img->comps[1], x, y) = px[1];
        image_sample(img->comps[2], x, y) = px[0];
      }
    }
  }
  // Skips exactly the bytes the pixels span, without the final row's padding.
  memstream_seek(in, memstream_tell(in) + needed);
  return img;
}

int bmp_encode(const ImgRecord* img, MemStream* out, const char* /*options*/) {
  // Only one-component grey or three-component RGB images are written, and every component must be
  // unsigned 8-bit, at the origin, unsubsampled and the same size as the first.
  const bool grey = img->colour == ColourFamily::grey && img->numcomps == 1;
  const bool rgb = img->colour == ColourFamily::rgb && img->numcomps == 3;
  if (!grey && !rgb) return -1;
  const ImgComponent& c0 = img->comps[0];
  for (int i = 0; i < img->numcomps; ++i) {
    const ImgComponent& c = img->comps[i];
    if (c.prec != 8 || c.sgnd || c.x0 != 0 || c.y0 != 0 || c.hstep != 1 || c.vstep != 1 ||
        c.width != c0.width || c.height != c0.height)
      return -1;
  }

  const uint32_t bpp = grey ? 8 : 24;
  const uint64_t row_bytes = static_cast<uint64_t>(c0.width) * (bpp / 8);
  const uint64_t stride = (row_bytes + 3) / 4 * 4;
  const uint32_t pixel_offset = grey ? kGreyPixelOffset : kFileHeader + kInfoHeader;
  const uint64_t image_bytes = stride * static_cast<uint64_t>(c0.height);
  const uint64_t total = pixel_offset + image_bytes;
  // Keeps the file size within the signed 32-bit field; the stride is 4 for a grey image of width
  // 3 and 12 for an RGB one.
  if (total > 0x7FFFFFFF) return -1;

  // Sized for the grey header; an RGB file writes only its first 54 bytes, with no palette.
  uint8_t header[kGreyPixelOffset];
  std::memset(header, 0, sizeof header);
  header[0] = 'B';
  header[1] = 'M';
  put_le32(header + 2, static_cast<uint32_t>(total));
  put_le32(header + 10, pixel_offset);
  put_le32(header + 14, kInfoHeader);
  put_le32(header + 18, static_cast<uint32_t>(c0.width));
  put_le32(header + 22, static_cast<uint32_t>(c0.height));
  put_le16(header + 26, 1);
  put_le16(header + 28, bpp);
  put_le32(header + 34, static_cast<uint32_t>(image_bytes));
  if (grey) {
    // Only grey files get a colour count (256) and a palette, in which entry i is grey level i.
    put_le32(header + 46, 256);
    for (int i = 0; i < 256; ++i) {
      uint8_t* e = header + kFileHeader + kInfoHeader + 4 * i;
      e[0] = e[1] = e[2] = static_cast<uint8_t>(i);
    }
  }
  if (!memstream_write(out, header, pixel_offset)) return -1;

  // Zeroed once, so the pad bytes after the pixels stay zero in every row.
  auto* row = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(stride), 1));
  if (row == nullptr) return -1;
  int rc = 0;
  for (int32_t k = 0; k < c0.height && rc == 0; ++k) {
    const int32_t y = c0.height - 1 - k;  // bottom row first
    for (int32_t x = 0; x < c0.width; ++x) {
      auto at = [&](int i) {
        const int32_t v = img->comps[i].samples[static_cast<size_t>(y) * c0.width + x];
        // Samples outside 0-255 are clamped: -4 writes 0 and 300 writes 255.
        return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
      };
      if (grey) {
        row[x] = at(0);
      } else {
        row[3 * static_cast<size_t>(x)] = at(2);
        row[3 * static_cast<size_t>(x) + 1] = at(1);
        row[3 * static_cast<size_t>(x) + 2] = at(0);
      }
    }
    if (!memstream_write(out, row, static_cast<size_t>(stride))) rc = -1;
  }
  std::free(row);
  return rc;
}
