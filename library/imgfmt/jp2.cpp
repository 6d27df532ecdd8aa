// JP2 files and bare JPEG 2000 codestreams, coded by OpenJPEG.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include <openjpeg.h>

#include "imgfmt/codecs.h"
#include "imgfmt/opj_memstream.h"

namespace {

constexpr int kResolutions = 6;

void silence(opj_codec_t* codec) {
  opj_set_info_handler(codec, nullptr, nullptr);
  opj_set_warning_handler(codec, nullptr, nullptr);
  opj_set_error_handler(codec, nullptr, nullptr);
}

ColourFamily family_of(const opj_image_t* im) {
  switch (im->color_space) {
    case OPJ_CLRSPC_SRGB: return ColourFamily::rgb;
    case OPJ_CLRSPC_GRAY: return ColourFamily::grey;
    case OPJ_CLRSPC_SYCC: return ColourFamily::ycbcr;
    case OPJ_CLRSPC_UNKNOWN:
    case OPJ_CLRSPC_UNSPECIFIED: return im->numcomps >= 3 ? ColourFamily::rgb : ColourFamily::grey;
    default: return ColourFamily::other;
  }
}

ImgRecord* record_from(const opj_image_t* im) {
  if (im->numcomps == 0 || im->numcomps > 16384) return nullptr;
  auto* geometry = new (std::nothrow) ImgComponent[im->numcomps];
  if (geometry == nullptr) return nullptr;
  bool ok = true;
  for (OPJ_UINT32 i = 0; i < im->numcomps && ok; ++i) {
    const opj_image_comp_t& c = im->comps[i];
    ok = c.data != nullptr && c.w > 0 && c.h > 0 && c.w <= 0x7FFFFFFF && c.h <= 0x7FFFFFFF &&
         c.dx > 0 && c.dy > 0 && c.dx <= 0x7FFFFFFF && c.dy <= 0x7FFFFFFF && c.prec >= 1 &&
         c.prec <= 32;
    geometry[i].x0 = static_cast<int64_t>(c.x0) * c.dx;
    geometry[i].y0 = static_cast<int64_t>(c.y0) * c.dy;
    geometry[i].hstep = static_cast<int32_t>(c.dx);
    geometry[i].vstep = static_cast<int32_t>(c.dy);
    geometry[i].width = static_cast<int32_t>(c.w);
    geometry[i].height = static_cast<int32_t>(c.h);
    geometry[i].prec = static_cast<int32_t>(c.prec);
    geometry[i].sgnd = c.sgnd != 0;
  }
  ImgRecord* img = ok ? image_create(static_cast<int>(im->numcomps), geometry, family_of(im)) : nullptr;
  delete[] geometry;
  if (img == nullptr) return nullptr;
  for (OPJ_UINT32 i = 0; i < im->numcomps; ++i)
    std::memcpy(img->comps[i].samples, im->comps[i].data,
                static_cast<size_t>(im->comps[i].w) * im->comps[i].h * sizeof(int32_t));
  return img;
}

ImgRecord* decode_with(OPJ_CODEC_FORMAT format, MemStream* in) {
  OpjMemSource src;
  src.data = memstream_bytes(in) + memstream_tell(in);
  src.size = memstream_remaining(in);

  opj_codec_t* codec = opj_create_decompress(format);
  if (codec == nullptr) return nullptr;
  silence(codec);
  opj_dparameters_t params;
  opj_set_default_decoder_parameters(&params);
  opj_stream_t* stream = nullptr;
  opj_image_t* image = nullptr;
  ImgRecord* img = nullptr;
  if (opj_setup_decoder(codec, &params)) stream = opj_mem_read_stream(&src);
  if (stream != nullptr && opj_read_header(stream, codec, &image) && image != nullptr) {
    // Refuse images larger than a record may hold before the decoder
    // allocates their planes.
    uint64_t total = 0;
    for (OPJ_UINT32 i = 0; i < image->numcomps && total <= kMaxRecordSamples; ++i)
      total += static_cast<uint64_t>(image->comps[i].w) * image->comps[i].h;
    if (total <= kMaxRecordSamples && opj_decode(codec, stream, image) &&
        opj_end_decompress(codec, stream))
      img = record_from(image);
  }
  if (img != nullptr) memstream_seek(in, memstream_tell(in) + src.pos);
  opj_image_destroy(image);
  if (stream != nullptr) opj_stream_destroy(stream);
  opj_destroy_codec(codec);
  return img;
}

// The "rate" option as a fraction of the uncompressed size; false when the
// option text holds a rate that is not a number.
bool parse_rate(const char* options, bool* has_rate, double* rate) {
  *has_rate = false;
  if (options == nullptr) return true;
  const char* p = options;
  while (*p != '\0') {
    while (*p == ' ' || *p == '\t' || *p == '\n') ++p;
    const char* word = p;
    while (*p != '\0' && *p != ' ' && *p != '\t' && *p != '\n') ++p;
    if (static_cast<size_t>(p - word) > 5 && std::strncmp(word, "rate=", 5) == 0) {
      const char* num = word + 5;
      char* end = nullptr;
      const double v = std::strtod(num, &end);
      if (end == num || end != p || std::isnan(v)) return false;
      *has_rate = true;
      *rate = v;
    } else if (static_cast<size_t>(p - word) == 5 && std::strncmp(word, "rate=", 5) == 0) {
      return false;
    }
  }
  return true;
}

OPJ_COLOR_SPACE space_of(ColourFamily f) {
  switch (f) {
    case ColourFamily::grey: return OPJ_CLRSPC_GRAY;
    case ColourFamily::rgb: return OPJ_CLRSPC_SRGB;
    case ColourFamily::ycbcr: return OPJ_CLRSPC_SYCC;
    default: return OPJ_CLRSPC_UNSPECIFIED;
  }
}

// OpenJPEG refuses more resolution levels than the smallest component
// side can be halved into; tiny images get fewer.
int resolutions_for(const ImgRecord* img) {
  int32_t side = INT32_MAX;
  for (int i = 0; i < img->numcomps; ++i) {
    side = img->comps[i].width < side ? img->comps[i].width : side;
    side = img->comps[i].height < side ? img->comps[i].height : side;
  }
  int levels = kResolutions;
  while (levels > 1 && (side >> (levels - 1)) == 0) --levels;
  return levels;
}

opj_image_t* opj_image_from(const ImgRecord* img) {
  if (img->numcomps <= 0) return nullptr;
  auto* params = new (std::nothrow) opj_image_cmptparm_t[static_cast<size_t>(img->numcomps)];
  if (params == nullptr) return nullptr;
  int64_t x0 = INT64_MAX, y0 = INT64_MAX, x1 = 0, y1 = 0;
  bool ok = true;
  for (int i = 0; i < img->numcomps; ++i) {
    const ImgComponent& c = img->comps[i];
    if (c.x0 < 0 || c.y0 < 0 || c.prec < 1 || c.prec > 31) ok = false;
    x0 = c.x0 < x0 ? c.x0 : x0;
    y0 = c.y0 < y0 ? c.y0 : y0;
    const int64_t cx1 = c.x0 + static_cast<int64_t>(c.hstep) * (c.width - 1) + 1;
    const int64_t cy1 = c.y0 + static_cast<int64_t>(c.vstep) * (c.height - 1) + 1;
    x1 = cx1 > x1 ? cx1 : x1;
    y1 = cy1 > y1 ? cy1 : y1;
  }
  if (x1 > 0x7FFFFFFF || y1 > 0x7FFFFFFF) ok = false;
  for (int i = 0; ok && i < img->numcomps; ++i) {
    const ImgComponent& c = img->comps[i];
    opj_image_cmptparm_t& p = params[i];
    std::memset(&p, 0, sizeof p);
    p.dx = static_cast<OPJ_UINT32>(c.hstep);
    p.dy = static_cast<OPJ_UINT32>(c.vstep);
    p.x0 = static_cast<OPJ_UINT32>((x0 + c.hstep - 1) / c.hstep);
    p.y0 = static_cast<OPJ_UINT32>((y0 + c.vstep - 1) / c.vstep);
    p.w = static_cast<OPJ_UINT32>((x1 + c.hstep - 1) / c.hstep - p.x0);
    p.h = static_cast<OPJ_UINT32>((y1 + c.vstep - 1) / c.vstep - p.y0);
    p.prec = static_cast<OPJ_UINT32>(c.prec);
    p.sgnd = c.sgnd ? 1 : 0;
    // The reference grid must reproduce each component's own size.
    if (p.w != static_cast<OPJ_UINT32>(c.width) || p.h != static_cast<OPJ_UINT32>(c.height)) ok = false;
  }
  opj_image_t* im = ok ? opj_image_create(static_cast<OPJ_UINT32>(img->numcomps), params,
                                          space_of(img->colour))
                       : nullptr;
  delete[] params;
  if (im == nullptr) return nullptr;
  im->x0 = static_cast<OPJ_UINT32>(x0);
  im->y0 = static_cast<OPJ_UINT32>(y0);
  im->x1 = static_cast<OPJ_UINT32>(x1);
  im->y1 = static_cast<OPJ_UINT32>(y1);
  for (int i = 0; i < img->numcomps; ++i)
    std::memcpy(im->comps[i].data, img->comps[i].samples,
                static_cast<size_t>(img->comps[i].width) * img->comps[i].height * sizeof(int32_t));
  return im;
}

}  // namespace

// Bytes of the JP2 boxes around the codestream as OpenJPEG writes them:
// signature, file type, header (image header, colour, bits per component
// when precisions differ) and the codestream box's own header.
uint64_t jp2_box_overhead(const ImgRecord* img) {
  bool same_prec = true;
  for (int i = 1; i < img->numcomps; ++i)
    if (img->comps[i].prec != img->comps[0].prec) same_prec = false;
  return 12 + 20 + 8 + 22 + 15 + (same_prec ? 0 : 8 + static_cast<uint64_t>(img->numcomps)) + 8;
}

ImgRecord* jp2_decode(MemStream* in) { return decode_with(OPJ_CODEC_JP2, in); }

ImgRecord* jpc_decode(MemStream* in) { return decode_with(OPJ_CODEC_J2K, in); }

int jp2_encode(const ImgRecord* img, MemStream* out, const char* options) {
  bool has_rate = false;
  double rate = 0;
  if (!parse_rate(options, &has_rate, &rate)) return -1;

  opj_image_t* im = opj_image_from(img);
  if (im == nullptr) return -1;

  opj_cparameters_t p;
  opj_set_default_encoder_parameters(&p);
  p.tile_size_on = OPJ_FALSE;
  p.numresolution = resolutions_for(img);
  p.cblockw_init = 64;
  p.cblockh_init = 64;
  p.prog_order = OPJ_LRCP;
  p.irreversible = 0;
  p.roi_compno = -1;
  p.csty = 0;
  p.res_spec = 0;
  p.mode = 0;
  p.subsampling_dx = p.subsampling_dy = 1;
  p.max_cs_size = 0;
  p.max_comp_size = 0;
  p.rsiz = OPJ_PROFILE_NONE;
  // The reversible colour transform loses samples of components that differ
  // in size, precision or signedness.
  bool rgb3 = img->colour == ColourFamily::rgb && img->numcomps == 3;
  for (int i = 1; rgb3 && i < 3; ++i) {
    const ImgComponent& a = img->comps[0];
    const ImgComponent& b = img->comps[i];
    rgb3 = a.width == b.width && a.height == b.height && a.hstep == b.hstep && a.vstep == b.vstep &&
           a.x0 == b.x0 && a.y0 == b.y0 && a.prec == b.prec && a.sgnd == b.sgnd;
  }
  p.tcp_mct = rgb3 ? 1 : 0;
  p.tcp_numlayers = 1;
  p.cp_disto_alloc = 1;
  p.cp_fixed_quality = 0;
  p.cp_fixed_alloc = 0;
  p.tcp_rates[0] = 0;  // lossless
  if (has_rate && rate <= 1.0) {
    uint64_t uncompressed = 0;
    for (int i = 0; i < img->numcomps; ++i) {
      const ImgComponent& c = img->comps[i];
      uncompressed += (static_cast<uint64_t>(c.width) * c.height * c.prec + 7) / 8;
    }
    // OpenJPEG takes a compression ratio over the reference grid divided
    // by the first component's sampling steps, at that component's
    // precision; a budget too small for any data gives its smallest
    // stream, and so does a rate of zero or below.
    constexpr double kSmallestBudget = 128;
    double budget = rate * static_cast<double>(uncompressed) - static_cast<double>(jp2_box_overhead(img));
    if (!(budget > kSmallestBudget)) budget = kSmallestBudget;
    const double grid = static_cast<double>(im->x1 - im->x0) * (im->y1 - im->y0);
    const double nominal = static_cast<double>(im->numcomps) * im->comps[0].prec * grid /
                           (8.0 * im->comps[0].dx * im->comps[0].dy);
    p.tcp_rates[0] = static_cast<float>(nominal / budget);
    // OpenJPEG codes a ratio of 1 or less losslessly. The budget exceeds the
    // nominal size when the other components hold more samples or bits than
    // the first: the smallest ratio it still codes lossy keeps the file at
    // that nominal size, under the rate.
    const float smallest_lossy = std::nextafter(1.0f, 2.0f);
    if (!(p.tcp_rates[0] >= smallest_lossy)) p.tcp_rates[0] = smallest_lossy;
  }

  opj_codec_t* codec = opj_create_compress(OPJ_CODEC_JP2);
  OpjMemSink sink;
  opj_stream_t* stream = nullptr;
  bool encoded = false;
  if (codec != nullptr) {
    silence(codec);
    if (opj_setup_encoder(codec, &p, im)) stream = opj_mem_write_stream(&sink);
    encoded = stream != nullptr && opj_start_compress(codec, im, stream) &&
              opj_encode(codec, stream) && opj_end_compress(codec, stream);
  }
  if (stream != nullptr) opj_stream_destroy(stream);
  if (codec != nullptr) opj_destroy_codec(codec);
  opj_image_destroy(im);
  const int rc = encoded && memstream_write(out, sink.data, sink.length) ? 0 : -1;
  opj_mem_sink_release(&sink);
  return rc;
}
