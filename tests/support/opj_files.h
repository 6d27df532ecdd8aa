// JPEG 2000 files made and read with the OpenJPEG library itself, for inputs
// that its command-line tools cannot make (mixed precisions, subsampling).
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <openjpeg.h>

#include "support/test_util.h"

struct OpjComponent {
  int w = 0, h = 0;     // in samples
  int dx = 1, dy = 1;   // sampling step on the reference grid
  int prec = 8;
  bool sgnd = false;
  std::vector<int32_t> data;  // row by row
};

struct OpjImage {
  uint32_t x1 = 0, y1 = 0;  // reference grid, from (0, 0)
  OPJ_COLOR_SPACE colour = OPJ_CLRSPC_GRAY;
  std::vector<OpjComponent> comps;
};

// Codes the image as a JP2 file or a bare codestream, without a colour
// transform: losslessly, or at OpenJPEG's compression ratio `ratio` (its
// nominal size over the target). Empty on failure.
inline Bytes opj_encode_lossless(const OpjImage& in, OPJ_CODEC_FORMAT format, int resolutions,
                                 const std::string& name, float ratio = 0) {
  std::vector<opj_image_cmptparm_t> params(in.comps.size());
  for (size_t i = 0; i < in.comps.size(); ++i) {
    const OpjComponent& c = in.comps[i];
    params[i] = opj_image_cmptparm_t{};
    params[i].dx = static_cast<OPJ_UINT32>(c.dx);
    params[i].dy = static_cast<OPJ_UINT32>(c.dy);
    params[i].w = static_cast<OPJ_UINT32>(c.w);
    params[i].h = static_cast<OPJ_UINT32>(c.h);
    params[i].prec = static_cast<OPJ_UINT32>(c.prec);
    params[i].sgnd = c.sgnd ? 1 : 0;
  }
  opj_image_t* im = opj_image_create(static_cast<OPJ_UINT32>(params.size()), params.data(), in.colour);
  if (im == nullptr) return {};
  im->x0 = im->y0 = 0;
  im->x1 = in.x1;
  im->y1 = in.y1;
  for (size_t i = 0; i < in.comps.size(); ++i)
    std::copy(in.comps[i].data.begin(), in.comps[i].data.end(), im->comps[i].data);

  opj_cparameters_t p;
  opj_set_default_encoder_parameters(&p);
  p.tcp_numlayers = 1;
  p.tcp_rates[0] = ratio;
  p.cp_disto_alloc = 1;
  p.numresolution = resolutions;
  p.tcp_mct = 0;
  const std::string path = temp_path(name);
  Bytes file;
  opj_codec_t* codec = opj_create_compress(format);
  opj_stream_t* stream = opj_stream_create_default_file_stream(path.c_str(), OPJ_FALSE);
  if (codec != nullptr && stream != nullptr && opj_setup_encoder(codec, &p, im) &&
      opj_start_compress(codec, im, stream) && opj_encode(codec, stream) &&
      opj_end_compress(codec, stream)) {
    opj_stream_destroy(stream);
    stream = nullptr;
    file = read_file(path);
  }
  if (stream != nullptr) opj_stream_destroy(stream);
  if (codec != nullptr) opj_destroy_codec(codec);
  opj_image_destroy(im);
  std::remove(path.c_str());
  return file;
}

// Decodes a JP2 file or a bare codestream; false on failure.
inline bool opj_decode_file(const Bytes& file, OPJ_CODEC_FORMAT format, const std::string& name,
                            OpjImage* out) {
  const std::string path = temp_path(name);
  write_file(path, file.data(), file.size());
  opj_codec_t* codec = opj_create_decompress(format);
  opj_stream_t* stream = opj_stream_create_default_file_stream(path.c_str(), OPJ_TRUE);
  opj_dparameters_t p;
  opj_set_default_decoder_parameters(&p);
  opj_image_t* im = nullptr;
  const bool ok = codec != nullptr && stream != nullptr && opj_setup_decoder(codec, &p) &&
                  opj_read_header(stream, codec, &im) && opj_decode(codec, stream, im) &&
                  opj_end_decompress(codec, stream);
  if (ok) {
    out->x1 = im->x1;
    out->y1 = im->y1;
    out->colour = im->color_space;
    out->comps.clear();
    for (OPJ_UINT32 i = 0; i < im->numcomps; ++i) {
      const opj_image_comp_t& c = im->comps[i];
      OpjComponent k;
      k.w = static_cast<int>(c.w);
      k.h = static_cast<int>(c.h);
      k.dx = static_cast<int>(c.dx);
      k.dy = static_cast<int>(c.dy);
      k.prec = static_cast<int>(c.prec);
      k.sgnd = c.sgnd != 0;
      k.data.assign(c.data, c.data + static_cast<size_t>(c.w) * c.h);
      out->comps.push_back(std::move(k));
    }
  }
  opj_image_destroy(im);
  if (stream != nullptr) opj_stream_destroy(stream);
  if (codec != nullptr) opj_destroy_codec(codec);
  std::remove(path.c_str());
  return ok;
}
