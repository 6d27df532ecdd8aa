/*
 * Tests the transform-table segment writer and reader and the one-dimensional analysis
 * (split_lets) and synthesis (merge_lets) passes, then whole-plane wsq_decompose and
 * wsq_reconstruct. Every test shares the global transform_table, which the fixture empties around
 * each test and load_standard fills by reading back the encoder's own segment. Results are checked
 * against three line models: reference_split (bit-exact analysis), reference_merge (textbook
 * synthesis in double, compared with a tolerance) and stepwise_merge (bit-exact synthesis).
 * PassTrace counts which passes ran through a recorded schedule and which through the per-line
 * walk.
 */
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_util.h"
#include "wsq/bytes.h"
#include "wsq/state.h"
#include "wsq/transform_table.h"
#include "wsq/trees.h"
#include "wsq/wavelet.h"

namespace {

// The DTT segment as the encoder writes it.
Bytes standard_dtt() {
  // Sixty bytes: a two-byte marker, a two-byte length, the two filter sizes and nine taps of six
  // bytes each.
  Bytes out(60, 0);
  int32_t len = 0;
  EXPECT_EQ(putc_transform_table(out.data(), 60, &len), 0);
  EXPECT_EQ(len, 60);
  return out;
}

// The bytes after the marker.
Bytes dtt_body_of(const Bytes& segment) { return Bytes(segment.begin() + 2, segment.end()); }

// Reads a DTT body (the bytes after the marker).
int32_t read_dtt(const Bytes& body, const unsigned char** pos = nullptr) {
  // getc_transform_table moves p past what it reads, so pos tells callers where reading stopped.
  const unsigned char* p = body.data();
  const int32_t ret = getc_transform_table(&p, body.data() + body.size());
  if (pos) *pos = p;
  return ret;
}

// A body with the given sizes and taps (the values as signed scaled numbers).
Bytes dtt_body(uint8_t first, uint8_t second, const std::vector<float>& taps) {
  // The first two bytes are a placeholder for the length, filled in below once the taps are known;
  // each tap is a sign byte, a scale byte and a raw value written big-endian.
  Bytes b = {0, 0, first, second};
  for (float v : taps) {
    uint8_t scale = 0;
    uint32_t raw = 0;
    // From the standard segment's numbers, the stored magnitude is raw divided by 10 to the power
    // scale: scale 9 with raw 852698573 reads back as about 0.8527.
    EXPECT_EQ(encode_scaled(&scale, &raw, std::fabs(v), SCALED_LIMIT_32), 0);
    b.push_back(v < 0 ? 1 : 0);
    b.push_back(scale);
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(raw >> s));
  }
  // The length counts the whole body including its own two bytes: 58, or 0x003A, for the standard
  // segment.
  const size_t len = b.size();
  b[0] = static_cast<uint8_t>(len >> 8);
  b[1] = static_cast<uint8_t>(len);
  return b;
}

// transform_table is global, so it is emptied both before and after each test and no filters or
// flags reach the next test.
class TransformTableTest : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  static void reset() {
    // The filters are freed before the struct is zeroed; zeroing first would drop the pointers
    // while the arrays are still allocated.
    free_transform_filters();
    transform_table = TransformTable{};
  }
  static void load_standard() {
    // Reading the encoder's own bytes back gives the filters the codec uses, without spelling them
    // out here.
    ASSERT_EQ(read_dtt(dtt_body_of(standard_dtt())), 0);
  }
};

TEST_F(TransformTableTest, EncoderSegmentByteForByte) {
  struct Tap {
    uint8_t sign, scale;
    uint32_t raw;
  };
  const Tap taps[] = {{0, 9, 852698573u},  {0, 10, 3774028186u}, {1, 10, 1106243994u},
                      {1, 11, 2384946381u}, {0, 11, 3782845235u}, {0, 9, 788485632u},
                      {1, 10, 4180923187u}, {1, 11, 4068942234u}, {0, 10, 645388851u}};
  // Marker FF A4, length 0x003A (58), then the sizes 9 and 7; the nine taps follow, five for the
  // nine-tap filter and four for the seven-tap one.
  Bytes expected = {0xFF, 0xA4, 0x00, 0x3A, 0x09, 0x07};
  for (const Tap& t : taps) {
    expected.push_back(t.sign);
    expected.push_back(t.scale);
    for (int s = 24; s >= 0; s -= 8) expected.push_back(static_cast<uint8_t>(t.raw >> s));
  }
  EXPECT_EQ(standard_dtt(), expected);
}

TEST_F(TransformTableTest, WriterStopsAtAFullBuffer) {
  struct Case {
    int32_t alloc, code, written;
  };
  // A full buffer at the marker, a size byte, a sign byte and the last raw value.
  for (const Case& c : {Case{1, -33, 0}, Case{5, -32, 5}, Case{6, -32, 6}, Case{59, -33, 56}}) {
    Bytes out(60, 0);
    int32_t len = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(putc_transform_table(out.data(), c.alloc, &len), c.code) << c.alloc;
    EXPECT_NE(testing::internal::GetCapturedStderr().find("buffer overlow"), std::string::npos);
    EXPECT_EQ(len, c.written) << c.alloc;
  }
}

TEST_F(TransformTableTest, ReaderBuildsTheSynthesisFilters) {
  load_standard();
  const TransformTable& tt = transform_table;
  ASSERT_EQ(tt.hisize, 9);
  ASSERT_EQ(tt.losize, 7);
  EXPECT_EQ(tt.lo_defined, 1);
  EXPECT_EQ(tt.hi_defined, 1);
  // Both arrays are the stored taps mirrored about their centers, with the sign flipped at odd
  // distances: stored +0.3774 becomes -0.3774 beside hifilt's center and stored -0.0238 becomes
  // +0.0238 three places out.
  const float hi[9] = {0.0378284529f, 0.0238494668f, -0.110624388f, -0.377402812f, 0.852698624f,
                       -0.377402812f, -0.110624388f,  0.0238494668f, 0.0378284529f};
  const float lo[7] = {-0.0645388886f, -0.0406894274f, 0.418092251f, 0.788485646f,
                       0.418092251f,   -0.0406894274f, -0.0645388886f};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(tt.hifilt[i], hi[i]) << i;
  for (int i = 0; i < 7; ++i) EXPECT_EQ(tt.lofilt[i], lo[i]) << i;
}

TEST_F(TransformTableTest, EvenSizesMirrorWithSigns) {
  ASSERT_EQ(read_dtt(dtt_body(4, 6, {1.0f, -1.1f, 1.2f, -1.3f, 1.4f})), 0);
  const TransformTable& tt = transform_table;
  ASSERT_EQ(tt.hisize, 4);
  ASSERT_EQ(tt.losize, 6);
  // Traced from the taps: the first two, 1.0 and -1.1, give the odd-symmetric four-tap high-pass,
  // and the last three give the six-tap low-pass with all its values negative.
  const float hi[4] = {-1.1f, -1.0f, 1.0f, 1.1f};
  const float lo[6] = {-1.4f, -1.3f, -1.2f, -1.2f, -1.3f, -1.4f};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(tt.hifilt[i], hi[i]) << i;
  for (int i = 0; i < 6; ++i) EXPECT_EQ(tt.lofilt[i], lo[i]) << i;
}

TEST_F(TransformTableTest, ShortBodyBeforeTheArraysKeepsTheOldOnes) {
  load_standard();
  const float* lo = transform_table.lofilt;
  const float* hi = transform_table.hifilt;
  const Bytes full = dtt_body_of(standard_dtt());
  struct Case {
    size_t keep;
    int32_t code;
  };
  // Bodies of 0 to 3 bytes stop before both sizes are read: one or no byte gives -40, two or three
  // give -39, and the previous table is left exactly as it was.
  for (const Case& c : {Case{0, -40}, Case{1, -40}, Case{2, -39}, Case{3, -39}}) {
    testing::internal::CaptureStderr();
    const unsigned char* pos = nullptr;
    EXPECT_EQ(read_dtt(Bytes(full.begin(), full.begin() + c.keep), &pos), c.code) << c.keep;
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(transform_table.lofilt, lo);
    EXPECT_EQ(transform_table.hifilt, hi);
    EXPECT_EQ(transform_table.hisize, 9);
    EXPECT_EQ(transform_table.losize, 7);
    EXPECT_EQ(transform_table.lo_defined, 1);
  }
}

TEST_F(TransformTableTest, ShortBodyAfterTheSizesLeavesNoArrays) {
  const Bytes full = dtt_body_of(standard_dtt());
  // From four bytes on both sizes are in hand; a cut anywhere later still fails, but the old
  // arrays are gone and both defined flags are cleared.
  for (size_t keep = 4; keep < full.size(); ++keep) {
    load_standard();
    testing::internal::CaptureStderr();
    const int32_t ret = read_dtt(Bytes(full.begin(), full.begin() + keep));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(ret == -39 || ret == -40) << keep << ": " << ret;
    EXPECT_NE(err.find("premature End Of Buffer"), std::string::npos);
    EXPECT_EQ(transform_table.lofilt, nullptr) << keep;
    EXPECT_EQ(transform_table.hifilt, nullptr) << keep;
    EXPECT_EQ(transform_table.lo_defined, 0);
    EXPECT_EQ(transform_table.hi_defined, 0);
    free_transform_filters();  // nothing left to release twice
  }
}

TEST_F(TransformTableTest, WrongLengthFieldIsIgnoredAndRepeatReplaces) {
  Bytes body = dtt_body_of(standard_dtt());
  // The length field is overwritten with a value that matches nothing; the read below still
  // succeeds and stops exactly at the body's end, so the reader works from the sizes and not from
  // this field.
  body[0] = 0x12;
  body[1] = 0x34;
  // A first table of other sizes is loaded so that the second read can be seen to replace it.
  ASSERT_EQ(read_dtt(dtt_body(4, 6, {1.0f, -1.1f, 1.2f, -1.3f, 1.4f})), 0);
  const unsigned char* pos = nullptr;
  ASSERT_EQ(read_dtt(body, &pos), 0);
  EXPECT_EQ(pos, body.data() + body.size());
  EXPECT_EQ(transform_table.hisize, 9);
  EXPECT_EQ(transform_table.hifilt[4], 0.852698624f);
  free_transform_filters();
  EXPECT_EQ(transform_table.lofilt, nullptr);
  EXPECT_EQ(transform_table.hifilt, nullptr);
  EXPECT_EQ(transform_table.lo_defined, 1);  // flags are the decoder's to clear
}

// Analysis of one line written out from its definition: mirrored extension,
// taps added in order, rounding to float after every term.
std::vector<float> reference_split(const std::vector<float>& x, int inv) {
  const int n = static_cast<int>(x.size());
  auto at = [&](int i) { return x[i < 0 ? -i : i > n - 1 ? 2 * (n - 1) - i : i]; };
  auto fir = [&](const float* f, int taps, int first) {
    float acc = static_cast<float>(static_cast<double>(f[0]) * at(first));
    for (int j = 1; j < taps; ++j)
      acc = static_cast<float>(acc + static_cast<double>(f[j]) * at(first + j));
    return acc;
  };
  std::vector<float> lo, hi;
  for (int k = 0; k < (n + 1) / 2; ++k) lo.push_back(fir(analysis_lofilt, 9, 2 * k - 4));
  for (int k = 0; k < n / 2; ++k) hi.push_back(fir(analysis_hifilt, 7, 2 * k - 2));
  std::vector<float> out = inv ? hi : lo;
  out.insert(out.end(), inv ? lo.begin() : hi.begin(), inv ? lo.end() : hi.end());
  return out;
}

// The usual synthesis with the extensions of the two halves, in double.
std::vector<double> reference_merge(const std::vector<float>& y, int inv) {
  const TransformTable& tt = transform_table;
  const int n = static_cast<int>(y.size());
  const int nl = (n + 1) / 2, nh = n / 2;
  const float* L = y.data() + (inv ? nh : 0);
  const float* H = y.data() + (inv ? 0 : nl);
  auto lx = [&](int k) -> double {
    if (k < 0) return L[-k];
    if (n % 2) return k > nl - 1 ? L[2 * (nl - 1) - k] : L[k];
    return k > nl - 1 ? L[2 * nl - 1 - k] : L[k];
  };
  auto hx = [&](int k) -> double {
    if (k < 0) return H[-1 - k];
    if (n % 2) return k > nh - 1 ? H[2 * nh - 1 - k] : H[k];
    return k > nh - 1 ? H[2 * (nh - 1) - k] : H[k];
  };
  std::vector<double> out(n, 0.0);
  for (int m = 0; m < n; ++m) {
    // k starts at -8 so that coefficients from the left extension still reach the first outputs.
    for (int k = -8; k < n; ++k) {
      // For the seven-tap low-pass the offset is 3, so low coefficient k reaches outputs 2k-3 to
      // 2k+3; the high term below is centered one sample later, on 2k+1.
      const int li = m - 2 * k + (tt.losize - 1) / 2;
      if (li >= 0 && li < tt.losize) out[m] += lx(k) * tt.lofilt[li];
      const int hi = m - 2 * k - 1 + (tt.hisize - 1) / 2;
      if (hi >= 0 && hi < tt.hisize) out[m] += hx(k) * tt.hifilt[hi];
    }
  }
  return out;
}

std::vector<float> random_line(int n, unsigned seed) {
  // A fixed seed gives the same line on every run, in [-1.5, 1.5).
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-1.5f, 1.5f);
  std::vector<float> x(n);
  for (float& v : x) v = dist(rng);
  return x;
}

// The split takes no filters and the table is left empty here: the analysis filters come from the
// library itself.
TEST_F(TransformTableTest, SplitMatchesTheFilterDefinitionBitForBit) {
  for (int n : {5, 6, 7, 8, 13, 64}) {
    for (int inv : {0, 1}) {
      const std::vector<float> x = random_line(n, 7 * n + inv);
      // Two interleaved lines with step 2 exercise pitch and step.
      std::vector<float> src(2 * n), dst(2 * n, -99.0f);
      for (int i = 0; i < n; ++i) src[2 * i + 1] = x[i];
      split_lets(dst.data(), src.data(), n, 2, 1, 2, inv);
      const std::vector<float> ref = reference_split(x, inv);
      for (int i = 0; i < n; ++i) {
        EXPECT_EQ(dst[2 * i + 1], ref[i]) << n << " " << inv << " " << i;
        EXPECT_EQ(dst[2 * i], 0.0f);  // the zero line transforms to zeros
      }
    }
  }
}

TEST_F(TransformTableTest, MergeIsTheUsualSynthesisAndInvertsSplit) {
  load_standard();
  const TransformTable& tt = transform_table;
  for (int n = 4; n <= 40; ++n) {
    for (int inv : {0, 1}) {
      const std::vector<float> x = random_line(n, 11 * n + inv);
      std::vector<float> y(n), back(n);
      split_lets(y.data(), x.data(), n, 1, n, 1, inv);
      merge_lets(back.data(), y.data(), n, 1, n, 1, tt.hifilt, tt.hisize, tt.lofilt, tt.losize,
                 inv);
      // The usual synthesis holds from 6 samples on.
      const std::vector<double> ref = n >= 6 ? reference_merge(y, inv) : std::vector<double>(n);
      double err = 0.0;
      for (int i = 0; i < n; ++i) {
        if (n >= 6) {
          EXPECT_NEAR(back[i], ref[i], 2e-6) << n << " " << inv << " " << i;
        }
        // The error against the original line measures how exactly merge undoes split.
        err = std::max(err, std::fabs(back[i] - static_cast<double>(x[i])));
      }
      if (n >= 6) {
        EXPECT_LT(err, 2e-6) << n << " " << inv;
      } else if (n == 5) {
        EXPECT_GT(err, 1e-3) << inv;  // too short to come back exactly
      }
    }
  }
}

// The synthesis pass for one line written out from its step list, for any
// filter sizes: exact products, each output rounded to single precision
// after every term, terms in the order in which the steps visit them.
std::vector<float> stepwise_merge(const std::vector<float>& y, const std::vector<float>& lo,
                                   const std::vector<float>& hi, int inv) {
  const int n = static_cast<int>(y.size());
  const int lsz = static_cast<int>(lo.size()), hsz = static_cast<int>(hi.size());
  // The low-pass size's parity chooses between two walks. For the standard 7/9 pair: loc = 1, hoc
  // = 1, lotap = 1, hotap = 1 and no even walk; for low {1, 2}, high {4, 8} both start offsets
  // become -1 and are then pulled to 0.
  const bool odd = n % 2 == 1, even_lo = lsz % 2 == 0;
  const int nl = odd ? (n + 1) / 2 : n / 2, nh = odd ? nl - 1 : n / 2;
  const float* L = y.data() + (inv ? nh : 0);
  const float* H = y.data() + (inv ? 0 : nl);
  int loc = even_lo ? lsz / 4 - 1 : (lsz - 1) / 4;
  int hoc = even_lo ? hsz / 4 - 1 : (hsz + 1) / 4 - 1;
  const int lotap = even_lo ? (lsz / 2) % 2 : ((lsz - 1) / 2) % 2;
  const int hotap = even_lo ? (hsz / 2) % 2 : ((hsz + 1) / 2) % 2;
  // Repeat flags: low start, low end, high start, high end.
  bool ls_rep, le_rep, hs_rep, he_rep;
  if (!even_lo) {
    ls_rep = false, le_rep = !odd, hs_rep = true, he_rep = odd;
  } else {
    ls_rep = true, le_rep = !odd, hs_rep = true, he_rep = true;
    if (loc == -1) loc = 0, ls_rep = false;
    if (hoc == -1) hoc = 0, hs_rep = false;
  }
  // With an even low-pass the high taps act negated and the high sign starts at -1.
  const double hi_sign = even_lo ? -1.0 : 1.0;
  const int f0 = even_lo ? 2 : 0;
  int s_line = even_lo ? -1 : 1;

  // Every output starts as NaN, and NaN equals nothing, so any output the steps never write fails
  // the comparison.
  std::vector<float> out(n, std::nanf(""));
  out[0] = out[1] = 0.0f;
  // Each term is rounded to float as it is added, as the library's steps round them.
  auto add = [&](int k, double term) { out[k] = static_cast<float>(out[k] + term); };
  int ls = loc, ls_d = -1, hs = hoc, hs_d = -1, lo_out = 0, hi_out = 0;
  // One low-pass output: tap t times the current start sample assigns the output, then every
  // second tap is added while the walk moves along L and turns at the ends; the walk state is
  // copied, so the next output restarts from ls.
  auto low = [&](int t) {
    int p = ls, dir = ls_d;
    bool sr = ls_rep, er = le_rep;
    out[lo_out] = static_cast<float>(static_cast<double>(lo[t]) * L[p]);
    for (int i = t + 2; i < lsz; i += 2) {
      if (p == 0) dir = sr ? 0 : 1, sr = false;
      if (p == nl - 1) dir = er ? 0 : -1, er = false;
      p += dir;
      add(lo_out, static_cast<double>(lo[i]) * L[p]);
    }
    ++lo_out;
  };
  // One high-pass output, added onto the output the low walk wrote. Turning at the start sets the
  // sign to +1; at the end, for an even low-pass and odd line, the countdown f is the sign and the
  // end repeats until it reaches zero.
  auto high = [&](int t, int& f) {
    int p = hs, dir = hs_d, sign = s_line;
    bool sr = hs_rep, er = he_rep;
    for (int i = t; i < hsz; i += 2) {
      if (p == 0) {
        if (sr) {
          sr = false, dir = 0;
        } else {
          dir = 1, sign = 1;
        }
      }
      if (p == nh - 1) {
        if (er) {
          er = false, dir = 0;
          if (even_lo && odd) {
            er = true, --f, sign = f;
            if (f == 0) er = false;
          }
        } else {
          dir = -1;
          if (even_lo) sign = -1;
        }
      }
      add(hi_out, hi_sign * hi[i] * H[p] * sign);
      p += dir;
    }
    ++hi_out;
  };
  // Each of the nh rounds writes low outputs, moves the low start, then adds high outputs and
  // moves the high start; the first round starts from lotap and hotap, later rounds from tap 1.
  for (int r = 0; r < nh; ++r) {
    for (int t = r == 0 ? lotap : 1; t >= 0; --t) low(t);
    if (ls == 0) ls_d = ls_rep ? 0 : 1, ls_rep = false;
    ls += ls_d;
    for (int t = r == 0 ? hotap : 1; t >= 0; --t) {
      int f = f0;
      high(t, f);
    }
    if (hs == 0) {
      if (hs_rep) {
        hs_d = 0, hs_rep = false;
      } else {
        hs_d = 1, s_line = 1;
      }
    }
    hs += hs_d;
  }
  // The tail writes the outputs the rounds left; odd lines have one more low sample than high
  // ones.
  const int lo_last = odd ? lotap : (lotap == 1 ? 2 : 1);
  for (int t = 1; t >= lo_last; --t) low(t);
  const int hi_last = odd ? hotap : (hotap == 1 ? 2 : 1);
  // An odd line with a two-tap high-pass steps the high start back one place and counts down from
  // 1 instead of f0.
  if (odd && hsz == 2) {
    hs -= hs_d;
    int f = 1;
    for (int t = 1; t >= hi_last; --t) high(t, f);
  } else {
    for (int t = 1; t >= hi_last; --t) {
      int f = f0;
      high(t, f);
    }
  }
  return out;
}

TEST_F(TransformTableTest, MergeWithEvenLowPassSizeIsExact) {
  // Worked by hand from the step list: low-pass {1, 2} and high-pass {4, 8}
  // (both even: the high-pass taps act negated, loc and hoc start at 0 with
  // their start flags cleared). The high sign starts at -1 but becomes +1
  // at the high half's first sample before its first term. For n = 5 the
  // end flag of the high half repeats with the countdown from 2, and the
  // tail output runs on with countdown 1, so its high term gets sign 0.
  //   n = 4, L = {1, 2}, H = {3, 4}:
  //     out0 = 2*1 - 8*3 = -22, out1 = 1*1 - 4*3 = -11,
  //     out2 = 2*2 - 8*4 = -28, out3 = 1*2 - 4*4 = -14
  //   n = 5, L = {1, 2, 3}, H = {4, 5}:
  //     -30, -15, 4 - 40 = -36, 2 - 20 = -18, 2*3 - 8*5*0 = 6
  {
    const float lo[] = {1, 2}, hi[] = {4, 8};
    const float line4[] = {1, 2, 3, 4}, line5[] = {1, 2, 3, 4, 5};
    float out4[4], out5[5];
    // merge_lets is only called on sizes merge_lets_fits accepts.
    ASSERT_TRUE(merge_lets_fits(4, 2, 2));
    ASSERT_TRUE(merge_lets_fits(5, 2, 2));
    merge_lets(out4, line4, 4, 1, 4, 1, hi, 2, lo, 2, 0);
    merge_lets(out5, line5, 5, 1, 5, 1, hi, 2, lo, 2, 0);
    EXPECT_EQ(std::vector<float>(out4, out4 + 4), (std::vector<float>{-22, -11, -28, -14}));
    EXPECT_EQ(std::vector<float>(out5, out5 + 5), (std::vector<float>{-30, -15, -36, -18, 6}));
    EXPECT_EQ(stepwise_merge({1, 2, 3, 4}, {1, 2}, {4, 8}, 0),
              (std::vector<float>{-22, -11, -28, -14}));
    EXPECT_EQ(stepwise_merge({1, 2, 3, 4, 5}, {1, 2}, {4, 8}, 0),
              (std::vector<float>{-30, -15, -36, -18, 6}));
  }
  // Against the step list: even low-pass sizes with high-pass sizes of
  // both parities, lines of both parities, both flags.
  const struct {
    std::vector<float> lo, hi;
  } filters[] = {
      {{0.5f, 0.25f}, {0.125f, -0.75f}},
      {{-0.25f, 0.5f, 0.75f, -0.125f}, {0.5f, -1.0f, 0.25f, 0.375f}},
      {{0.125f, -0.5f, 1.0f, 1.0f, -0.5f, 0.125f}, {-0.25f, 0.75f, 0.75f, -0.25f}},
      {{0.25f, -0.125f, 0.5f, 0.625f, -0.375f, 0.875f, 1.0f, -0.5f},
       {0.5f, 0.25f, -0.75f, 1.0f, -0.125f}},
      {{-0.375f, 0.75f, 0.75f, -0.375f}, {0.125f, 0.25f, -1.0f, 0.5f, 0.5f, 0.25f, -0.625f}},
      {{0.5f, 0.5f, 0.25f, 0.25f}, {1.0f, -0.5f}},
  };
  for (const auto& f : filters) {
    const int lsz = static_cast<int>(f.lo.size()), hsz = static_cast<int>(f.hi.size());
    for (int n = 4; n <= 21; ++n) {
      if (!merge_lets_fits(n, hsz, lsz)) continue;
      for (int inv : {0, 1}) {
        SCOPED_TRACE(testing::Message()
                     << "lsz " << lsz << " hsz " << hsz << " n " << n << " inv " << inv);
        std::vector<float> y(n);
        // Small integers times dyadic taps keep every product and sum exact, so the expected bits
        // do not hang on rounding.
        for (int i = 0; i < n; ++i) y[i] = static_cast<float>((i * 5 + lsz * 3 + hsz) % 11 - 5);
        // Two lines interleaved with step 2 and pitch 1, as in a column pass.
        std::vector<float> src(2 * n), dst(2 * n, -99.0f);
        // The second line is the first negated; by linearity it must come out as the exact
        // negation, which shows the lines do not mix.
        for (int i = 0; i < n; ++i) src[2 * i] = y[i], src[2 * i + 1] = -y[i];
        const std::vector<float> hi0 = f.hi;
        merge_lets(dst.data(), src.data(), n, 2, 1, 2, f.hi.data(), hsz, f.lo.data(), lsz, inv);
        // The pass must leave the caller's high-pass taps as they were, even though it acts with
        // them negated.
        EXPECT_EQ(std::memcmp(f.hi.data(), hi0.data(), hi0.size() * sizeof(float)), 0);
        const std::vector<float> ref = stepwise_merge(y, f.lo, f.hi, inv);
        for (int i = 0; i < n; ++i) {
          EXPECT_EQ(dst[2 * i], ref[i]) << i;
          EXPECT_EQ(dst[2 * i + 1], -ref[i]) << i;
        }
      }
    }
  }
}


// The same comparison with the codec's filters and random samples, where every rounding counts.
TEST_F(TransformTableTest, MergeWithTheDecoderFiltersFollowsItsStepsBitForBit) {
  load_standard();
  const TransformTable& tt = transform_table;
  const std::vector<float> lo(tt.lofilt, tt.lofilt + tt.losize);
  const std::vector<float> hi(tt.hifilt, tt.hifilt + tt.hisize);
  for (int n = 4; n <= 40; ++n) {
    for (int inv : {0, 1}) {
      const std::vector<float> y = random_line(n, 13 * n + inv);
      std::vector<float> out(n);
      merge_lets(out.data(), y.data(), n, 1, n, 1, tt.hifilt, tt.hisize, tt.lofilt, tt.losize, inv);
      const std::vector<float> ref = stepwise_merge(y, lo, hi, inv);
      for (int i = 0; i < n; ++i) EXPECT_EQ(out[i], ref[i]) << n << " " << inv << " " << i;
    }
  }
}

// The passes visit lines and samples in an order that depends on the layout
// (lines side by side, one below the other, or neither); each line must come
// out with the same bits in every layout, and as the pass's definition.
struct LineSet {
  int n, lines;
  std::ptrdiff_t pitch, step;
  // One past the highest index used: the last line's start plus the last sample's offset.
  size_t size() const { return static_cast<size_t>((lines - 1) * pitch + (n - 1) * step + 1); }
  // Sample i of line l sits at l * pitch + i * step.
  float& at(std::vector<float>& p, int l, int i) const { return p[l * pitch + i * step]; }
};

std::vector<std::vector<float>> run_pass(const LineSet& ls, const std::vector<std::vector<float>>& in,
                                         bool merge, int inv, const std::vector<float>& hi,
                                         const std::vector<float>& lo) {
  // dst starts at -7 so the gaps between lines keep a value the comparisons never look at.
  std::vector<float> src(ls.size(), 0.0f), dst(ls.size(), -7.0f);
  for (int l = 0; l < ls.lines; ++l)
    for (int i = 0; i < ls.n; ++i) ls.at(src, l, i) = in[l][i];
  if (merge)
    merge_lets(dst.data(), src.data(), ls.n, ls.lines, static_cast<int>(ls.pitch),
               static_cast<int>(ls.step), hi.data(), static_cast<int>(hi.size()), lo.data(),
               static_cast<int>(lo.size()), inv);
  else
    split_lets(dst.data(), src.data(), ls.n, ls.lines, static_cast<int>(ls.pitch),
               static_cast<int>(ls.step), inv);
  std::vector<std::vector<float>> out(ls.lines, std::vector<float>(ls.n));
  for (int l = 0; l < ls.lines; ++l)
    for (int i = 0; i < ls.n; ++i) out[l][i] = ls.at(dst, l, i);
  return out;
}

TEST_F(TransformTableTest, PassesGiveEveryLayoutTheSameBits) {
  load_standard();
  const TransformTable& tt = transform_table;
  const std::vector<float> std_hi(tt.hifilt, tt.hifilt + tt.hisize);
  const std::vector<float> std_lo(tt.lofilt, tt.lofilt + tt.losize);
  // The codec's filters, and sizes whose walk flips signs and counts down.
  const std::vector<std::pair<std::vector<float>, std::vector<float>>> filters = {
      {std_hi, std_lo},
      {{-1.1f, -1.0f, 1.0f, 1.1f}, {-1.4f, -1.3f, -1.2f, -1.2f, -1.3f, -1.4f}},
      {{0.3f, -0.2f, 0.7f, 0.1f, 0.1f, 0.7f, -0.2f, 0.3f}, {0.5f, 0.25f, -0.1f, 0.4f, 0.4f, -0.1f, 0.25f, 0.5f}},
  };
  const int lines = 23;  // blocks of sixteen and four lines, and a remainder
  for (int n : {5, 6, 7, 12, 13, 40, 41, 301}) {
    std::vector<std::vector<float>> in(lines);
    for (int l = 0; l < lines; ++l) {
      in[l] = random_line(n, 1000 * n + l);
      // Every fifth line gets zeros of both signs; memcmp compares bits, so a pass that turns -0.0
      // into 0.0 in one layout and not another fails where == would not.
      if (l % 5 == 0)
        for (int i = 0; i < n; i += 3) in[l][i] = (i % 2) ? -0.0f : 0.0f;
    }
    // Rows leave three spare samples after each line, columns put the lines side by side with a
    // stride of lines + 2, and the third layout has gaps of both kinds.
    const LineSet layouts[] = {{n, lines, n + 3, 1},          // rows
                               {n, lines, 1, lines + 2},      // columns
                               {n, lines, 2 * n + 1, 2}};     // neither
    for (int inv : {0, 1}) {
      // The row layout is checked against the reference, and every other layout must then give the
      // rows' bits.
      const auto split_rows = run_pass(layouts[0], in, false, inv, {}, {});
      for (int l = 0; l < lines; ++l) {
        const std::vector<float> ref = reference_split(in[l], inv);
        ASSERT_EQ(std::memcmp(split_rows[l].data(), ref.data(), n * sizeof(float)), 0)
            << "split n " << n << " inv " << inv << " line " << l;
      }
      for (const LineSet& ls : {layouts[1], layouts[2]}) {
        const auto out = run_pass(ls, in, false, inv, {}, {});
        for (int l = 0; l < lines; ++l)
          ASSERT_EQ(std::memcmp(out[l].data(), split_rows[l].data(), n * sizeof(float)), 0)
              << "split n " << n << " step " << ls.step << " line " << l;
      }
      for (const auto& [hi, lo] : filters) {
        // Filter pairs the pass cannot run for this length are skipped.
        if (!merge_lets_fits(n, static_cast<int>(hi.size()), static_cast<int>(lo.size()))) continue;
        const auto rows = run_pass(layouts[0], in, true, inv, hi, lo);
        for (int l = 0; l < lines; ++l) {
          const std::vector<float> ref = stepwise_merge(in[l], lo, hi, inv);
          ASSERT_EQ(std::memcmp(rows[l].data(), ref.data(), n * sizeof(float)), 0)
              << "merge n " << n << " filters " << hi.size() << "/" << lo.size() << " line " << l;
        }
        for (const LineSet& ls : {layouts[1], layouts[2]}) {
          const auto out = run_pass(ls, in, true, inv, hi, lo);
          for (int l = 0; l < lines; ++l)
            ASSERT_EQ(std::memcmp(out[l].data(), rows[l].data(), n * sizeof(float)), 0)
                << "merge n " << n << " filters " << hi.size() << "/" << lo.size() << " step "
                << ls.step << " line " << l;
        }
      }
    }
  }
}

TEST_F(TransformTableTest, FitsStandardFiltersFromFourSamples) {
  for (int n = 0; n < 4; ++n) EXPECT_FALSE(merge_lets_fits(n, 9, 7)) << n;
  // 43690 is the widest frame the trees accept, and 2731 is 43690 / 16 rounded up, node 19's line
  // length at that width.
  for (int n = 4; n <= 400; ++n) EXPECT_TRUE(merge_lets_fits(n, 9, 7)) << n;
  EXPECT_TRUE(merge_lets_fits(43690, 9, 7));
  EXPECT_TRUE(merge_lets_fits(2731, 9, 7));
}

TEST_F(TransformTableTest, FitsRefusesSizesThatStepOutside) {
  struct Case {
    int hisize, losize;
  };
  for (const Case& c : {Case{0, 7}, Case{9, 0}, Case{1, 7}, Case{9, 1}, Case{2, 7}, Case{2, 5},
                        Case{3, 6}, Case{3, 4}, Case{255, 255}}) {
    // Some of them fail only for lines of one parity.
    EXPECT_FALSE(merge_lets_fits(100, c.hisize, c.losize) && merge_lets_fits(101, c.hisize, c.losize))
        << c.hisize << "/" << c.losize;
  }
  EXPECT_TRUE(merge_lets_fits(100, 4, 6));
  // The same 255/255 pair refused for 100 and 101 samples is accepted for 2000.
  EXPECT_TRUE(merge_lets_fits(2000, 255, 255));  // long filters need long lines
}

// Every size that merge_lets_fits accepts runs inside exactly sized lines
// (the sanitizer build checks the reads), and leaves the filters unchanged.
TEST_F(TransformTableTest, AcceptedSizesStayInsideTheirArrays) {
  int accepted = 0;
  for (int hsz = 0; hsz <= 13; ++hsz) {
    for (int lsz = 0; lsz <= 13; ++lsz) {
      std::vector<float> hi(hsz), lo(lsz);
      for (int i = 0; i < hsz; ++i) hi[i] = 0.1f * (i + 1);
      for (int i = 0; i < lsz; ++i) lo[i] = -0.05f * (i + 1);
      const std::vector<float> hi0 = hi;
      // Every pair of sizes up to 13 against lines up to 24, with no data beyond the line, so any
      // read outside the line leaves the array.
      for (int n = 1; n <= 24; ++n) {
        if (!merge_lets_fits(n, hsz, lsz)) continue;
        ++accepted;
        for (int inv : {0, 1}) {
          std::vector<float> src = random_line(n, n * 131 + hsz * 17 + lsz), dst(n);
          merge_lets(dst.data(), src.data(), n, 1, n, 1, hi.data(), hsz, lo.data(), lsz, inv);
          for (float v : dst) EXPECT_TRUE(std::isfinite(v));
        }
      }
      if (hsz > 0) {
        EXPECT_EQ(std::memcmp(hi.data(), hi0.data(), hi.size() * sizeof(float)), 0);
      }
    }
  }
  // The count makes sure the sweep really ran merges and was not emptied by refusals.
  EXPECT_GT(accepted, 1000);
}

std::vector<float> random_plane(int w, int h, unsigned seed) {
  // w * h random samples, row after row.
  std::vector<float> p = random_line(w * h, seed);
  return p;
}

double max_error(const std::vector<float>& a, const std::vector<float>& b) {
  double e = 0.0;
  for (size_t i = 0; i < a.size(); ++i) e = std::max(e, std::fabs(double(a[i]) - b[i]));
  return e;
}

double round_trip_error(int w, int h) {
  const std::vector<float> orig = random_plane(w, h, w * 1000 + h);
  std::vector<float> plane = orig;
  // The transforms read the wavelet tree, so it must be built for this size first.
  make_wavelet_tree(w, h);
  EXPECT_EQ(wsq_decompose(plane.data(), w, h), 0);
  // The check that the transform changed the plane keeps an identity transform from passing.
  EXPECT_GT(max_error(plane, orig), 0.1);  // something happened
  EXPECT_EQ(wsq_reconstruct(plane.data(), w, h), 0);
  return max_error(plane, orig);
}

TEST_F(TransformTableTest, DecomposeThenReconstructGivesThePlaneBack) {
  load_standard();
  for (auto [w, h] : {std::pair{81, 81}, {96, 81}, {81, 113}, {128, 128}, {545, 622}})
    EXPECT_LT(round_trip_error(w, h), 5e-6) << w << "x" << h;
  // Node 19's lines of 5 samples come back slightly altered near their ends.
  for (auto [w, h] : {std::pair{80, 81}, {81, 65}, {65, 65}}) {
    const double e = round_trip_error(w, h);
    EXPECT_GT(e, 1e-3) << w << "x" << h;
    EXPECT_LT(e, 1.0) << w << "x" << h;
  }
}

// The codec's own filters run through recorded schedules; the line-by-line
// walk (taken when a schedule does not fit, or forced) must give the same
// bits, pass by pass and for whole transforms.
TEST_F(TransformTableTest, PerLinePathGivesTheScheduleBits) {
  load_standard();
  const TransformTable& tt = transform_table;
  std::vector<int> lengths;
  for (int n = 4; n <= 300; ++n) lengths.push_back(n);
  for (int n : {2731, 2732, 43690}) lengths.push_back(n);
  const int lines = 5;
  for (int n : lengths) {
    for (int inv : {0, 1}) {
      // Columns of a plane whose rows are `lines` samples wide.
      const std::vector<float> src = random_line(n * lines, 7 * n + inv);
      std::vector<float> fast(src.size(), -7.0f), slow(src.size(), -7.0f);
      // Built with true, the trace forces the per-line walk, as the zero scheduled count checked
      // below shows.
      PassTrace walk{true};
      // Split is compared from 5 samples on; merge is compared for every length.
      if (n >= 5) {
        split_lets(fast.data(), src.data(), n, lines, 1, lines, inv);
        split_lets(slow.data(), src.data(), n, lines, 1, lines, inv, &walk);
        ASSERT_EQ(std::memcmp(fast.data(), slow.data(), fast.size() * sizeof(float)), 0)
            << "split n " << n << " inv " << inv;
      }
      merge_lets(fast.data(), src.data(), n, lines, 1, lines, tt.hifilt, tt.hisize, tt.lofilt,
                 tt.losize, inv);
      merge_lets(slow.data(), src.data(), n, lines, 1, lines, tt.hifilt, tt.hisize, tt.lofilt,
                 tt.losize, inv, &walk);
      ASSERT_EQ(std::memcmp(fast.data(), slow.data(), fast.size() * sizeof(float)), 0)
          << "merge n " << n << " inv " << inv;
      EXPECT_EQ(walk.scheduled, 0);
    }
  }
  for (auto [w, h] : {std::pair{65, 65}, {81, 80}, {301, 207}, {545, 622}, {1031, 66}}) {
    make_wavelet_tree(w, h);
    std::vector<float> fast = random_plane(w, h, w * 31 + h), slow = fast;
    PassTrace walk{true};
    ASSERT_EQ(wsq_decompose(fast.data(), w, h), 0);
    ASSERT_EQ(wsq_decompose(slow.data(), w, h, &walk), 0);
    ASSERT_EQ(std::memcmp(fast.data(), slow.data(), fast.size() * sizeof(float)), 0)
        << "decompose " << w << "x" << h;
    ASSERT_EQ(wsq_reconstruct(fast.data(), w, h), 0);
    ASSERT_EQ(wsq_reconstruct(slow.data(), w, h, &walk), 0);
    ASSERT_EQ(std::memcmp(fast.data(), slow.data(), fast.size() * sizeof(float)), 0)
        << "reconstruct " << w << "x" << h;
    EXPECT_EQ(walk.scheduled, 0);
    // 20 nodes, each with a row and a column pass, over decompose and reconstruct: 80 walked
    // passes.
    EXPECT_EQ(walk.walked, 2 * 2 * WAVELET_NODES);  // both passes of every step, both ways
  }
}

// The speed of both transforms rests on every pass of the codec's own
// filters finding its schedule, up to the longest lines a frame can have.
TEST_F(TransformTableTest, StandardFiltersTakeTheSchedulePath) {
  load_standard();
  const TransformTable& tt = transform_table;
  for (auto [w, h] : {std::pair{65, 65}, {49, 49}, {800, 750}, {43690, 65}, {65, 43690}}) {
    make_wavelet_tree(w, h);
    std::vector<float> plane = random_plane(w, h, w + h);
    PassTrace trace;
    // Frames below 65 in either side only reconstruct, so only half the passes are counted for
    // them.
    if (w >= 65 && h >= 65) {
      ASSERT_EQ(wsq_decompose(plane.data(), w, h, &trace), 0);
    }
    ASSERT_EQ(wsq_reconstruct(plane.data(), w, h, &trace), 0);
    EXPECT_EQ(trace.walked, 0) << w << "x" << h;
    EXPECT_EQ(trace.scheduled, (w >= 65 && h >= 65 ? 2 : 1) * 2 * WAVELET_NODES) << w << "x" << h;
  }
  // Every line length of the frames the codec takes: the ends of the range
  // and every length a 16-fold reduction of them reaches.
  for (int n = 4; n <= 2731; ++n) {
    std::vector<float> line = random_line(n, n), out(n);
    PassTrace trace;
    // n % 2 alternates inv from length to length, so both orders of halves are covered.
    if (n >= 5) split_lets(out.data(), line.data(), n, 1, n, 1, n % 2, &trace);
    merge_lets(out.data(), line.data(), n, 1, n, 1, tt.hifilt, tt.hisize, tt.lofilt, tt.losize,
               n % 2, &trace);
    ASSERT_EQ(trace.walked, 0) << n;
  }
}

TEST_F(TransformTableTest, ReconstructRefusesMissingOrUnfitFilters) {
  std::vector<float> plane(100 * 100, 0.5f);
  make_wavelet_tree(100, 100);
  testing::internal::CaptureStderr();
  // The fixture left the table empty, so the low-pass flag is the first to be checked.
  EXPECT_EQ(wsq_reconstruct(plane.data(), 100, 100), -95);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR: wsq_reconstruct : Lopass filter coefficients not defined\n");
  // Setting only the flag lets the high-pass check be reached.
  transform_table.lo_defined = 1;
  testing::internal::CaptureStderr();
  EXPECT_EQ(wsq_reconstruct(plane.data(), 100, 100), -96);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR: wsq_reconstruct : Hipass filter coefficients not defined\n");

  // Sizes the synthesis cannot handle, for this frame or at all.
  for (const Bytes& body : {dtt_body(2, 7, {1, 1, 1, 1, 1}), dtt_body(0, 7, {1, 1, 1, 1}),
                            dtt_body(9, 1, {1, 1, 1, 1, 1, 1})}) {
    ASSERT_EQ(read_dtt(body), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(wsq_reconstruct(plane.data(), 100, 100), -98);
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("ERROR: wsq_reconstruct : ", 0), 0u);
  }
  // The standard pair down to the decoder's smallest frame, and not below.
  load_standard();
  // At 49 x 49 node 19 is 4 samples, the shortest line the standard pair fits; 48 gives 3 samples
  // and fails with -98.
  make_wavelet_tree(49, 49);
  EXPECT_EQ(wsq_reconstruct(plane.data(), 49, 49), 0);
  make_wavelet_tree(48, 60);
  testing::internal::CaptureStderr();
  EXPECT_EQ(wsq_reconstruct(plane.data(), 48, 60), -98);
  testing::internal::GetCapturedStderr();
}

}  // namespace
