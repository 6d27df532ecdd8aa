// Deterministic fingerprint-like test images: curved ridges around a core,
// an oval pad on a light background, sensor noise. Same arguments, same bytes.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace synthetic {

// Small fixed generator so images never depend on the standard library's
// distributions.
class Lcg {
 public:
  explicit Lcg(uint32_t seed) : state_(seed * 2654435761u + 1u) {}
  uint32_t next() {
    state_ = state_ * 1664525u + 1013904223u;
    return state_;
  }
  // Roughly normal, mean 0, deviation 1 (sum of four uniforms).
  double gauss() {
    double s = 0.0;
    for (int i = 0; i < 4; ++i) s += static_cast<double>(next() >> 8) / 16777216.0;
    return (s - 2.0) * 1.7320508075688772;
  }

 private:
  uint32_t state_;
};

// width × height grey pixels, rows top first. `ridge_period` is the ridge
// spacing in pixels (about 9 at 500 ppi); `noise` the deviation of the added
// noise in grey levels.
inline std::vector<uint8_t> fingerprint(int width, int height, uint32_t seed = 1,
                                        double ridge_period = 9.0, double noise = 12.0) {
  std::vector<uint8_t> img(static_cast<size_t>(width) * static_cast<size_t>(height));
  Lcg rng(seed);
  const double cx = width * (0.45 + 0.1 * (seed % 7) / 7.0);
  const double cy = height * 0.42;
  const double rx = width * 0.46, ry = height * 0.48;
  const double two_pi = 6.283185307179586;
  const double phase = (seed % 13) * 0.37;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double dx = x - cx, dy = y - cy;
      // Ridges follow distorted ellipses about the core, flattening below it
      // like the loops of a real print.
      const double warp = 1.0 + 0.35 * std::tanh(dy / (0.3 * height + 1.0));
      const double r = std::sqrt(dx * dx * warp + dy * dy / warp);
      const double swirl = 2.0 * std::sin(std::atan2(dy, dx) * 2.0 + r / (0.2 * width + 1.0));
      double v = std::cos(two_pi * (r + swirl) / ridge_period + phase);
      // Ridge contrast fades towards the pad's edge.
      const double e = (dx * dx) / (rx * rx) + (dy * dy) / (ry * ry);
      const double pad = std::clamp(1.4 - e, 0.0, 1.0);
      double g = 200.0 - pad * (60.0 + 75.0 * v) + noise * rng.gauss();
      img[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(std::clamp(g + 0.5, 0.0, 255.0));
    }
  }
  return img;
}

// Peak signal-to-noise ratio of b against a, in dB (infinite when equal).
inline double psnr(const uint8_t* a, const uint8_t* b, size_t n) {
  double se = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
    se += d * d;
  }
  if (se == 0.0) return INFINITY;
  return 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(n) / se);
}

}  // namespace synthetic
