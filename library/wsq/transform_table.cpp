// DTT segment writer and reader, and the release of the synthesis filters.
#include "wsq/transform_table.h"

#include <cstdio>
#include <cstdlib>

#include "wsq/bytes.h"
#include "wsq/markers.h"
#include "wsq/state.h"
#include "wsq/wavelet.h"

namespace {

// The 58 bytes are 2 for this field, 1 for each of the two sizes, and 6 for each of the nine taps:
// 2 + 2 + 9 × 6.
constexpr uint16_t DTT_LENGTH = 58;  // length field: itself, two sizes, nine values

// One tap as sign, scale and 32-bit raw.
int32_t putc_tap(float tap, const char* filter, int index, int32_t too_high, unsigned char* buffer,
                 int32_t alloc, int32_t* length) {
  // The tap is encoded as a non-negative magnitude, and this byte carries the sign.
  const uint8_t sign = tap < 0.0f ? 1 : 0;
  uint8_t scale = 0;
  uint32_t raw = 0;
  // When encoding fails, nothing of this tap is written, and the caller's code is returned: -82
  // for lofilt, -83 for hifilt.
  if (encode_scaled(&scale, &raw, sign ? -tap : tap, SCALED_LIMIT_32) != 0) {
    std::fprintf(stderr, "ERROR: putc_transform_table : %s[%d] to high at %f\n", filter, index,
                 static_cast<double>(tap));
    return too_high;
  }
  // The bytes go out as sign, scale, then the 32-bit raw value, the order in which getc_tap reads
  // them back.
  int32_t ret = putc_byte(sign, buffer, alloc, length);
  if (ret) return ret;
  ret = putc_byte(scale, buffer, alloc, length);
  if (ret) return ret;
  return putc_uint32(raw, buffer, alloc, length);
}

// Reads one tap written by putc_tap. Any read failure returns before *value is touched.
int32_t getc_tap(float* value, const unsigned char** position, const unsigned char* end) {
  uint8_t sign = 0, scale = 0;
  uint32_t raw = 0;
  int32_t ret = getc_byte(&sign, position, end);
  if (ret) return ret;
  ret = getc_byte(&scale, position, end);
  if (ret) return ret;
  ret = getc_uint32(&raw, position, end);
  if (ret) return ret;
  *value = decode_scaled(scale, raw, sign);
  return 0;
}

// Zeroed floats; at least one, so that an empty filter is not mistaken for a
// failed allocation.
float* alloc_taps(int count) {
  // The count is clamped to at least 1, so a size byte of 0 still gets a non-null block.
  return static_cast<float*>(std::calloc(count > 0 ? static_cast<size_t>(count) : 1, sizeof(float)));
}

// Leaves the table without arrays, so that nothing is released twice.
void drop_filters() {
  // The flags are cleared here because free_transform_filters leaves them as they were.
  free_transform_filters();
  transform_table.lo_defined = 0;
  transform_table.hi_defined = 0;
}

}  // namespace

int32_t putc_transform_table(unsigned char* buffer, int32_t alloc, int32_t* length) {
  int32_t ret = putc_uint16(DTT_WSQ, buffer, alloc, length);
  if (ret) return ret;
  ret = putc_uint16(DTT_LENGTH, buffer, alloc, length);
  if (ret) return ret;
  // The first size is the analysis low-pass tap count, 9; the second is the high-pass count, 7.
  // The reader stores them as the synthesis hisize and losize.
  ret = putc_byte(9, buffer, alloc, length);
  if (ret) return ret;
  ret = putc_byte(7, buffer, alloc, length);
  if (ret) return ret;
  // Taps 4 to 8 are the centre of the 9-tap filter and one side of it: five values.
  for (int i = 4; i < 9; ++i) {
    ret = putc_tap(analysis_lofilt[i], "lofilt", i, -82, buffer, alloc, length);
    if (ret) return ret;
  }
  // Taps 3 to 6 are the centre of the 7-tap filter and one side: four values, nine in all.
  for (int i = 3; i < 7; ++i) {
    ret = putc_tap(analysis_hifilt[i], "hifilt", i, -83, buffer, alloc, length);
    if (ret) return ret;
  }
  return 0;
}

int32_t getc_transform_table(const unsigned char** position, const unsigned char* end) {
  TransformTable& tt = transform_table;
  // The length value is read to move past it, but it is not checked against the sizes.
  uint16_t segment_length = 0;  // the body is read by its sizes alone
  int32_t ret = getc_uint16(&segment_length, position, end);
  if (ret) return ret;
  uint8_t first_size = 0, second_size = 0;
  ret = getc_byte(&first_size, position, end);
  if (ret) return ret;
  ret = getc_byte(&second_size, position, end);
  if (ret) return ret;
  // The sizes change only together with the arrays they describe.
  tt.hisize = first_size;
  tt.losize = second_size;

  // Each old array is freed just before its replacement is made. On failure, drop_filters frees
  // the other one and zeroes both flags.
  std::free(tt.lofilt);
  tt.lofilt = alloc_taps(tt.losize);
  if (tt.lofilt == nullptr) {
    drop_filters();
    std::fprintf(stderr, "ERROR : getc_transform_table : calloc : lofilt\n");
    return -94;
  }
  std::free(tt.hifilt);
  tt.hifilt = alloc_taps(tt.hisize);
  if (tt.hifilt == nullptr) {
    drop_filters();
    std::fprintf(stderr, "ERROR : getc_transform_table : calloc : hifilt\n");
    return -95;
  }

  // The analysis low-pass half becomes the synthesis high-pass filter, with
  // alternating signs.
  const int a = (tt.hisize + 1) / 2;
  float* a_lofilt = alloc_taps(a);
  if (a_lofilt == nullptr) {
    drop_filters();
    std::fprintf(stderr, "ERROR : getc_transform_table : calloc : a_lofilt\n");
    return -96;
  }
  // c is the centre index. With hisize 9, a = 5 and c = 4: value i lands at 4 + i and is mirrored
  // to 4 - i. With hisize 8, c = 3: value i lands at 4 + i and its negation at 3 - i, filling
  // 0..7.
  for (int i = 0, c = a - 1; i < a; ++i) {
    float v = 0.0f;
    ret = getc_tap(&v, position, end);
    if (ret) {
      std::free(a_lofilt);
      drop_filters();
      return ret;
    }
    a_lofilt[i] = v;
    const float sv = static_cast<float>(parity_sign(i)) * v;
    if (tt.hisize % 2 != 0) {
      tt.hifilt[c + i] = sv;
      if (i > 0) tt.hifilt[c - i] = tt.hifilt[c + i];
    } else {
      tt.hifilt[c + 1 + i] = sv;
      tt.hifilt[c - i] = -tt.hifilt[c + 1 + i];
    }
  }
  std::free(a_lofilt);

  // The analysis high-pass half becomes the synthesis low-pass filter.
  const int b = (tt.losize + 1) / 2;
  // With losize 7, b = 4 and c = 3, so four values fill lofilt[0..6] about index 3.
  float* a_hifilt = alloc_taps(b);
  if (a_hifilt == nullptr) {
    drop_filters();
    std::fprintf(stderr, "ERROR : getc_transform_table : calloc : a_hifilt\n");
    return -97;
  }
  for (int i = 0, c = b - 1; i < b; ++i) {
    float v = 0.0f;
    ret = getc_tap(&v, position, end);
    if (ret) {
      std::free(a_hifilt);
      drop_filters();
      return ret;
    }
    a_hifilt[i] = v;
    if (tt.losize % 2 != 0) {
      tt.lofilt[c + i] = static_cast<float>(parity_sign(i)) * v;
      if (i > 0) tt.lofilt[c - i] = tt.lofilt[c + i];
    } else {
      // For an even losize the sign comes from parity_sign(i + 1), and the mirrored copy is not
      // negated, unlike the hifilt branch.
      tt.lofilt[c + 1 + i] = static_cast<float>(parity_sign(i + 1)) * v;
      tt.lofilt[c - i] = tt.lofilt[c + 1 + i];
    }
  }
  std::free(a_hifilt);

  // The flags are set only after both arrays have been completely filled.
  tt.lo_defined = 1;
  tt.hi_defined = 1;
  return 0;
}

void free_transform_filters() {
  TransformTable& tt = transform_table;
  // Each pointer is nulled after its release, so a later call, or getc_transform_table's own free,
  // does not free the same block again.
  if (tt.lofilt != nullptr) {
    std::free(tt.lofilt);
    tt.lofilt = nullptr;
  }
  if (tt.hifilt != nullptr) {
    std::free(tt.hifilt);
    tt.hifilt = nullptr;
  }
}
