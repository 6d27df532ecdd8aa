// Recognition of each format by its first bytes.
#include <cstring>

#include "imgfmt/codecs.h"

// The length check comes before every comparison, so a stream shorter than a signature is simply
// not this format.
bool mif_detect(const uint8_t* h, size_t n) { return n >= 4 && std::memcmp(h, "MIF\n", 4) == 0; }

bool pnm_detect(const uint8_t* h, size_t n) { return n >= 2 && h[0] == 'P' && h[1] >= '0' && h[1] <= '9'; }

bool bmp_detect(const uint8_t* h, size_t n) { return n >= 2 && h[0] == 'B' && h[1] == 'M'; }

bool ras_detect(const uint8_t* h, size_t n) {
  return n >= 4 && h[0] == 0x59 && h[1] == 0xA6 && h[2] == 0x6A && h[3] == 0x95;
}

// Needs 16 bytes but compares only the box type at offsets 4 to 7; the box length before it is not
// checked.
bool jp2_detect(const uint8_t* h, size_t n) { return n >= 16 && std::memcmp(h + 4, "jP  ", 4) == 0; }

bool jpc_detect(const uint8_t* h, size_t n) { return n >= 2 && h[0] == 0xFF && h[1] == 0x4F; }

// Shares the first byte 0xFF with the codestream check above; only the second byte tells them
// apart.
bool jpg_detect(const uint8_t* h, size_t n) { return n >= 2 && h[0] == 0xFF && h[1] == 0xD8; }

bool pgx_detect(const uint8_t* h, size_t n) { return n >= 2 && h[0] == 'P' && h[1] == 'G'; }
