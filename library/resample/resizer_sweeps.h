// The resizer's fused line sweeps over V (a double, Lanes2 or Lanes8): each
// does, per sample and in the same order, the operations of a sequence of the
// kernels of spline_kernel_lanes.h, in fewer passes over long lines. Apart
// from the resizer so that tests can hold them against those kernels.
#pragma once
#include <cstdint>

#include "resample/spline_kernel_lanes.h"
#include "resample/zoom_state.h"

namespace sweeps {
// Internal linkage: each includer has its own copy, and the compiler may fit
// the registers its callers keep across the calls to what the copy clobbers.
namespace {

// integrate_line with count 4 and then the copy into the extended input, as
// two sweeps: the first integration pair, summing for the second mean as it
// goes, and the second pair, writing into e. The same operations per sample.
template <class V>
void integrate_into(V* c, V* e, int32_t n, V& mean) {
  lanes::mirrored_mean(c, n, mean);
  V sum{};
  V sym = (c[0] - mean) * 0.5;
  V anti = sym;
  c[0] = anti;
  sum += anti;
  V sym_prev = sym;
  sym = (c[1] - mean) + sym_prev;
  anti = V{};
  c[1] = anti;
  sum += anti;
  for (int32_t i = 2; i < n; ++i) {
    sym_prev = sym;
    sym = (c[i] - mean) + sym_prev;
    anti = anti - sym_prev;
    c[i] = anti;
    sum += anti;
  }
  const V second = (2.0 * sum - c[n - 1] - c[0]) / static_cast<double>(2 * static_cast<int64_t>(n) - 2);

  sym = (c[0] - second) * 0.5;
  anti = sym;
  e[0] = anti;
  sym_prev = sym;
  sym = (c[1] - second) + sym_prev;
  anti = V{};
  e[1] = anti;
  for (int32_t i = 2; i < n; ++i) {
    sym_prev = sym;
    sym = (c[i] - second) + sym_prev;
    anti = anti - sym_prev;
    e[i] = anti;
  }
}

// The four differences (symmetric, antisymmetric, symmetric, antisymmetric),
// the mean added back and the gain of the output prefilter, in one sweep over
// the n >= 3 values of o. Stage k at sample i needs stage k-1 at i and one
// neighbour, so each sample is written two steps after it is first read.
template <class V>
void differences_mean_gain(V* o, int32_t n, const V& mean, double gain) {
  V d2_prev{}, d3_prev{}, d3_prev2{}, d4_prev{};
  for (int32_t i = 0; i < n; ++i) {
    const V d2 = i <= n - 2 ? o[i] - o[i + 1] : o[n - 1] - o[n - 2];
    const V d3 = i == 0 ? d2 + d2 : d2 - d2_prev;
    if (i >= 1) {
      const V d4 = d3_prev - d3;  // stages 4 and 5 at i - 1
      const V d5 = i == 1 ? d4 + d4 : d4 - d4_prev;
      o[i - 1] = (d5 + mean) * gain;
      d4_prev = d4;
    }
    d2_prev = d2;
    d3_prev2 = d3_prev;
    d3_prev = d3;
  }
  const V d4 = d3_prev - d3_prev2;
  o[n - 1] = ((d4 - d4_prev) + mean) * gain;
}

// The output prefilter's recursions on the n values of o, the last
// anticausal pass handing each final coefficient straight to the cubic
// sample filter, whose first m < n - 1 outputs go to store(j, value).
template <class V, class Store>
void prefilter_to_samples(const ZoomState& state, V* o, int32_t n, int32_t m, Store&& store) {
  double poles[3];
  const int count = lanes::poles_of(state.correlation_degree, poles);
  for (int k = 0; k < count; ++k) {
    const double z = poles[k];
    lanes::causal_init(z, state.tolerance, n, o, o[0]);
    for (int32_t i = 1; i < n; ++i) o[i] = o[i - 1] * z + o[i];
    o[n - 1] = z * (z * o[n - 2] + o[n - 1]) / (z * z - 1.0);
    if (k + 1 < count) {
      for (int32_t i = n - 2; i >= 0; --i) o[i] = (o[i + 1] - o[i]) * z;
      continue;
    }
    // Sample j takes coefficients j - 1, j and j + 1 (the degree-3 filter,
    // mirrored at 0); j = m - 1 is the last wanted, m <= n - 2.
    const double h0 = 2.0 / 3.0, h1 = 1.0 / 6.0;
    V next2 = o[n - 1];  // coefficient i + 2
    V next1 = next2;     // coefficient i + 1
    for (int32_t i = n - 2; i >= 0; --i) {
      const V current = (next1 - o[i]) * z;
      if (i + 1 < m) store(i + 1, (current + next2) * h1 + next1 * h0);
      next2 = next1;
      next1 = current;
    }
    if (m > 0) store(0, 2.0 * h1 * next2 + h0 * next1);
  }
}

}  // namespace
}  // namespace sweeps
