// Output geometry of a rotation: the box around the four turned corners of
// the source, computed one single-precision rounding at a time.
#pragma once
#include <cstdint>

struct RotationCorner {
  float x, y;      // corner relative to the pivot, y up
  float r, t, t2;  // distance, polar angle, turned polar angle
  float X, Y;      // turned corner relative to the pivot, y up
};

struct RotationGeometry {
  float cx, cy;  // pivot: column half the height, row half the width
  float a;       // angle in radians
  RotationCorner corners[4];  // top-left, top-right, bottom-right, bottom-left
  float min_x, max_x, min_y, max_y;
  float left, right, bottom, top;  // box edges in source coordinates
  double width_span, height_span;  // output sizes; not a number for a non-finite angle
  double shift_x, shift_y;
  double origin_x, origin_y;
};

// width and height must not be negative.
RotationGeometry rotation_geometry(int32_t width, int32_t height, double angle_deg);
