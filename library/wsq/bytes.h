// Bounded access to a WSQ stream held in memory, and scaled numbers.
//
// Readers take the address of a read pointer and a pointer one past the
// stream's last byte; a successful read advances the pointer, a failed one
// leaves it and the output untouched. Writers append to a caller's buffer of
// fixed capacity `alloc`, at the index `*length`, which they advance; a failed
// write stores nothing. Multi-byte integers are big-endian.
//
// Codes: -39 / -40 mean the stream ended early, -32 / -33 that the output
// buffer is full; callers pass them up unchanged.
#pragma once
#include <cstdint>

int32_t getc_byte(unsigned char* out, const unsigned char** position, const unsigned char* end);
int32_t getc_bytes(unsigned char* out, int32_t n, const unsigned char** position,
                   const unsigned char* end);
int32_t getc_uint16(uint16_t* out, const unsigned char** position, const unsigned char* end);
int32_t getc_uint32(uint32_t* out, const unsigned char** position, const unsigned char* end);

int32_t putc_byte(unsigned char value, unsigned char* buffer, int32_t alloc, int32_t* length);
int32_t putc_bytes(const unsigned char* source, int32_t n, unsigned char* buffer, int32_t alloc,
                   int32_t* length);
int32_t putc_uint16(uint16_t value, unsigned char* buffer, int32_t alloc, int32_t* length);
int32_t putc_uint32(uint32_t value, unsigned char* buffer, int32_t alloc, int32_t* length);

// (-1)^n for n >= 0.
int32_t parity_sign(int32_t n);

// Raw limits of the two scaled-number forms: 16-bit raw (frame header,
// quantization table) and 32-bit raw behind a sign byte (transform table).
constexpr uint32_t SCALED_LIMIT_16 = 65535u;
constexpr uint32_t SCALED_LIMIT_32 = 4294967295u;

// Splits v >= 0 into a decimal scale and a raw value below `limit`
// (value = raw / 10^scale). Returns 0, or -1 when v is not below the limit,
// is not a number, or is negative; prints nothing (each writer reports the
// failure in its own words). The signed form's writer takes the sign first
// and passes the magnitude.
int32_t encode_scaled(uint8_t* scale, uint32_t* raw, float v, uint32_t limit);

// raw / 10^scale in single precision, negated when `sign` is not 0.
float decode_scaled(uint8_t scale, uint32_t raw, uint8_t sign = 0);
