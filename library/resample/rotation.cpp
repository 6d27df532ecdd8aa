// Quadratic B-spline rotation: the source becomes spline coefficients
// (separable recursive prefilter, mirror boundaries), every output pixel is
// mapped back into the source and the spline is evaluated there.
#include "resample/rotation.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "resample/line_lanes.h"

namespace {

constexpr double kTolerance = 0x1p-52;  // horizon of the causal initial sum
constexpr double kDegreesToRadians = 0.017453292519943295;

double rotation_pole() { return std::sqrt(8.0) - 3.0; }

// Nearest int32 towards zero; values beyond the range saturate and a value
// that is not a number gives 0, so that no conversion is undefined.
int32_t to_int32(double v) {
  if (!(v == v)) return 0;
  if (v <= -2147483648.0) return INT32_MIN;
  if (v >= 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(v);
}

// Byte size of count_a x count_b elements, false when it does not fit.
bool buffer_bytes(int64_t count_a, int64_t count_b, size_t element, size_t* bytes) {
  if (count_a < 0 || count_b < 0) return false;
  size_t n = 0;
  if (__builtin_mul_overflow(static_cast<uint64_t>(count_a), static_cast<uint64_t>(count_b), &n))
    return false;
  return !__builtin_mul_overflow(n, element, bytes);
}

// malloc that treats a request for nothing as a request for one byte, so
// that an empty image is not mistaken for a failed allocation.
void* allocate(size_t bytes) { return std::malloc(bytes != 0 ? bytes : 1); }

// A work buffer for blocks of `lanes` lines of `length` samples; null when
// its size does not fit or it cannot be had.
double* allocate_block(int64_t length, int lanes) {
  size_t bytes = 0;
  return buffer_bytes(length, lanes, sizeof(double), &bytes)
             ? static_cast<double*>(allocate(bytes))
             : nullptr;
}

// Index i reflected into 0..size-1 about the first and last samples.
int64_t mirror_index(int64_t i, int32_t size) {
  if (size == 1) return 0;
  const int64_t period = 2 * static_cast<int64_t>(size) - 2;
  int64_t m = i < 0 ? (-i) - period * ((-i) / period) : i - period * (i / period);
  if (m >= size) m = period - m;
  return m;
}

void bspline_weights(double w, double weights[3]) {
  const double w1 = 0.75 - w * w;
  const double w2 = (w - w1 + 1.0) * 0.5;
  weights[0] = (1.0 - w1) - w2;
  weights[1] = w1;
  weights[2] = w2;
}

// Horizon of the truncated causal sum; when it is not below n the exact
// mirror sum is taken instead.
int32_t causal_horizon(int32_t n, double z, double tolerance) {
  if (!(tolerance > 0.0)) return n;
  return to_int32(std::ceil(std::log(tolerance) / std::log(std::fabs(z))));
}

// The line kernels over V: a double for one line, or a block of interleaved
// lines (line_lanes.h) with the same operations in every lane.
template <class V>
void causal_init_lanes(const V* c, int32_t n, double z, double tolerance, V& init) {
  const int32_t horizon = causal_horizon(n, z, tolerance);
  if (tolerance > 0.0 && horizon < n) {
    // Truncated sum: the remaining powers of z are below the tolerance.
    V sum = c[0];
    double zn = z;
    for (int32_t k = 1; k < horizon; ++k) {
      sum = sum + zn * c[k];
      zn = zn * z;
    }
    init = sum;
    return;
  }

  // Exact value for the line extended by mirroring about both ends.
  const double iz = 1.0 / z;
  double zr = std::pow(z, static_cast<double>(n - 1));
  V sum = c[0] + zr * c[n - 1];
  zr = zr * (zr * iz);
  double zk = z;
  for (int32_t k = 1; k <= n - 2; ++k) {
    sum = sum + (zk + zr) * c[k];
    zk = zk * z;
    zr = zr * iz;
  }
  init = sum / (1.0 - zk * zk);
}

template <class V>
void prefilter_lanes(V* c, int32_t n, const double* poles, int32_t pole_count, double tolerance) {
  // A single sample is its own coefficient; the gain is not applied.
  if (n <= 1) return;

  double lambda = 1.0;
  for (int32_t p = 0; p < pole_count; ++p)
    lambda = (lambda * (1.0 - poles[p])) * (1.0 - 1.0 / poles[p]);
  for (int32_t i = 0; i < n; ++i) c[i] = c[i] * lambda;

  for (int32_t p = 0; p < pole_count; ++p) {
    const double z = poles[p];
    causal_init_lanes(c, n, z, tolerance, c[0]);
    for (int32_t i = 1; i < n; ++i) c[i] = c[i] + z * c[i - 1];
    c[n - 1] = (z / (z * z - 1.0)) * (c[n - 1] + z * c[n - 2]);
    for (int32_t i = n - 2; i >= 0; --i) c[i] = z * (c[i + 1] - c[i]);
  }
}

// Rows first..first+lanes-1 of the image through the prefilter, as a block.
template <class V>
void prefilter_rows(float* image, int32_t width, int32_t first, const double* poles,
                    double* block) {
  constexpr int L = lane_count<V>;
  for (int q = 0; q < L; ++q) {
    const float* row = image + static_cast<size_t>(first + q) * static_cast<size_t>(width);
    for (int32_t i = 0; i < width; ++i) block[static_cast<size_t>(i) * L + q] = row[i];
  }
  prefilter_lanes(reinterpret_cast<V*>(block), width, poles, 1, kTolerance);
  for (int q = 0; q < L; ++q) {
    float* row = image + static_cast<size_t>(first + q) * static_cast<size_t>(width);
    for (int32_t i = 0; i < width; ++i)
      row[i] = static_cast<float>(block[static_cast<size_t>(i) * L + q]);
  }
}

// Columns first..first+lanes-1; their samples of one row lie side by side.
template <class V>
void prefilter_columns(float* image, int32_t width, int32_t height, int32_t first,
                       const double* poles, double* block) {
  constexpr int L = lane_count<V>;
  for (int32_t i = 0; i < height; ++i) {
    const float* p = image + static_cast<size_t>(i) * static_cast<size_t>(width) + first;
    for (int q = 0; q < L; ++q) block[static_cast<size_t>(i) * L + q] = p[q];
  }
  prefilter_lanes(reinterpret_cast<V*>(block), height, poles, 1, kTolerance);
  for (int32_t i = 0; i < height; ++i) {
    float* p = image + static_cast<size_t>(i) * static_cast<size_t>(width) + first;
    for (int q = 0; q < L; ++q) p[q] = static_cast<float>(block[static_cast<size_t>(i) * L + q]);
  }
}

// Lines per block of a pass over `lines` lines: eight, two or one.
int block_lanes(int32_t lines) { return lines >= 8 ? 8 : lines >= 2 ? 2 : 1; }

// floor(v) as int32 with to_int32's saturation; positions inside the
// source take the first branch, where truncation is the floor.
inline int32_t floor_to_int32(double v) {
  if (v > 0.0 && v < 2147483647.0) return static_cast<int32_t>(v);
  return to_int32(std::floor(v));
}

// Indices i - 1, i, i + 1 mirrored on the size.
inline void neighbours(int32_t i, int32_t size, int64_t out[3]) {
  if (i >= 1 && i < size - 1) {
    out[0] = i - 1;
    out[1] = i;
    out[2] = i + 1;
    return;
  }
  for (int d = 0; d < 3; ++d) out[d] = mirror_index(static_cast<int64_t>(i) - 1 + d, size);
}

inline __attribute__((always_inline)) double evaluate_spline(const float* coefficients,
                                                             int32_t width, int32_t height,
                                                             double x, double y) {
  const int32_t ix = floor_to_int32(x + 0.5);
  const int32_t iy = floor_to_int32(y + 0.5);

  double wx[3];
  double wy[3];
  bspline_weights(x - ix, wx);
  bspline_weights(y - iy, wy);

  int64_t cols[3];
  int64_t rows[3];
  neighbours(ix, width, cols);
  neighbours(iy, height, rows);

  // The three rows written out: a loop of three is not unrolled at -O2.
  const size_t stride = static_cast<size_t>(width);
  const float* r0 = coefficients + static_cast<size_t>(rows[0]) * stride;
  const float* r1 = coefficients + static_cast<size_t>(rows[1]) * stride;
  const float* r2 = coefficients + static_cast<size_t>(rows[2]) * stride;
  const int64_t c0 = cols[0], c1 = cols[1], c2 = cols[2];
  double sum = 0.0;
  sum = sum + wy[0] * ((wx[0] * r0[c0] + wx[1] * r0[c1]) + wx[2] * r0[c2]);
  sum = sum + wy[1] * ((wx[0] * r1[c0] + wx[1] * r1[c1]) + wx[2] * r1[c2]);
  sum = sum + wy[2] * ((wx[0] * r2[c0] + wx[1] * r2[c1]) + wx[2] * r2[c2]);
  return sum;
}

}  // namespace

void get_row_line(const float* image, int32_t width, int32_t row, double* line) {
  const float* p = image + static_cast<size_t>(row) * static_cast<size_t>(width);
  for (int32_t i = 0; i < width; ++i) line[i] = p[i];
}

void put_row_line(float* image, int32_t width, int32_t row, const double* line) {
  float* p = image + static_cast<size_t>(row) * static_cast<size_t>(width);
  for (int32_t i = 0; i < width; ++i) p[i] = static_cast<float>(line[i]);
}

void get_column_line(const float* image, int32_t width, int32_t height, int32_t column,
                     double* line) {
  for (int32_t i = 0; i < height; ++i)
    line[i] = image[static_cast<size_t>(column) + static_cast<size_t>(i) * width];
}

void put_column_line(float* image, int32_t width, int32_t height, int32_t column,
                     const double* line) {
  for (int32_t i = 0; i < height; ++i)
    image[static_cast<size_t>(column) + static_cast<size_t>(i) * width] =
        static_cast<float>(line[i]);
}

double causal_init_value(const double* c, int32_t n, double z, double tolerance) {
  double init;
  causal_init_lanes(c, n, z, tolerance, init);
  return init;
}

void prefilter_line(double* c, int32_t n, const double* poles, int32_t pole_count,
                    double tolerance) {
  prefilter_lanes(c, n, poles, pole_count, tolerance);
}

int32_t spline_prefilter_image(float* image, int32_t width, int32_t height) {
  const double poles[1] = {rotation_pole()};

  // Each pass filters blocks of lines side by side in one work buffer.
  const int row_lanes = block_lanes(height);
  double* block = allocate_block(width, row_lanes);
  if (block == nullptr) {
    std::printf("Row allocation failed\n");
    return 1;
  }
  for_each_line_block(height, row_lanes, [&](auto lanes, int32_t r) {
    prefilter_rows<decltype(lanes)>(image, width, r, poles, block);
  });
  std::free(block);

  const int column_lanes = block_lanes(width);
  block = allocate_block(height, column_lanes);
  if (block == nullptr) {
    std::printf("Column allocation failed\n");
    return 1;
  }
  for_each_line_block(width, column_lanes, [&](auto lanes, int32_t col) {
    prefilter_columns<decltype(lanes)>(image, width, height, col, poles, block);
  });
  std::free(block);
  return 0;
}

double spline_value_at(const float* coefficients, int32_t width, int32_t height, double x,
                       double y) {
  return evaluate_spline(coefficients, width, height, x, y);
}

int32_t rotate_raw_image(const unsigned char* src, int32_t width, int32_t height,
                         int32_t background, unsigned char** dst, const int32_t* new_width,
                         const int32_t* new_height, double origin_x, double origin_y,
                         double angle_deg, double shift_x, double shift_y) {
  const int32_t out_width = *new_width;
  const int32_t out_height = *new_height;

  // Sizes that cannot be expressed in bytes cannot be allocated either.
  size_t image_bytes = 0, plane_bytes = 0, output_bytes = 0;
  if (!buffer_bytes(width, height, sizeof(float), &image_bytes) ||
      !buffer_bytes(out_width, out_height, sizeof(float), &plane_bytes) ||
      !buffer_bytes(out_width, out_height, 1, &output_bytes))
    return 1;

  auto* image = static_cast<float*>(allocate(image_bytes));
  if (image == nullptr) return 1;
  const size_t pixels = image_bytes / sizeof(float);
  for (size_t i = 0; i < pixels; ++i) image[i] = src[i];

  if (spline_prefilter_image(image, width, height) != 0) {
    std::free(image);
    return 1;
  }

  const double theta = angle_deg * kDegreesToRadians;
  const double c = std::cos(theta);
  const double s = std::sin(theta);
  const double m = origin_x + shift_x;
  const double l = origin_y + shift_y;
  const double x_base = origin_x - (c * m - s * l);
  const double y_base = origin_y - (s * m + c * l);

  auto* plane = static_cast<float*>(allocate(plane_bytes));
  if (plane == nullptr) {
    std::free(image);
    return 1;
  }
  const double x_end = static_cast<double>(width) - 0.5;
  const double y_end = static_cast<double>(height) - 0.5;
  const float outside = static_cast<float>(background & 0xFF);
  for (int32_t j = 0; j < out_height; ++j) {
    const double xr = x_base + (-s) * j;
    const double yr = y_base + c * j;
    float* row = plane + static_cast<size_t>(j) * static_cast<size_t>(out_width);
    for (int32_t k = 0; k < out_width; ++k) {
      const double x = xr + c * k;
      const double y = yr + s * k;
      // Written as the inside test so that a position that is not a
      // number counts as outside.
      const bool inside = x > -0.5 && x < x_end && y > -0.5 && y < y_end;
      row[k] = inside ? static_cast<float>(evaluate_spline(image, width, height, x, y)) : outside;
    }
  }

  auto* out = static_cast<unsigned char*>(allocate(output_bytes));
  if (out == nullptr) {
    std::free(plane);
    std::free(image);
    return 1;
  }
  for (size_t i = 0; i < output_bytes; ++i) {
    float v = plane[i];
    if (!(v >= 0.0f))
      v = 0.0f;  // also catches a value that is not a number
    else if (v > 255.0f)
      v = 255.0f;
    out[i] = static_cast<unsigned char>(static_cast<double>(v) + 0.5);
  }

  std::free(plane);
  std::free(image);
  *dst = out;
  return 0;
}
