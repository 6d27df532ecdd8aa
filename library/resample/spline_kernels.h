// Line kernels of the least-squares resizer: the degree-7 B-spline, the
// integrations and differences, the border rule, the recursive B-spline
// prefilters and the filter from cubic coefficients back to samples.
// Every kernel works on one line of doubles, in place unless said otherwise.
#pragma once
#include <cstdint>

#include "resample/zoom_state.h"

// Centred B-spline of the given degree (7 only) at x; `outside` beyond the support.
double bspline_basis(double x, double outside, int32_t degree);

// Removes the mirrored line's mean and integrates `count` (1..4) times, in place.
// Returns the mean removed before the first integration. Needs n >= 2.
double integrate_line(double* c, int32_t count, int32_t n);
void integrate_symmetric(double mean, double* c, int32_t n);
// y and z may be the same line.
double* integrate_antisymmetric(double* y, const double* z, int32_t n);

// Finite differences that undo the integrations. Need n >= 2.
void difference_symmetric(double* c, int32_t n);
double* difference_antisymmetric(double* c, int32_t n);

// Extra samples beyond a line of `size` samples that the prefilter of `degree` needs.
int32_t border_extent(int32_t degree, int32_t size, const ZoomState& state);

// Turns samples into B-spline interpolation coefficients of degree 3 or 7,
// whole-sample mirror boundaries, in place.
double* resize_prefilter_line(int32_t degree, int32_t n, double* c, const ZoomState& state);
// First value of the causal recursion for pole z, summed up to the tolerance horizon.
double resize_causal_init(double z, double tolerance, int32_t n, const double* c);

// Cubic B-spline coefficients back to samples, in place (degree 3 only).
double* spline_to_samples(int32_t degree, double* c, int32_t n);
// Symmetric filter h[1], h[0], h[1] with whole-sample mirror ends (half-length 2,
// equal input and output lengths). `out` may be `in`.
double* symmetric_fir(double* out, const double* h, const double* in, int32_t half_length,
                      int32_t in_length, int32_t out_length);

// z raised to a non-negative power by repeated squaring over the exponent's bits.
double power_by_squaring(double z, int64_t exponent);
