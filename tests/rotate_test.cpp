/*
 * Tests the rotation entry point RotateIMG and the parts it is built from: the output box from
 * rotation_geometry, the raw worker rotate_raw_image, the line and image spline prefilters, and
 * the point evaluator spline_value_at. Geometry tests pin sizes, shifts and intermediate corner
 * values exactly. Content tests check whole outputs against known pixel mappings, golden digests
 * and an independent double-precision reference that solves the interpolation system directly.
 * Refusal tests pass a sentinel destination, and the RotateIMG ones also -7 sizes, so any write on
 * a failing path shows. Kernel tests demand bitwise agreement, so reordering floating-point steps
 * inside the prefilter is caught.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "api/rotate.h"
#include "imgconv.h"
#include "resample/rotation.h"
#include "support/digest.h"
#include "support/synthetic_fingerprint.h"
#include "support/test_util.h"

// The refusal tests ask for buffers that cannot exist; under the
// sanitizers such a request must come back null like a failed malloc.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

// The root of z*z + 6z + 1 = 0 inside the unit circle, about -0.1716; it inverts the 1/8, 3/4, 1/8
// sampling of the quadratic B-spline used throughout.
const double kPole = std::sqrt(8.0) - 3.0;
// 2^-52, passed as the tolerance that sets how many terms the causal start sums.
constexpr double kTol = 0x1p-52;

// Deterministic grey noise: mt19937 is fully specified, so a seed gives the same bytes everywhere;
// each value keeps the low byte of a 32-bit draw.
Bytes noise(int w, int h, unsigned seed = 1) {
  std::mt19937 rng(seed);
  Bytes b(static_cast<size_t>(w) * h);
  for (auto& v : b) v = static_cast<uint8_t>(rng());
  return b;
}

// Result of one RotateIMG call; w and h start at -7 so a test can tell whether the call wrote
// them.
struct Rotated {
  int32_t rc = 0;
  int32_t w = -7, h = -7;
  OutBuf out;
  // Row-major read with stride w, meaningful only after a successful call has written w and the
  // buffer.
  int at(int row, int col) const { return out.p[static_cast<size_t>(row) * w + col]; }
};

void rotate(const Bytes& src, int w, int h, double angle, int32_t background, Rotated* r) {
  r->rc = RotateIMG(src.data(), w, h, angle, background, &r->out.p, &r->w, &r->h);
}

// Whole-sample mirror about 0 and n-1, repeated until the index lands inside: with n = 5, -1 maps
// to 1, 5 maps to 3, and 9 maps to -1 and then 1. n == 1 returns early because the reflection
// would flip the sign of i forever.
int64_t mirror(int64_t i, int64_t n) {
  if (n == 1) return 0;
  while (i < 0 || i >= n) i = i < 0 ? -i : 2 * (n - 1) - i;
  return i;
}

// ---- output geometry -------------------------------------------------------

struct GeometryCase {
  int w, h;
  double angle;
  int out_w, out_h;
  double shift_x, shift_y;  // NaN: not checked
};

// NaN marks a shift the table leaves open, since it is tested with isnan and never compared.
const double kAny = std::numeric_limits<double>::quiet_NaN();

// Lets gtest print a failing case as its size and angle rather than raw bytes.
void PrintTo(const GeometryCase& c, std::ostream* os) {
  *os << c.w << "x" << c.h << " at " << c.angle << " degrees";
}

class Geometry : public ::testing::TestWithParam<GeometryCase> {};

// Checks the computed box against the table, then that RotateIMG returns a buffer of exactly that
// size for the same source and angle.
TEST_P(Geometry, SizesAndShifts) {
  const GeometryCase& c = GetParam();
  const RotationGeometry g = rotation_geometry(c.w, c.h, c.angle);
  EXPECT_EQ(g.width_span, c.out_w);
  EXPECT_EQ(g.height_span, c.out_h);
  if (!std::isnan(c.shift_x)) {
    EXPECT_EQ(g.shift_x, c.shift_x);
  }
  if (!std::isnan(c.shift_y)) {
    EXPECT_EQ(g.shift_y, c.shift_y);
  }
  // The origin pairs half the height with x and half the width with y; the worked example below
  // relies on the same pairing (cx 25, cy 50 for 100 x 50).
  EXPECT_EQ(g.origin_x, c.h * 0.5);
  EXPECT_EQ(g.origin_y, c.w * 0.5);

  Rotated r;
  rotate(noise(c.w, c.h), c.w, c.h, c.angle, 0, &r);
  EXPECT_EQ(r.rc, CONV_SUCCESS);
  EXPECT_EQ(r.w, c.out_w);
  EXPECT_EQ(r.h, c.out_h);
  EXPECT_NE(r.out.p, nullptr);
}

// The 180-degree case grows by one column and one row, and 5 x 3 at 0 degrees gains a row while
// 100 x 50 at 0 does not; kAny leaves the shifts of the last two cases unchecked.
INSTANTIATE_TEST_SUITE_P(Table, Geometry,
                         ::testing::Values(GeometryCase{100, 50, 30, 112, 94, 22, 31},
                                           GeometryCase{100, 50, -30, 111, 94, -4, 6},
                                           GeometryCase{100, 50, 90, 50, 100, 25, 25},
                                           GeometryCase{100, 50, -90, 50, 100, -25, -25},
                                           GeometryCase{100, 50, 180, 101, 51, 50, -50},
                                           GeometryCase{100, 50, 0, 100, 50, 0, 0},
                                           GeometryCase{5, 3, 0, 5, 4, 0, 1},
                                           GeometryCase{6, 3, 0, 6, 4, kAny, kAny},
                                           GeometryCase{1, 1, 45, 3, 3, kAny, kAny}),
                         [](const ::testing::TestParamInfo<GeometryCase>& info) {
                           // Test names may hold only letters, digits and underscores, so the sign
                           // is spelled out and the angle truncated: -30 gives
                           // "100x50_at_minus30".
                           const GeometryCase& c = info.param;
                           const int a = static_cast<int>(c.angle);
                           return std::to_string(c.w) + "x" + std::to_string(c.h) + "_at_" +
                                  (a < 0 ? "minus" : "") + std::to_string(a < 0 ? -a : a);
                         });

// Follows rotation_geometry through each intermediate for 100 x 50 at 30 degrees: each corner has
// radius r, angle t = atan2(y, x), t2 = t + a and (X, Y) = r (cos t2, sin t2); the corner (75, -0)
// gives r 75, t2 0.5236, X 64.95 and Y 37.5.
TEST(Geometry, WorkedExampleStepByStep) {
  const RotationGeometry g = rotation_geometry(100, 50, 30);
  EXPECT_EQ(g.cx, 25.0f);
  EXPECT_EQ(g.cy, 50.0f);
  EXPECT_EQ(g.a, 0.5235988f);

  struct Corner {
    float x, y, r, t, t2, X, Y;
  };
  const Corner want[4] = {
      {-25, 50, 55.9017f, 2.0344439f, 2.5580425f, -46.65063f, 30.80128f},
      {75, 50, 90.13878f, 0.5880026f, 1.1116014f, 39.951904f, 80.80127f},
      {75, -0.0f, 75, -0.0f, 0.5235988f, 64.951904f, 37.5f},
      {-25, -0.0f, 25, -3.1415927f, -2.6179938f, -21.650635f, -12.500001f},
  };
  for (int i = 0; i < 4; ++i) {
    const RotationCorner& k = g.corners[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(k.x, want[i].x);
    EXPECT_EQ(k.y, want[i].y);
    // EXPECT_EQ treats -0 and +0 as equal, so the sign of a zero is checked apart; for the corner
    // (-25, -0) it makes atan2 give -pi rather than pi.
    EXPECT_EQ(std::signbit(k.y), std::signbit(want[i].y));
    EXPECT_EQ(k.r, want[i].r);
    EXPECT_EQ(k.t, want[i].t);
    EXPECT_EQ(std::signbit(k.t), std::signbit(want[i].t));
    EXPECT_EQ(k.t2, want[i].t2);
    EXPECT_EQ(k.X, want[i].X);
    EXPECT_EQ(k.Y, want[i].Y);
  }
  // The expected numbers satisfy left = min_x + cx, right = max_x + cx, bottom = cy - min_y and
  // top = cy - max_y; the spans 112 and 94 lie just above right - left = 111.60 and bottom - top =
  // 93.30.
  EXPECT_EQ(g.min_x, -46.65063f);
  EXPECT_EQ(g.max_x, 64.951904f);
  EXPECT_EQ(g.min_y, -12.500001f);
  EXPECT_EQ(g.max_y, 80.80127f);
  EXPECT_EQ(g.left, -21.65063f);
  EXPECT_EQ(g.right, 89.951904f);
  EXPECT_EQ(g.bottom, 62.5f);
  EXPECT_EQ(g.top, -30.80127f);
  EXPECT_EQ(g.width_span, 112);
  EXPECT_EQ(g.height_span, 94);
}

TEST(Geometry, SinglePrecisionRoundTripMovesTheTopEdge) {
  // maxY comes back as 2.5000002, so top lies just above row 0.
  const RotationGeometry g = rotation_geometry(5, 3, 0);
  EXPECT_EQ(g.max_y, 2.5000002f);
  EXPECT_LT(g.top, 0.0f);
  // The bottom edge of a 6 x 3 source is -0; +0 would have given 6 x 5.
  const RotationGeometry h = rotation_geometry(6, 3, 0);
  EXPECT_TRUE(std::signbit(h.corners[2].y));
}

// ---- content -----------------------------------------------------------------

constexpr int kBg = 7;

// At 0 degrees the source must come back byte for byte, so prefiltering and then evaluating at the
// sample points must round back to every original value.
TEST(RotateContent, ZeroDegreesGivesTheSourceBack) {
  const Bytes src = noise(100, 50);
  Rotated r;
  rotate(src, 100, 50, 0, kBg, &r);
  ASSERT_EQ(r.rc, CONV_SUCCESS);
  ASSERT_EQ(r.w, 100);
  ASSERT_EQ(r.h, 50);
  EXPECT_EQ(0, std::memcmp(r.out.p, src.data(), src.size()));
}

TEST(RotateContent, QuarterTurns) {
  const Bytes src = noise(100, 50);
  auto s = [&](int row, int col) { return int{src[static_cast<size_t>(row) * 100 + col]}; };

  Rotated ccw;
  rotate(src, 100, 50, 90, kBg, &ccw);
  ASSERT_EQ(ccw.rc, CONV_SUCCESS);
  ASSERT_EQ(ccw.w, 50);
  ASSERT_EQ(ccw.h, 100);
  // Counter-clockwise, output (j, k) reads source row k, column 100 - j, so row 0 would need
  // column 100, one past the last, and holds the background.
  for (int k = 0; k < 50; ++k) EXPECT_EQ(ccw.at(0, k), kBg) << k;
  for (int j = 1; j < 100; ++j)
    for (int k = 0; k < 50; ++k) ASSERT_EQ(ccw.at(j, k), s(k, 100 - j)) << j << "," << k;

  Rotated cw;
  rotate(src, 100, 50, -90, kBg, &cw);
  ASSERT_EQ(cw.rc, CONV_SUCCESS);
  ASSERT_EQ(cw.w, 50);
  ASSERT_EQ(cw.h, 100);
  // Clockwise, (j, k) reads source row 50 - k, column j, so column 0 would need row 50 and holds
  // the background.
  for (int j = 0; j < 100; ++j) EXPECT_EQ(cw.at(j, 0), kBg) << j;
  for (int j = 0; j < 100; ++j)
    for (int k = 1; k < 50; ++k) ASSERT_EQ(cw.at(j, k), s(50 - k, j)) << j << "," << k;
}

TEST(RotateContent, HalfTurnKeepsEverySourcePixel) {
  const Bytes src = noise(100, 50);
  Rotated r;
  rotate(src, 100, 50, 180, kBg, &r);
  ASSERT_EQ(r.rc, CONV_SUCCESS);
  ASSERT_EQ(r.w, 101);
  ASSERT_EQ(r.h, 51);
  // For the half turn (j, k) reads source (50 - j, 100 - k): the first row and column would need
  // row 50 and column 100 and are background, and every other pixel is an exact copy.
  for (int k = 0; k < 101; ++k) EXPECT_EQ(r.at(0, k), kBg) << k;
  for (int j = 0; j < 51; ++j) EXPECT_EQ(r.at(j, 0), kBg) << j;
  for (int j = 1; j < 51; ++j)
    for (int k = 1; k < 101; ++k)
      ASSERT_EQ(r.at(j, k), src[static_cast<size_t>(50 - j) * 100 + (100 - k)]) << j << "," << k;
}

// Any blend of source and background at the rim would show up as a third value, so only 77 and 200
// may occur, and both must.
TEST(RotateContent, ConstantImageGivesOnlyTheConstantAndTheBackground) {
  const Bytes src(40 * 30, 77);
  Rotated r;
  rotate(src, 40, 30, 37, 200, &r);
  ASSERT_EQ(r.rc, CONV_SUCCESS);
  int counts[256] = {};
  for (int i = 0; i < r.w * r.h; ++i) ++counts[r.out.p[i]];
  EXPECT_GT(counts[77], 0);
  EXPECT_GT(counts[200], 0);
  EXPECT_EQ(counts[77] + counts[200], r.w * r.h);
}

// Digests of whole outputs from a synthetic fingerprint, covering backgrounds above 255 and below
// 0 and an angle beyond a full turn; a mismatch says some byte changed, not which.
TEST(RotateContent, GoldenDigests) {
  const struct {
    double angle;
    int32_t background;
    int32_t w, h;
    uint64_t digest;
  } cases[] = {
      {0, 0, 46, 31, 0x72f259cd917e2d61ull},        {90, 255, 31, 45, 0x6ffec408fe2f5848ull},
      {17, 128, 53, 44, 0x7a8663fad7d07181ull},     {-33.5, 300, 56, 51, 0x38a1af46a40b0717ull},
      {1000.25, -1, 38, 50, 0x7f6cabae7732b714ull}, {180, 7, 46, 32, 0x1567b15f0b97fdc0ull},
      {-90, 0, 31, 45, 0xb8e3f7a5fa522f7cull},
  };
  const Bytes src = synthetic::fingerprint(45, 31, 2);
  for (const auto& c : cases) {
    Rotated r;
    rotate(src, 45, 31, c.angle, c.background, &r);
    ASSERT_EQ(r.rc, CONV_SUCCESS) << c.angle;
    EXPECT_EQ(r.w, c.w) << c.angle;
    EXPECT_EQ(r.h, c.h) << c.angle;
    EXPECT_EQ(fnv1a64(r.out.p, static_cast<size_t>(r.w) * r.h), c.digest) << c.angle;
  }
}

TEST(RotateContent, OnlyTheLowByteOfTheBackgroundCounts) {
  // At 0 degrees a 5 x 3 source gains a background row on top.
  const Bytes src = noise(5, 3);
  // The background keeps only its low byte: 300 gives 44, -1 gives 255 and 256 gives 0; the source
  // follows unchanged from offset 5, after the one background row.
  for (auto [background, grey] : {std::pair{300, 44}, {-1, 255}, {256, 0}}) {
    SCOPED_TRACE(background);
    Rotated r;
    rotate(src, 5, 3, 0, background, &r);
    ASSERT_EQ(r.rc, CONV_SUCCESS);
    ASSERT_EQ(r.w, 5);
    ASSERT_EQ(r.h, 4);
    for (int k = 0; k < 5; ++k) EXPECT_EQ(r.at(0, k), grey);
    EXPECT_EQ(0, std::memcmp(r.out.p + 5, src.data(), src.size()));
  }
}

// Independent reference: coefficients by a direct tridiagonal solve, the
// sample position from the closed form of the inverse mapping.
std::vector<double> solve_line(std::vector<double> f) {
  const size_t n = f.size();
  // A single sample mirrors onto itself on both sides, so its equation is (1/8 + 3/4 + 1/8) c[0] =
  // f[0] and the coefficient equals the sample.
  if (n == 1) return f;
  // Sub-, main and super-diagonals of c[i-1]/8 + 3 c[i]/4 + c[i+1]/8 = f[i]; at each end the
  // mirrored neighbour folds into the one off-diagonal entry, doubling it.
  std::vector<double> lo(n, 0.125), di(n, 0.75), up(n, 0.125);
  up[0] = 0.25;       // c[-1] mirrors c[1]
  lo[n - 1] = 0.25;   // c[n] mirrors c[n-2]
  // Forward elimination of the tridiagonal solve, then back substitution; the diagonal 3/4
  // outweighs the off-diagonals (at most 1/4 together), so no pivoting is needed.
  for (size_t i = 1; i < n; ++i) {
    const double m = lo[i] / di[i - 1];
    di[i] -= m * up[i - 1];
    f[i] -= m * f[i - 1];
  }
  f[n - 1] /= di[n - 1];
  for (size_t i = n - 1; i-- > 0;) f[i] = (f[i] - up[i] * f[i + 1]) / di[i];
  return f;
}

double reference_rotation_pixel(const std::vector<double>& coef, int w, int h, double x,
                                double y) {
  // The quadratic B-spline: 3/4 - d^2 within half a sample, (1.5 - |d|)^2 / 2 out to 1.5 and zero
  // beyond, so three taps per axis suffice.
  auto weight = [](double d) {
    d = std::fabs(d);
    return d < 0.5 ? 0.75 - d * d : d < 1.5 ? 0.5 * (1.5 - d) * (1.5 - d) : 0.0;
  };
  // The taps centre on the nearest sample: at x = 2.6 ix is 3 and the taps are columns 2, 3 and 4,
  // any of them past the edge mirrored back.
  const int64_t ix = static_cast<int64_t>(std::floor(x + 0.5));
  const int64_t iy = static_cast<int64_t>(std::floor(y + 0.5));
  double v = 0;
  for (int64_t r = iy - 1; r <= iy + 1; ++r)
    for (int64_t c = ix - 1; c <= ix + 1; ++c)
      v += weight(x - c) * weight(y - r) * coef[mirror(r, h) * w + mirror(c, w)];
  return v;
}

// Builds coefficients in double precision by direct solves, rows first and then columns, and maps
// each output pixel back with the inverse rotation in closed form.
TEST(RotateContent, MatchesAnIndependentReferenceAtAnArbitraryAngle) {
  const int w = 23, h = 17;
  const double angle = 37;
  const Bytes src = noise(w, h, 5);

  std::vector<double> coef(src.begin(), src.end());
  for (int r = 0; r < h; ++r) {
    std::vector<double> line(coef.begin() + r * w, coef.begin() + (r + 1) * w);
    line = solve_line(line);
    std::copy(line.begin(), line.end(), coef.begin() + r * w);
  }
  for (int c = 0; c < w; ++c) {
    std::vector<double> line(h);
    for (int r = 0; r < h; ++r) line[r] = coef[r * w + c];
    line = solve_line(line);
    for (int r = 0; r < h; ++r) coef[r * w + c] = line[r];
  }

  const RotationGeometry g = rotation_geometry(w, h, angle);
  Rotated out;
  rotate(src, w, h, angle, kBg, &out);
  ASSERT_EQ(out.rc, CONV_SUCCESS);
  // pi / 180 turns degrees into radians.
  const double th = angle * 0.017453292519943295, c = std::cos(th), s = std::sin(th);
  // m and l are the output coordinates that map onto the source origin, so output (k, j) maps back
  // by a rotation through th about that point.
  const double m = g.origin_x + g.shift_x, l = g.origin_y + g.shift_y;
  int inside = 0;
  for (int j = 0; j < out.h; ++j)
    for (int k = 0; k < out.w; ++k) {
      const double x = g.origin_x + c * (k - m) - s * (j - l);
      const double y = g.origin_y + s * (k - m) + c * (j - l);
      // Points on or beyond the half-pixel border are not compared with the spline; only those
      // more than 1e-9 outside must be background, so points lying on the border either way stay
      // open.
      if (x <= -0.5 + 1e-9 || x >= w - 0.5 - 1e-9 || y <= -0.5 + 1e-9 || y >= h - 0.5 - 1e-9) {
        // Well away from the border the pixel must be background.
        if (x < -0.5 - 1e-9 || x > w - 0.5 + 1e-9 || y < -0.5 - 1e-9 || y > h - 0.5 + 1e-9) {
          EXPECT_EQ(out.at(j, k), kBg) << j << "," << k;
        }
        continue;
      }
      ++inside;
      const double v = std::clamp(reference_rotation_pixel(coef, w, h, x, y), 0.0, 255.0);
      // The output is a byte, so it may sit half a step from the clamped reference; the extra 1e-3
      // covers the float storage of the library's coefficients.
      EXPECT_NEAR(out.at(j, k), v, 0.5 + 1e-3) << j << "," << k;
    }
  // Ensures most source pixels were compared, so a mapping that sent everything outside could not
  // pass vacuously.
  EXPECT_GT(inside, w * h / 2);
}

// ---- refusals and failures -----------------------------------------------------

unsigned char* const kSentinel = reinterpret_cast<unsigned char*>(0x1000);

// Sizes that are zero in one dimension or negative are refused before anything is written: dst
// keeps the sentinel, which is never dereferenced, and both sizes keep -7.
TEST(RotateRefusal, SourceSizesThatAreNoImage) {
  const unsigned char byte = 0;
  for (auto [w, h] : {std::pair{-1, 5}, {5, -1}, {-3, -3}, {0, 5}, {5, 0}, {INT32_MIN, 0}}) {
    SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
    unsigned char* dst = kSentinel;
    int32_t nw = -7, nh = -7;
    EXPECT_EQ(RotateIMG(&byte, w, h, 30, 0, &dst, &nw, &nh), CONV_FAILURE);
    EXPECT_EQ(dst, kSentinel);
    EXPECT_EQ(nw, -7);
    EXPECT_EQ(nh, -7);
  }
}

// Non-finite angles and ones beyond the largest float in magnitude are refused, even for a 0 x 0
// source; unlike a bad source size, this path writes 0 to both sizes.
TEST(RotateRefusal, AnglesWithoutABox) {
  const Bytes src = noise(10, 10);
  const double inf = std::numeric_limits<double>::infinity();
  for (double angle : {std::nan(""), inf, -inf, 1e300, -1e41}) {
    for (int side : {10, 0}) {
      SCOPED_TRACE(std::to_string(angle) + " on " + std::to_string(side));
      unsigned char* dst = kSentinel;
      int32_t nw = -7, nh = -7;
      EXPECT_EQ(RotateIMG(src.data(), side, side, angle, 0, &dst, &nw, &nh), CONV_FAILURE);
      EXPECT_EQ(dst, kSentinel);
      EXPECT_EQ(nw, 0);
      EXPECT_EQ(nh, 0);
    }
  }
}

// A 0 x 0 source with a finite angle, even 1e30 degrees, which fits in a float, succeeds with a
// non-null buffer and sizes 0 x 0.
TEST(RotateRefusal, EmptySourceGivesAnEmptyBuffer) {
  const unsigned char byte = 0;
  for (double angle : {0.0, 30.0, -135.0, 1e30}) {
    Rotated r;
    r.rc = RotateIMG(&byte, 0, 0, angle, 0, &r.out.p, &r.w, &r.h);
    EXPECT_EQ(r.rc, CONV_SUCCESS) << angle;
    EXPECT_NE(r.out.p, nullptr);
    EXPECT_EQ(r.w, 0);
    EXPECT_EQ(r.h, 0);
  }
}

// At 45 degrees an INT32_MAX square needs a box about 1.41 times as wide, beyond int32_t, so the
// call fails with 0 sizes and dst untouched.
TEST(RotateRefusal, BoxBeyond32Bits) {
  const RotationGeometry g = rotation_geometry(INT32_MAX, INT32_MAX, 45);
  ASSERT_GT(g.width_span, 2147483647.0);
  const unsigned char byte = 0;  // never read: the box is refused first
  unsigned char* dst = kSentinel;
  int32_t nw = -7, nh = -7;
  EXPECT_EQ(RotateIMG(&byte, INT32_MAX, INT32_MAX, 45, 0, &dst, &nw, &nh), CONV_FAILURE);
  EXPECT_EQ(dst, kSentinel);
  EXPECT_EQ(nw, 0);
  EXPECT_EQ(nh, 0);
}

TEST(RotateRefusal, UnallocatableImageFailsWithTheSizesWritten) {
  const int32_t side = 1000000000;  // its float image cannot be allocated
  // 1e9 squared floats is about 4e18 bytes, so with allocator_may_return_null the allocation comes
  // back null; unlike the box refusal, the sizes already hold the geometry's spans.
  const RotationGeometry g = rotation_geometry(side, side, 0);
  const unsigned char byte = 0;
  unsigned char* dst = kSentinel;
  int32_t nw = -7, nh = -7;
  EXPECT_EQ(RotateIMG(&byte, side, side, 0, 0, &dst, &nw, &nh), CONV_FAILURE);
  EXPECT_EQ(dst, kSentinel);
  EXPECT_EQ(nw, g.width_span);
  EXPECT_EQ(nh, g.height_span);
}

TEST(RotateRefusal, WorkerRefusesOutputsThatCannotBeAllocated) {
  const Bytes src = noise(4, 4);
  unsigned char* dst = kSentinel;
  for (auto [w, h] : {std::pair{-1, 4}, {4, -1}, {INT32_MAX, INT32_MAX}}) {
    // The worker returns 1 for a negative output size or an INT32_MAX square, far too large to
    // allocate, without touching dst.
    EXPECT_EQ(rotate_raw_image(src.data(), 4, 4, 0, &dst, &w, &h, 2, 2, 0, 0, 0), 1);
    EXPECT_EQ(dst, kSentinel);
  }
}

// ---- kernel --------------------------------------------------------------------

TEST(Prefilter, SingleSampleLineIsUnchanged) {
  double c[1] = {42.0};
  // Both mirrored neighbours of a lone sample are the sample itself, so the coefficient must equal
  // it exactly.
  prefilter_line(c, 1, &kPole, 1, kTol);
  EXPECT_EQ(c[0], 42.0);
}

TEST(Prefilter, CoefficientsInterpolateTheSamples) {
  // Sizes on both sides of the 21-sample horizon at which the causal start turns from exact to
  // truncated.
  for (int n : {2, 3, 5, 21, 22, 40}) {
    SCOPED_TRACE(n);
    std::mt19937 rng(n);
    std::vector<double> f(n);
    for (auto& v : f) v = static_cast<double>(rng() % 256);
    std::vector<double> c = f;
    prefilter_line(c.data(), n, &kPole, 1, kTol);
    for (int i = 0; i < n; ++i) {
      // Re-samples the spline at each knot with the 1/8, 3/4, 1/8 weights and mirrored ends; this
      // must reproduce the input.
      const double back = c[mirror(i - 1, n)] / 8 + c[i] * 0.75 + c[mirror(i + 1, n)] / 8;
      EXPECT_NEAR(back, f[i], 1e-9) << i;
    }
    // The kernel weights sum to 1, so a constant line must give that constant as coefficients.
    std::vector<double> flat(n, 123.0);
    prefilter_line(flat.data(), n, &kPole, 1, kTol);
    for (double v : flat) EXPECT_NEAR(v, 123.0, 1e-9);
  }
}

TEST(Prefilter, PoleAndStepsHoldToTheLastBit) {
  // The steps as specified, with the pole as a literal.
  const double z = -0.1715728752538097;
  for (int n : {2, 5, 21, 22, 40}) {
    std::vector<double> f(n);
    for (int i = 0; i < n; ++i) f[i] = std::fmod(i * 71.0 + 13.0, 256.0);
    std::vector<double> want = f;
    // Mathematically (1 - z)(1 - 1/z) = 2 - (z + 1/z) = 8, since z + 1/z = -6 for this pole; the
    // rounded double is what the library must match.
    const double gain = (1.0 * (1.0 - z)) * (1.0 - 1.0 / z);
    for (double& v : want) v *= gain;
    double start;
    if (n > 21) {  // horizon ceil(log(2^-52) / log|z|) = 21
      start = want[0];
      double zn = z;
      for (int k = 1; k < 21; ++k) {
        start += zn * want[k];
        zn *= z;
      }
    } else {
      const double iz = 1.0 / z;
      // For n up to 21 the mirrored, endlessly repeated sum is closed: term k weighs z^k +
      // z^(2n-2-k), and the total is divided by 1 - z^(2n-2), zk having reached z^(n-1).
      double zr = std::pow(z, n - 1), zk = z;
      start = want[0] + zr * want[n - 1];
      zr = zr * (zr * iz);
      for (int k = 1; k <= n - 2; ++k) {
        start += (zk + zr) * want[k];
        zk *= z;
        zr *= iz;
      }
      start /= 1.0 - zk * zk;
    }
    want[0] = start;
    // Causal pass, then the anticausal start from the last two values, then the anticausal pass;
    // ASSERT_EQ below requires the library to do these same operations in this order.
    for (int i = 1; i < n; ++i) want[i] = want[i] + z * want[i - 1];
    want[n - 1] = (z / (z * z - 1.0)) * (want[n - 1] + z * want[n - 2]);
    for (int i = n - 2; i >= 0; --i) want[i] = z * (want[i + 1] - want[i]);

    std::vector<double> c = f;
    prefilter_line(c.data(), n, &kPole, 1, kTol);
    for (int i = 0; i < n; ++i) ASSERT_EQ(c[i], want[i]) << "n " << n << " sample " << i;

    // The image prefilter with its own pole: one row, stored as floats.
    std::vector<float> row(f.begin(), f.end());
    // The image prefilter runs in place on floats with its own pole and returns 0; its result must
    // equal the double line result rounded once to float.
    ASSERT_EQ(spline_prefilter_image(row.data(), n, 1), 0);
    for (int i = 0; i < n; ++i)
      ASSERT_EQ(row[i], static_cast<float>(want[i])) << "n " << n << " sample " << i;
  }
}

TEST(Prefilter, CausalStartIsExactUpTo21SamplesAndTruncatedBeyond) {
  // A huge sample placed where the two starts differ.
  const double big = 1e12;
  std::vector<double> c21(21, 1.0);
  c21[19] = big;  // reached only through the mirror (index 21 reads 19)
  double exact = 0, zk = 1;
  // 400 terms stand for the infinite mirrored series, since |z|^400 is below 1e-300.
  for (int k = 0; k < 400; ++k, zk *= kPole) exact += zk * c21[mirror(k, 21)];
  EXPECT_NEAR(causal_init_value(c21.data(), 21, kPole, kTol), exact, 1e-12);

  std::vector<double> c22(22, 1.0);
  c22[21] = big;  // beyond the 21-term horizon
  double truncated = 0;
  zk = 1;
  for (int k = 0; k < 21; ++k, zk *= kPole) truncated += zk * c22[k];
  // The huge sample's first mirrored term alone would add about 1e12 times |z|^21, near 8e-5, to
  // an exact start, far beyond the 1e-12 tolerance, so this tells truncation from an exact sum.
  EXPECT_NEAR(causal_init_value(c22.data(), 22, kPole, kTol), truncated, 1e-12);
}

TEST(Prefilter, BlocksOfLinesGiveEachLineItsOneLineCoefficients) {
  // The image prefilter runs on blocks of rows and of columns; these sizes
  // leave every kind of remainder. The reference filters one line at a time.
  const double pole = std::sqrt(8.0) - 3.0;
  for (auto [w, h] : {std::pair{1, 1}, {1, 12}, {12, 1}, {2, 3}, {17, 11}, {19, 26}}) {
    const Bytes src = noise(w, h, static_cast<unsigned>(w * 7 + h));
    std::vector<float> blocks(src.begin(), src.end());
    std::vector<float> lines(src.begin(), src.end());
    // The reference below filters rows first and then columns, one line at a time through double
    // buffers, and the blocked result must match it bit for bit.
    ASSERT_EQ(spline_prefilter_image(blocks.data(), w, h), 0);
    std::vector<double> line(std::max(w, h));
    for (int r = 0; r < h; ++r) {
      get_row_line(lines.data(), w, r, line.data());
      prefilter_line(line.data(), w, &pole, 1, 0x1p-52);
      put_row_line(lines.data(), w, r, line.data());
    }
    for (int col = 0; col < w; ++col) {
      get_column_line(lines.data(), w, h, col, line.data());
      prefilter_line(line.data(), h, &pole, 1, 0x1p-52);
      put_column_line(lines.data(), w, h, col, line.data());
    }
    EXPECT_EQ(std::memcmp(blocks.data(), lines.data(), blocks.size() * sizeof(float)), 0)
        << w << "x" << h;
  }
}

TEST(SplineValue, MirroredNeighboursAtTheBorders) {
  // 3 x 2 coefficients; points just inside each border.
  const float coef[6] = {1, 2, 4, 8, 16, 32};
  auto b = [](double d) {
    d = std::fabs(d);
    return d < 0.5 ? 0.75 - d * d : d < 1.5 ? 0.5 * (1.5 - d) * (1.5 - d) : 0.0;
  };
  struct P {
    double x, y;
  };
  // Points within half a sample of each border: x -0.4 and 2.45 near columns 0 and 2, y -0.49 and
  // 1.4 near rows 0 and 1, plus one interior point.
  for (P p : {P{-0.4, 0.2}, P{2.45, 1.4}, P{1.0, -0.49}, P{0.3, 0.7}}) {
    SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
    const int64_t ix = static_cast<int64_t>(std::floor(p.x + 0.5));
    const int64_t iy = static_cast<int64_t>(std::floor(p.y + 0.5));
    double want = 0;
    for (int64_t r = iy - 1; r <= iy + 1; ++r)
      for (int64_t c = ix - 1; c <= ix + 1; ++c)
        want += b(p.x - c) * b(p.y - r) * coef[mirror(r, 2) * 3 + mirror(c, 3)];
    EXPECT_NEAR(spline_value_at(coef, 3, 2, p.x, p.y), want, 1e-12);
  }
  // Width 1: every column reads the one sample.
  const float column[3] = {10, 20, 40};
  // With width 1 all three columns mirror onto column 0 and the horizontal weights sum to 1,
  // leaving only the vertical weights at distances 1.25, 0.25 and 0.75.
  for (double x : {-0.3, 0.0, 0.4})
    EXPECT_NEAR(spline_value_at(column, 1, 3, x, 1.25),
                b(1.25) * 10 + b(0.25) * 20 + b(0.75) * 40, 1e-12);
}

TEST(RotateRaw, HalfPixelBordersAreOutside) {
  // Angle 0, pivot (0, 0): output column k samples x = k - shift_x.
  const Bytes src = {100, 120, 140, 160, 110, 130, 150, 170, 105, 125, 145, 165};  // 4 x 3
  struct Case {
    int32_t out_w, out_h;
    double shift_x, shift_y;
  };
  // A half-pixel shift puts the first and last columns on x = -0.5 and x = 3.5, or the first and
  // last rows on y = -0.5 and y = 2.5, the exact borders, which must count as outside.
  for (Case c : {Case{5, 3, 0.5, 0}, Case{4, 4, 0, 0.5}}) {
    SCOPED_TRACE(c.out_w);
    OutBuf out;
    ASSERT_EQ(rotate_raw_image(src.data(), 4, 3, 0, &out.p, &c.out_w, &c.out_h, 0, 0, 0,
                               c.shift_x, c.shift_y),
              0);
    for (int j = 0; j < c.out_h; ++j)
      for (int k = 0; k < c.out_w; ++k) {
        const bool border = c.shift_x != 0 ? (k == 0 || k == c.out_w - 1)
                                           : (j == 0 || j == c.out_h - 1);
        const int v = out.p[j * c.out_w + k];
        if (border) {
          EXPECT_EQ(v, 0) << j << "," << k;
        } else {
          // Source values run from 100 to 170, so interior pixels stay above 90 while border
          // pixels read 0.
          EXPECT_GT(v, 90) << j << "," << k;
        }
      }
  }
}

TEST(RotateRaw, OvershootIsClampedNotWrapped) {
  // A sharp step rings: between samples the spline leaves 0..255. Worked out in
  // exact fractions: the coefficients solve c[i-1] / 8 + 3 c[i] / 4 + c[i+1] / 8 =
  // f[i] with mirrored ends, and column k samples x = k - 0.25, where the spline is
  //   -0.133 -0.666 4.131 -24.119 204.331 264.383 249.370 279.396 50.503 -8.661 1.466 -0.133
  // (a wrapped byte would show -24 as 232 and 279 as 23).
  const Bytes src = {0, 0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 0};
  int32_t w = 12, h = 1;
  OutBuf out;
  // One row of 12 at shift 0.25, so column k samples x = k - 0.25.
  ASSERT_EQ(rotate_raw_image(src.data(), 12, 1, 0, &out.p, &w, &h, 0, 0, 0, 0.25, 0), 0);
  // Clamped, then rounded: -24.119 gives 0, 4.131 gives 4, 264.383 and 279.396 give 255, and
  // 50.503 gives 51.
  EXPECT_EQ(Bytes(out.p, out.p + 12), (Bytes{0, 0, 4, 0, 204, 255, 249, 255, 51, 0, 1, 0}));
}

}  // namespace
