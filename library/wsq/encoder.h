// WSQ encoder driver: raw grey pixels to a complete WSQ stream.
#pragma once
#include <cstdint>

// Encodes width × height pixels (rows top first) at `bitrate` bits per pixel.
// 0 on success, with a new heap buffer in *out and its length in *out_size;
// otherwise a negative code after one "ERROR" line on standard error, with
// *out and *out_size untouched and nothing left allocated. Uses the codec's
// process-wide encoder records: calls must not overlap.
int32_t wsq_encode_1(unsigned char** out, int32_t* out_size, float bitrate,
                     const unsigned char* raw, int32_t width, int32_t height);
