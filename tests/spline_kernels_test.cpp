/*
 * Checks the degree-3 and degree-7 B-spline kernels: basis values against exact integer sums, the
 * integration and difference steps against lines worked by hand, and the recursive prefilter by
 * interpolation and against a step-by-step rewrite that must match bit for bit. Most kernels work
 * in place on a line of doubles and mirror whole samples at both ends, which mirrored and expand
 * rebuild independently.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "resample/spline_kernels.h"

namespace {

using Line = std::vector<double>;

// Degree-7 B-spline at p/8, from its truncated-power sum in exact integers.
double beta7_exact(int p) {
  // Row 8 of Pascal's triangle. With x = p/8 each base (x + 4 − k) is scaled by 8 and stays an
  // integer; the largest, 72^7 ≈ 1.0e13, times 70 still fits int64.
  static const int64_t binomial[9] = {1, 8, 28, 56, 70, 56, 28, 8, 1};
  int64_t sum = 0;
  for (int k = 0; k <= 8; ++k) {
    const int64_t base = p + (4 - k) * 8;
    // Truncated power: terms whose base is not positive vanish; for p = 0 only k = 0..3 count,
    // with bases 32, 24, 16 and 8.
    if (base <= 0) continue;
    int64_t power = 1;
    for (int e = 0; e < 7; ++e) power *= base;
    sum += (k % 2 ? -1 : 1) * binomial[k] * power;
  }
  return static_cast<double>(sum) / (5040.0 * 2097152.0);  // 8^7
}

// Mirror-extended sample of a line (whole-sample symmetry at both ends).
double mirrored(const Line& c, int64_t k) {
  // The mirrored period is 2n − 2: for 1 2 4 the extension runs 1 2 4 2 1 2 …, so k = 3 maps to
  // c[1]. The double remainder brings negative k into range. Needs n ≥ 2.
  const int64_t n = static_cast<int64_t>(c.size());
  const int64_t period = 2 * n - 2;
  k = ((k % period) + period) % period;
  return c[k < n ? k : period - k];
}

TEST(BsplineBasis, MatchesExactValuesOnAnEighthGrid) {
  // p from −40 to 40 reaches x = ±5, past the support on both sides, where the exact sum is zero.
  for (int p = -40; p <= 40; ++p)
    EXPECT_NEAR(bspline_basis(p / 8.0, 0.0, 7), beta7_exact(p), 1e-14) << "x = " << p / 8.0;
}

TEST(BsplineBasis, IntegerValuesOutsideAndPartitionOfUnity) {
  const struct {
    double x, value;
  } cases[] = {{0, 151.0 / 315}, {1, 397.0 / 1680}, {-1, 397.0 / 1680}, {2, 1.0 / 42},
               {-2, 1.0 / 42},   {3, 1.0 / 5040},   {-3, 1.0 / 5040}};
  for (const auto& c : cases) EXPECT_NEAR(bspline_basis(c.x, 0.0, 7), c.value, 1e-15) << c.x;

  // Beyond the support the caller's value comes back, a NaN included.
  for (double x : {4.0, -4.0, 4.5, -1e300, std::numeric_limits<double>::quiet_NaN()})
    EXPECT_EQ(bspline_basis(x, -2.5, 7), -2.5) << x;

  // Nine integer translates cover the support for any shift, so this checks partition of unity off
  // the integers too.
  for (double shift : {0.0, 0.25, 0.5, 0.8}) {
    double sum = 0.0;
    for (int k = -4; k <= 4; ++k) sum += bspline_basis(shift + k, 0.0, 7);
    EXPECT_NEAR(sum, 1.0, 1e-14) << shift;
  }
}

TEST(Integration, ConstantLineIntegratesToZeroAroundItsMean) {
  for (int n : {2, 3, 10, 101}) {
    Line c(n, 42.5);
    EXPECT_DOUBLE_EQ(integrate_line(c.data(), 4, n), 42.5);
    for (double v : c) EXPECT_EQ(v, 0.0) << n;
  }
}

TEST(Integration, HandComputedSteps) {
  Line c = {1, 2, 4};
  // Mirrored line 1 2 4 2 | 1 ...: mean (2*7 - 4 - 1) / 4.
  EXPECT_DOUBLE_EQ(integrate_line(c.data(), 1, 3), 2.25);
  // Less the mean the line is −1.25, −0.25, 1.75; the result halves the first and then
  // accumulates: −0.625, −0.625 − 0.25, −0.875 + 1.75.
  EXPECT_EQ(c, (Line{-0.625, -0.875, 0.875}));

  c = {3, 5, 7};
  integrate_symmetric(1.0, c.data(), 3);
  // From the given 1.0 each step adds the mean of two neighbours: 1 + (3 + 5)/2 = 5, then 5 + (5 +
  // 7)/2 = 11.
  EXPECT_EQ(c, (Line{1, 5, 11}));
  integrate_antisymmetric(c.data(), c.data(), 3);  // in place, as the resizer calls it
  // The rule is y[0] = z[0], y[i] = y[i−1] − z[i−1], with z the values before the call: 1, 1 − 1,
  // 0 − 5.
  EXPECT_EQ(c, (Line{1, 0, -5}));

  const Line z = {2, 3, 5, 7};
  Line y(4);
  integrate_antisymmetric(y.data(), z.data(), 4);
  EXPECT_EQ(y, (Line{2, 0, -3, -8}));
}

TEST(Difference, SymmetricAndAntisymmetric) {
  Line a = {1, 1, 1};
  difference_antisymmetric(a.data(), 3);
  // Backward difference with the antisymmetric extension a[−1] = −a[0], so the first entry is 1 −
  // (−1) = 2.
  EXPECT_EQ(a, (Line{2, 0, 0}));
  Line s = {1, 2, 4};
  difference_symmetric(s.data(), 3);
  // Forward difference a[i] − a[i+1], mirrored at the end: the last entry is 4 − a[1] = 2; with
  // two samples, 3 − 5 = −2.
  EXPECT_EQ(s, (Line{-1, -2, 2}));
  Line two = {5, 3};
  difference_symmetric(two.data(), 2);
  EXPECT_EQ(two, (Line{2, -2}));
}

TEST(BorderExtent, CappedAtTheDegree7Horizon) {
  ZoomState state;
  const struct {
    int32_t size, extent;
  } cases[] = {{0, 0}, {3, 3}, {10, 10}, {34, 34}, {35, 35}, {36, 35}, {1000, 35}};
  // The extent equals the size up to 35 and stays 35 beyond it.
  for (const auto& c : cases) EXPECT_EQ(border_extent(7, c.size, state), c.extent) << c.size;
}

TEST(CausalInit, TwoSamplesAndTheFullMirrorSum) {
  const double z = std::sqrt(3.0) - 2.0;
  const Line two = {3.0, -7.0};
  // Two mirrored samples repeat 3, −7, so the sum is the geometric series (c0 + z c1)/(1 − z²).
  EXPECT_NEAR(resize_causal_init(z, 1e-9, 2, two.data()), (3.0 + z * -7.0) / (1.0 - z * z), 1e-15);

  // Without truncation: the sum of z^k over one period of the mirrored line.
  const Line c = {1.0, 4.0, -2.0, 8.0, 5.0};
  const double zz = -0.5352804307964382;
  double expected = 0.0;
  // For n = 5 the mirrored period is 8; summing all periods divides one period's sum by 1 − z^8.
  // Tolerance 0 asks for no truncation.
  for (int k = 0; k < 8; ++k) expected += std::pow(zz, k) * mirrored(c, k);
  expected /= 1.0 - std::pow(zz, 8);
  EXPECT_NEAR(resize_causal_init(zz, 0.0, 5, c.data()), expected, 1e-13);
}

// Samples of the B-spline expansion with coefficients c, mirrored at both ends.
double expand(const Line& c, int degree, int i) {
  double sum = 0.0;
  for (int k = -4; k <= 4; ++k) {
    // Degree 7 takes its integer weights from the library's own basis, checked above; degree 3
    // uses the cubic's 2/3 and 1/6.
    const double b = degree == 7 ? bspline_basis(k, 0.0, 7)
                     : k == 0    ? 2.0 / 3.0
                     : (k == 1 || k == -1) ? 1.0 / 6.0
                                           : 0.0;
    sum += b * mirrored(c, i + k);
  }
  return sum;
}

TEST(Prefilter, CoefficientsInterpolateTheSamples) {
  ZoomState state;
  for (int degree : {3, 7}) {
    for (int n : {2, 3, 6, 40, 300}) {
      Line samples(n);
      // A sawtooth in [0, 256): i = 7 gives 270, wrapped to 14, so neighbours jump.
      for (int i = 0; i < n; ++i) samples[i] = std::fmod(i * 37.0 + 11.0, 256.0);
      Line c = samples;
      EXPECT_EQ(resize_prefilter_line(degree, n, c.data(), state), c.data());
      for (int i = 0; i < n; ++i)
        ASSERT_NEAR(expand(c, degree, i), samples[i], 1e-6) << "degree " << degree << " n " << n;
    }
  }
}

// The recursive prefilter step by step as specified, with the poles as literals;
// the library's result must agree to the last bit.
Line prefilter_by_the_steps(int degree, Line c, double tolerance) {
  const Line poles = degree == 3 ? Line{-0.2679491924311228}
                                 : Line{-0.5352804307964382, -0.12255461519232669,
                                        -0.009148694809608277};
  const int n = static_cast<int>(c.size());
  double gain = 1.0;
  // For the cubic pole the gain is (1 − z)(1 − 1/z) = 1.268 × 4.732 = 6.
  for (double z : poles) gain = gain * (1.0 - z) * (1.0 - 1.0 / z);
  for (double& v : c) v *= gain;
  for (double z : poles) {
    // z^(n-1) and z^(2n-2) by repeated squaring, as the Part has them.
    auto power = [](double base, int e) {
      double r = 1.0;
      for (; e > 0; e >>= 1, base *= base)
        if (e & 1) r *= base;
      return r;
    };
    const double zn = power(z, n - 1);
    double sum = c[n - 1] * zn + c[0];
    // Terms until |z|^h drops below tolerance, plus two, capped at n: for the cubic pole and 1e-9,
    // ln 1e-9 / ln 0.268 ≈ 15.7 truncates to 15, giving 17.
    int h = static_cast<int>(std::trunc(std::log(tolerance) / std::log(std::fabs(z)))) + 2;
    if (h >= n) h = n;
    // w falls from z^(2n−2) as p rises from z, so each c[i] enters by its direct and its mirrored
    // path; with h = n every interior sample is summed.
    double w = zn * zn, p = z;
    for (int i = 1; i <= h - 2; ++i) {
      w = w / z;
      sum = sum + (w + p) * c[i];
      p = p * z;
    }
    // Dividing by 1 − z^(2n−2) adds every period of the mirrored line.
    c[0] = sum / (1.0 - power(z, 2 * n - 2));
    for (int i = 1; i < n; ++i) c[i] = c[i - 1] * z + c[i];
    c[n - 1] = z * (z * c[n - 2] + c[n - 1]) / (z * z - 1.0);
    for (int i = n - 2; i >= 0; --i) c[i] = (c[i + 1] - c[i]) * z;
  }
  return c;
}

TEST(Prefilter, PolesAndStepsHoldToTheLastBit) {
  // Two samples (1, 0): the cubic coefficients solve (4 c0 + 2 c1) / 6 = 1 and
  // (2 c0 + 4 c1) / 6 = 0, that is (2, -1).
  ZoomState state;
  Line two = {1.0, 0.0};
  resize_prefilter_line(3, 2, two.data(), state);
  EXPECT_NEAR(two[0], 2.0, 1e-15);
  EXPECT_NEAR(two[1], -1.0, 1e-15);

  // Lines shorter and longer than every horizon (17 for degree 3; 35, 11, 6 for 7).
  for (int degree : {3, 7}) {
    for (int n : {2, 5, 12, 40}) {
      Line samples(n);
      for (int i = 0; i < n; ++i) samples[i] = std::fmod(i * 71.0 + 13.0, 256.0) - 100.0;
      const Line expected = prefilter_by_the_steps(degree, samples, 1e-9);
      Line c = samples;
      resize_prefilter_line(degree, n, c.data(), state);
      for (int i = 0; i < n; ++i)
        ASSERT_EQ(c[i], expected[i]) << "degree " << degree << " n " << n << " sample " << i;
    }
  }
}

TEST(Prefilter, ConstantsAndSingleSamples) {
  ZoomState state;
  for (int degree : {3, 7}) {
    for (int n : {2, 5, 36, 500}) {
      Line c(n, 200.0);
      resize_prefilter_line(degree, n, c.data(), state);
      // The relative tolerance leaves room for the truncated start sums.
      for (double v : c) ASSERT_NEAR(v, 200.0, 200.0 * 1e-8) << degree << " " << n;
    }
    Line one = {17.0};
    resize_prefilter_line(degree, 1, one.data(), state);
    EXPECT_EQ(one[0], 17.0);
  }
}

TEST(SplineToSamples, CubicFilterWithMirroredEnds) {
  Line c = {6, 12, 0, 24};
  spline_to_samples(3, c.data(), 4);
  // Each entry is (c[i−1] + 4c[i] + c[i+1])/6 with mirrored neighbours, so c[−1] = c[1] and c[4] =
  // c[2].
  const Line expected = {(4 * 6 + 2 * 12) / 6.0, (6 + 4 * 12 + 0) / 6.0, (12 + 0 + 24) / 6.0,
                         (2 * 0 + 4 * 24) / 6.0};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(c[i], expected[i], 1e-13);

  // Into a separate output, the same values.
  const double h[2] = {2.0 / 3.0, 1.0 / 6.0};
  const Line in = {6, 12, 0, 24};
  Line out(4);
  symmetric_fir(out.data(), h, in.data(), 2, 4, 4);
  EXPECT_EQ(out, c);

  Line one = {9.0};
  spline_to_samples(3, one.data(), 1);
  EXPECT_DOUBLE_EQ(one[0], 9.0);
  Line flat(7, 3.5);
  spline_to_samples(3, flat.data(), 7);
  // Constants survive because the taps sum to 2/3 + 2·1/6 = 1.
  for (double v : flat) EXPECT_DOUBLE_EQ(v, 3.5);
}

TEST(PowerBySquaring, SmallExponents) {
  // Exponent 0 gives 1 even for a negative base; an odd exponent keeps the sign.
  EXPECT_EQ(power_by_squaring(0.5, 4), 0.0625);
  EXPECT_EQ(power_by_squaring(1.5, 4), 5.0625);
  EXPECT_EQ(power_by_squaring(-2.0, 0), 1.0);
  EXPECT_EQ(power_by_squaring(-2.0, 5), -32.0);
}

}  // namespace
