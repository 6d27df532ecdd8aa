// Multi-component image record that decoders build and encoders read.
#pragma once
#include <cstddef>
#include <cstdint>

enum class ColourFamily { grey, rgb, ycbcr, other };

struct ImgComponent {
  int64_t x0 = 0, y0 = 0;          // origin on the reference grid
  int32_t hstep = 1, vstep = 1;    // sampling step on the reference grid
  int32_t width = 0, height = 0;   // in samples
  int32_t prec = 8;                // bits per sample
  bool sgnd = false;
  int32_t* samples = nullptr;      // width x height, row by row, top row first
};

struct ImgRecord {
  int numcomps = 0;
  ImgComponent* comps = nullptr;
  ColourFamily colour = ColourFamily::other;
};

// Largest sample count a record may hold in all: the records of a 32-bit
// process, four bytes a sample, must fit in its address space.
constexpr uint64_t kMaxRecordSamples = 0x7FFFFFFF / 4;

// A record of numcomps components with the given geometry (samples zeroed).
// Null when the geometry is empty or too large, or allocation fails.
ImgRecord* image_create(int numcomps, const ImgComponent* geometry, ColourFamily colour);
// Geometry for numcomps same-sized components of width x height at prec bits.
ImgRecord* image_create_uniform(int numcomps, int32_t width, int32_t height, int32_t prec,
                                ColourFamily colour);
void image_destroy(ImgRecord* img);

inline int32_t& image_sample(ImgComponent& c, int64_t x, int64_t y) {
  return c.samples[static_cast<size_t>(y) * static_cast<size_t>(c.width) + static_cast<size_t>(x)];
}
