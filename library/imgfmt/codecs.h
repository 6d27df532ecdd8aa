// Detectors, decoders and encoders of the individual formats.
#pragma once
#include "imgfmt/image.h"
#include "imgfmt/memstream.h"

bool mif_detect(const uint8_t* head, size_t n);
bool pnm_detect(const uint8_t* head, size_t n);
bool bmp_detect(const uint8_t* head, size_t n);
bool ras_detect(const uint8_t* head, size_t n);
bool jp2_detect(const uint8_t* head, size_t n);
bool jpc_detect(const uint8_t* head, size_t n);
bool jpg_detect(const uint8_t* head, size_t n);
bool pgx_detect(const uint8_t* head, size_t n);

ImgRecord* pnm_decode(MemStream* in);
ImgRecord* bmp_decode(MemStream* in);
ImgRecord* ras_decode(MemStream* in);
ImgRecord* jp2_decode(MemStream* in);
ImgRecord* jpc_decode(MemStream* in);
ImgRecord* pgx_decode(MemStream* in);

int bmp_encode(const ImgRecord* img, MemStream* out, const char* options);
int jp2_encode(const ImgRecord* img, MemStream* out, const char* options);

// Bytes of the JP2 boxes that jp2_encode writes before the codestream.
uint64_t jp2_box_overhead(const ImgRecord* img);
