// Little- and big-endian field access for the file formats.
#pragma once
#include <cstdint>

// Builds the value low byte first; the cast makes the shifted second byte an unsigned 32-bit
// value.
inline uint32_t le16(const uint8_t* p) { return p[0] | static_cast<uint32_t>(p[1]) << 8; }
// Two 16-bit halves, low half first: bytes 01 02 03 04 give 0x04030201.
inline uint32_t le32(const uint8_t* p) { return le16(p) | le16(p + 2) << 16; }
inline uint32_t be16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 8 | p[1]; }
// High half first: bytes 01 02 03 04 give 0x01020304.
inline uint32_t be32(const uint8_t* p) { return be16(p) << 16 | be16(p + 2); }

inline void put_le16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void put_le32(uint8_t* p, uint32_t v) {
  put_le16(p, v & 0xFFFF);
  put_le16(p + 2, v >> 16);
}
