#include <cstring>

#include <gtest/gtest.h>

#include "imgconv.h"
#include "support/test_util.h"

namespace {

uint32_t u32(const unsigned char* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

Bytes pattern(int w, int h) {
  Bytes raw(static_cast<size_t>(w) * h);
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(i * 37 + 11);
  return raw;
}

// A well-formed file image made by RAW2BMP.
Bytes make_bmp(int w, int h) {
  Bytes raw = pattern(w, h);
  OutBuf bmp;
  int32_t size = 0;
  EXPECT_EQ(RAW2BMP(raw.data(), w, h, &bmp.p, &size), CONV_SUCCESS);
  return Bytes(bmp.p, bmp.p + size);
}

TEST(Notice, SameStaticTextEveryCall) {
  const char* a = CopyrightImg();
  EXPECT_EQ(a, CopyrightImg());
  ASSERT_GT(std::strlen(a), 2u);
  EXPECT_EQ(a[0], '\n');
  EXPECT_EQ(a[std::strlen(a) - 1], '\n');
  free_VANTRO_mem(nullptr);  // no effect
}

TEST(Raw2Bmp, HeaderFieldsAndLayoutOf3x2) {
  const unsigned char raw[] = {1, 2, 3, 4, 5, 6};
  OutBuf bmp;
  int32_t size = 0;
  ASSERT_EQ(RAW2BMP(raw, 3, 2, &bmp.p, &size), CONV_SUCCESS);
  ASSERT_EQ(size, 1086);
  const unsigned char* b = bmp.p;
  EXPECT_EQ(b[0], 'B');
  EXPECT_EQ(b[1], 'M');
  EXPECT_EQ(u32(b + 2), 1086u);
  EXPECT_EQ(u32(b + 6), 0u);
  EXPECT_EQ(u32(b + 10), 1078u);
  EXPECT_EQ(u32(b + 14), 40u);
  EXPECT_EQ(u32(b + 18), 3u);
  EXPECT_EQ(u32(b + 22), 2u);
  EXPECT_EQ(b[26] | b[27] << 8, 1);
  EXPECT_EQ(b[28] | b[29] << 8, 8);
  EXPECT_EQ(u32(b + 30), 0u);
  EXPECT_EQ(u32(b + 34), 8u);
  for (int off = 38; off < 54; off += 4) EXPECT_EQ(u32(b + off), 0u) << off;
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(b[54 + 4 * i], i);
    EXPECT_EQ(b[55 + 4 * i], i);
    EXPECT_EQ(b[56 + 4 * i], i);
    EXPECT_EQ(b[57 + 4 * i], 0);
  }
  const unsigned char rows[] = {4, 5, 6, 0, 1, 2, 3, 0};  // bottom row first, padded
  EXPECT_EQ(std::memcmp(b + 1078, rows, sizeof rows), 0);
}

TEST(Raw2Bmp, SizesOfSmallImages) {
  struct Case {
    int w, h;
    int32_t size;
  } cases[] = {{1, 1, 1082}, {0, 0, 1078}, {0, 5, 1078}, {5, 0, 1078}, {4, 2, 1086}, {7, 3, 1102}};
  for (const Case& c : cases) {
    Bytes raw(static_cast<size_t>(c.w) * c.h + 1, 200);
    OutBuf bmp;
    int32_t size = 0;
    ASSERT_EQ(RAW2BMP(raw.data(), c.w, c.h, &bmp.p, &size), CONV_SUCCESS) << c.w << "x" << c.h;
    EXPECT_NE(bmp.p, nullptr);
    EXPECT_EQ(size, c.size) << c.w << "x" << c.h;
    EXPECT_EQ(u32(bmp.p + 2), static_cast<uint32_t>(c.size));
  }
  Bytes one = make_bmp(1, 1);
  EXPECT_EQ(u32(one.data() + 34), 4u);
  EXPECT_EQ(one[1079] | one[1080] | one[1081], 0);
}

TEST(Raw2Bmp, Refusals) {
  const unsigned char raw[4] = {};
  unsigned char dummy = 0;
  unsigned char* in_use = &dummy;
  int32_t size = 77;
  EXPECT_EQ(RAW2BMP(raw, 1, 1, &in_use, &size), CONV_OUTPUT_IN_USE);
  EXPECT_EQ(in_use, &dummy);
  unsigned char* out = nullptr;
  EXPECT_EQ(RAW2BMP(raw, -1, 1, &out, &size), CONV_FAILURE);
  EXPECT_EQ(RAW2BMP(raw, 1, -1, &out, &size), CONV_FAILURE);
  // 1078 + 65536 * 32768 does not fit 31 bits; 64-bit arithmetic must see it.
  EXPECT_EQ(RAW2BMP(raw, 65536, 32768, &out, &size), CONV_FAILURE);
  EXPECT_EQ(RAW2BMP(raw, 2147483647, 2, &out, &size), CONV_FAILURE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(size, 77);
}

TEST(Bmp2Raw, RoundTripsEveryPadding) {
  for (int w = 1; w <= 9; ++w) {
    for (int h : {1, 2, 5}) {
      Bytes bmp = make_bmp(w, h);
      OutBuf raw;
      int32_t rw = -1, rh = -1;
      ASSERT_EQ(BMP2RAW(bmp.data(), static_cast<int32_t>(bmp.size()), &raw.p, &rw, &rh),
                CONV_SUCCESS);
      EXPECT_EQ(rw, w);
      EXPECT_EQ(rh, h);
      Bytes want = pattern(w, h);
      EXPECT_EQ(Bytes(raw.p, raw.p + want.size()), want) << w << "x" << h;
    }
  }
}

// Each case edits a good 3 x 2 file image and states the expected answer.
TEST(Bmp2Raw, ChecksInOrder) {
  auto set32 = [](Bytes& b, int off, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[off + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  struct Case {
    const char* what;
    void (*edit)(Bytes&);
    int32_t size_delta;  // added to the file length
    int32_t result;
    int32_t width, height;  // stored values; -1 means untouched
  };
  static auto s32 = set32;
  const Case cases[] = {
      {"good", [](Bytes&) {}, 0, CONV_SUCCESS, 3, 2},
      {"bytes after the rows are ignored", [](Bytes& b) { b.push_back(9); }, 0, CONV_SUCCESS, 3, 2},
      {"1078 bytes", [](Bytes& b) { b.resize(1078); }, 0, CONV_BMP_TOO_SHORT, -1, -1},
      {"no signature", [](Bytes& b) { b[0] = 'X'; }, 0, CONV_NOT_BMP, -1, -1},
      {"second signature byte", [](Bytes& b) { b[1] = 'A'; }, 0, CONV_NOT_BMP, -1, -1},
      {"short and not BM", [](Bytes& b) { b[0] = 0; b.resize(100); }, 0, CONV_BMP_TOO_SHORT, -1, -1},
      {"two planes", [](Bytes& b) { b[26] = 2; }, 0, CONV_BMP_UNSUPPORTED, 3, 2},
      {"24 bits", [](Bytes& b) { b[28] = 24; }, 0, CONV_BMP_UNSUPPORTED, 3, 2},
      {"compressed", [](Bytes& b) { b[30] = 1; }, 0, CONV_BMP_UNSUPPORTED, 3, 2},
      {"top-down", [](Bytes& b) { s32(b, 22, static_cast<uint32_t>(-2)); }, 0, CONV_BMP_UNSUPPORTED, 3, -2},
      {"negative width", [](Bytes& b) { s32(b, 18, static_cast<uint32_t>(-3)); }, 0, CONV_BMP_UNSUPPORTED, -3, 2},
      {"one byte short", [](Bytes& b) { b.resize(1084); }, 0, CONV_BMP_TRUNCATED, 3, 2},
      {"last pad missing is fine", [](Bytes& b) { b.resize(1085); }, 0, CONV_SUCCESS, 3, 2},
      // Rows no allocation can hold: refused as truncated before allocating.
      {"huge rows announced", [](Bytes& b) { s32(b, 18, 0x7FFFFFFF); s32(b, 22, 0x7FFFFFFF); }, 0,
       CONV_BMP_TRUNCATED, 0x7FFFFFFF, 0x7FFFFFFF},
      {"negative size", [](Bytes&) {}, -1000000, CONV_BMP_TOO_SHORT, -1, -1},
      {"other pixel offset", [](Bytes& b) { s32(b, 10, 54); }, 0, CONV_SUCCESS, 3, 2},
      {"zero width", [](Bytes& b) { s32(b, 18, 0); }, 0, CONV_SUCCESS, 0, 2},
      {"zero height", [](Bytes& b) { s32(b, 22, 0); }, 0, CONV_SUCCESS, 3, 0},
  };
  for (const Case& c : cases) {
    Bytes bmp = make_bmp(3, 2);
    c.edit(bmp);
    OutBuf raw;
    int32_t w = -1, h = -1;
    int32_t size = static_cast<int32_t>(bmp.size());
    if (c.size_delta < 0) size = c.size_delta;
    EXPECT_EQ(BMP2RAW(bmp.data(), size, &raw.p, &w, &h), c.result) << c.what;
    EXPECT_EQ(w, c.width) << c.what;
    EXPECT_EQ(h, c.height) << c.what;
    EXPECT_EQ(raw.p != nullptr, c.result == CONV_SUCCESS) << c.what;
  }
}

TEST(Bmp2Raw, OutputInUseReadsNothing) {
  unsigned char dummy = 0;
  unsigned char* in_use = &dummy;
  int32_t w = 5, h = 6;
  EXPECT_EQ(BMP2RAW(nullptr, 0, &in_use, &w, &h), CONV_OUTPUT_IN_USE);
  EXPECT_EQ(in_use, &dummy);
  EXPECT_EQ(w, 5);
  EXPECT_EQ(h, 6);
}

TEST(Bmp2Raw, ColourPaletteIndicesComeBackUnchanged) {
  Bytes bmp = make_bmp(4, 3);
  for (int i = 0; i < 1024; ++i) bmp[54 + i] = static_cast<uint8_t>(255 - i);
  OutBuf raw;
  int32_t w = 0, h = 0;
  ASSERT_EQ(BMP2RAW(bmp.data(), static_cast<int32_t>(bmp.size()), &raw.p, &w, &h), CONV_SUCCESS);
  EXPECT_EQ(Bytes(raw.p, raw.p + 12), pattern(4, 3));
}

// An outside reader must see the same pixels in what RAW2BMP writes.
TEST(Raw2Bmp, PillowReadsThePixels) {
  const int w = 13, h = 7;
  Bytes raw = pattern(w, h);
  OutBuf bmp;
  int32_t size = 0;
  ASSERT_EQ(RAW2BMP(raw.data(), w, h, &bmp.p, &size), CONV_SUCCESS);
  const std::string in = temp_path("pillow.bmp"), out = temp_path("pillow.raw");
  ASSERT_TRUE(write_file(in, bmp.p, static_cast<size_t>(size)));
  const std::string cmd = python() +
                          " -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
                          "assert im.mode in ('L', 'P'), im.mode; "
                          "open(sys.argv[2], 'wb').write(im.convert('L').tobytes())\" " +
                          in + " " + out;
  ASSERT_EQ(run_command(cmd), 0) << cmd;
  EXPECT_EQ(read_file(out), raw);
  std::remove(in.c_str());
  std::remove(out.c_str());
}

}  // namespace
