// Line kernels of the least-squares resizer.
#include "resample/spline_kernels.h"

#include <cmath>

namespace {

// Poles of the recursive prefilter, in the order they are applied. Returns their count.
int poles_of(int32_t degree, double* poles) {
  switch (degree) {
    case 3:
      poles[0] = std::sqrt(3.0) - 2.0;
      return 1;
    case 7:
      poles[0] = -0.5352804307964382;
      poles[1] = -0.12255461519232669;
      poles[2] = -0.009148694809608277;
      return 3;
    default:
      return 0;
  }
}

// Terms of a pole's geometric series that matter at the tolerance.
int64_t horizon_of(double z, double tolerance) {
  return static_cast<int64_t>(std::trunc(std::log(tolerance) / std::log(std::fabs(z)))) + 2;
}

// Mean of the line extended by whole-sample mirroring at both ends.
double mirrored_mean(const double* c, int32_t n) {
  double sum = 0.0;
  for (int32_t i = 0; i < n; ++i) sum += c[i];
  return (2.0 * sum - c[n - 1] - c[0]) / static_cast<double>(2 * static_cast<int64_t>(n) - 2);
}

}  // namespace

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
  if (degree != 7) return outside;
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
    const double w = 4.0 - a;
    return w * w * w * w * w * w * w * 0.0001984126984126984;
  }
  return outside;  // also for a NaN, which compares with nothing
}

double integrate_line(double* c, int32_t count, int32_t n) {
  const double mean = mirrored_mean(c, n);
  if (count < 1) return mean;
  integrate_symmetric(mean, c, n);
  if (count < 2) return mean;
  integrate_antisymmetric(c, c, n);
  if (count < 3) return mean;
  integrate_symmetric(mirrored_mean(c, n), c, n);
  if (count < 4) return mean;
  integrate_antisymmetric(c, c, n);
  return mean;
}

void integrate_symmetric(double mean, double* c, int32_t n) {
  c[0] = (c[0] - mean) * 0.5;
  for (int32_t i = 1; i < n; ++i) c[i] = (c[i] - mean) + c[i - 1];
}

double* integrate_antisymmetric(double* y, const double* z, int32_t n) {
  // Each step needs z[i-1] as it was on entry; keep it before y overwrites it.
  double previous = z[1];
  y[0] = z[0];
  y[1] = 0.0;
  for (int32_t i = 2; i < n; ++i) {
    const double current = z[i];
    y[i] = y[i - 1] - previous;
    previous = current;
  }
  return y;
}

void difference_symmetric(double* c, int32_t n) {
  const double d = c[n - 2];
  for (int32_t i = 0; i <= n - 2; ++i) c[i] = c[i] - c[i + 1];
  c[n - 1] = c[n - 1] - d;
}

double* difference_antisymmetric(double* c, int32_t n) {
  for (int32_t i = n - 1; i >= 1; --i) c[i] = c[i] - c[i - 1];
  c[0] = c[0] + c[0];
  return c;
}

int32_t border_extent(int32_t degree, int32_t size, const ZoomState& state) {
  double poles[3];
  if (poles_of(degree, poles) == 0) return 0;
  const int64_t horizon = horizon_of(poles[0], state.tolerance);
  return horizon < size ? static_cast<int32_t>(horizon) : size;
}

double* resize_prefilter_line(int32_t degree, int32_t n, double* c, const ZoomState& state) {
  if (n == 1) return c;
  double poles[3];
  const int count = poles_of(degree, poles);

  double gain = 1.0;
  for (int k = 0; k < count; ++k) gain = gain * (1.0 - poles[k]) * (1.0 - 1.0 / poles[k]);
  for (int32_t i = 0; i < n; ++i) c[i] *= gain;

  for (int k = 0; k < count; ++k) {
    const double z = poles[k];
    c[0] = resize_causal_init(z, state.tolerance, n, c);
    for (int32_t i = 1; i < n; ++i) c[i] = c[i - 1] * z + c[i];
    c[n - 1] = z * (z * c[n - 2] + c[n - 1]) / (z * z - 1.0);
    for (int32_t i = n - 2; i >= 0; --i) c[i] = (c[i + 1] - c[i]) * z;
  }
  return c;
}

double resize_causal_init(double z, double tolerance, int32_t n, const double* c) {
  const double zn = power_by_squaring(z, static_cast<int64_t>(n) - 1);
  double sum = c[n - 1] * zn + c[0];
  int64_t h = n;
  if (tolerance > 0.0) {
    h = horizon_of(z, tolerance);
    if (h >= n) h = n;
  }
  double w = zn * zn;
  double p = z;
  for (int64_t i = 1; i <= h - 2; ++i) {
    w = w / z;
    sum = sum + (w + p) * c[i];
    p = p * z;
  }
  return sum / (1.0 - power_by_squaring(z, 2 * static_cast<int64_t>(n) - 2));
}

double* spline_to_samples(int32_t degree, double* c, int32_t n) {
  if (degree != 3) return c;
  const double half_filter[2] = {2.0 / 3.0, 1.0 / 6.0};
  return symmetric_fir(c, half_filter, c, 2, n, n);
}

double* symmetric_fir(double* out, const double* h, const double* in, int32_t half_length,
                      int32_t in_length, int32_t out_length) {
  if (half_length != 2 || in_length != out_length || in_length < 1) return out;
  const int32_t n = in_length;
  if (n == 1) {
    out[0] = (h[1] + h[1] + h[0]) * in[0];
    return out;
  }
  // Each output needs its left neighbour as it was on entry, in case out is in.
  double previous = in[0];
  out[0] = 2.0 * h[1] * in[1] + h[0] * in[0];
  for (int32_t i = 1; i <= n - 2; ++i) {
    const double current = in[i];
    out[i] = (previous + in[i + 1]) * h[1] + current * h[0];
    previous = current;
  }
  out[n - 1] = 2.0 * h[1] * previous + h[0] * in[n - 1];
  return out;
}
