// Records of the scalar quantizer: the encoder's parameters and the
// decoder's table as read from a DQT segment.
#pragma once
#include <cstdint>

constexpr int SUBBAND_COUNT = 64;   // subbands of the transformed plane
constexpr int CODED_SUBBANDS = 60;  // 60-63 are never coded

struct QuantizerParams {
  float qstep;
  float comp_ratio;
  float r;                         // target bit rate, bits per pixel
  float q[SUBBAND_COUNT];          // bin widths; 0 = subband not coded
  float z[SUBBAND_COUNT];          // zero-bin widths
  float variances[SUBBAND_COUNT];  // entries 0-59 used
};

struct QuantTable {
  float bin_centre;
  float q[SUBBAND_COUNT];
  float z[SUBBAND_COUNT];
  uint8_t defined;  // 1 once a whole DQT segment has been read
};
