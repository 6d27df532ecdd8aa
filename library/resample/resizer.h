// Least-squares B-spline resize of raw grey images, rows then columns.
#pragma once
#include <cstddef>
#include <cstdint>

#include "resample/zoom_state.h"

// One image as doubles, row-major; owns its array.
struct DoublePlane {
  int32_t width = 0;
  int32_t height = 0;
  double* data = nullptr;
};

// Sizes the resampling works on, then the output sizes.
struct ZoomSizes {
  int32_t working_height;
  int32_t working_width;
  int32_t out_height;
  int32_t out_width;
};

// Lengths and factors of one direction of a resize.
struct ZoomAxis {
  int32_t length;      // N, input samples per line
  int32_t out_length;  // M
  int32_t border;      // B, extra output samples beyond the line
  int32_t ext_out;     // M + B
  int32_t ext_in;      // extended input: at least 5, and all the correlation reads
                       // whenever the kept outputs would read past N + ceil(B / zoom)
  int32_t period;      // 2N - 2, of the mirror extension
  double zoom;
  double scale;  // zoom to the fourth
  double shift;  // effective shift
};

// Every buffer of a resize comes from here; tests pass a failing one. It must
// return memory aligned to 16 bytes, as malloc's is on x86_64: the passes use
// their work arrays as blocks of Lanes2 / Lanes8 (line_lanes.h, alignment 16)
// through aligned SSE2 loads and stores, which fault on less; nothing checks
// it. The memory must also be std::free's to release: the resizer frees its
// own buffers with it.
using ResizeAllocator = void* (*)(size_t);

// Resizes a width x height grey image. On success (0) stores a new buffer of
// new_width x new_height bytes, from the runtime heap, through dst and both sizes.
// On failure (-1) allocates nothing and writes nothing: a side below 2, a zoom that
// is not positive and finite, sizes beyond 32-bit, or a failed allocation.
int32_t zoom_raw_image(const unsigned char* src, int32_t width, int32_t height, unsigned char** dst,
                       int32_t* new_width, int32_t* new_height, double zoom_y, double zoom_x,
                       double shift_y, double shift_x, ResizeAllocator allocate = nullptr);

// Rounded output sizes. Values that fit no 64-bit integer give size 0.
ZoomSizes zoomed_size(bool invertible_size, double zoom_y, double zoom_x, int32_t width,
                      int32_t height);

// Lengths of one direction; false when they do not fit 32-bit sizes.
bool zoom_axis(const ZoomState& state, int32_t length, int32_t out_length, double zoom,
               double shift, ZoomAxis* axis);

// Allocates and fills the index and weight tables of one direction into the state.
// False on a failed allocation or positions beyond 32-bit (the state's tables of
// that direction are then released).
bool build_zoom_tables(ZoomState& state, bool vertical, const ZoomAxis& axis,
                       ResizeAllocator allocate = nullptr);
void release_zoom_tables(ZoomState& state);

// Fills `out` (out_width x out_height, allocated) from `in`. False when an
// allocation fails; `out` is then incomplete.
bool least_squares_zoom(ZoomState& state, const DoublePlane& in, DoublePlane& out, double zoom_y,
                        double zoom_x, double shift_y, double shift_x,
                        ResizeAllocator allocate = nullptr);

// One line: the N coefficients in c (changed) to M samples in out, through the
// extended input e and extended output o of the axis.
void resample_row(const ZoomState& state, double* c, double* out, double* e, double* o,
                  const ZoomAxis& axis);
void resample_column(const ZoomState& state, double* c, double* out, double* e, double* o,
                     const ZoomAxis& axis);

bool fill_plane_from_bytes(DoublePlane& plane, int32_t width, int32_t height,
                           const unsigned char* src, ResizeAllocator allocate = nullptr);
void release_plane(DoublePlane& plane);

// A resampled value as a byte: clamped to 0..255, a half rounds up.
unsigned char sample_to_byte(double v);
