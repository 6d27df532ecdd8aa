/*
 * Greyscale image conversions, buffer to buffer.
 *
 * Every conversion returns one of the CONV_* result codes. Output buffers
 * come from the runtime heap (malloc) and belong to the caller, who releases
 * them with free_VANTRO_mem (or free). Inputs are only read.
 *
 * Calls must not overlap: the WSQ codec and the image-format layer keep
 * process-wide tables without locks.
 */
#ifndef IMGCONV_H
#define IMGCONV_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define IMGCONV_API __declspec(dllexport)
#else
#define IMGCONV_API __attribute__((visibility("default")))
#endif

#define CONV_SUCCESS 1
#define CONV_FAILURE (-1)
#define CONV_NOT_BMP (-7)
#define CONV_BMP_TOO_SHORT (-8)
#define CONV_BMP_UNSUPPORTED (-9)
#define CONV_BMP_TRUNCATED (-10)
#define CONV_OUTPUT_IN_USE (-11)

/* Static notice text; never released by the caller. */
IMGCONV_API const char* CopyrightImg(void);

/* Releases a buffer that an export returned; null does nothing. */
IMGCONV_API void free_VANTRO_mem(void* mem);

/* Raw grey (width x height bytes, top row first) to an 8-bit BMP file image. */
IMGCONV_API int32_t RAW2BMP(const unsigned char* raw, int32_t width, int32_t height,
                            unsigned char** bmp, int32_t* bmp_size);

/* 8-bit uncompressed BMP file image to raw grey. */
IMGCONV_API int32_t BMP2RAW(const unsigned char* bmp, int32_t bmp_size,
                            unsigned char** raw, int32_t* width, int32_t* height);

/* Raw grey to a WSQ file image at a bit rate (bits per pixel). */
IMGCONV_API int32_t RAW2WSQ(const unsigned char* raw, int32_t width, int32_t height,
                            float bitrate, unsigned char** wsq, int32_t* wsq_size);

/* WSQ file image to raw grey. */
IMGCONV_API int32_t WSQ2RAW(const unsigned char* wsq, int32_t wsq_size,
                            unsigned char** raw, int32_t* width, int32_t* height);

/* Image file (BMP, PNM, JP2, ...) to a JP2 file at a compression rate. */
IMGCONV_API int32_t BMP2JP2K(const unsigned char* img, int32_t img_size, float rate,
                             unsigned char** out, int32_t* out_size);

/* 8-bit BMP file image to a JP2 file at a target quality (PSNR in dB). */
IMGCONV_API int32_t BMP2JP2KQ(const unsigned char* bmp, int32_t bmp_size, float quality,
                              unsigned char** out, int32_t* out_size);

/* JPEG 2000 (or another recognised image file) to a BMP file image. */
IMGCONV_API int32_t JP2K2BMP(const unsigned char* img, int32_t img_size,
                             unsigned char** out, int32_t* out_size);

/* Least-squares resize; zoom_y scales the height, zoom_x the width, each at most 12. */
IMGCONV_API int32_t ResizeIMG(const unsigned char* src, int32_t width, int32_t height,
                              double zoom_y, double zoom_x, unsigned char** dst,
                              int32_t* new_width, int32_t* new_height);

/* Rotation by angle_deg degrees (positive: counter-clockwise on screen). */
IMGCONV_API int32_t RotateIMG(const unsigned char* src, int32_t width, int32_t height,
                              double angle_deg, int32_t background, unsigned char** dst,
                              int32_t* new_width, int32_t* new_height);

#ifdef __cplusplus
}
#endif

#endif /* IMGCONV_H */
