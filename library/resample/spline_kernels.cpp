// Line kernels of the least-squares resizer.
#include "resample/spline_kernels.h"

#include <cmath>
#include <cstring>

#include "resample/spline_kernel_lanes.h"

// The loop reads the exponent's bits from the lowest one up, squaring z at each bit and
// multiplying the result by z wherever the bit is set. For an exponent of 5 (binary 101) the
// result is z times z^4. An exponent of 0 or below returns 1.0.
double power_by_squaring(double z, int64_t exponent) {
  double result = 1.0;
  while (exponent > 0) {
    if (exponent & 1) result *= z;
    z *= z;
    exponent >>= 1;
  }
  return result;
}

double bspline_basis(double x, double outside, int32_t degree) {
  // Every degree other than 7 gets `outside` for every x.
  if (degree != 7) return outside;
  // The curve is even, so it is evaluated at |x| as one polynomial on each unit interval up to 4.
  const double a = std::fabs(x);
  if (a < 1.0) {
    const double a2 = a * a;
    return ((((a * 0.006944444444444444 - 0.027777777777777776) * a2 + 0.1111111111111111) * a2 -
             0.3333333333333333) *
            a2) +
           0.4793650793650794;
  }
  if (a < 2.0) {
    return (((((((-a * 0.004166666666666667 + 0.05) * a - 0.23333333333333334) * a + 0.5) * a -
               0.3888888888888889) *
                  a -
              0.1) *
                 a -
             0.07777777777777778) *
            a) +
           0.49047619047619045;
  }
  if (a < 3.0) {
    return (((((((a * 0.001388888888888889 - 0.027777777777777776) * a + 0.23333333333333334) * a -
                1.0555555555555556) *
                   a +
               2.7222222222222223) *
                  a -
              3.8333333333333335) *
                 a +
             2.411111111111111) *
            a) -
           0.22063492063492063;
  }
  if (a < 4.0) {
    // This piece is a single power of 4 - |x|, so it falls to 0 at |x| = 4 and joins the `outside`
    // branch there.
    const double w = 4.0 - a;
    return w * w * w * w * w * w * w * 0.0001984126984126984;
  }
  return outside;  // also for a NaN, which compares with nothing
}

double integrate_line(double* c, int32_t count, int32_t n) {
  double mean;
  lanes::integrate_line(c, count, n, mean);
  return mean;
}

void integrate_symmetric(double mean, double* c, int32_t n) {
  lanes::integrate_symmetric(mean, c, n);
}

double* integrate_antisymmetric(double* y, const double* z, int32_t n) {
  // memmove allows y and z to overlap. When they are the same line the copy is skipped and the
  // integration runs on z itself.
  if (y != z) std::memmove(y, z, static_cast<size_t>(n) * sizeof(double));
  lanes::integrate_antisymmetric(y, n);
  return y;
}

void difference_symmetric(double* c, int32_t n) { lanes::difference_symmetric(c, n); }

double* difference_antisymmetric(double* c, int32_t n) {
  lanes::difference_antisymmetric(c, n);
  return c;
}

int32_t border_extent(int32_t degree, int32_t size, const ZoomState& state) {
  double poles[3];
  // A degree with no poles needs no border.
  if (lanes::poles_of(degree, poles) == 0) return 0;
  const int64_t horizon = lanes::horizon_of(poles[0], state.tolerance);
  // The border is capped at the line's own size.
  return horizon < size ? static_cast<int32_t>(horizon) : size;
}

double* resize_prefilter_line(int32_t degree, int32_t n, double* c, const ZoomState& state) {
  lanes::prefilter_line(degree, n, c, state.tolerance);
  return c;
}

double resize_causal_init(double z, double tolerance, int32_t n, const double* c) {
  double init;
  lanes::causal_init(z, tolerance, n, c, init);
  return init;
}

double* spline_to_samples(int32_t degree, double* c, int32_t n) {
  lanes::spline_to_samples(degree, c, n);
  return c;
}

double* symmetric_fir(double* out, const double* h, const double* in, int32_t half_length,
                      int32_t in_length, int32_t out_length) {
  // Any other shape returns `out` unchanged.
  if (half_length != 2 || in_length != out_length || in_length < 1) return out;
  // The input is copied into `out` first, because the filter works in place on `out`.
  if (out != in) std::memmove(out, in, static_cast<size_t>(in_length) * sizeof(double));
  lanes::symmetric_fir(h, out, in_length);
  return out;
}
