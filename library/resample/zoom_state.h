// Parameters and tables of one least-squares resize.
#pragma once
#include <cstdint>

struct ZoomState {
  int32_t interp_degree = 3;     // B-spline that interpolates the input lines
  int32_t analysis_degree = 3;   // lines are integrated (and differenced) degree + 1 times
  int32_t synthesis_degree = 3;  // B-spline in which the output is represented
  double zoom_y = 1.0;
  double zoom_x = 1.0;
  bool invertible_size = false;   // size rule of zoomed_size; always the rounding one here
  int32_t analysis_even = 1;      // 1: whole-sample mirror extension of the lines
  int32_t correlation_degree = 7;  // prefilter degree of the extended output lines
  double half_support = 4.0;       // half the support of the degree-7 projection spline
  double* spline_y = nullptr;      // packed weights, vertical
  double* spline_x = nullptr;      // packed weights, horizontal
  int32_t* index_min_y = nullptr;  // first input position of each extended output sample
  int32_t* index_max_y = nullptr;  // last input position
  int32_t* index_min_x = nullptr;
  int32_t* index_max_x = nullptr;
  double tolerance = 1e-9;  // border rule and prefilter start horizon
};
