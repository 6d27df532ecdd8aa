// Wavelet and subband trees.
#include <algorithm>
#include <cstdint>

#include <gtest/gtest.h>

#include "wsq/state.h"
#include "wsq/trees.h"

namespace {

void make_trees(int32_t w, int32_t h) {
  make_wavelet_tree(w, h);
  make_subband_tree();
}

int64_t area(const SubbandNode& s) { return static_cast<int64_t>(s.lx) * s.ly; }
int64_t area(const WaveletNode& n) { return static_cast<int64_t>(n.dx) * n.dy; }

TEST(WaveletTree, WorkedExample545x622) {
  const int32_t expected[WAVELET_NODES][6] = {
      {0, 0, 545, 622, 0, 0},    {0, 0, 273, 311, 0, 0},   {273, 0, 272, 311, 1, 0},
      {0, 311, 273, 311, 0, 1},  {137, 0, 136, 156, 1, 0}, {0, 156, 137, 155, 0, 1},
      {137, 0, 68, 78, 0, 0},    {205, 0, 68, 78, 1, 0},   {137, 78, 68, 78, 0, 1},
      {205, 78, 68, 78, 1, 1},   {0, 156, 69, 77, 0, 0},   {69, 156, 68, 77, 1, 0},
      {0, 233, 69, 78, 0, 1},    {69, 233, 68, 78, 1, 1},  {0, 0, 137, 156, 0, 0},
      {0, 0, 69, 78, 0, 0},      {69, 0, 68, 78, 1, 0},    {0, 78, 69, 78, 0, 1},
      {69, 78, 68, 78, 1, 1},    {0, 0, 35, 39, 0, 0},
  };
  // Stale values from another size must all be replaced.
  make_trees(43690, 49);
  make_trees(545, 622);
  for (int k = 0; k < WAVELET_NODES; ++k) {
    const WaveletNode& n = wavelet_tree[k];
    const int32_t got[6] = {n.x, n.y, n.dx, n.dy, n.ir, n.ic};
    for (int f = 0; f < 6; ++f) EXPECT_EQ(got[f], expected[k][f]) << "node " << k << " field " << f;
  }
}

TEST(SubbandTree, WorkedExample545x622) {
  const int16_t expected[][5] = {
      {0, 0, 0, 18, 20},      {1, 18, 0, 17, 20},     {2, 0, 20, 18, 19},
      {3, 18, 20, 17, 19},    {4, 35, 0, 34, 39},     {7, 69, 0, 34, 39},
      {19, 137, 0, 34, 39},   {35, 0, 156, 35, 39},   {37, 0, 195, 35, 38},
      {48, 103, 233, 34, 39}, {50, 103, 272, 34, 39}, {51, 137, 156, 136, 155},
      {52, 273, 0, 136, 156}, {56, 0, 311, 137, 155}, {58, 0, 466, 137, 156},
      {60, 273, 311, 136, 155}, {63, 409, 466, 136, 156},
  };
  make_trees(545, 622);
  for (const auto& e : expected) {
    const SubbandNode& s = subband_tree[e[0]];
    EXPECT_EQ(s.x, e[1]) << "subband " << e[0];
    EXPECT_EQ(s.y, e[2]) << "subband " << e[0];
    EXPECT_EQ(s.lx, e[3]) << "subband " << e[0];
    EXPECT_EQ(s.ly, e[4]) << "subband " << e[0];
  }
}

TEST(Trees, ExactHalvingAndSmallestNode) {
  make_trees(512, 512);
  EXPECT_EQ(wavelet_tree[19].dx, 32);
  EXPECT_EQ(wavelet_tree[19].dy, 32);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(subband_tree[k].lx, 16);
    EXPECT_EQ(subband_tree[k].ly, 16);
  }
  // Node 19 is ceil(size / 16) samples.
  const int32_t sizes[][2] = {{49, 4}, {64, 4}, {65, 5}, {80, 5}, {81, 6}, {43690, 2731}};
  for (const auto& s : sizes) {
    make_trees(s[0], 100);
    EXPECT_EQ(wavelet_tree[19].dx, s[1]) << s[0];
    make_trees(100, s[0]);
    EXPECT_EQ(wavelet_tree[19].dy, s[1]) << s[0];
  }
}

// The 64 subbands tile the image without gap or overlap, and the three
// blocks' subbands tile the wavelet regions that the block counts use.
void expect_tiling(int32_t w, int32_t h) {
  make_trees(w, h);
  int64_t total = 0;
  for (int i = 0; i < SUBBAND_COUNT; ++i) {
    const SubbandNode& a = subband_tree[i];
    ASSERT_TRUE(a.lx >= 0 && a.ly >= 0 && a.x >= 0 && a.y >= 0 && a.x + a.lx <= w &&
                a.y + a.ly <= h)
        << w << "x" << h << " subband " << i;
    total += area(a);
    if (a.lx == 0 || a.ly == 0) continue;
    for (int j = i + 1; j < SUBBAND_COUNT; ++j) {
      const SubbandNode& b = subband_tree[j];
      const bool apart = a.x + a.lx <= b.x || b.x + b.lx <= a.x || a.y + a.ly <= b.y ||
                         b.y + b.ly <= a.y;
      ASSERT_TRUE(apart) << w << "x" << h << " subbands " << i << " and " << j;
    }
  }
  ASSERT_EQ(total, static_cast<int64_t>(w) * h) << w << "x" << h;

  int64_t block[3] = {0, 0, 0};
  for (int k = 0; k < CODED_SUBBANDS; ++k) block[k < 19 ? 0 : k < 52 ? 1 : 2] += area(subband_tree[k]);
  const WaveletNode* n = wavelet_tree;
  ASSERT_EQ(block[0], area(n[14])) << w << "x" << h;
  ASSERT_EQ(block[1], area(n[4]) + static_cast<int64_t>(n[5].dy) * n[1].dx) << w << "x" << h;
  ASSERT_EQ(block[2], area(n[2]) + area(n[3])) << w << "x" << h;
}

TEST(Trees, SubbandsTileEveryImageFrom49To300) {
  for (int32_t w = 49; w <= 300; ++w)
    for (int32_t h = 49; h <= 300; ++h) expect_tiling(w, h);
}

TEST(Trees, LargestSizeFitsTheSubbandFields) {
  expect_tiling(43690, 43690);
  expect_tiling(43690, 49);
  int32_t largest = 0;
  for (const SubbandNode& s : subband_tree) largest = std::max<int32_t>(largest, s.x);
  EXPECT_EQ(largest, 32767);
  EXPECT_EQ(subband_tree[63].x + subband_tree[63].lx, 43690);
}

}  // namespace
