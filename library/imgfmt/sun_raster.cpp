// Sun raster files of the old, standard and RGB types, without run-length
// coding.
#include "imgfmt/byte_order.h"
#include "imgfmt/codecs.h"

namespace {

constexpr size_t kHeader = 32;
constexpr uint32_t kTypeOld = 0;
constexpr uint32_t kTypeStandard = 1;
constexpr uint32_t kTypeRgb = 3;  // as the standard type, colour stored R, G, B
constexpr uint32_t kMapNone = 0;
constexpr uint32_t kMapRgb = 1;

}  // namespace

ImgRecord* ras_decode(MemStream* in) {
  const uint8_t* f = memstream_bytes(in) + memstream_tell(in);
  const size_t size = memstream_remaining(in);
  if (size < kHeader || be32(f) != 0x59A66A95) return nullptr;
  const uint32_t width = be32(f + 4);
  const uint32_t height = be32(f + 8);
  const uint32_t depth = be32(f + 12);
  const uint32_t type = be32(f + 20);
  const uint32_t map_type = be32(f + 24);
  const uint32_t map_length = be32(f + 28);
  if (type != kTypeOld && type != kTypeStandard && type != kTypeRgb) return nullptr;
  if (depth != 1 && depth != 8 && depth != 24 && depth != 32) return nullptr;
  if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF) return nullptr;
  if (map_type != kMapNone && map_type != kMapRgb) return nullptr;
  if (map_length > size - kHeader) return nullptr;

  // An RGB map holds all reds, then all greens, then all blues.
  const uint8_t* map = f + kHeader;
  const uint32_t map_entries = map_type == kMapRgb ? map_length / 3 : 0;
  const bool mapped = depth == 8 && map_entries > 0;
  bool grey_map = true;
  for (uint32_t i = 0; i < map_entries; ++i)
    if (map[i] != map[map_entries + i] || map[i] != map[2 * map_entries + i]) grey_map = false;

  const bool colour = depth >= 24 || (mapped && !grey_map);
  const int numcomps = colour ? 3 : 1;
  // Rows are padded to a multiple of 16 bits.
  const uint64_t row_bytes = (static_cast<uint64_t>(width) * depth + 15) / 16 * 2;
  const uint64_t data_bytes = row_bytes * height;
  const size_t data_at = kHeader + map_length;
  if (static_cast<uint64_t>(width) * height * numcomps > kMaxRecordSamples ||
      data_bytes > size - data_at)
    return nullptr;

  ImgRecord* img = image_create_uniform(numcomps, static_cast<int32_t>(width),
                                        static_cast<int32_t>(height), depth == 1 ? 1 : 8,
                                        colour ? ColourFamily::rgb : ColourFamily::grey);
  if (img == nullptr) return nullptr;
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* row = f + data_at + static_cast<size_t>(y) * row_bytes;
    for (uint32_t x = 0; x < width; ++x) {
      if (depth == 1) {
        // A set bit is black.
        image_sample(img->comps[0], x, y) = 1 - ((row[x / 8] >> (7 - x % 8)) & 1);
      } else if (depth == 8) {
        const uint8_t v = row[x];
        if (!mapped) {
          image_sample(img->comps[0], x, y) = v;
        } else {
          const bool in_map = v < map_entries;
          for (int c = 0; c < numcomps; ++c)
            image_sample(img->comps[c], x, y) = in_map ? map[c * map_entries + v] : 0;
        }
      } else {
        // Blue, green, red (red first in the RGB type); a 32-bit pixel
        // leads with a pad byte.
        const uint8_t* px = row + static_cast<size_t>(x) * (depth / 8) + (depth == 32 ? 1 : 0);
        const int red = type == kTypeRgb ? 0 : 2;
        image_sample(img->comps[0], x, y) = px[red];
        image_sample(img->comps[1], x, y) = px[1];
        image_sample(img->comps[2], x, y) = px[2 - red];
      }
    }
  }
  memstream_skip(in, static_cast<size_t>(data_at + data_bytes));
  return img;
}
