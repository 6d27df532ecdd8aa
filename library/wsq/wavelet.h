// Discrete wavelet transform of the WSQ codec: one-dimensional analysis and
// synthesis passes over sets of lines, and the 20-step two-dimensional
// decomposition and reconstruction driven by wavelet_tree.
#pragma once
#include <cstdint>

// Analysis filters (9-tap low-pass, 7-tap high-pass, both symmetric). Their
// exact single-precision values are part of every stream: the DTT segment
// carries them and the decoder rebuilds its synthesis filters from it.
inline constexpr float analysis_lofilt[9] = {
    0.0378284566f, -0.023849465f, -0.110624403f, 0.377402842f, 0.852698684f,
    0.377402842f,  -0.110624403f, -0.023849465f, 0.0378284566f};
inline constexpr float analysis_hifilt[7] = {
    0.0645388812f, -0.0406894162f, -0.418092281f, 0.788485587f,
    -0.418092281f, -0.0406894162f, 0.0645388812f};

// Which way the passes of a call ran, for the tests. With per_line set every
// pass walks its lines one at a time instead of recording a schedule (the
// bytes are the same); the counts say how many passes took each way.
struct PassTrace {
  bool per_line = false;
  int scheduled = 0;
  int walked = 0;
};

// Analyses `lines` lines of `n` samples from `src` into `dst` (separate
// planes). Line l starts at l * pitch, samples are `step` apart. With inv 0 a
// transformed line holds its (n+1)/2 low-pass samples first, with inv 1 its
// n/2 high-pass samples first.
void split_lets(float* dst, const float* src, int n, int lines, int pitch, int step, int inv,
                PassTrace* trace = nullptr);

// Synthesises `lines` lines of `n` samples (layout as split_lets leaves it)
// with the filters a DTT segment supplied. Call only for sizes that
// merge_lets_fits accepts.
void merge_lets(float* dst, const float* src, int n, int lines, int pitch, int step,
                const float* hifilt, int hisize, const float* lofilt, int losize, int inv,
                PassTrace* trace = nullptr);

// True when merge_lets, for lines of n samples and these filter sizes, reads
// and writes only inside its lines and filter arrays.
bool merge_lets_fits(int n, int hisize, int losize);

// Forward transform of the width x height plane in place (wavelet_tree must
// be built for this size). 0, or -94 when the scratch plane or the schedules
// are not allocated.
int32_t wsq_decompose(float* fdata, int32_t width, int32_t height, PassTrace* trace = nullptr);

// Inverse transform in place with the filters of transform_table. 0, or -95 /
// -96 (filters not defined), -97 (scratch plane or schedules), -98 (filter
// sizes unusable for this frame's line lengths).
int32_t wsq_reconstruct(float* fdata, int32_t width, int32_t height, PassTrace* trace = nullptr);
