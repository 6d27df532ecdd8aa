// Rotation of a raw grey image by quadratic B-spline interpolation.
#pragma once
#include <cstdint>

// Resamples `src` (width x height bytes) on the output grid of
// *new_width x *new_height pixels: output column k, row j is the box point
// (k - shift_x, j - shift_y), turned back about (origin_x, origin_y) by
// angle_deg. Points outside the source take background & 0xFF.
// Returns 0 with *dst set to a new malloc'd buffer, or 1 on an allocation
// failure with *dst untouched and nothing left allocated.
int32_t rotate_raw_image(const unsigned char* src, int32_t width, int32_t height,
                         int32_t background, unsigned char** dst, const int32_t* new_width,
                         const int32_t* new_height, double origin_x, double origin_y,
                         double angle_deg, double shift_x, double shift_y);

// Degree-2 interpolation kernel (mirror boundaries), exposed for tests.

// Turns the pixels into spline coefficients in place, rows then columns.
// 0, or 1 after a message on stdout when a line buffer cannot be allocated.
int32_t spline_prefilter_image(float* image, int32_t width, int32_t height);

// Replaces the n >= 1 samples of `c` with the coefficients of the
// interpolating spline for the given poles.
void prefilter_line(double* c, int32_t n, const double* poles, int32_t pole_count,
                    double tolerance);

// Initial value of the causal recursion for pole z; `c` is not changed.
double causal_init_value(const double* c, int32_t n, double z, double tolerance);

void get_row_line(const float* image, int32_t width, int32_t row, double* line);
void put_row_line(float* image, int32_t width, int32_t row, const double* line);
void get_column_line(const float* image, int32_t width, int32_t height, int32_t column,
                     double* line);
void put_column_line(float* image, int32_t width, int32_t height, int32_t column,
                     const double* line);

// Value of the spline with these coefficients at column x, row y; indices
// beyond the image are mirrored.
double spline_value_at(const float* coefficients, int32_t width, int32_t height, double x,
                       double y);
