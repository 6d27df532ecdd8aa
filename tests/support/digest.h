/* 64-bit FNV-1a digest of a byte buffer, for golden pins of whole outputs.
   Plain C so that the consumer programs built outside the tests print the
   same figure. */
#ifndef IMGCONV_TESTS_DIGEST_H
#define IMGCONV_TESTS_DIGEST_H
#include <stddef.h>
#include <stdint.h>

static inline uint64_t fnv1a64(const void* data, size_t n) {
  const unsigned char* p = (const unsigned char*)data;
  uint64_t h = UINT64_C(0xcbf29ce484222325);
  for (size_t i = 0; i < n; ++i) {
    h ^= p[i];
    h *= UINT64_C(0x100000001b3);
  }
  return h;
}

#endif
