/*
 * Holds the process-wide list of registered formats: imgfmt_setup fills it from a constant table
 * and imgfmt_clear empties it, so lookup, detection, decoding and encoding find nothing outside
 * that window. imgfmt_detect returns the first format, in table order, whose detector accepts the
 * stream's leading bytes. imgfmt_decode and imgfmt_encode then dispatch through that entry's
 * function pointers, and a decode or encode pointer may be null.
 */
#include "imgfmt/format_table.h"

#include <cstring>

#include "imgfmt/codecs.h"

namespace {

// MIF names other files for its components and this layer opens no files,
// so it is recognised only to be refused. JPEG has no decoder in this build.
constexpr ImgFormat kKnownFormats[kFmtCount] = {
    {kFmtMif, "mif", mif_detect, nullptr, nullptr},
    {kFmtPnm, "pnm", pnm_detect, pnm_decode, nullptr},
    {kFmtBmp, "bmp", bmp_detect, bmp_decode, bmp_encode},
    {kFmtRas, "ras", ras_detect, ras_decode, nullptr},
    {kFmtJp2, "jp2", jp2_detect, jp2_decode, jp2_encode},
    {kFmtJpc, "jpc", jpc_detect, jpc_decode, nullptr},
    {kFmtJpg, "jpg", jpg_detect, nullptr, nullptr},
    {kFmtPgx, "pgx", pgx_detect, pgx_decode, nullptr},
};

// Process-wide: the registered formats, in detection order.
struct FormatTable {
  const ImgFormat* entries[kFmtCount];
  int count;
};
FormatTable g_formats = {{}, 0};

const ImgFormat* registered(int id) {
  for (int i = 0; i < g_formats.count; ++i)
    if (g_formats.entries[i]->id == id) return g_formats.entries[i];
  return nullptr;
}

}  // namespace

int imgfmt_setup() {
  // Resetting the count first keeps a repeated setup from appending past the end of the entries
  // array.
  g_formats.count = 0;
  for (const ImgFormat& f : kKnownFormats) g_formats.entries[g_formats.count++] = &f;
  return 0;
}

void imgfmt_clear() { g_formats.count = 0; }

const ImgFormat* imgfmt_lookup(const char* name) {
  for (int i = 0; i < g_formats.count; ++i)
    if (std::strcmp(g_formats.entries[i]->name, name) == 0) return g_formats.entries[i];
  return nullptr;
}

int imgfmt_detect(MemStream* in) {
  const size_t start = memstream_tell(in);
  uint8_t head[16];
  const size_t n = memstream_read(in, head, sizeof head);
  // The position goes back so the decoder chosen next reads from the same start; a short stream
  // gives n below 16.
  memstream_seek(in, start);
  for (int i = 0; i < g_formats.count; ++i)
    if (g_formats.entries[i]->detect(head, n)) return g_formats.entries[i]->id;
  return -1;
}

ImgRecord* imgfmt_decode(MemStream* in, int id) {
  const ImgFormat* f = registered(id);
  // Null for an unregistered id or for a format without a decoder, such as MIF or JPEG here.
  return f != nullptr && f->decode != nullptr ? f->decode(in) : nullptr;
}

int imgfmt_encode(const ImgRecord* img, MemStream* out, int id, const char* options) {
  const ImgFormat* f = registered(id);
  return f != nullptr && f->encode != nullptr ? f->encode(img, out, options) : -1;
}
