/*
 * Tests of the quantizer path: 8-bit pixels are normalised to floats and back, subband variances
 * are measured, bin widths are allocated, samples are quantised into 16-bit bins and then
 * unquantised. Bin widths and variances are checked bit for bit against references written here
 * from their definitions, with each rounding to single precision spelled out. The code under test
 * works on globals: subband_tree built by make_trees, quantizer_params and quant_table. make_trees
 * must run for the image size before any area, at or quantize call, and the fixtures reset the
 * parameter globals before each test.
 */
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "support/failing_alloc.h"
#include "support/test_util.h"
#include "wsq/quantizer.h"
#include "wsq/state.h"
#include "wsq/trees.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Builds the wavelet tree first and the subband tree second; the subband_tree entries read by area
// and at come from this second call.
void make_trees(int w, int h) {
  make_wavelet_tree(w, h);
  make_subband_tree();
}

// The number of samples in subband k.
int area(int k) { return subband_tree[k].lx * subband_tree[k].ly; }

// Index in the plane of (column c, row r) of subband k.
size_t at(int k, int c, int r, int width) {
  // Row-major index in an image of the given width.
  return static_cast<size_t>(subband_tree[k].y + r) * width + subband_tree[k].x + c;
}

// Copies the bits through memcpy so floats can be compared exactly, telling apart values that ==
// would equate, such as 0 and -0, or that it never matches, such as NaN.
uint32_t bits_of(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

float from_bits(uint32_t u) {
  float f;
  std::memcpy(&f, &u, sizeof f);
  return f;
}

// Owns what quantize hands out.
struct Quantized {
  int16_t* sip = nullptr;
  int32_t count = -7;
  ~Quantized() { std::free(sip); }
};

TEST(ConvImg2Flt, SmallExactCases) {
  struct Case {
    std::vector<uint8_t> raw;
    float m_shift, r_scale;
    std::vector<float> samples;
  };
  const float asym = 63.75f / 1.494140625f;
  // The scale is the larger distance from the mean to the minimum or maximum, divided by 128. For
  // {0, 0, 0, 255} the mean is 63.75 and r = 191.25 / 128 = 1.494140625, so 255 maps to 128 and 0
  // to -63.75 / r.
  for (const Case& c : {Case{{0, 255, 0, 255}, 127.5f, 0.99609375f, {-128, 128, -128, 128}},
                        Case{{10, 20, 30}, 20.0f, 0.078125f, {-128, 0, 128}},
                        Case{{0, 0, 0, 255}, 63.75f, 1.494140625f, {-asym, -asym, -asym, 128}}}) {
    std::vector<float> f(c.raw.size(), -1.0f);
    float m = -1.0f, r = -1.0f;
    ASSERT_EQ(conv_img_2_flt(f.data(), &m, &r, c.raw.data(), static_cast<int32_t>(c.raw.size())), 0);
    EXPECT_EQ(m, c.m_shift);
    EXPECT_EQ(r, c.r_scale);
    for (size_t i = 0; i < f.size(); ++i) EXPECT_EQ(f[i], c.samples[i]) << i;
  }
}

TEST(ConvImg2Flt, FlatImageIsRefusedBeforeDividing) {
  const std::vector<uint8_t> raw(100, 77);
  std::vector<float> f(raw.size(), -1.0f);
  float m = -1.0f, r = -1.0f;
  CaptureStderr();
  // Every pixel equals the mean, so the scale would be 0. The call must fail with one message line
  // and leave every output as it was.
  EXPECT_LT(conv_img_2_flt(f.data(), &m, &r, raw.data(), 100), 0);
  const std::string err = GetCapturedStderr();
  EXPECT_EQ(err.rfind("ERROR : wsq_encode_1 : ", 0), 0u) << err;
  EXPECT_EQ(err.find('\n'), err.size() - 1);
  EXPECT_EQ(m, -1.0f);
  EXPECT_EQ(r, -1.0f);
  EXPECT_EQ(f[0], -1.0f);
}

TEST(ConvImg2Flt, BrightImageBeyond32BitSumIsAccepted) {
  // 255 * 16843011 passes 2^32.
  const int32_t count = 16843012;
  // One dark pixel among n bright ones makes the mean 255 (n - 1) / n. The mean's distance to 0 is
  // the larger one, so r = mean / 128 and the dark pixel maps to -128.
  std::vector<uint8_t> raw(count, 255);
  raw[12345] = 0;
  std::vector<float> f(count);
  float m = 0.0f, r = 0.0f;
  ASSERT_EQ(conv_img_2_flt(f.data(), &m, &r, raw.data(), count), 0);
  const float mean = static_cast<float>(255.0 * (count - 1) / count);
  EXPECT_EQ(m, mean);
  EXPECT_EQ(r, static_cast<float>(static_cast<double>(mean) * 0.0078125));
  EXPECT_EQ(f[12345], -128.0f);
}

TEST(ConvFlt2Img, RoundsClampsAndMapsNanToZero) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<float> in = {254.6f, 255.4f, -0.4f, -0.6f, nan, inf, -inf, 0.49f, 127.5f, 3.0f};
  const Bytes expected = {255, 255, 0, 0, 0, 255, 0, 0, 128, 3};
  Bytes out(in.size(), 99);
  // With shift 0 and scale 1, the pixel is the rounded value clamped to 0..255 with NaN mapped to
  // 0: 254.6 and 255.4 give 255, -0.6 gives 0 and 127.5 rounds up to 128.
  conv_flt_2_img(out.data(), in.data(), 5, 2, 0.0f, 1.0f);
  EXPECT_EQ(out, expected);

  // Undoes the normalisation of {0, 255, 0, 255}.
  const float back[] = {-128.0f, 128.0f};
  Bytes px(2);
  // -128 * 0.99609375 + 127.5 = 0 and 128 * 0.99609375 + 127.5 = 255.
  conv_flt_2_img(px.data(), back, 2, 1, 127.5f, 0.99609375f);
  EXPECT_EQ(px, (Bytes{0, 255}));
}

// Widens to double so each step of the references below runs in double before its explicit
// rounding to float.
inline double d(float v) { return static_cast<double>(v); }

// Bit allocation written out from its definition, every rounding to single
// precision where the definition names it. `rounds` counts the passes of
// the allocation loop, `removed` the subbands it took out of the set.
struct Allocation {
  float q[64] = {};
  float z[64] = {};
  int rounds = 0;
  int removed = 0;
};

Allocation reference_allocation(const float* var, float r) {
  // Subbands 52..59 use these weights, all others 1. fraction is 1/1024 for subbands 0..3, 1/256
  // for 4..50 and 1/16 for 51..59.
  const float high_weights[8] = {1.32f, 1.08f, 1.42f, 1.08f, 1.32f, 1.42f, 1.08f, 1.08f};
  auto weight = [&](int k) { return k >= 52 ? high_weights[k - 52] : 1.0f; };
  auto fraction = [](int k) { return k < 4 ? 1.0f / 1024 : k < 51 ? 1.0f / 256 : 1.0f / 16; };
  Allocation a;
  float initial[60] = {}, sigma[60] = {};
  std::vector<int> set;
  for (int k = 0; k < 60; ++k) {
    // Subbands with variance below 1.01 in double take no part and get no width.
    if (d(var[k]) < 1.01) continue;
    // Subbands 0..3 start at width 1; the others start at 10 / (log variance * weight).
    initial[k] = k < 4 ? 1.0f
                       : static_cast<float>(10.0 / (d(static_cast<float>(std::log(d(var[k])))) *
                                                   d(weight(k))));
    sigma[k] = static_cast<float>(std::sqrt(d(var[k])));
    set.push_back(k);
  }
  const std::vector<int> k0 = set;
  float Q = 0.0f;
  for (;;) {
    ++a.rounds;
    float S = 0.0f, P = 1.0f;
    for (int k : set) S = static_cast<float>(d(S) + d(fraction(k)));
    for (int k : set)
      P = static_cast<float>(
          d(P) * d(static_cast<float>(std::pow(d(sigma[k]) / d(initial[k]), d(fraction(k))))));
    // Q = 2^(r/S - 1) / 2.5 divided by P^(1/S), where S is the sum of the fractions and P the
    // product of (sigma / initial)^fraction over the set.
    const float T = static_cast<float>(std::pow(2.0, d(r) / d(S) - 1.0) / 2.5);
    const float U = static_cast<float>(std::pow(d(P), 1.0 / d(S)));
    Q = static_cast<float>(d(T) / d(U));
    std::vector<int> kept;
    for (int k : set)
      if (!(d(initial[k]) / d(Q) >= 5.0 * d(sigma[k]))) kept.push_back(k);
    if (kept.size() == set.size()) break;
    a.removed += static_cast<int>(set.size() - kept.size());
    set = kept;
  }
  // Every subband of the first set gets a width from the final Q, including those removed during
  // the loop.
  for (int k : k0) {
    a.q[k] = static_cast<float>(d(initial[k]) / d(Q));
    // The constant is 1.2f widened to double, so z is 1.2f times q rounded once.
    a.z[k] = static_cast<float>(d(a.q[k]) * 1.2000000476837158);
  }
  return a;
}

class QuantizerTest : public ::testing::Test {
 protected:
  void SetUp() override { quantizer_params = QuantizerParams{}; }

  // Variances falling from the lowest subbands to the highest, every
  // `skip`-th subband (from `first`) below 1.01 and so not coded.
  static void set_variances(double top, int skip = 0, int first = 0) {
    for (int k = 0; k < 60; ++k) {
      const bool uncoded = skip > 0 && k >= first && (k - first) % skip == 0;
      quantizer_params.variances[k] =
          uncoded ? 0.5f : static_cast<float>(1.5 + top / (1.0 + 0.5 * k) * (1.0 + (k % 3) * 0.3));
    }
  }

  static void expect_reference_widths(const Allocation& a) {
    // All 64 entries are compared, so the widths of subbands 60..63 and of uncoded subbands must
    // stay 0 as in the reference.
    for (int k = 0; k < 64; ++k) {
      EXPECT_EQ(bits_of(quantizer_params.q[k]), bits_of(a.q[k])) << "q " << k;
      EXPECT_EQ(bits_of(quantizer_params.z[k]), bits_of(a.z[k])) << "z " << k;
    }
  }
};

TEST_F(QuantizerTest, BinWidthsFollowTheirDefinitionBitForBit) {
  // Rates and variance spreads for which the allocation settles at once or
  // drops subbands in one or more further rounds.
  const struct {
    double top;
    int skip;
    float r;
    int rounds, removed;
  } cases[] = {
      {3000.0, 0, 0.75f, 1, 0}, {3000.0, 0, 0.1f, 4, 23}, {3000.0, 7, 0.3f, 2, 2},
      {300.0, 0, 2.25f, 1, 0},  {30.0, 0, 0.5f, 1, 0},    {30000.0, 5, 1.5f, 1, 0},
      {30.0, 4, 0.05f, 5, 28},
  };
  const int w = 96, h = 96;
  make_trees(w, h);
  const std::vector<float> plane(w * h, 0.0f);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.top << " " << c.skip << " " << c.r);
    SetUp();
    set_variances(c.top, c.skip, 3);
    quantizer_params.r = c.r;
    const Allocation ref = reference_allocation(quantizer_params.variances, c.r);
    Quantized out;
    ASSERT_EQ(quantize(&out.sip, &out.count, &quantizer_params, plane.data(), w, h), 0);
    expect_reference_widths(ref);
    // Checking the reference's own round and removal counts ensures the cases keep covering zero,
    // one and several passes of the removal loop.
    EXPECT_EQ(ref.rounds, c.rounds);
    EXPECT_EQ(ref.removed, c.removed);
  }
}

TEST_F(QuantizerTest, ZeroBinEdgeAndBinValues) {
  const int w = 128, h = 128, k = 10;
  make_trees(w, h);
  set_variances(3000.0);
  quantizer_params.r = 0.75f;
  // Recorded bin width and zero-bin width of subband 10 for these variances.
  const float q = from_bits(0x41e956e1), z = from_bits(0x420c00ee);
  const float hz = static_cast<float>(d(z) * 0.5);
  // hz is half the zero-bin width; above is the next float past it.
  const float above = std::nextafter(hz, 1e9f);
  const std::vector<float> samples = {hz, above, -hz, -above, static_cast<float>(3 * q + hz + q / 4),
                                      -static_cast<float>(3 * q + hz + q / 4), 1e-30f, 0.0f};
  // A value at exactly half the zero bin is 0, and anything above it lands in bin floor((|x| -
  // z/2) / q) + 1. For example, 3q + z/2 + q/4 gives 3.25 + 1, so bin 4, with the sign kept.
  const std::vector<int16_t> expected = {0, 1, 0, -1, 4, -4, 0, 0};
  std::vector<float> plane(w * h, 0.0f);
  for (size_t i = 0; i < samples.size(); ++i) plane[at(k, static_cast<int>(i), 0, w)] = samples[i];

  Quantized out;
  ASSERT_EQ(quantize(&out.sip, &out.count, &quantizer_params, plane.data(), w, h), 0);
  EXPECT_EQ(bits_of(quantizer_params.q[k]), bits_of(q));
  EXPECT_EQ(bits_of(quantizer_params.z[k]), bits_of(z));
  int offset = 0;
  // Values are stored subband after subband, row by row, so subband 10 starts after the samples of
  // subbands 0..9 and row 0 holds the eight samples first.
  for (int j = 0; j < k; ++j) offset += area(j);
  for (size_t i = 0; i < samples.size(); ++i) EXPECT_EQ(out.sip[offset + i], expected[i]) << i;
  // Subbands 60..63 never receive a width.
  for (int k2 = 60; k2 < 64; ++k2) EXPECT_EQ(quantizer_params.q[k2], 0.0f);
}

TEST_F(QuantizerTest, BlockCountsAddUpToTheValueCount) {
  // Sizes around 64, 80 and 128 alter the subband sizes, and pattern varies skip and first across
  // the 121 pairs.
  const int sizes[] = {65, 66, 67, 79, 80, 81, 97, 128, 129, 200, 333};
  int pattern = 0;
  for (int w : sizes) {
    for (int h : sizes) {
      make_trees(w, h);
      // Every skip-th subband from `first` is not coded, in all three blocks.
      const int skip = 2 + pattern % 5, first = pattern % 7;
      ++pattern;
      set_variances(3000.0, skip, first);
      quantizer_params.r = 1.5f;
      const std::vector<float> plane(static_cast<size_t>(w) * h, 0.0f);
      Quantized out;
      ASSERT_EQ(quantize(&out.sip, &out.count, &quantizer_params, plane.data(), w, h), 0);
      int32_t b1 = 0, b2 = 0, b3 = 0;
      quant_block_lengths(&b1, &b2, &b3, &quantizer_params);
      int32_t coded[3] = {0, 0, 0};
      for (int k = 0; k < 60; ++k)
        if ((k - first) % skip != 0 || k < first) coded[k < 19 ? 0 : k < 52 ? 1 : 2] += area(k);
      EXPECT_EQ(b1 + b2 + b3, out.count) << w << "x" << h;
      EXPECT_EQ(b1, coded[0]) << w << "x" << h;
      EXPECT_EQ(b2, coded[1]) << w << "x" << h;
      EXPECT_EQ(b3, coded[2]) << w << "x" << h;
    }
  }
}

TEST_F(QuantizerTest, LowVarianceSubbandIsNotCoded) {
  const int w = 100, h = 90;
  make_trees(w, h);
  set_variances(3000.0);
  quantizer_params.variances[7] = 1.01f;  // counts as below 1.01 in double
  quantizer_params.variances[55] = 0.2f;
  quantizer_params.variances[56] = std::nextafter(1.01f, 2.0f);  // coded
  quantizer_params.r = 0.75f;
  // Subbands 7 and 55 leave the allocation too: the bin widths of the others
  // are those of the 58 subbands that remain.
  const Allocation ref = reference_allocation(quantizer_params.variances, 0.75f);
  std::vector<float> plane(w * h, 0.0f);
  plane[at(7, 0, 0, w)] = 1000.0f;  // not coded, not seen
  plane[at(8, 0, 0, w)] = -1000.0f;
  Quantized out;
  ASSERT_EQ(quantize(&out.sip, &out.count, &quantizer_params, plane.data(), w, h), 0);
  expect_reference_widths(ref);
  for (int k : {7, 55}) {
    EXPECT_EQ(quantizer_params.q[k], 0.0f) << k;
    EXPECT_EQ(quantizer_params.z[k], 0.0f) << k;
  }
  EXPECT_GT(quantizer_params.q[56], 0.0f);
  // Uncoded subbands 7 and 55, and subbands 60..63 which never get a width, are left out of the
  // values.
  EXPECT_EQ(out.count, w * h - area(7) - area(55) - area(60) - area(61) - area(62) - area(63));
  // Subband 8's first value follows subband 6's last.
  int offset = 0;
  // Subband 7 is skipped, so the first value of subband 8 comes right after the samples of
  // subbands 0..6.
  for (int j = 0; j < 7; ++j) offset += area(j);
  EXPECT_LT(out.sip[offset], 0);
  // Subbands 0..6 hold only zeros in the plane, so all their bins are 0.
  for (int i = 0; i < offset; ++i) ASSERT_EQ(out.sip[i], 0) << i;
}

TEST_F(QuantizerTest, RefusesBadRatesAndValuesOutside16Bits) {
  const int w = 96, h = 96;
  make_trees(w, h);
  std::vector<float> plane(w * h, 0.0f);
  struct Case {
    float r;
    float sample;
    int32_t code;
    const char* shows;  // in the message
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Bit rates that are not finite and positive; ones so high that Q
  // overflows; samples whose bin does not fit 16 bits.
  for (const Case& c : {Case{0.0f, 0, -91, "bit rate 0 "}, Case{-1e-30f, 0, -91, "bit rate -1e-30 "},
                        Case{nan, 0, -91, "bit rate nan "}, Case{inf, 0, -91, "bit rate inf "},
                        Case{200.0f, 0, -92, "bit rate 200: 60 coded subbands, 75% of the image, cannot take 267 bits a value in 16 bits\n"},
                        Case{1e30f, 0, -92, "bit rate 1e+30: 60 coded"},
                        Case{0.75f, 1e9f, -93, "subband 20 "}, Case{0.75f, -1e9f, -93, "subband 20 "}}) {
    SetUp();
    set_variances(3000.0);
    quantizer_params.r = c.r;
    // The sample is rewritten in each case; it is 0 except in the last two, where it must exceed
    // 16 bits in subband 20.
    plane[at(20, 1, 1, w)] = c.sample;
    Quantized out;
    CaptureStderr();
    EXPECT_EQ(quantize(&out.sip, &out.count, &quantizer_params, plane.data(), w, h), c.code) << c.r;
    const std::string err = GetCapturedStderr();
    EXPECT_EQ(err.rfind("ERROR : quantize : ", 0), 0u) << err;
    EXPECT_NE(err.find(c.shows), std::string::npos) << err;
    // On each failure the outputs are left untouched.
    EXPECT_EQ(out.sip, nullptr);
    EXPECT_EQ(out.count, -7);
  }
}

// Variance of a rectangle as defined: single-precision sums of the samples
// and of their squares (formed in double), each rounded as it is stored.
float reference_variance(const std::vector<float>& p, int width, int x, int y, int w, int h) {
  float s = 0.0f, t = 0.0f;
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) {
      // s sums the samples and t their squares, each sum rounded to float after every addition.
      const float v = p[static_cast<size_t>(y + r) * width + x + c];
      s = static_cast<float>(d(s) + d(v));
      t = static_cast<float>(d(t) + d(v) * d(v));
    }
  const double n = static_cast<double>(w) * h;
  const float mean_square = static_cast<float>(d(s) * d(s) / n);
  // The variance is (t - s^2 / n) / (n - 1), with s^2 / n rounded to float first.
  return static_cast<float>((d(t) - d(mean_square)) / (n - 1));
}

float whole_reference(const std::vector<float>& p, int width, int k) {
  const SubbandNode& b = subband_tree[k];
  return reference_variance(p, width, b.x, b.y, b.lx, b.ly);
}

// The central window; subbands so small that it holds fewer than two
// samples (subbands 1-3 of images up to about 100 pixels a side) are
// measured whole.
float window_reference(const std::vector<float>& p, int width, int k) {
  const SubbandNode& b = subband_tree[k];
  // The window starts lx/8 in and 9ly/32 down and is 3lx/4 by 7ly/16. For a 10 x 10 subband that
  // is 7 x 4 starting at (1, 2).
  if ((3 * b.lx / 4) * (7 * b.ly / 16) < 2) return whole_reference(p, width, k);
  return reference_variance(p, width, b.x + b.lx / 8, b.y + 9 * b.ly / 32, 3 * b.lx / 4,
                            7 * b.ly / 16);
}

TEST_F(QuantizerTest, VariancesOverWindowsOrWholeSubbands) {
  for (auto [w, h] : {std::pair{65, 65}, {70, 300}, {300, 72}, {256, 200}}) {
    make_trees(w, h);
    // The seed depends on the size, so each image gets its own reproducible samples.
    std::mt19937 rng(w * h);
    for (double amplitude : {1.0, 1000.0}) {  // little and much energy in subbands 0-3
      std::uniform_real_distribution<float> u(-1.0f, 1.0f);
      std::vector<float> plane(static_cast<size_t>(w) * h);
      for (float& v : plane) v = u(rng);
      for (int k = 0; k < 4; ++k)
        for (int r = 0; r < subband_tree[k].ly; ++r)
          for (int c = 0; c < subband_tree[k].lx; ++c)
            plane[at(k, c, r, w)] *= static_cast<float>(amplitude);
      subband_variances(&quantizer_params, plane.data(), w);
      float low_sum = 0.0f;
      for (int k = 0; k < 4; ++k)
        low_sum = static_cast<float>(d(low_sum) + d(window_reference(plane, w, k)));
      // When the window variances of subbands 0..3 sum to less than 20000, every subband is
      // measured whole; otherwise every subband uses its window.
      const bool windows = low_sum >= 20000.0f;
      EXPECT_EQ(windows, amplitude > 1.0) << low_sum;
      for (int k = 0; k < 60; ++k) {
        const float ref = windows ? window_reference(plane, w, k) : whole_reference(plane, w, k);
        EXPECT_EQ(bits_of(quantizer_params.variances[k]), bits_of(ref))
            << w << "x" << h << " " << k << (windows ? " windows" : " whole");
      }
    }
  }
}

TEST_F(QuantizerTest, WindowedSumOfExactly20000KeepsTheWindows) {
  // At 320 x 320 subband 0 is 10 x 10 and its window 7 x 4. Three pairs of
  // +300 and -300 in the window give s = 0 and t = 540000: a variance of
  // 540000 / 27 = 20000 exactly, with subbands 1-3 flat (variance 0). The
  // sum is not below 20000, so the other subbands keep their windows.
  const int w = 320, h = 320;
  make_trees(w, h);
  const SubbandNode& b0 = subband_tree[0];
  ASSERT_EQ(b0.lx, 10);
  ASSERT_EQ(b0.ly, 10);
  std::vector<float> plane(static_cast<size_t>(w) * h, 0.0f);
  // Columns 1..6 of rows 2 and 3 lie inside the 7 x 4 window at (1, 2), so all six values count in
  // the window variance.
  for (int i = 0; i < 6; ++i) plane[at(0, 1 + i, 2 + i % 2, w)] = i % 2 ? -300.0f : 300.0f;
  // A pattern over subbands 4..59 makes window and whole variances differ, so the check below
  // shows which one was used.
  for (int k = 4; k < 60; ++k)
    for (int r = 0; r < subband_tree[k].ly; ++r)
      for (int c = 0; c < subband_tree[k].lx; ++c)
        plane[at(k, c, r, w)] = static_cast<float>((c * 7 + r * 3 + k) % 5);
  subband_variances(&quantizer_params, plane.data(), w);
  EXPECT_EQ(quantizer_params.variances[0], 20000.0f);
  for (int k = 1; k < 4; ++k) EXPECT_EQ(quantizer_params.variances[k], 0.0f) << k;
  for (int k = 4; k < 60; ++k) {
    EXPECT_EQ(bits_of(quantizer_params.variances[k]), bits_of(window_reference(plane, w, k))) << k;
    EXPECT_NE(quantizer_params.variances[k], whole_reference(plane, w, k)) << k;
  }
  // Just below: one sample a little smaller, and every subband is measured whole.
  plane[at(0, 1, 2, w)] = 299.0f;
  subband_variances(&quantizer_params, plane.data(), w);
  for (int k = 0; k < 60; ++k)
    EXPECT_EQ(bits_of(quantizer_params.variances[k]), bits_of(whole_reference(plane, w, k))) << k;
}

class UnquantizeTest : public ::testing::Test {
 protected:
  // quant_table is global, and resetting it both before and after keeps its defined flag out of
  // other tests.
  void SetUp() override { quant_table = QuantTable{}; }
  void TearDown() override { quant_table = QuantTable{}; }
};

// The buffer is allocated before the table is tested: a failed allocation
// is reported first, and an undefined table releases the buffer.
TEST_F(UnquantizeTest, AllocatesThenTestsTheQuantizationTable) {
  make_trees(64, 64);
  const std::vector<int16_t> sip(64 * 64, 1);
  float* fip = nullptr;
  CaptureStderr();
  // Makes the first allocation fail, so the error for the buffer is reported before the table is
  // looked at.
  failing_alloc::fail_nth(1);
  int32_t rc = unquantize(&fip, sip.data(), 64, 64);
  EXPECT_TRUE(failing_alloc::disarm());
  EXPECT_EQ(rc, -91);
  EXPECT_EQ(GetCapturedStderr(), "ERROR : unquantize : calloc : fip\n");

  CaptureStderr();
  failing_alloc::fail_nth(0);
  rc = unquantize(&fip, sip.data(), 64, 64);
  // Read right after the call: the buffer allocated before the table test must already be freed.
  const long live = failing_alloc::live;
  EXPECT_EQ(rc, -92);
  EXPECT_EQ(GetCapturedStderr(), "ERROR: unquantize : quantization table parameters not defined!\n");
  EXPECT_EQ(fip, nullptr);
  EXPECT_EQ(live, 0);
}

TEST_F(UnquantizeTest, BinCentreAndZeroBinOffsets) {
  const int w = 81, h = 70;
  make_trees(w, h);
  quant_table.defined = 1;
  quant_table.bin_centre = 0.44f;
  // Only subbands 2 and 40 get a width, so they are the only ones read from sip: subband 2's
  // values come first and subband 40 follows at area(2).
  quant_table.q[2] = 2.0f;
  quant_table.z[2] = 2.4f;
  quant_table.q[40] = 0.5f;
  quant_table.z[40] = 0.6f;
  std::vector<int16_t> sip(w * h, 0);
  sip[0] = 1;
  sip[1] = -1;
  sip[2] = 0;
  sip[area(2)] = 3;  // first value of subband 40
  float* fip = nullptr;
  ASSERT_EQ(unquantize(&fip, sip.data(), w, h), 0);
  const double b = 0.44f;
  // A positive bin n becomes q (n - C) + z/2: 2 * (1 - 0.44) + 1.2 = 2.32. Negative bins mirror
  // it.
  const float one = static_cast<float>(2.0 * (1 - b) + 2.4f * 0.5);
  EXPECT_EQ(fip[at(2, 0, 0, w)], one);
  EXPECT_EQ(fip[at(2, 1, 0, w)], -one);
  EXPECT_NEAR(one, 1.16 * 2.0, 1e-6);
  EXPECT_EQ(fip[at(2, 2, 0, w)], 0.0f);
  // 0.5 * (3 - 0.44) + 0.3 = 1.58.
  EXPECT_EQ(fip[at(40, 0, 0, w)], static_cast<float>(0.5 * (3 - b) + 0.6f * 0.5));
  int nonzero = 0;
  for (int i = 0; i < w * h; ++i) nonzero += fip[i] != 0.0f;
  // Bin 0 and the subbands without width give 0, so only the three nonzero bins show up.
  EXPECT_EQ(nonzero, 3);
  std::free(fip);
}

}  // namespace
