// Geometry of the wavelet decomposition for one image size: the 20 regions
// that the transform splits and the 64 subband rectangles it leaves.
#pragma once
#include <cstdint>

#include "wsq/quant_records.h"

constexpr int WAVELET_NODES = 20;

struct WaveletNode {
  int32_t x, y;    // top-left corner: column, row
  int32_t dx, dy;  // width, height
  int32_t ir;      // 1: the row pass stores the high-pass half first
  int32_t ic;      // 1: the column pass stores the high-pass half first
};

struct SubbandNode {
  int16_t x, y;    // top-left corner: column, row
  int16_t lx, ly;  // width, height
};

// Fills all of `wavelet_tree` for a width x height image.
void make_wavelet_tree(int32_t width, int32_t height);
// Fills all of `subband_tree` from `wavelet_tree`; call after make_wavelet_tree.
void make_subband_tree();

// Steps of the two makers.
void wavelet_split4(int32_t parent, int32_t first_child, int32_t x, int32_t y, int32_t dx,
                    int32_t dy);
void subband_split16(int32_t x, int32_t y, int32_t dx, int32_t dy, int32_t start,
                     bool x_floor_first, bool y_floor_first);
void subband_split4(int32_t x, int32_t y, int32_t dx, int32_t dy);
