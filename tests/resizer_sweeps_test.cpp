// The resizer's fused sweeps against the kernels of spline_kernel_lanes.h
// that they restate, to the bit: on lines of every length from 2 to 40 and
// on the extended lengths these take at shrinking and enlarging zooms, for
// one line and for every lane of the blocks of two and of eight.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "resample/line_lanes.h"
#include "resample/resizer.h"
#include "resample/resizer_sweeps.h"
#include "resample/spline_kernel_lanes.h"

namespace {

using Line = std::vector<double>;

constexpr int32_t kShortest = 2, kLongest = 40;
constexpr double kZooms[] = {0.3, 0.5, 1.0, 1.7, 2.0, 4.0, 11.7};
// Two blocks per length, every lane with a line of its own: the ramp in lane
// 0 of the first, random lines in all others.
constexpr int kBlocks = 2;

// Line k: a ramp for k = 0, else seeded random values over a dozen binades,
// so that any change in the order of roundings shows.
Line synthetic_line(int32_t n, int k) {
  Line line(static_cast<size_t>(n));
  if (k == 0) {
    for (int32_t i = 0; i < n; ++i) line[i] = 3.25 + 0.7 * i;
    return line;
  }
  std::mt19937 rng(static_cast<unsigned>(1000 * n + k));
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::uniform_int_distribution<int> binade(0, 12);
  for (double& v : line) {
    const double u = unit(rng);
    v = std::ldexp(u, binade(rng));
  }
  return line;
}

std::string hex(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%a", v);
  return text;
}

// Bit patterns, so that NaNs and signed zeros compare too.
::testing::AssertionResult same_bits(const Line& expected, const Line& actual) {
  if (expected.size() != actual.size())
    return ::testing::AssertionFailure() << actual.size() << " values, not " << expected.size();
  for (size_t i = 0; i < expected.size(); ++i) {
    if (std::bit_cast<uint64_t>(expected[i]) != std::bit_cast<uint64_t>(actual[i]))
      return ::testing::AssertionFailure()
             << "value " << i << " of " << expected.size() << " is " << hex(actual[i]) << ", not "
             << hex(expected[i]);
  }
  return ::testing::AssertionSuccess();
}

template <class V>
double lane_of(const V& v, int q) {
  double sample[lane_count<V>];
  store_lanes(sample, v);
  return sample[q];
}

// The lines of one block side by side, as the resizer lays them out.
template <class V>
std::vector<V> interleaved(const std::vector<Line>& lines) {
  std::vector<V> block(lines[0].size());
  double sample[lane_count<V>];
  for (size_t i = 0; i < block.size(); ++i) {
    for (int q = 0; q < lane_count<V>; ++q) sample[q] = lines[q][i];
    load_lanes(block[i], sample);
  }
  return block;
}

template <class V>
Line lane_line(const std::vector<V>& block, int q, size_t count) {
  Line line(count);
  for (size_t i = 0; i < count; ++i) line[i] = lane_of(block[i], q);
  return line;
}

// Calls check(lines, block, context) for each block of lines of length n.
template <class V, class Check>
void for_each_block(int32_t n, const std::string& where, Check&& check) {
  constexpr int L = lane_count<V>;
  for (int b = 0; b < kBlocks; ++b) {
    std::vector<Line> lines;
    for (int q = 0; q < L; ++q) lines.push_back(synthetic_line(n, b * L + q));
    check(lines, interleaved<V>(lines), where + ", block " + std::to_string(b));
  }
}

// Extended output length and kept length of a line of n samples at the zoom.
ZoomAxis axis_at(const ZoomState& state, int32_t n, double zoom) {
  ZoomAxis axis{};
  const int32_t m = zoomed_size(false, 1.0, zoom, n, 2).out_width;
  EXPECT_TRUE(zoom_axis(state, n, m, zoom, 0.0, &axis)) << n << " at " << zoom;
  return axis;
}

template <class V>
class ResizerSweeps : public ::testing::Test {
 protected:
  static constexpr int L = lane_count<V>;
  const ZoomState state{};  // the degrees and tolerance the resizer runs with
};

struct LaneTypeName {
  template <class V>
  static std::string GetName(int) {
    if constexpr (std::is_same_v<V, double>) return "OneLine";
    return "Lanes" + std::to_string(lane_count<V>);
  }
};
using LaneTypes = ::testing::Types<double, Lanes2, Lanes8>;
TYPED_TEST_SUITE(ResizerSweeps, LaneTypes, LaneTypeName);

TYPED_TEST(ResizerSweeps, IntegrateIntoIsFourIntegrationsThenTheCopy) {
  using V = TypeParam;
  // Up to the first length that fails: one fault fails most of them.
  for (int32_t n = kShortest; n <= kLongest && !this->HasFailure(); ++n) {
    for_each_block<V>(n, "n " + std::to_string(n), [&](std::vector<Line> lines, std::vector<V> c,
                                                       const std::string& where) {
      std::vector<V> e(static_cast<size_t>(n));
      V mean;
      sweeps::integrate_into(c.data(), e.data(), n, mean);
      for (int q = 0; q < this->L; ++q) {
        double expected_mean;
        lanes::integrate_line(lines[q].data(), this->state.analysis_degree + 1, n, expected_mean);
        EXPECT_TRUE(same_bits({expected_mean}, {lane_of(mean, q)})) << where << ", lane " << q;
        EXPECT_TRUE(same_bits(lines[q], lane_line(e, q, e.size()))) << where << ", lane " << q;
      }
    });
  }
}

TYPED_TEST(ResizerSweeps, DifferencesMeanGainIsFourDifferencesThenMeanAndGain) {
  using V = TypeParam;
  const double gain = lanes::prefilter_gain(this->state.correlation_degree);
  for (int32_t length = kShortest; length <= kLongest && !this->HasFailure(); ++length) {
    for (const double zoom : kZooms) {
      const int32_t n = axis_at(this->state, length, zoom).ext_out;
      const std::string at = "n " + std::to_string(n) + " (" + std::to_string(length) + " at " +
                             std::to_string(zoom) + ")";
      for_each_block<V>(n, at, [&](std::vector<Line> lines, std::vector<V> o,
                                   const std::string& where) {
        // A mean of its own in every lane.
        double means[lane_count<V>];
        for (int q = 0; q < this->L; ++q) means[q] = 97.37 + 11.5 * q + 0.25 * n;
        V mean;
        load_lanes(mean, means);
        sweeps::differences_mean_gain(o.data(), n, mean, gain);
        for (int q = 0; q < this->L; ++q) {
          Line& line = lines[q];
          lanes::difference_symmetric(line.data(), n);
          lanes::difference_antisymmetric(line.data(), n);
          lanes::difference_symmetric(line.data(), n);
          lanes::difference_antisymmetric(line.data(), n);
          for (double& v : line) v += means[q];
          for (double& v : line) v *= gain;
          EXPECT_TRUE(same_bits(line, lane_line(o, q, o.size()))) << where << ", lane " << q;
        }
      });
    }
  }
}

TYPED_TEST(ResizerSweeps, PrefilterToSamplesIsThePrefilterThenTheCubicFilter) {
  using V = TypeParam;
  const ZoomState& state = this->state;
  for (int32_t length = kShortest; length <= kLongest && !this->HasFailure(); ++length) {
    for (const double zoom : kZooms) {
      const ZoomAxis axis = axis_at(state, length, zoom);
      const int32_t n = axis.ext_out, m = axis.out_length;
      const std::string at = "n " + std::to_string(n) + ", m " + std::to_string(m) + " (" +
                             std::to_string(length) + " at " + std::to_string(zoom) + ")";
      for_each_block<V>(n, at, [&](std::vector<Line> lines, std::vector<V> o,
                                   const std::string& where) {
        // Each of the m samples is stored once, and nothing else: a sample
        // left out keeps this NaN, whose bits no filter output has.
        double unset[lane_count<V>];
        for (double& v : unset) v = std::bit_cast<double>(uint64_t{0x7ff8'dead'beef'0001});
        std::vector<V> out(static_cast<size_t>(m));
        for (V& v : out) load_lanes(v, unset);
        int32_t stores = 0;
        sweeps::prefilter_to_samples(state, o.data(), n, m, [&](int32_t j, const V& v) {
          ASSERT_TRUE(j >= 0 && j < m) << where << ": stores sample " << j;
          out[j] = v;
          ++stores;
        });
        EXPECT_EQ(stores, m) << where;
        for (int q = 0; q < this->L; ++q) {
          Line& line = lines[q];
          lanes::prefilter_poles(state.correlation_degree, n, line.data(), state.tolerance);
          lanes::spline_to_samples(state.synthesis_degree, line.data(), n);
          line.resize(static_cast<size_t>(m));
          EXPECT_TRUE(same_bits(line, lane_line(out, q, out.size()))) << where << ", lane " << q;
        }
      });
    }
  }
}

}  // namespace
