// WSQ decoder driver: a WSQ stream in memory to raw grey pixels.
#pragma once
#include <cstdint>

// Decodes the wsq_size bytes at wsq. 0 on success, with a new heap buffer of
// width × height pixels (rows top first) in *out, the frame's size, depth 8,
// the pixel density of the keyed comment (-1 without one) and lossy 1;
// otherwise a negative code after one "ERROR" line on standard error, with
// none of the out-parameters written and nothing left allocated. Resets and
// uses the codec's process-wide decoder tables: calls must not overlap.
int32_t wsq_decode_mem(unsigned char** out, int32_t* width, int32_t* height, int32_t* depth,
                       int32_t* ppi, int32_t* lossy, const unsigned char* wsq, int32_t wsq_size);
