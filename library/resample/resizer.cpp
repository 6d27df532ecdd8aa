// Least-squares B-spline resize: every row is resized into an intermediate
// plane, then every column of it into the output. On each line the signal is
// integrated four times, sampled through degree-7 B-spline weights, and
// differenced back, so that each output sample is the projection of the input
// over its footprint rather than an interpolated point.
#include "resample/resizer.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "resample/line_lanes.h"
#include "resample/resizer_sweeps.h"
#include "resample/spline_kernel_lanes.h"
#include "resample/spline_kernels.h"

namespace {

// Every single allocation stays below this many bytes, as on a 32-bit system.
constexpr int64_t kMaxBytes = INT32_MAX;

// The correlation reads mirrored positions down to k = -4, that is e[1] .. e[4].
constexpr int32_t kMinExtendedInput = 5;

bool fits_bytes(int64_t count, int64_t element_size) {
  return count >= 0 && count <= kMaxBytes / element_size;
}

// Low 32 bits of the truncation toward zero; values beyond a 64-bit integer give 0.
int32_t truncated_size(double v) {
  if (!(v > -9223372036854775808.0 && v < 9223372036854775808.0)) return 0;
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(v))));
}

// Whether the rounded size of `length` at `zoom` fits a 32-bit signed size.
bool zoomed_length_fits(int32_t length, double zoom) {
  const double v = static_cast<double>(static_cast<uint32_t>(length)) * zoom + 0.5;
  return v < 2147483648.0;
}

int32_t projection_degree(const ZoomState& state) {
  return state.interp_degree + state.analysis_degree + 1;
}

ResizeAllocator or_malloc(ResizeAllocator allocate) { return allocate ? allocate : std::malloc; }

// Never asks for zero bytes, so that an empty array is still a valid pointer.
double* allocate_doubles(ResizeAllocator allocate, int64_t count) {
  return static_cast<double*>(allocate(static_cast<size_t>(count > 0 ? count : 1) * sizeof(double)));
}

// Lines per block of a pass over `lines` lines of the axis: eight, two or
// one, and no more than keep each work array within the byte limit.
int block_lanes(int32_t lines, const ZoomAxis& axis) {
  const int64_t longest = axis.length > axis.ext_in ? axis.length : axis.ext_in;
  const int64_t samples = longest > axis.ext_out ? longest : axis.ext_out;
  for (int count : {8, 2}) {
    if (lines >= count && fits_bytes(samples * count, sizeof(double))) return count;
  }
  return 1;
}

// One line, or one block of interleaved lines: the N interpolation
// coefficients in c (changed) to the first M of the M_ext output samples,
// handed to store(j, value).
template <class V, class Store>
void resample_lines(const ZoomState& state, const int32_t* lo, const int32_t* hi,
                    const double* w, V* c, V* e, V* o, const ZoomAxis& axis, Store&& store) {
  const int32_t n = axis.length;
  const int32_t n_ext = axis.ext_in;
  const int32_t m_ext = axis.ext_out;
  const int32_t period = axis.period;

  V mean;
  sweeps::integrate_into(c, e, n, mean);

  // Whole-sample mirror about the last coefficient, repeated with the period.
  for (int32_t l = n; l < n_ext; ++l) {
    int32_t k = l < period ? l : l - period * (l / period);
    if (k >= n) k = period - k;
    e[l] = e[k];
  }

  // Weights are read back in the order the table was filled.
  int64_t i = 0;
  for (int32_t j = 0; j < m_ext; ++j) {
    V sum{};
    if (lo[j] >= 0 && hi[j] < n_ext) {
      for (int32_t k = lo[j]; k <= hi[j]; ++k) sum = sum + e[k] * w[i++];
    } else {
      for (int32_t k = lo[j]; k <= hi[j]; ++k) {
        int32_t p;
        if (k < 0) {
          p = -k;  // mirror about the first coefficient
          if (p >= n_ext) p = n_ext - 1;
        } else {
          p = k < n_ext ? k : n_ext - 1;
        }
        sum = sum + e[p] * w[i++];
      }
    }
    o[j] = sum;
  }

  sweeps::differences_mean_gain(o, m_ext, mean, lanes::prefilter_gain(state.correlation_degree));
  sweeps::prefilter_to_samples(state, o, m_ext, axis.out_length, store);
}

// Rows first.. (a block of lanes) of the input plane into the intermediate
// plane; the gain of the interpolation prefilter is applied as they are read.
template <class V>
void resize_rows(const ZoomState& state, const DoublePlane& in, DoublePlane& middle,
                 int32_t first, double* c, double* e, double* o, const ZoomAxis& axis) {
  constexpr int L = lane_count<V>;
  const int32_t n = axis.length, m = axis.out_length;
  const double gain = lanes::prefilter_gain(state.interp_degree);
  for (int q = 0; q < L; ++q) {
    const double* row = in.data + static_cast<int64_t>(first + q) * n;
    for (int32_t i = 0; i < n; ++i) c[static_cast<int64_t>(i) * L + q] = row[i] * gain;
  }
  lanes::prefilter_poles(state.interp_degree, n, reinterpret_cast<V*>(c), state.tolerance);
  double* rows = middle.data + static_cast<int64_t>(first) * m;
  resample_lines(state, state.index_min_x, state.index_max_x, state.spline_x,
                 reinterpret_cast<V*>(c), reinterpret_cast<V*>(e), reinterpret_cast<V*>(o), axis,
                 [rows, m](int32_t j, const V& v) {
                   double lanes[L];
                   store_lanes(lanes, v);
                   for (int q = 0; q < L; ++q) rows[static_cast<int64_t>(q) * m + j] = lanes[q];
                 });
}

// Columns first.. (a block of lanes) of the intermediate plane into the
// output plane; the lanes of one sample lie side by side in both planes.
template <class V>
void resize_columns(const ZoomState& state, const DoublePlane& middle, DoublePlane& out,
                    int32_t first, double* c, double* e, double* o, const ZoomAxis& axis) {
  const int32_t n = axis.length;
  const int64_t in_stride = middle.width, out_stride = out.width;
  auto* cv = reinterpret_cast<V*>(c);
  const double gain = lanes::prefilter_gain(state.interp_degree);
  for (int32_t r = 0; r < n; ++r) {
    load_lanes(cv[r], middle.data + r * in_stride + first);
    cv[r] *= gain;
  }
  lanes::prefilter_poles(state.interp_degree, n, cv, state.tolerance);
  double* columns = out.data + first;
  resample_lines(state, state.index_min_y, state.index_max_y, state.spline_y, cv,
                 reinterpret_cast<V*>(e), reinterpret_cast<V*>(o), axis,
                 [columns, out_stride](int32_t j, const V& v) { store_lanes(columns + j * out_stride, v); });
}

}  // namespace

ZoomSizes zoomed_size(bool invertible_size, double zoom_y, double zoom_x, int32_t width,
                      int32_t height) {
  (void)invertible_size;  // the other rule is never used
  const double h = static_cast<double>(static_cast<uint32_t>(height));
  const double w = static_cast<double>(static_cast<uint32_t>(width));
  ZoomSizes sizes;
  sizes.working_height = height;
  sizes.working_width = width;
  sizes.out_height = truncated_size(h * zoom_y + 0.5);
  sizes.out_width = truncated_size(w * zoom_x + 0.5);
  return sizes;
}

bool zoom_axis(const ZoomState& state, int32_t length, int32_t out_length, double zoom,
               double shift, ZoomAxis* axis) {
  if (length < 2 || out_length < 0 || !(zoom > 0.0) || !std::isfinite(zoom) ||
      !std::isfinite(shift))
    return false;
  int64_t border = border_extent(state.correlation_degree, out_length, state);
  if (border < projection_degree(state)) border += projection_degree(state);

  const int64_t ext_out = out_length + border;
  const double extra_in = std::ceil(static_cast<double>(border) / zoom);
  const int64_t period = 2 * static_cast<int64_t>(length) - 2;
  if (ext_out > INT32_MAX || !(extra_in <= static_cast<double>(INT32_MAX - length)) ||
      period > INT32_MAX)
    return false;
  int32_t ext_in = length + static_cast<int32_t>(extra_in);
  if (ext_in < kMinExtendedInput) ext_in = kMinExtendedInput;

  const double h = (state.analysis_degree + 1) * 0.5;
  const double eff_shift = shift + (h - std::floor(h)) * (1.0 / zoom - 1.0);
  // The correlation must never read past the extension, or the last real outputs
  // draw on a clamped, fourfold integrated line (zooms above 35/3). Where the
  // kept outputs read within it, the extension stays as it is.
  const auto last_read = [&](int64_t l) {
    return std::floor(static_cast<double>(l) / zoom + eff_shift + state.half_support);
  };
  if (out_length > 0 && last_read(out_length - 1) >= ext_in) {
    const double last = last_read(ext_out - 1);
    if (!(last < INT32_MAX)) return false;
    ext_in = static_cast<int32_t>(last) + 1;
  }
  axis->length = length;
  axis->out_length = out_length;
  axis->border = static_cast<int32_t>(border);
  axis->ext_out = static_cast<int32_t>(ext_out);
  axis->ext_in = ext_in;
  axis->period = static_cast<int32_t>(period);
  axis->zoom = zoom;
  axis->scale = power_by_squaring(zoom, state.analysis_degree + 1);
  axis->shift = eff_shift;
  return true;
}

bool build_zoom_tables(ZoomState& state, bool vertical, const ZoomAxis& axis,
                       ResizeAllocator allocate) {
  allocate = or_malloc(allocate);
  const int64_t m_ext = axis.ext_out;
  const int64_t per_sample = projection_degree(state) + 2;
  auto* lo = static_cast<int32_t*>(allocate(static_cast<size_t>(m_ext) * sizeof(int32_t)));
  auto* hi = static_cast<int32_t*>(allocate(static_cast<size_t>(m_ext) * sizeof(int32_t)));
  double* w = allocate_doubles(allocate, per_sample * m_ext);
  (vertical ? state.index_min_y : state.index_min_x) = lo;
  (vertical ? state.index_max_y : state.index_max_x) = hi;
  (vertical ? state.spline_y : state.spline_x) = w;

  bool ok = lo != nullptr && hi != nullptr && w != nullptr;
  int64_t i = 0;
  for (int64_t l = 0; ok && l < m_ext; ++l) {
    const double t = static_cast<double>(l) / axis.zoom + axis.shift;
    const double first = std::ceil(t - state.half_support);
    const double last = std::floor(t + state.half_support);
    if (!(first >= INT32_MIN && last <= INT32_MAX && last - first + 1.0 <= per_sample)) {
      ok = false;
      break;
    }
    lo[l] = static_cast<int32_t>(first);
    hi[l] = static_cast<int32_t>(last);
    for (int32_t k = lo[l]; k <= hi[l]; ++k)
      w[i++] = bspline_basis(t - static_cast<double>(k), 0.0, 7) * axis.scale;
  }
  if (ok) return true;

  std::free(lo);
  std::free(hi);
  std::free(w);
  (vertical ? state.index_min_y : state.index_min_x) = nullptr;
  (vertical ? state.index_max_y : state.index_max_x) = nullptr;
  (vertical ? state.spline_y : state.spline_x) = nullptr;
  return false;
}

void release_zoom_tables(ZoomState& state) {
  for (int32_t** table : {&state.index_min_y, &state.index_max_y, &state.index_min_x,
                          &state.index_max_x}) {
    std::free(*table);
    *table = nullptr;
  }
  std::free(state.spline_y);
  std::free(state.spline_x);
  state.spline_y = nullptr;
  state.spline_x = nullptr;
}

void resample_row(const ZoomState& state, double* c, double* out, double* e, double* o,
                  const ZoomAxis& axis) {
  resample_lines(state, state.index_min_x, state.index_max_x, state.spline_x, c, e, o, axis,
                 [out](int32_t j, double v) { out[j] = v; });
}

void resample_column(const ZoomState& state, double* c, double* out, double* e, double* o,
                     const ZoomAxis& axis) {
  resample_lines(state, state.index_min_y, state.index_max_y, state.spline_y, c, e, o, axis,
                 [out](int32_t j, double v) { out[j] = v; });
}

bool least_squares_zoom(ZoomState& state, const DoublePlane& in, DoublePlane& out, double zoom_y,
                        double zoom_x, double shift_y, double shift_x, ResizeAllocator allocate) {
  allocate = or_malloc(allocate);
  state.zoom_y = zoom_y;
  state.zoom_x = zoom_x;
  state.interp_degree = 3;
  state.analysis_degree = 3;
  state.synthesis_degree = 3;
  state.invertible_size = false;
  const ZoomSizes sizes = zoomed_size(false, zoom_y, zoom_x, in.width, in.height);
  state.analysis_even = (state.analysis_degree + 1) % 2 == 0 ? 1 : 0;
  state.correlation_degree = state.analysis_degree + state.synthesis_degree + 1;
  state.half_support = (projection_degree(state) + 1) * 0.5;

  ZoomAxis vertical, horizontal;
  if (out.width != sizes.out_width || out.height != sizes.out_height || out.data == nullptr ||
      !zoom_axis(state, sizes.working_height, sizes.out_height, zoom_y, shift_y, &vertical) ||
      !zoom_axis(state, sizes.working_width, sizes.out_width, zoom_x, shift_x, &horizontal))
    return false;

  const int32_t n_y = sizes.working_height, n_x = sizes.working_width;
  const int32_t m_x = sizes.out_width;
  // Each pass works on blocks of lines side by side; its work arrays hold a block.
  const int row_lanes = block_lanes(n_y, horizontal);
  const int column_lanes = block_lanes(m_x, vertical);
  DoublePlane middle;
  double* row_in = nullptr;
  double* column_in = nullptr;
  double* ext_in_y = nullptr;
  double* ext_out_y = nullptr;
  double* ext_in_x = nullptr;
  double* ext_out_x = nullptr;
  bool ok = build_zoom_tables(state, true, vertical, allocate) &&
            build_zoom_tables(state, false, horizontal, allocate);
  if (ok) {
    row_in = allocate_doubles(allocate, static_cast<int64_t>(row_lanes) * n_x);
    column_in = allocate_doubles(allocate, static_cast<int64_t>(column_lanes) * n_y);
    ext_in_y = allocate_doubles(allocate, static_cast<int64_t>(column_lanes) * vertical.ext_in);
    ext_out_y = allocate_doubles(allocate, static_cast<int64_t>(column_lanes) * vertical.ext_out);
    ext_in_x = allocate_doubles(allocate, static_cast<int64_t>(row_lanes) * horizontal.ext_in);
    ext_out_x = allocate_doubles(allocate, static_cast<int64_t>(row_lanes) * horizontal.ext_out);
    middle.width = m_x;
    middle.height = n_y;
    middle.data = allocate_doubles(allocate, static_cast<int64_t>(m_x) * n_y);
    ok = row_in && column_in && ext_in_y && ext_out_y && ext_in_x && ext_out_x && middle.data;
  }

  if (ok) {
    for_each_line_block(n_y, row_lanes, [&](auto lanes, int32_t r) {
      resize_rows<decltype(lanes)>(state, in, middle, r, row_in, ext_in_x, ext_out_x, horizontal);
    });
    for_each_line_block(m_x, column_lanes, [&](auto lanes, int32_t col) {
      resize_columns<decltype(lanes)>(state, middle, out, col, column_in, ext_in_y, ext_out_y,
                                      vertical);
    });
  }

  release_zoom_tables(state);
  std::free(row_in);
  std::free(column_in);
  std::free(ext_in_y);
  std::free(ext_out_y);
  std::free(ext_in_x);
  std::free(ext_out_x);
  release_plane(middle);
  return ok;
}

bool fill_plane_from_bytes(DoublePlane& plane, int32_t width, int32_t height,
                           const unsigned char* src, ResizeAllocator allocate) {
  release_plane(plane);
  plane.width = width;
  plane.height = height;
  const int64_t count = static_cast<int64_t>(width) * height;
  plane.data = allocate_doubles(or_malloc(allocate), count);
  if (plane.data == nullptr) return false;
  for (int64_t i = 0; i < count; ++i) plane.data[i] = src[i];
  return true;
}

void release_plane(DoublePlane& plane) {
  std::free(plane.data);
  plane.data = nullptr;
}

unsigned char sample_to_byte(double v) {
  if (!(v > 0.0)) v = 0.0;  // a NaN, which no finite input yields, goes to black as well
  if (v >= 255.0) v = 255.0;
  return static_cast<unsigned char>(static_cast<int>(v + 0.5));
}

int32_t zoom_raw_image(const unsigned char* src, int32_t width, int32_t height, unsigned char** dst,
                       int32_t* new_width, int32_t* new_height, double zoom_y, double zoom_x,
                       double shift_y, double shift_x, ResizeAllocator allocate) {
  allocate = or_malloc(allocate);
  // Refuse what the resampling is not defined on before anything is allocated.
  if (width < 2 || height < 2 || !(zoom_y > 0.0) || !(zoom_x > 0.0) || !std::isfinite(zoom_y) ||
      !std::isfinite(zoom_x) || !zoomed_length_fits(height, zoom_y) ||
      !zoomed_length_fits(width, zoom_x))
    return -1;

  ZoomState state;
  state.tolerance = 1e-9;
  state.analysis_even = 0;
  const ZoomSizes sizes = zoomed_size(false, zoom_y, zoom_x, width, height);
  const int64_t out_pixels = static_cast<int64_t>(sizes.out_width) * sizes.out_height;
  ZoomAxis vertical, horizontal;
  if (!zoom_axis(state, height, sizes.out_height, zoom_y, shift_y, &vertical) ||
      !zoom_axis(state, width, sizes.out_width, zoom_x, shift_x, &horizontal) ||
      !fits_bytes(static_cast<int64_t>(width) * height, sizeof(double)) ||
      !fits_bytes(out_pixels, sizeof(double)) ||
      !fits_bytes(static_cast<int64_t>(sizes.out_width) * height, sizeof(double)))
    return -1;
  for (const ZoomAxis* axis : {&vertical, &horizontal}) {
    if (!fits_bytes(static_cast<int64_t>(axis->ext_out) * (projection_degree(state) + 2),
                    sizeof(double)) ||
        !fits_bytes(axis->ext_in, sizeof(double)))
      return -1;
  }

  DoublePlane input, output;
  unsigned char* bytes = nullptr;
  // An empty output needs no resampling: the pass over the other direction
  // alone can take minutes and gigabytes at tiny zooms.
  bool ok = out_pixels == 0 || fill_plane_from_bytes(input, width, height, src, allocate);
  if (ok && out_pixels > 0) {
    output.width = sizes.out_width;
    output.height = sizes.out_height;
    output.data = allocate_doubles(allocate, out_pixels);
    ok = output.data != nullptr &&
         least_squares_zoom(state, input, output, zoom_y, zoom_x, shift_y, shift_x, allocate);
  }
  if (ok) {
    bytes = static_cast<unsigned char*>(allocate(static_cast<size_t>(out_pixels > 0 ? out_pixels : 1)));
    ok = bytes != nullptr;
  }
  if (ok) {
    for (int64_t i = 0; i < out_pixels; ++i) bytes[i] = sample_to_byte(output.data[i]);
  }
  release_plane(input);
  release_plane(output);
  if (!ok) return -1;

  *dst = bytes;
  *new_width = sizes.out_width;
  *new_height = sizes.out_height;
  return 0;
}
