// The resizer's line kernels over V: a double for one line, or Lanes8 /
// Lanes2 for blocks of interleaved lines (line_lanes.h). The one-line
// functions of spline_kernels.h are these with V = double, so a block gives
// each of its lines the same bytes as the one-line kernels.
#pragma once
#include <cmath>
#include <cstdint>

#include "resample/line_lanes.h"
#include "resample/spline_kernels.h"

namespace lanes {

// Poles of the recursive prefilter, in the order they are applied. Returns their count.
inline int poles_of(int32_t degree, double* poles) {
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
inline int64_t horizon_of(double z, double tolerance) {
  return static_cast<int64_t>(std::trunc(std::log(tolerance) / std::log(std::fabs(z)))) + 2;
}

// Mean of the line extended by whole-sample mirroring at both ends.
template <class V>
inline void mirrored_mean(const V* c, int32_t n, V& mean) {
  V sum{};
  for (int32_t i = 0; i < n; ++i) sum += c[i];
  mean = (2.0 * sum - c[n - 1] - c[0]) / static_cast<double>(2 * static_cast<int64_t>(n) - 2);
}

template <class V>
inline void integrate_symmetric(const V& mean, V* c, int32_t n) {
  c[0] = (c[0] - mean) * 0.5;
  for (int32_t i = 1; i < n; ++i) c[i] = (c[i] - mean) + c[i - 1];
}

// In place: each step needs c[i-1] as it was on entry.
template <class V>
inline void integrate_antisymmetric(V* c, int32_t n) {
  V previous = c[1];
  c[1] = V{};
  for (int32_t i = 2; i < n; ++i) {
    const V current = c[i];
    c[i] = c[i - 1] - previous;
    previous = current;
  }
}

template <class V>
inline void integrate_line(V* c, int32_t count, int32_t n, V& mean) {
  mirrored_mean(c, n, mean);
  if (count < 1) return;
  integrate_symmetric(mean, c, n);
  if (count < 2) return;
  integrate_antisymmetric(c, n);
  if (count < 3) return;
  V second;
  mirrored_mean(c, n, second);
  integrate_symmetric(second, c, n);
  if (count < 4) return;
  integrate_antisymmetric(c, n);
}

template <class V>
inline void difference_symmetric(V* c, int32_t n) {
  const V d = c[n - 2];
  for (int32_t i = 0; i <= n - 2; ++i) c[i] = c[i] - c[i + 1];
  c[n - 1] = c[n - 1] - d;
}

template <class V>
inline void difference_antisymmetric(V* c, int32_t n) {
  for (int32_t i = n - 1; i >= 1; --i) c[i] = c[i] - c[i - 1];
  c[0] = c[0] + c[0];
}

template <class V>
inline void causal_init(double z, double tolerance, int32_t n, const V* c, V& init) {
  const double zn = power_by_squaring(z, static_cast<int64_t>(n) - 1);
  V sum = c[n - 1] * zn + c[0];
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
  init = sum / (1.0 - power_by_squaring(z, 2 * static_cast<int64_t>(n) - 2));
}

// Gain of the prefilter of the degree: the product of (1 - z)(1 - 1/z) in pole order.
inline double prefilter_gain(int32_t degree) {
  double poles[3];
  const int count = poles_of(degree, poles);
  double gain = 1.0;
  for (int k = 0; k < count; ++k) gain = gain * (1.0 - poles[k]) * (1.0 - 1.0 / poles[k]);
  return gain;
}

// The prefilter's recursions, on a line of n >= 2 samples already multiplied by the gain.
template <class V>
inline void prefilter_poles(int32_t degree, int32_t n, V* c, double tolerance) {
  double poles[3];
  const int count = poles_of(degree, poles);
  for (int k = 0; k < count; ++k) {
    const double z = poles[k];
    causal_init(z, tolerance, n, c, c[0]);
    for (int32_t i = 1; i < n; ++i) c[i] = c[i - 1] * z + c[i];
    c[n - 1] = z * (z * c[n - 2] + c[n - 1]) / (z * z - 1.0);
    for (int32_t i = n - 2; i >= 0; --i) c[i] = (c[i + 1] - c[i]) * z;
  }
}

template <class V>
inline void prefilter_line(int32_t degree, int32_t n, V* c, double tolerance) {
  if (n == 1) return;
  const double gain = prefilter_gain(degree);
  for (int32_t i = 0; i < n; ++i) c[i] *= gain;
  prefilter_poles(degree, n, c, tolerance);
}

// The degree-3 filter h1, h0, h1 with whole-sample mirror ends, in place.
template <class V>
inline void symmetric_fir(const double* h, V* c, int32_t n) {
  if (n == 1) {
    c[0] = (h[1] + h[1] + h[0]) * c[0];
    return;
  }
  // Each output needs its left neighbour as it was on entry.
  V previous = c[0];
  c[0] = 2.0 * h[1] * c[1] + h[0] * c[0];
  for (int32_t i = 1; i <= n - 2; ++i) {
    const V current = c[i];
    c[i] = (previous + c[i + 1]) * h[1] + current * h[0];
    previous = current;
  }
  c[n - 1] = 2.0 * h[1] * previous + h[0] * c[n - 1];
}

template <class V>
inline void spline_to_samples(int32_t degree, V* c, int32_t n) {
  if (degree != 3) return;
  const double half_filter[2] = {2.0 / 3.0, 1.0 / 6.0};
  symmetric_fir(half_filter, c, n);
}

}  // namespace lanes
