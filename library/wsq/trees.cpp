// Wavelet and subband trees for one image size.
#include "wsq/trees.h"

#include <initializer_list>

#include "wsq/state.h"

namespace {

// Halves of a length n: ceil first gives ((n+1)/2, n/2), floor first the reverse.
void halve(int32_t n, bool floor_first, int32_t* first, int32_t* second) {
  if (floor_first) {
    *first = n / 2;
    *second = (n + 1) / 2;
  } else {
    *first = (n + 1) / 2;
    *second = n / 2;
  }
}

void set_node(int32_t k, int32_t x, int32_t y, int32_t dx, int32_t dy) {
  wavelet_tree[k].x = x;
  wavelet_tree[k].y = y;
  wavelet_tree[k].dx = dx;
  wavelet_tree[k].dy = dy;
}

// Sizes stay within 16 bits for images of at most 43690 pixels a side.
void set_subband(int32_t k, int32_t x, int32_t y, int32_t lx, int32_t ly) {
  subband_tree[k].x = static_cast<int16_t>(x);
  subband_tree[k].y = static_cast<int16_t>(y);
  subband_tree[k].lx = static_cast<int16_t>(lx);
  subband_tree[k].ly = static_cast<int16_t>(ly);
}

// Stores the four quadrants TL, TR, BL, BR of a region in subband entries
// start to start+3.
void subband_quadrants(int32_t x, int32_t y, int32_t dx, int32_t dy, int32_t start,
                       bool x_floor_first, bool y_floor_first) {
  int32_t a, b, c, d;
  halve(dx, x_floor_first, &a, &b);
  halve(dy, y_floor_first, &c, &d);
  set_subband(start, x, y, a, c);
  set_subband(start + 1, x + a, y, b, c);
  set_subband(start + 2, x, y + c, a, d);
  set_subband(start + 3, x + a, y + c, b, d);
}

}  // namespace

void wavelet_split4(int32_t parent, int32_t first_child, int32_t x, int32_t y, int32_t dx,
                    int32_t dy) {
  int32_t a, b, c, d;
  halve(dx, parent == 4, &a, &b);
  halve(dy, parent == 5, &c, &d);
  set_node(parent, x, y, dx, dy);
  set_node(first_child, x, y, a, c);
  set_node(first_child + 1, x + a, y, b, c);
  set_node(first_child + 2, x, y + c, a, d);
  set_node(first_child + 3, x + a, y + c, b, d);
}

void make_wavelet_tree(int32_t width, int32_t height) {
  for (WaveletNode& n : wavelet_tree) n.ir = n.ic = 0;
  for (int k : {2, 4, 7, 9, 11, 13, 16, 18}) wavelet_tree[k].ir = 1;
  for (int k : {3, 5, 8, 9, 12, 13, 17, 18}) wavelet_tree[k].ic = 1;

  int32_t a, b, c, d;
  set_node(0, 0, 0, width, height);
  // Node 0's quadrants; its bottom-right one is never split further.
  halve(width, false, &a, &b);
  halve(height, false, &c, &d);
  set_node(1, 0, 0, a, c);
  set_node(2, a, 0, b, c);
  set_node(3, 0, c, a, d);
  // Node 1's quadrants but the bottom-right one.
  const WaveletNode n1 = wavelet_tree[1];
  halve(n1.dx, false, &a, &b);
  halve(n1.dy, false, &c, &d);
  set_node(14, n1.x, n1.y, a, c);
  set_node(4, n1.x + a, n1.y, b, c);
  set_node(5, n1.x, n1.y + c, a, d);

  const WaveletNode n4 = wavelet_tree[4];
  wavelet_split4(4, 6, n4.x, n4.y, n4.dx, n4.dy);
  const WaveletNode n5 = wavelet_tree[5];
  wavelet_split4(5, 10, n5.x, n5.y, n5.dx, n5.dy);
  const WaveletNode n14 = wavelet_tree[14];
  wavelet_split4(14, 15, n14.x, n14.y, n14.dx, n14.dy);

  const WaveletNode n15 = wavelet_tree[15];
  set_node(19, 0, 0, (n15.dx + 1) / 2, (n15.dy + 1) / 2);
}

void subband_split16(int32_t x, int32_t y, int32_t dx, int32_t dy, int32_t start,
                     bool x_floor_first, bool y_floor_first) {
  int32_t a, b, c, d;
  halve(dx, x_floor_first, &a, &b);
  halve(dy, y_floor_first, &c, &d);
  // Left quadrants split ceil first along x, right ones floor first; top
  // ones ceil first along y, bottom ones floor first.
  subband_quadrants(x, y, a, c, start, false, false);
  subband_quadrants(x + a, y, b, c, start + 4, true, false);
  subband_quadrants(x, y + c, a, d, start + 8, false, true);
  subband_quadrants(x + a, y + c, b, d, start + 12, true, true);
}

void subband_split4(int32_t x, int32_t y, int32_t dx, int32_t dy) {
  subband_quadrants(x, y, dx, dy, 0, false, false);
}

void make_subband_tree() {
  const WaveletNode& n0 = wavelet_tree[0];
  const WaveletNode& n4 = wavelet_tree[4];
  const WaveletNode& n5 = wavelet_tree[5];
  const WaveletNode& n14 = wavelet_tree[14];
  const WaveletNode& n19 = wavelet_tree[19];
  // Later steps overwrite earlier ones: this order is part of the layout
  // (entries 48-50 come from node 5, entry 3 from node 19).
  subband_split16(n14.x, n14.y, n14.dx, n14.dy, 3, false, false);
  subband_split16(n4.x, n4.y, n4.dx, n4.dy, 19, true, false);
  subband_split16(n0.x, n0.y, n0.dx, n0.dy, 48, false, false);
  subband_split16(n5.x, n5.y, n5.dx, n5.dy, 35, false, true);
  subband_split4(n19.x, n19.y, n19.dx, n19.dy);
}
