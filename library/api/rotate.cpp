// RotateIMG: the output box of a rotation, then the resampling worker.
#include "api/rotate.h"

#include <cmath>

#include "imgconv.h"
#include "resample/rotation.h"

namespace {

constexpr double kPi = 3.141592653589793;

// Rounds away from zero; 0 stays 0.
double round_outward(float z) {
  const double v = z;
  return v > 0.0 ? std::ceil(v) : std::floor(v);
}

// An output size as int32, false when it is not a number or does not fit.
bool output_size(double span, int32_t* size) {
  if (!(span >= 0.0 && span <= 2147483647.0)) return false;
  *size = static_cast<int32_t>(span);
  return true;
}

}  // namespace

// Every float below is one rounding of a double expression; the output
// sizes depend on each of them, so none may be carried in double instead.
RotationGeometry rotation_geometry(int32_t width, int32_t height, double angle_deg) {
  RotationGeometry g{};
  const double W = static_cast<uint32_t>(width);
  const double H = static_cast<uint32_t>(height);

  // The pivot is (half the height, half the width), the centre only of a
  // square image.
  g.cx = static_cast<float>(H * 0.5);
  g.cy = static_cast<float>(W * 0.5);
  const double cx = g.cx;
  const double cy = g.cy;

  // Pixel-area corners; each y is the negation of a rounded difference, so
  // the bottom edge is -0 when H equals cy, which moves atan2 to -pi.
  const float xL = static_cast<float>(0.0 - cx);
  const float xR = static_cast<float>(W - cx);
  const float yT = static_cast<float>(-(0.0 - cy));
  const float yB = static_cast<float>(-(H - cy));

  g.a = static_cast<float>(angle_deg * kPi / 180.0);

  const float xs[4] = {xL, xR, xR, xL};
  const float ys[4] = {yT, yT, yB, yB};
  for (int i = 0; i < 4; ++i) {
    RotationCorner& k = g.corners[i];
    k.x = xs[i];
    k.y = ys[i];
    const double x = k.x;
    const double y = k.y;
    k.r = static_cast<float>(std::sqrt(x * x + y * y));
    k.t = static_cast<float>(std::atan2(y, x));
    k.t2 = static_cast<float>(static_cast<double>(k.t) + static_cast<double>(g.a));
    k.X = static_cast<float>(std::cos(static_cast<double>(k.t2)) * static_cast<double>(k.r));
    k.Y = static_cast<float>(std::sin(static_cast<double>(k.t2)) * static_cast<double>(k.r));
  }

  g.min_x = g.max_x = g.corners[0].X;
  g.min_y = g.max_y = g.corners[0].Y;
  for (int i = 1; i < 4; ++i) {
    const RotationCorner& k = g.corners[i];
    if (k.X < g.min_x) g.min_x = k.X;
    if (k.X > g.max_x) g.max_x = k.X;
    if (k.Y < g.min_y) g.min_y = k.Y;
    if (k.Y > g.max_y) g.max_y = k.Y;
  }

  // Back to source coordinates: row = cy - y.
  g.left = static_cast<float>(cx + static_cast<double>(g.min_x));
  g.right = static_cast<float>(cx + static_cast<double>(g.max_x));
  g.bottom = static_cast<float>(cy - static_cast<double>(g.min_y));
  g.top = static_cast<float>(cy - static_cast<double>(g.max_y));

  g.width_span = round_outward(g.right) - round_outward(g.left);
  g.height_span = round_outward(g.bottom) - round_outward(g.top);
  g.shift_x = round_outward(-g.left);
  g.shift_y = round_outward(-g.top);
  g.origin_x = H * 0.5;
  g.origin_y = W * 0.5;
  return g;
}

extern "C" int32_t RotateIMG(const unsigned char* src, int32_t width, int32_t height,
                             double angle_deg, int32_t background, unsigned char** dst,
                             int32_t* new_width, int32_t* new_height) {
  // Negative sizes are no image; a zero side with a non-zero one would
  // give the prefilter lines of no samples.
  if (width < 0 || height < 0 || (width == 0) != (height == 0)) return CONV_FAILURE;

  const RotationGeometry g = rotation_geometry(width, height, angle_deg);

  // A non-finite angle leaves no box; one beyond 32 bits cannot be handed over.
  int32_t out_width = 0;
  int32_t out_height = 0;
  if (!output_size(g.width_span, &out_width) || !output_size(g.height_span, &out_height)) {
    *new_width = 0;
    *new_height = 0;
    return CONV_FAILURE;
  }

  const int32_t rc = rotate_raw_image(src, width, height, background, dst, &out_width,
                                      &out_height, g.origin_x, g.origin_y, angle_deg, g.shift_x,
                                      g.shift_y);
  *new_width = out_width;
  *new_height = out_height;
  return rc == 0 ? CONV_SUCCESS : CONV_FAILURE;
}
