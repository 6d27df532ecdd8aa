// Pixel normalisation and the scalar quantizer of the WSQ codec.
//
// Every stored real value is single precision; expressions are evaluated in
// double and rounded where stored, since the bin widths, and with them the
// stream's bytes, depend on where those roundings fall.
#pragma once
#include <cstdint>

#include "wsq/quant_records.h"

// Normalises pixel_count pixels: fdata[i] = (raw[i] - m_shift) / r_scale with
// m_shift the mean and r_scale the larger distance of the extremes from it,
// divided by 128. Writes its outputs only on success. 0, or -92 for a flat
// image (every pixel equal, nothing to scale by).
int32_t conv_img_2_flt(float* fdata, float* m_shift, float* r_scale, const unsigned char* raw,
                       int32_t pixel_count);

// Maps reconstructed samples back to bytes, rounding and clamping to 0..255;
// a sample that is not a number becomes 0.
void conv_flt_2_img(unsigned char* cdata, const float* fdata, int32_t width, int32_t height,
                    float m_shift, float r_scale);

// Variances of subbands 0-59 of the transformed plane (row stride `width`)
// into params->variances; needs subband_tree for the image's size.
void subband_variances(QuantizerParams* params, const float* fdata, int32_t width);

// Bin widths for the bit rate params->r, then the quantized values of every
// coded subband in subband order into a new array (*sip, released by the
// caller with free) of width x height values, *value_count of them used.
// 0, or -90 (allocation), -91 (bit rate not finite and positive), -92 (bin
// width not finite and positive), -93 (a value outside 16 bits). Outputs
// are written only on success.
int32_t quantize(int16_t** sip, int32_t* value_count, QuantizerParams* params,
                 const float* fdata, int32_t width, int32_t height);

// Number of quantized values in each of the stream's three blocks (subbands
// 0-18, 19-51, 52-59), from the trees and the bin widths of params.
void quant_block_lengths(int32_t* block1_count, int32_t* block2_count, int32_t* block3_count,
                         const QuantizerParams* params);

// Dequantizes sip with quant_table into a new zero-filled array (*fip,
// released by the caller with free) of width x height floats. 0, or -91
// (allocation), -92 (no quantization table was read).
int32_t unquantize(float** fip, const int16_t* sip, int32_t width, int32_t height);
