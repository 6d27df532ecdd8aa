// Bounded stream readers and writers, and scaled numbers.
#include "wsq/bytes.h"

#include <cstdio>
#include <cstring>

// Every bounds test compares a count with the room left, so that no pointer
// or index is formed past the buffer and no sum can overflow.

int32_t getc_byte(unsigned char* out, const unsigned char** position, const unsigned char* end) {
  if (*position >= end) {
    std::fprintf(stderr, "ERROR : getc_byte : premature End Of Buffer\n");
    return -39;
  }
  *out = **position;
  ++*position;
  return 0;
}

int32_t getc_bytes(unsigned char* out, int32_t n, const unsigned char** position,
                   const unsigned char* end) {
  // A negative count is refused like a request past the end.
  if (n < 0 || n > end - *position) {
    std::fprintf(stderr, "ERROR : getc_bytes : premature End Of Buffer\n");
    return -40;
  }
  if (n > 0) std::memcpy(out, *position, static_cast<size_t>(n));
  *position += n;
  return 0;
}

int32_t getc_uint16(uint16_t* out, const unsigned char** position, const unsigned char* end) {
  unsigned char b[2];
  const int32_t ret = getc_bytes(b, 2, position, end);
  if (ret != 0) return ret;
  *out = static_cast<uint16_t>((b[0] << 8) | b[1]);
  return 0;
}

int32_t getc_uint32(uint32_t* out, const unsigned char** position, const unsigned char* end) {
  unsigned char b[4];
  const int32_t ret = getc_bytes(b, 4, position, end);
  if (ret != 0) return ret;
  *out = (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
         (static_cast<uint32_t>(b[2]) << 8) | b[3];
  return 0;
}

int32_t putc_byte(unsigned char value, unsigned char* buffer, int32_t alloc, int32_t* length) {
  // A negative count would write before the buffer: refused like a full one.
  if (*length < 0 || *length >= alloc) {
    std::fprintf(stderr, "ERROR : putc_byte : buffer overlow : alloc = %d, request = %d\n", alloc,
                 *length);
    return -32;
  }
  buffer[*length] = value;
  ++*length;
  return 0;
}

int32_t putc_bytes(const unsigned char* source, int32_t n, unsigned char* buffer, int32_t alloc,
                   int32_t* length) {
  const int64_t room = static_cast<int64_t>(alloc) - *length;
  if (n < 0 || *length < 0 || n > room) {
    std::fprintf(stderr, "ERROR : putc_bytes : buffer overlow : alloc = %d, request = %lld\n",
                 alloc, static_cast<long long>(static_cast<int64_t>(*length) + n));
    return -33;
  }
  if (n > 0) std::memcpy(buffer + *length, source, static_cast<size_t>(n));
  *length += n;
  return 0;
}

int32_t putc_uint16(uint16_t value, unsigned char* buffer, int32_t alloc, int32_t* length) {
  const unsigned char b[2] = {static_cast<unsigned char>(value >> 8),
                              static_cast<unsigned char>(value)};
  return putc_bytes(b, 2, buffer, alloc, length);
}

int32_t putc_uint32(uint32_t value, unsigned char* buffer, int32_t alloc, int32_t* length) {
  const unsigned char b[4] = {static_cast<unsigned char>(value >> 24),
                              static_cast<unsigned char>(value >> 16),
                              static_cast<unsigned char>(value >> 8),
                              static_cast<unsigned char>(value)};
  return putc_bytes(b, 4, buffer, alloc, length);
}

int32_t parity_sign(int32_t n) { return (n % 2 == 0) ? 1 : -1; }

int32_t encode_scaled(uint8_t* scale, uint32_t* raw, float v, uint32_t limit) {
  const double max = static_cast<double>(limit);
  if (v == 0.0f) {  // also -0.0
    *scale = 0;
    *raw = 0;
    return 0;
  }
  // Not below the limit (infinities and NaN included), or negative: a
  // negative value would never reach the limit in the loop below.
  if (!(static_cast<double>(v) < max) || v < 0.0f) return -1;

  // Scale up until the next tenfold reaches the limit; then step back one.
  int32_t s = 0;
  do {
    v = static_cast<float>(static_cast<double>(v) * 10.0);
    ++s;
  } while (static_cast<double>(v) < max);
  *raw = static_cast<uint32_t>(static_cast<double>(v) / 10.0 + 0.5);
  *scale = static_cast<uint8_t>(s - 1);
  return 0;
}

float decode_scaled(uint8_t scale, uint32_t raw, uint8_t sign) {
  float value = static_cast<float>(raw);
  for (int i = 0; i < scale; ++i) value = static_cast<float>(static_cast<double>(value) / 10.0);
  if (sign != 0) value = -value;
  return value;
}
