// The DTT segment that carries the wavelet filters, and the decoder's
// synthesis filters built from it.
#pragma once
#include <cstdint>

// Synthesis filters of the stream being decoded. The table owns both arrays;
// the defined flags become 1 only when a whole DTT segment has been read.
struct TransformTable {
  float* lofilt;  // losize taps, or null
  float* hifilt;  // hisize taps, or null
  uint8_t losize;
  uint8_t hisize;
  uint8_t lo_defined;
  uint8_t hi_defined;
};

// Writes the DTT marker and segment: half of each analysis filter, centre
// tap first, as signed scaled numbers.
int32_t putc_transform_table(unsigned char* buffer, int32_t alloc, int32_t* length);

// Reads a DTT segment (after its marker) into transform_table, replacing any
// filters it held. A failure once the arrays are being replaced leaves the
// table without arrays (null pointers, flags 0).
int32_t getc_transform_table(const unsigned char** position, const unsigned char* end);

// Releases both filter arrays of transform_table and nulls the pointers; the
// defined flags are left alone.
void free_transform_filters();
