/*
 * Tests image resizing through the exported ResizeIMG and the worker zoom_raw_image, and through
 * the pieces they are built from: output-size rounding, the per-axis extension and spline weight
 * tables, byte conversion, and the least-squares zoom of double planes. The helper resize() runs
 * either entry point and collects its code, sizes and bytes into a Resized record.
 * resize_line_by_line rebuilds the row pass and then the column pass from the one-line entry
 * points, so that the block-wise worker can be compared with it byte for byte. The two allocator
 * hooks share the global counters, which each test resets before its call. Tables filled by
 * build_zoom_tables are freed with release_zoom_tables.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "imgconv.h"
#include "resample/resizer.h"
#include "resample/spline_kernels.h"
#include "support/digest.h"
#include "support/synthetic_fingerprint.h"
#include "support/test_util.h"

namespace {

// Sentinel preloaded into output sizes, so a test can tell whether a call wrote them at all.
constexpr int32_t kUnset = -12345;

// Width and height start at kUnset, so a refusal that leaves them alone stays visible. handed_over
// records whether any buffer came back, whatever the return code.
struct Resized {
  int32_t rc = 0;
  int32_t width = kUnset;
  int32_t height = kUnset;
  Bytes pixels;
  bool handed_over = false;
};

// Through the export, or straight through the worker, which has no zoom limit.
Resized resize(const Bytes& src, int32_t w, int32_t h, double zoom_y, double zoom_x,
               bool worker = false) {
  Resized r;
  OutBuf dst;
  // The worker returns 0 on success, so its result is mapped onto CONV_SUCCESS or CONV_FAILURE and
  // callers compare one kind of code.
  r.rc = worker ? (zoom_raw_image(src.data(), w, h, &dst.p, &r.width, &r.height, zoom_y, zoom_x,
                                  0.0, 0.0) == 0
                       ? CONV_SUCCESS
                       : CONV_FAILURE)
                : ResizeIMG(src.data(), w, h, zoom_y, zoom_x, &dst.p, &r.width, &r.height);
  // Taken before the return code is checked, so a buffer handed back on failure is still seen.
  r.handed_over = dst.p != nullptr;
  // Pixels are copied only on success; width is widened to size_t before the multiplication, so
  // the byte count is computed in size_t.
  if (r.rc == CONV_SUCCESS && dst.p)
    r.pixels.assign(dst.p, dst.p + static_cast<size_t>(r.width) * r.height);
  return r;
}

// Deterministic for a seed: each byte is the low eight bits of one mt19937 draw.
Bytes random_image(int w, int h, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes img(static_cast<size_t>(w) * h);
  for (auto& v : img) v = static_cast<uint8_t>(rng());
  return img;
}

TEST(ZoomedSize, RoundsHalvesUp) {
  const struct {
    int32_t length;
    double zoom;
    int32_t expected;
  } cases[] = {{5, 0.5, 3},     {3, 0.5, 2},    {4, 1.5, 6}, {7, 0.3, 2},
               {640, 0.75, 480}, {10, 2.25, 23}, {2, 0.2, 0}, {1000, 1.0, 1000}};
  for (const auto& c : cases) {
    const ZoomSizes s = zoomed_size(false, c.zoom, c.zoom, c.length, c.length);
    EXPECT_EQ(s.out_width, c.expected) << c.length << " at " << c.zoom;
    EXPECT_EQ(s.out_height, c.expected) << c.length << " at " << c.zoom;
    // With a false first argument the working sizes stay those of the input.
    EXPECT_EQ(s.working_width, c.length);
    EXPECT_EQ(s.working_height, c.length);
  }
  // Width 10 times zoom_x 0.5 gives 5; height 7 times zoom_y 2 gives 14.
  const ZoomSizes mixed = zoomed_size(false, 2.0, 0.5, 10, 7);  // zoom_y, zoom_x, width, height
  EXPECT_EQ(mixed.out_width, 5);
  EXPECT_EQ(mixed.out_height, 14);
}

// The scale is zoom^4 (0.5^4 = 0.0625), and ext_in is 5 + ceil(10 / 0.5) = 25. ext_out is the 3
// outputs plus the border of 10.
TEST(ZoomTables, WidthFiveAtHalf) {
  ZoomState state;
  ZoomAxis axis;
  ASSERT_TRUE(zoom_axis(state, 5, 3, 0.5, 0.0, &axis));
  EXPECT_EQ(axis.border, 10);
  EXPECT_EQ(axis.ext_out, 13);
  EXPECT_EQ(axis.ext_in, 25);
  EXPECT_EQ(axis.period, 8);
  EXPECT_EQ(axis.scale, 0.0625);

  ASSERT_TRUE(build_zoom_tables(state, false, axis));
  // At zoom 0.5, output l centres on input 2l and spans four samples on each side: 2l - 4 to 2l +
  // 4.
  const int32_t lo[] = {-4, -2, 0}, hi[] = {4, 6, 8};
  for (int l = 0; l < 3; ++l) {
    EXPECT_EQ(state.index_min_x[l], lo[l]) << l;
    EXPECT_EQ(state.index_max_x[l], hi[l]) << l;
  }
  // Whole positions: nine weights each, the outer two zero.
  const double beta[] = {0, 1.0 / 5040, 1.0 / 42, 397.0 / 1680, 151.0 / 315};
  for (int i = 0; i < 9; ++i) {
    // Weight i is the scale times the spline at distance |i - 4|; the centre weight, 0.0625 x
    // 151/315, is about 0.029960.
    const double expected = 0.0625 * beta[4 - std::abs(i - 4)];
    EXPECT_NEAR(state.spline_x[i], expected, 1e-15) << i;
    EXPECT_NEAR(state.spline_x[9 + i], expected, 1e-15) << i;  // l = 1 follows without a gap
  }
  EXPECT_NEAR(state.spline_x[4], 0.029960, 1e-6);
  // Building with false fills only the horizontal tables.
  EXPECT_EQ(state.index_min_y, nullptr);
  release_zoom_tables(state);
  // Releasing also nulls the table pointers.
  EXPECT_EQ(state.spline_x, nullptr);
}

// The scale is 1.5^4 = 5.0625, and ext_in is 4 + ceil(13 / 1.5) = 13. ext_out is the 6 outputs
// plus the border of 13.
TEST(ZoomTables, HeightFourAtOneAndAHalf) {
  ZoomState state;
  ZoomAxis axis;
  ASSERT_TRUE(zoom_axis(state, 4, 6, 1.5, 0.0, &axis));
  EXPECT_EQ(axis.border, 13);
  EXPECT_EQ(axis.ext_out, 19);
  EXPECT_EQ(axis.ext_in, 13);
  EXPECT_EQ(axis.period, 6);
  EXPECT_EQ(axis.scale, 5.0625);

  ASSERT_TRUE(build_zoom_tables(state, true, axis));
  // Output l centres on l / 1.5 = 0, 2/3, 4/3 and 2, and each range covers the inputs within four
  // of that centre.
  const int32_t lo[] = {-4, -3, -2, -2}, hi[] = {4, 4, 5, 6};
  for (int l = 0; l < 4; ++l) {
    EXPECT_EQ(state.index_min_y[l], lo[l]) << l;
    EXPECT_EQ(state.index_max_y[l], hi[l]) << l;
  }
  // Packed: the weights of l = 1 (t = 2/3, k = -3 .. 4) follow the nine of l = 0.
  for (int k = -3; k <= 4; ++k)
    EXPECT_NEAR(state.spline_y[9 + k + 3], 5.0625 * bspline_basis(1.0 / 1.5 - k, 0.0, 7), 1e-15);
  release_zoom_tables(state);
}

// The extended input must hold every position any kept output reads, not only length plus the
// border divided by the zoom.
TEST(ZoomTables, ExtensionReachesWhatTheKeptOutputsRead) {
  const struct {
    int32_t length;
    double zoom;
    int32_t ext_in;
  } cases[] = {
      {5, 0.5, 25},    // 5 + ceil(10 / 0.5)
      {40, 11.6, 44},  // 40 + ceil(35 / 11.6) = 44 already holds position 43, the last kept read
      {40, 11.7, 47},  // 40 + ceil(35 / 11.7) = 43 misses position 43: up to the last read, 46
      {2, 4.0, 8},     // 2 + ceil(8 / 4) = 4; the last of 16 samples reads floor(15 / 4 + 4) = 7
      {2, 3.8, 8},
  };
  for (const auto& c : cases) {
    ZoomState state;
    ZoomAxis axis;
    // The output length comes from zoomed_size with the zoom on x and the length as width; the
    // height of 2 is never used.
    const int32_t m = zoomed_size(false, 1.0, c.zoom, c.length, 2).out_width;
    ASSERT_TRUE(zoom_axis(state, c.length, m, c.zoom, 0.0, &axis));
    EXPECT_EQ(axis.ext_in, c.ext_in) << c.length << " at " << c.zoom;
  }
}

// Values are clamped to 0 to 255 and then rounded half up; NaN becomes 0.
TEST(SampleToByte, ClampsThenRoundsHalvesUp) {
  const struct {
    double v;
    int byte;
  } cases[] = {{-3.0, 0},   {0.0, 0},     {0.49, 0},     {0.5, 1},     {127.5, 128},
               {254.49, 254}, {254.5, 255}, {255.0, 255}, {300.0, 255},
               {std::numeric_limits<double>::quiet_NaN(), 0}};
  for (const auto& c : cases) EXPECT_EQ(sample_to_byte(c.v), c.byte) << c.v;
}

// Resizes a plane of doubles directly, so that rounding to bytes hides nothing.
std::vector<double> resize_plane(const std::vector<double>& in, int w, int h, double zoom_y,
                                 double zoom_x, int* ow, int* oh) {
  const ZoomSizes s = zoomed_size(false, zoom_y, zoom_x, w, h);
  // The input is copied so the caller's vector stays unchanged, whatever the zoom does to its
  // input plane.
  std::vector<double> input = in, output(static_cast<size_t>(s.out_width) * s.out_height);
  DoublePlane a{w, h, input.data()}, b{s.out_width, s.out_height, output.data()};
  ZoomState state;
  EXPECT_TRUE(least_squares_zoom(state, a, b, zoom_y, zoom_x, 0.0, 0.0));
  *ow = s.out_width;
  *oh = s.out_height;
  return output;
}

// f is a cubic about x = 60; the 120-by-3 plane is zoomed only horizontally.
TEST(LeastSquaresZoom, ReproducesCubicsAwayFromTheBorders) {
  // Cubic splines hold every polynomial up to degree 3, so their projection is exact up
  // to rounding, which the four integrations amplify; a position off by a tenth of a
  // sample would miss by 0.17.
  const auto f = [](double x) { return 100.0 + 0.5 * (x - 60) + 0.01 * (x - 60) * (x - 60) +
                                       1e-4 * (x - 60) * (x - 60) * (x - 60); };
  const int w = 120, h = 3;
  std::vector<double> in(static_cast<size_t>(w) * h);
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) in[r * w + c] = f(c);
  for (double zoom : {0.37, 0.6, 0.75, 1.3, 1.7, 2.5}) {
    int ow, oh;
    const std::vector<double> out = resize_plane(in, w, h, 1.0, zoom, &ow, &oh);
    for (int l = 0; l < ow; ++l) {
      const double t = l / zoom;
      // Only outputs whose input position lies at least 20 samples inside both edges are compared,
      // because the mirrored border changes the values near the ends.
      if (t < 20 || t > w - 21) continue;
      ASSERT_NEAR(out[l], f(t), 0.01) << "zoom " << zoom << " sample " << l;
    }
  }
}

// Each output at zoom 0.5 averages equal amounts of 0 and 255, giving 127.5. Rounding of the sums
// lands it on 127 or 128.
TEST(ResizeImg, AveragesWhatAnInterpolationWouldAlias) {
  // An interpolating resize samples t = 2l (or 3l) and returns the extremes.
  for (int n : {8, 41, 64}) {
    Bytes board(static_cast<size_t>(n) * n);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) board[i * n + j] = (i + j) % 2 ? 255 : 0;
    const Resized r = resize(board, n, n, 0.5, 0.5);
    ASSERT_EQ(r.rc, CONV_SUCCESS);
    for (uint8_t v : r.pixels) ASSERT_TRUE(v == 127 || v == 128) << "n " << n << ": " << int(v);
  }

  const int w = 30, h = 6;
  Bytes stripes(w * h), rows(w * h);
  for (int i = 0; i < h; ++i)
    for (int j = 0; j < w; ++j) {
      stripes[i * w + j] = j % 2 ? 200 : 40;
      rows[i * w + j] = i % 2 ? 200 : 40;
    }
  // Stripes of 40 and 200 average to 120 along the halved axis, and the unzoomed axis keeps its
  // length: 15 by 6 here, 30 by 3 below.
  const Resized across = resize(stripes, w, h, 1.0, 0.5);
  ASSERT_EQ(across.rc, CONV_SUCCESS);
  EXPECT_EQ(across.pixels, Bytes(15 * 6, 120));
  const Resized down = resize(rows, w, h, 0.5, 1.0);
  ASSERT_EQ(down.rc, CONV_SUCCESS);
  EXPECT_EQ(down.pixels, Bytes(30 * 3, 120));

  // Period 3, symmetric about both ends (31 = 3 * 10 + 1): its mean, 85.
  Bytes thirds(31 * 4);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 31; ++j) thirds[i * 31 + j] = j % 3 == 0 ? 255 : 0;
  // 31 at one third rounds to 10 outputs, each equal to the mean 255 / 3 = 85.
  const Resized third = resize(thirds, 31, 4, 1.0, 1.0 / 3);
  ASSERT_EQ(third.rc, CONV_SUCCESS);
  EXPECT_EQ(third.pixels, Bytes(10 * 4, 85));
}

// A constant line integrates to zero and cannot show what goes wrong at the far
// edges, so every size and zoom also resizes a ramp, which must stay one.
TEST(ResizeImg, ConstantImagesStayConstantAndRampsStayRamps) {
  for (int w : {2, 3, 5, 40}) {
    for (int h : {2, 3, 7, 40}) {
      Bytes ramp(w * h);
      for (int i = 0; i < h; ++i)
        for (int j = 0; j < w; ++j) ramp[i * w + j] = static_cast<uint8_t>(100 + (i + j) / 2.0 + 0.5);
      for (double zoom : {0.1, 0.3, 0.5, 0.75, 1.0, 1.5, 2.25, 3.5, 4.0, 11.6, 11.7, 12.0, 16.0,
                          20.0, 35.0}) {
        // zoom_x is 1.1 times zoom_y, so the two axes never share a zoom.
        const double zoom_x = zoom * 1.1;
        // zoom_y is always the smaller of the two zooms, so testing zoom_x alone routes every case
        // past 12 to the worker.
        const bool worker = zoom_x > 12;  // beyond the export's limit
        for (int value : {0, 1, 128, 254, 255}) {
          const Resized r =
              resize(Bytes(w * h, static_cast<uint8_t>(value)), w, h, zoom, zoom_x, worker);
          ASSERT_EQ(r.rc, CONV_SUCCESS) << w << "x" << h << " at " << zoom;
          ASSERT_EQ(r.pixels, Bytes(r.pixels.size(), static_cast<uint8_t>(value)))
              << w << "x" << h << " at " << zoom << ", value " << value;
        }
        if (zoom < 1.0) continue;  // an average over a footprint that folds at the ends
        const Resized r = resize(ramp, w, h, zoom, zoom_x, worker);
        ASSERT_EQ(r.rc, CONV_SUCCESS);
        // The mirror at the last sample folds the ramp back, so it levels off there.
        double worst = 0;
        for (int i = 0; i < r.height; ++i)
          for (int j = 0; j < r.width; ++j) {
            // Positions are capped at the last input sample, where the mirrored ramp turns back
            // and flattens.
            const double expected =
                100 + (std::min(i / zoom, h - 1.0) + std::min(j / zoom_x, w - 1.0)) / 2;
            worst = std::max(worst, std::fabs(r.pixels[i * r.width + j] - expected));
          }
        // The rounding of the fourfold integration grows as zoom^4.
        EXPECT_LE(worst, zoom_x > 25 ? 2.0 : 1.0) << w << "x" << h << " at " << zoom << ", " << zoom_x;
      }
    }
  }
}

// FNV-1a 64 digests of the output bytes, so any change in the arithmetic or rounding shows. Sizes
// round half up: 37 x 0.5 = 18.5 gives 19 rows.
TEST(ResizeImg, GoldenDigests) {
  const struct {
    int32_t w, h;
    double zoom_y, zoom_x;
    int32_t out_w, out_h;
    uint64_t digest;
  } cases[] = {
      {40, 37, 0.5, 0.5, 20, 19, 0x9d9fb0bcd00f8c74ull},
      {40, 37, 1, 1, 40, 37, 0x0c36eabc40baba27ull},
      {40, 37, 0.37, 0.8, 32, 14, 0x292fccf43b0ed04full},
      {40, 37, 2.25, 1.7, 68, 83, 0x9d26d77360e1c2faull},
      {40, 37, 3, 0.9, 36, 111, 0x7cb69652b77e5baeull},
      {40, 37, 8.75, 6.2, 248, 324, 0xc3ef48830e101f4cull},
      {40, 37, 11.6, 11.6, 464, 429, 0xcb3c26f3b16dcef6ull},
      {90, 64, 0.75, 1.5, 135, 48, 0xd8bb79571d39a098ull},
      {90, 64, 4.2, 10, 900, 269, 0x2ad479dabba47618ull},
      {90, 64, 11.66, 5.5, 495, 746, 0xec920d028e26ae11ull},
      {3, 40, 1, 2.5, 8, 40, 0x97d923a8e0d350e5ull},
      // Zooms whose kept outputs read past N + ceil(B / zoom): the extension reaches further.
      {2, 9, 4, 3.7, 7, 36, 0x89c1649db28de332ull},
      {40, 37, 12, 12, 480, 444, 0x0c1c7b916040761aull},
      {40, 37, 11.7, 12, 480, 433, 0x8dda72b7ccb0f822ull},
      {3, 40, 3, 11.7, 35, 120, 0x05c555f9a7e560caull},
  };
  for (const auto& c : cases) {
    const Resized r = resize(synthetic::fingerprint(c.w, c.h, 5), c.w, c.h, c.zoom_y, c.zoom_x);
    ASSERT_EQ(r.rc, CONV_SUCCESS) << c.w << "x" << c.h << " at " << c.zoom_y << ", " << c.zoom_x;
    EXPECT_EQ(r.width, c.out_w);
    EXPECT_EQ(r.height, c.out_h);
    EXPECT_EQ(fnv1a64(r.pixels.data(), r.pixels.size()), c.digest)
        << c.w << "x" << c.h << " at " << c.zoom_y << ", " << c.zoom_x;
  }
}

// At zoom 1 every byte must come back unchanged, for wide and for tall images alike.
TEST(ResizeImg, ZoomOneGivesTheInputBack) {
  for (int length : {35, 36, 64, 257, 1000}) {
    const Bytes wide = random_image(length, 35, length);
    EXPECT_EQ(resize(wide, length, 35, 1.0, 1.0).pixels, wide) << length << " wide";
    const Bytes tall = random_image(35, length, length + 1);
    EXPECT_EQ(resize(tall, 35, length, 1.0, 1.0).pixels, tall) << length << " tall";
  }
}

// At zoom 2, output (2i, 2j) falls exactly on input (i, j) and must reproduce it; the odd outputs
// are not checked.
TEST(ResizeImg, ZoomTwoHitsTheInputSamples) {
  const int w = 40, h = 37;
  const Bytes img = random_image(w, h, 7);
  const Resized r = resize(img, w, h, 2.0, 2.0);
  ASSERT_EQ(r.rc, CONV_SUCCESS);
  ASSERT_EQ(r.width, 80);
  ASSERT_EQ(r.height, 74);
  for (int i = 0; i < h; ++i)
    for (int j = 0; j < w; ++j) ASSERT_EQ(r.pixels[2 * i * 80 + 2 * j], img[i * w + j]) << i << "," << j;
}

// zoom_y scales the height (20 to 40), and zoom_x leaves the width at 10.
TEST(ResizeImg, ZoomYScalesTheHeightAndZoomXTheWidth) {
  const Resized sizes = resize(Bytes(10 * 20, 9), 10, 20, 2.0, 1.0);
  ASSERT_EQ(sizes.rc, CONV_SUCCESS);
  EXPECT_EQ(sizes.width, 10);
  EXPECT_EQ(sizes.height, 40);

  // Rows all alike: a vertical zoom repeats them, the horizontal zoom 1 keeps them.
  const int w = 40, h = 10;
  Bytes img(w * h);
  for (int i = 0; i < h; ++i)
    for (int j = 0; j < w; ++j) img[i * w + j] = static_cast<uint8_t>(j * 6);
  // With all rows alike and zoom_x at 1, every one of the 30 output rows must equal the input row.
  const Resized r = resize(img, w, h, 3.0, 1.0);
  ASSERT_EQ(r.rc, CONV_SUCCESS);
  ASSERT_EQ(r.width, 40);
  ASSERT_EQ(r.height, 30);
  for (int i = 0; i < 30; ++i)
    EXPECT_EQ(Bytes(r.pixels.begin() + i * 40, r.pixels.begin() + (i + 1) * 40),
              Bytes(img.begin(), img.begin() + 40))
        << "row " << i;
}

// A width of 2 x 0.2 = 0.4 rounds to 0. The call still succeeds and returns a non-null buffer,
// with a height of 10 or of 10 x 0.2 = 2.
TEST(ResizeImg, SideRoundingToZeroGivesAnEmptyBuffer) {
  for (double zoom_y : {1.0, 0.2}) {
    Resized r;
    OutBuf dst;
    const Bytes img(2 * 10, 50);
    r.rc = ResizeIMG(img.data(), 2, 10, zoom_y, 0.2, &dst.p, &r.width, &r.height);
    EXPECT_EQ(r.rc, CONV_SUCCESS);
    EXPECT_NE(dst.p, nullptr);
    EXPECT_EQ(r.width, 0);
    EXPECT_EQ(r.height, zoom_y == 1.0 ? 10 : 2);
  }
}

// A destination that is already non-null is refused before anything else, leaving the pointer and
// both sizes as they were.
TEST(ResizeImg, OutputInUseIsRefusedFirst) {
  unsigned char marker = 0;
  unsigned char* dst = &marker;
  int32_t w = kUnset, h = kUnset;
  const Bytes img(16, 1);
  EXPECT_EQ(ResizeIMG(img.data(), 4, 4, 1.0, 1.0, &dst, &w, &h), CONV_FAILURE);
  EXPECT_EQ(dst, &marker);
  EXPECT_EQ(w, kUnset);
  EXPECT_EQ(h, kUnset);
}

// Refused cases: sides below 2 or negative, zooms that are zero, negative, negative zero, NaN,
// infinite, too small or above 12, and output or input planes too large to count in 32 bits.
TEST(ResizeImg, RefusesOutsideItsDomainWithoutTouchingTheOutputs) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    int32_t w, h;
    double zoom_y, zoom_x;
  } cases[] = {
      {1, 5, 1.0, 1.0},      {5, 1, 1.0, 1.0},   {0, 5, 1.0, 1.0},     {-3, 5, 1.0, 1.0},
      {5, INT32_MIN, 1, 1},  {5, 5, 0.0, 1.0},   {5, 5, 1.0, -0.5},    {5, 5, -0.0, 1.0},
      {5, 5, nan, 1.0},      {5, 5, 1.0, nan},   {5, 5, inf, 1.0},     {5, 5, 1.0, -inf},
      {5, 5, 1.0, 1e10},     {5, 5, 5e8, 1.0},   {5, 5, 1e-12, 1.0},   {5, 5, 1.0, 5e-324},
      {5, 5, 1e8, 1e8},      // output plane beyond 32-bit byte counts
      {60000, 60000, 1, 1},  // input plane beyond 32-bit byte counts, refused before reading
      {5, 5, 12.000000000000002, 1.0}, {5, 5, 1.0, 13.0},  // beyond the largest zoom
  };
  // The 64-byte image is far smaller than the 60000-by-60000 case claims, so that case passes only
  // if nothing is read.
  const Bytes img(64, 100);  // the refusals read none of it
  for (const auto& c : cases) {
    const Resized r = resize(img, c.w, c.h, c.zoom_y, c.zoom_x);
    EXPECT_EQ(r.rc, CONV_FAILURE) << c.w << "x" << c.h << " at " << c.zoom_y << ", " << c.zoom_x;
    EXPECT_FALSE(r.handed_over);
    EXPECT_EQ(r.width, kUnset);
    EXPECT_EQ(r.height, kUnset);
  }
}

// Fails the n-th allocation from its start, counting from 1.
int g_allocations = 0;
// The counter starts at 0 and is incremented before the comparison, so a g_fail_at of 0 makes no
// call fail.
int g_fail_at = 0;
void* failing_allocator(size_t bytes) {
  return ++g_allocations == g_fail_at ? nullptr : std::malloc(bytes);
}

// Tracks the largest single request alongside the shared call count.
size_t g_largest_request = 0;
void* counting_allocator(size_t bytes) {
  ++g_allocations;
  g_largest_request = std::max(g_largest_request, bytes);
  return std::malloc(bytes);
}

// The resize taken one line at a time through the one-line entry points, in
// the order of the passes: rows, then columns.
Bytes resize_line_by_line(const Bytes& src, int32_t w, int32_t h, double zoom_y, double zoom_x) {
  // Both axes and both sets of tables share one ZoomState; any failure returns an empty result.
  const ZoomSizes sizes = zoomed_size(false, zoom_y, zoom_x, w, h);
  const int32_t m_x = sizes.out_width, m_y = sizes.out_height;
  ZoomState state;
  ZoomAxis vertical, horizontal;
  if (!zoom_axis(state, h, m_y, zoom_y, 0.0, &vertical) ||
      !zoom_axis(state, w, m_x, zoom_x, 0.0, &horizontal) ||
      !build_zoom_tables(state, true, vertical) || !build_zoom_tables(state, false, horizontal))
    return {};
  // middle holds the rows after the horizontal pass (m_x by h, still doubles), and line is reused
  // for rows and for columns, hence the larger of w and h.
  std::vector<double> middle(static_cast<size_t>(m_x) * h), line(std::max(w, h));
  std::vector<double> out_line(std::max(m_x, m_y));
  // The work arrays are shared by both passes, so each is sized to the larger of the two axes.
  std::vector<double> e(std::max(vertical.ext_in, horizontal.ext_in));
  std::vector<double> o(std::max(vertical.ext_out, horizontal.ext_out));
  for (int32_t r = 0; r < h; ++r) {
    for (int32_t i = 0; i < w; ++i) line[i] = src[static_cast<size_t>(r) * w + i];
    // Each line is prefiltered with degree 3 before it is resampled.
    resize_prefilter_line(3, w, line.data(), state);
    resample_row(state, line.data(), middle.data() + static_cast<size_t>(r) * m_x, e.data(),
                 o.data(), horizontal);
  }
  Bytes out(static_cast<size_t>(m_x) * m_y);
  for (int32_t col = 0; col < m_x; ++col) {
    for (int32_t r = 0; r < h; ++r) line[r] = middle[static_cast<size_t>(r) * m_x + col];
    resize_prefilter_line(3, h, line.data(), state);
    resample_column(state, line.data(), out_line.data(), e.data(), o.data(), vertical);
    for (int32_t m = 0; m < m_y; ++m)
      out[static_cast<size_t>(m) * m_x + col] = sample_to_byte(out_line[m]);
  }
  release_zoom_tables(state);
  return out;
}

// The block-wise worker must match the one-line path exactly, for row counts and output column
// counts that leave every remainder.
TEST(ZoomRawImage, BlocksOfLinesGiveEachLineItsOneLineBytes) {
  // Both passes run on blocks of several lines; these counts of rows and of
  // output columns leave every kind of remainder.
  const struct {
    int32_t w, h;
    double zoom_y, zoom_x;
  } cases[] = {{9, 17, 0.5, 2.0}, {17, 9, 1.5, 0.77}, {2, 11, 3.3, 5.0}, {11, 3, 0.7, 1.0},
               {26, 19, 1.0, 0.3}, {40, 2, 2.0, 0.41}};
  for (const auto& c : cases) {
    const Bytes src = random_image(c.w, c.h, static_cast<unsigned>(c.w * 31 + c.h));
    const Resized r = resize(src, c.w, c.h, c.zoom_y, c.zoom_x);
    ASSERT_EQ(r.rc, CONV_SUCCESS) << c.w << "x" << c.h;
    EXPECT_EQ(r.pixels, resize_line_by_line(src, c.w, c.h, c.zoom_y, c.zoom_x))
        << c.w << "x" << c.h << " at " << c.zoom_y << ", " << c.zoom_x;
  }
}

TEST(ZoomRawImage, AnEmptyOutputAllocatesOnlyItsBuffer) {
  const Bytes img = random_image(100, 100, 11);
  for (const bool empty_width : {true, false}) {
    g_allocations = 0;
    g_largest_request = 0;
    unsigned char* dst = nullptr;
    int32_t w = kUnset, h = kUnset;
    // A side of 100 at zoom 1e-3 gives 0.1, which rounds to 0.
    const double tiny = 1e-3, zoom_y = empty_width ? 1.0 : tiny, zoom_x = empty_width ? tiny : 1.0;
    ASSERT_EQ(zoom_raw_image(img.data(), 100, 100, &dst, &w, &h, zoom_y, zoom_x, 0.0, 0.0,
                             counting_allocator),
              0);
    EXPECT_NE(dst, nullptr);
    EXPECT_EQ(w, empty_width ? 0 : 100);
    EXPECT_EQ(h, empty_width ? 100 : 0);
    // Exactly one call, of at most one byte: the output buffer, with no work for the other
    // direction.
    EXPECT_EQ(g_allocations, 1);  // the output buffer, and no pass over the other direction
    EXPECT_LE(g_largest_request, 1u);
    std::free(dst);
  }
}

// Fails allocation 1, then 2, and so on, until a run makes fewer allocations than the failing
// index, which means every allocation succeeded.
TEST(ZoomRawImage, EveryFailedAllocationIsReportedAndReleasesTheRest) {
  const Bytes img = random_image(9, 6, 3);
  int fails = 0;
  for (g_fail_at = 1;; ++g_fail_at) {
    g_allocations = 0;
    unsigned char* dst = nullptr;
    int32_t w = kUnset, h = kUnset;
    const int32_t rc =
        zoom_raw_image(img.data(), 9, 6, &dst, &w, &h, 1.5, 0.7, 0.0, 0.0, failing_allocator);
    // The full run yields 9 x 0.7 = 6.3, rounded to 6 wide, and 6 x 1.5 = 9 tall.
    if (g_allocations < g_fail_at) {  // every allocation succeeded
      ASSERT_EQ(rc, 0);
      EXPECT_EQ(w, 6);
      EXPECT_EQ(h, 9);
      std::free(dst);
      break;
    }
    ++fails;
    // Each failed run must return -1, hand back no buffer and leave both sizes unset.
    EXPECT_EQ(rc, -1) << "allocation " << g_fail_at;
    EXPECT_EQ(dst, nullptr);
    EXPECT_EQ(w, kUnset);
    EXPECT_EQ(h, kUnset);
  }
  // At least 14 distinct allocations must each have been failed once.
  EXPECT_GE(fails, 14);  // planes, six tables, six work arrays, output bytes
}

}  // namespace
