// JP2K2BMP (and BMP2JP2K on small inputs) on arbitrary bytes, seeded with
// a small file of every format the image-format layer reads.
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_seeds.h"
#include "imgconv.h"
#include "imgfmt/codecs.h"
#include "imgfmt/image.h"
#include "imgfmt/memstream.h"

namespace {

constexpr int kW = 36, kH = 33;

FuzzInput text(const std::string& s) { return FuzzInput(s.begin(), s.end()); }

void put_be32(FuzzInput& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}

FuzzInput rgb_bmp(int w, int h) {
  FuzzInput out;
  ImgRecord* img = image_create_uniform(3, w, h, 8, ColourFamily::rgb);
  MemStream* s = memstream_open_grow();
  if (img != nullptr && s != nullptr) {
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < w * h; ++i) img->comps[c].samples[i] = (i * (c + 5)) & 255;
    if (bmp_encode(img, s, nullptr) == 0)
      out.assign(memstream_bytes(s), memstream_bytes(s) + memstream_length(s));
  }
  memstream_close(s);
  image_destroy(img);
  return out;
}

uint32_t be32_at(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

// A JPEG 2000 codestream may name a legal image of 2^64 samples in millions
// of tiles; decoding that only measures OpenJPEG's speed. Every SIZ segment
// that directly follows SOC is checked, as a JP2 file's codestream may lie
// anywhere in it.
bool jpeg2000_too_large(const uint8_t* data, size_t size) {
  constexpr uint64_t kMaxSamples = 1u << 16, kMaxTiles = 16;
  for (size_t i = 0; i + 42 <= size; ++i) {
    if (data[i] != 0xFF || data[i + 1] != 0x4F || data[i + 2] != 0xFF || data[i + 3] != 0x51)
      continue;
    const uint8_t* siz = data + i + 6;  // after SOC, the SIZ marker and its length
    const uint64_t x1 = be32_at(siz + 2), y1 = be32_at(siz + 6);
    const uint64_t x0 = be32_at(siz + 10), y0 = be32_at(siz + 14);
    const uint64_t tw = be32_at(siz + 18), th = be32_at(siz + 22);
    const uint64_t tx0 = be32_at(siz + 26), ty0 = be32_at(siz + 30);
    const uint64_t comps = static_cast<uint64_t>(siz[34]) << 8 | siz[35];
    if (x1 <= x0 || y1 <= y0 || tw == 0 || th == 0 || tx0 > x0 || ty0 > y0) continue;  // refused
    const uint64_t tiles = ((x1 - tx0 + tw - 1) / tw) * ((y1 - ty0 + th - 1) / th);
    if ((x1 - x0) * (y1 - y0) * comps > kMaxSamples || tiles > kMaxTiles) return true;
  }
  return false;
}

}  // namespace

std::vector<FuzzInput> fuzz_seeds() {
  std::vector<FuzzInput> seeds;
  FuzzInput raw(static_cast<size_t>(kW) * kH);
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(i * 7 + i / kW);

  unsigned char* bmp = nullptr;
  int32_t bmp_size = 0;
  if (RAW2BMP(raw.data(), kW, kH, &bmp, &bmp_size) == CONV_SUCCESS) {
    seeds.emplace_back(bmp, bmp + bmp_size);
    unsigned char* jp2 = nullptr;
    int32_t jp2_size = 0;
    if (BMP2JP2K(bmp, bmp_size, 0.3f, &jp2, &jp2_size) == CONV_SUCCESS) {
      seeds.emplace_back(jp2, jp2 + jp2_size);
      // The bare codestream inside the JP2.
      for (int32_t i = 0; i + 1 < jp2_size; ++i)
        if (jp2[i] == 0xFF && jp2[i + 1] == 0x4F) {
          seeds.emplace_back(jp2 + i, jp2 + jp2_size);
          break;
        }
    }
    free_VANTRO_mem(jp2);
  }
  free_VANTRO_mem(bmp);
  seeds.push_back(rgb_bmp(kW, kH));
  // Odd sizes: a 24-bit bitmap and its JP2, and an 8-bit one stored top row
  // first with a colour palette.
  const FuzzInput small_rgb = rgb_bmp(5, 3);
  seeds.push_back(small_rgb);
  unsigned char* jp2 = nullptr;
  int32_t jp2_size = 0;
  if (BMP2JP2K(small_rgb.data(), static_cast<int32_t>(small_rgb.size()), 0.5f, &jp2, &jp2_size) ==
      CONV_SUCCESS)
    seeds.emplace_back(jp2, jp2 + jp2_size);
  free_VANTRO_mem(jp2);
  bmp = nullptr;
  if (RAW2BMP(raw.data(), 5, 3, &bmp, &bmp_size) == CONV_SUCCESS) {
    FuzzInput b(bmp, bmp + bmp_size);
    b[22] = 0xFD, b[23] = b[24] = b[25] = 0xFF;  // height -3
    b[54 + 4 * 7] = 0x20, b[54 + 4 * 7 + 2] = 0xE0;
    seeds.push_back(b);
  }
  free_VANTRO_mem(bmp);

  const std::string dims = std::to_string(kW) + " " + std::to_string(kH) + "\n";
  FuzzInput pgm = text("P5\n# seed\n" + dims + "255\n");
  pgm.insert(pgm.end(), raw.begin(), raw.end());
  seeds.push_back(pgm);
  FuzzInput pgm16 = text("P5 4 3 65535\n");
  for (int i = 0; i < 24; ++i) pgm16.push_back(static_cast<uint8_t>(i * 11));
  seeds.push_back(pgm16);
  FuzzInput ppm = text("P6 " + dims + "255\n");
  for (int i = 0; i < 3; ++i) ppm.insert(ppm.end(), raw.begin(), raw.end());
  seeds.push_back(ppm);
  FuzzInput pbm = text("P4 " + dims);
  pbm.insert(pbm.end(), static_cast<size_t>((kW + 7) / 8) * kH, 0x5A);
  seeds.push_back(pbm);
  seeds.push_back(text("P2 3 2 255\n0 50 100\n# c\n150 200 250\n"));
  seeds.push_back(text("P1 3 2 101 010\n"));
  seeds.push_back(text("P3 2 1 255 1 2 3 4 5 6\n"));

  for (uint32_t depth : {1u, 8u, 24u, 32u}) {
    FuzzInput ras;
    const uint32_t row = (kW * depth + 15) / 16 * 2;
    const uint32_t map = depth == 8 ? 768 : 0;
    for (uint32_t v : {0x59A66A95u, static_cast<uint32_t>(kW), static_cast<uint32_t>(kH), depth,
                       row * kH, 1u, map ? 1u : 0u, map})
      put_be32(ras, v);
    for (uint32_t i = 0; i < map; ++i) ras.push_back(static_cast<uint8_t>(i % 256));
    for (uint32_t i = 0; i < row * kH; ++i) ras.push_back(static_cast<uint8_t>(i * 13));
    seeds.push_back(ras);
  }

  FuzzInput pgx = text("PG ML + 12 " + dims);
  for (int i = 0; i < kW * kH; ++i) {
    pgx.push_back(static_cast<uint8_t>(i >> 8 & 0x0F));
    pgx.push_back(static_cast<uint8_t>(i));
  }
  seeds.push_back(pgx);
  seeds.push_back(text("PG LM -8 3 1\n\x01\x80\xFF"));
  seeds.push_back(text("MIF\nnumcomps 1\n"));
  return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Our own readers take at most 8 pixels from a byte, so the input size
  // bounds their work; JPEG 2000 headers are checked.
  if (size > 1 << 16 || jpeg2000_too_large(data, size)) return 0;
  const int32_t n = static_cast<int32_t>(size);
  unsigned char* out = nullptr;
  int32_t out_size = 0;
  const bool decoded = JP2K2BMP(data, n, &out, &out_size) == CONV_SUCCESS;
  free_VANTRO_mem(out);
  // Encoding costs far more than decoding: only images whose BMP came out
  // small (or, when none did, small inputs) go to JP2.
  if (decoded ? out_size <= 2048 : size <= 512) {
    out = nullptr;
    BMP2JP2K(data, n, 0.2f, &out, &out_size);
    free_VANTRO_mem(out);
  }
  return 0;
}
