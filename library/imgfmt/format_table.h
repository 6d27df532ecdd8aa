// The table of image formats: set up at the start of each conversion and
// cleared before it returns, so no registration outlives a call.
#pragma once
#include "imgfmt/image.h"
#include "imgfmt/memstream.h"

// Formats in the order detection tries them.
enum ImgFormatId { kFmtMif, kFmtPnm, kFmtBmp, kFmtRas, kFmtJp2, kFmtJpc, kFmtJpg, kFmtPgx, kFmtCount };

struct ImgFormat {
  ImgFormatId id;
  const char* name;
  // Whether the first bytes (as many as the stream holds, up to 16) are this format's.
  bool (*detect)(const uint8_t* head, size_t n);
  // Null when the stream does not hold a decodable image. May be null: no decoder.
  ImgRecord* (*decode)(MemStream* in);
  // 0 on success. May be null: no encoder.
  int (*encode)(const ImgRecord* img, MemStream* out, const char* options);
};

// 0 on success.
int imgfmt_setup();
void imgfmt_clear();

// The registered format, or null.
const ImgFormat* imgfmt_lookup(const char* name);
// Format id from the stream's first bytes (the position is restored), or -1.
int imgfmt_detect(MemStream* in);
ImgRecord* imgfmt_decode(MemStream* in, int id);
int imgfmt_encode(const ImgRecord* img, MemStream* out, int id, const char* options);
