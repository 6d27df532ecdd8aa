// BMP2JP2K, JP2K2BMP and BMP2JP2KQ, cross-checked with outside decoders.
#include <cfloat>
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "imgconv.h"
#include "imgfmt/codecs.h"
#include "support/digest.h"
#include "support/image_tools.h"
#include "support/opj_files.h"
#include "support/test_util.h"

namespace {

const char kJp2Signature[12] = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, (char)0x87, 0x0A};

Bytes grey_bmp(const Bytes& raw, int w, int h) {
  OutBuf bmp;
  int32_t size = 0;
  EXPECT_EQ(RAW2BMP(raw.data(), w, h, &bmp.p, &size), CONV_SUCCESS);
  return Bytes(bmp.p, bmp.p + size);
}

Bytes to_jp2(const Bytes& in, float rate) {
  OutBuf out;
  int32_t size = -1;
  EXPECT_EQ(BMP2JP2K(in.data(), static_cast<int32_t>(in.size()), rate, &out.p, &size), CONV_SUCCESS);
  return out.p ? Bytes(out.p, out.p + size) : Bytes();
}

Bytes to_jp2q(const Bytes& bmp, float quality) {
  OutBuf out;
  int32_t size = -1;
  EXPECT_EQ(BMP2JP2KQ(bmp.data(), static_cast<int32_t>(bmp.size()), quality, &out.p, &size),
            CONV_SUCCESS);
  return out.p ? Bytes(out.p, out.p + size) : Bytes();
}

Bytes to_bmp(const Bytes& in) {
  OutBuf out;
  int32_t size = -1;
  EXPECT_EQ(JP2K2BMP(in.data(), static_cast<int32_t>(in.size()), &out.p, &size), CONV_SUCCESS);
  return out.p ? Bytes(out.p, out.p + size) : Bytes();
}

bool starts_with_signature(const Bytes& f) {
  return f.size() > 12 && std::memcmp(f.data(), kJp2Signature, 12) == 0;
}

// Decodes a JP2 with opj_decompress into a PGM and reads it back.
bool opj_decode_grey(const Bytes& jp2, const std::string& name, Pixels* px) {
  const std::string in = temp_path(name + ".jp2"), out = temp_path(name + ".pgm");
  write_file(in, jp2.data(), jp2.size());
  const int rc = run_command("opj_decompress -i " + sh_quote(in) + " -o " + sh_quote(out) + " >/dev/null 2>&1");
  const bool ok = rc == 0 && pil_read(out, "L", px);
  std::remove(in.c_str());
  std::remove(out.c_str());
  return ok;
}

Bytes raw_of(const Bytes& bmp, int* w, int* h) {
  OutBuf raw;
  int32_t rw = 0, rh = 0;
  EXPECT_EQ(BMP2RAW(bmp.data(), static_cast<int32_t>(bmp.size()), &raw.p, &rw, &rh), CONV_SUCCESS);
  *w = rw;
  *h = rh;
  return raw.p ? Bytes(raw.p, raw.p + static_cast<size_t>(rw) * rh) : Bytes();
}

uint32_t le32(const Bytes& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

TEST(Bmp2Jp2k, LosslessGreyRoundTripThroughOutsideDecoders) {
  const int w = 67, h = 45;
  const Bytes raw = synthetic_grey(w, h);
  const Bytes jp2 = to_jp2(grey_bmp(raw, w, h), 2.0f);
  ASSERT_TRUE(starts_with_signature(jp2));

  Pixels opj;
  ASSERT_TRUE(opj_decode_grey(jp2, "lossless", &opj));
  EXPECT_EQ(opj.width, w);
  EXPECT_EQ(opj.height, h);
  EXPECT_EQ(opj.data, raw);

  const std::string path = temp_path("lossless_pil.jp2");
  write_file(path, jp2.data(), jp2.size());
  Pixels pil;
  ASSERT_TRUE(pil_read(path, "L", &pil));
  std::remove(path.c_str());
  EXPECT_EQ(pil.data, raw);

  // And back to an 8-bit grey BMP with the same pixels.
  const Bytes bmp = to_bmp(jp2);
  ASSERT_GE(bmp.size(), 1078u);
  EXPECT_EQ(le32(bmp, 2), bmp.size());
  EXPECT_EQ(le32(bmp, 10), 1078u);
  EXPECT_EQ(bmp[28], 8);
  EXPECT_EQ(le32(bmp, 46), 256u);
  int rw = 0, rh = 0;
  EXPECT_EQ(raw_of(bmp, &rw, &rh), raw);
  EXPECT_EQ(rw, w);
  EXPECT_EQ(rh, h);
}

TEST(Jp2k2Bmp, ReadsFilesMadeByOpenJpeg) {
  const int w = 40, h = 33;
  Bytes rgb(static_cast<size_t>(w) * h * 3);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 7 + i / 97);
  const Bytes grey = synthetic_grey(w, h);

  struct Case {
    const char* name;
    const char* mode;
    const Bytes* pixels;
    const char* ext;
  } cases[] = {{"colour", "RGB", &rgb, "jp2"}, {"grey_cs", "L", &grey, "j2k"}, {"colour_cs", "RGB", &rgb, "j2k"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string src = temp_path(std::string(c.name) + (c.pixels == &rgb ? ".ppm" : ".pgm"));
    const std::string enc = temp_path(std::string(c.name) + "." + c.ext);
    ASSERT_TRUE(pil_write(src, c.mode, w, h, *c.pixels));
    ASSERT_EQ(run_command("opj_compress -i " + sh_quote(src) + " -o " + sh_quote(enc) + " >/dev/null 2>&1"), 0);
    const Bytes file = read_file(enc);
    std::remove(src.c_str());
    std::remove(enc.c_str());

    const Bytes bmp = to_bmp(file);
    ASSERT_FALSE(bmp.empty());
    EXPECT_EQ(le32(bmp, 2), bmp.size());
    EXPECT_EQ(bmp[28], c.pixels == &rgb ? 24 : 8);
    const std::string out = temp_path(std::string(c.name) + "_out.bmp");
    write_file(out, bmp.data(), bmp.size());
    Pixels px;
    ASSERT_TRUE(pil_read(out, c.mode, &px));
    std::remove(out.c_str());
    EXPECT_EQ(px.width, w);
    EXPECT_EQ(px.height, h);
    EXPECT_EQ(px.data, *c.pixels);
  }
}

TEST(Jp2k, UnrecognisedOrBrokenInputsFailAndHandNothingOver) {
  const Bytes good = to_jp2(grey_bmp(synthetic_grey(48, 40), 48, 40), 2.0f);
  const Bytes bmp = grey_bmp(synthetic_grey(48, 40), 48, 40);
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"empty", {}},
      {"garbage", Bytes(300, 0x5A)},
      {"mif", Bytes{'M', 'I', 'F', '\n', 'c', 'o', 'm', 'p', '\n'}},
      {"jpeg", Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0}},
      {"pam", Bytes{'P', '7', '\n', '1', ' ', '1', '\n'}},
      {"truncated jp2", Bytes(good.begin(), good.begin() + good.size() / 2)},
      {"truncated bmp", Bytes(bmp.begin(), bmp.begin() + 1078 + 48 * 20)},
      {"bmp header only", Bytes(bmp.begin(), bmp.begin() + 54)},
  };
  for (const auto& [name, in] : cases) {
    SCOPED_TRACE(name);
    unsigned char sentinel = 0;
    unsigned char* out = &sentinel;
    int32_t size = 1234;
    EXPECT_EQ(JP2K2BMP(in.data(), static_cast<int32_t>(in.size()), &out, &size), CONV_FAILURE);
    EXPECT_EQ(BMP2JP2K(in.data(), static_cast<int32_t>(in.size()), 0.5f, &out, &size), CONV_FAILURE);
    EXPECT_EQ(out, &sentinel);
    EXPECT_EQ(size, 1234);
  }
}

TEST(Jp2k, RepeatedCallsAndExtremeRates) {
  const int w = 64, h = 64;
  const Bytes bmp = grey_bmp(synthetic_grey(w, h), w, h);
  const Bytes first = to_jp2(bmp, 0.25f);
  const Bytes second = to_jp2(bmp, 0.25f);
  EXPECT_FALSE(first.empty());
  EXPECT_EQ(first, second);
  EXPECT_EQ(to_bmp(first), to_bmp(second));

  // The most negative float formats to the longest option text; like any
  // rate of zero or below it asks for the smallest stream.
  const Bytes smallest = to_jp2(bmp, -FLT_MAX);
  EXPECT_TRUE(starts_with_signature(smallest));
  EXPECT_EQ(smallest, to_jp2(bmp, 0.0f));
  EXPECT_LT(smallest.size(), to_jp2(bmp, 0.5f).size());
  Pixels px;
  EXPECT_TRUE(opj_decode_grey(smallest, "smallest", &px));

  // A tiny image still converts.
  const Bytes tiny = to_jp2(grey_bmp(Bytes{10, 20, 30, 40, 50, 60}, 3, 2), 2.0f);
  int rw = 0, rh = 0;
  EXPECT_EQ(raw_of(to_bmp(tiny), &rw, &rh), (Bytes{10, 20, 30, 40, 50, 60}));
}

TEST(Bmp2Jp2k, AchievedSizeFollowsRate) {
  const int w = 256, h = 256;
  const Bytes raw = synthetic_grey(w, h);
  const Bytes bmp = grey_bmp(raw, w, h);
  for (float rate : {0.05f, 0.1f, 0.25f, 0.5f}) {
    const Bytes jp2 = to_jp2(bmp, rate);
    const double achieved = static_cast<double>(jp2.size()) / (w * h);
    Pixels px;
    ASSERT_TRUE(opj_decode_grey(jp2, "rate", &px));
    std::printf("rate %.2f: %zu bytes, achieved %.4f, PSNR %.2f dB\n", rate, jp2.size(), achieved,
                psnr(px.data, raw));
    EXPECT_LE(achieved, rate) << rate;
    EXPECT_GE(achieved, rate * 0.85) << rate;
    EXPECT_EQ(codestream_offset(jp2), 85u) << rate;
  }

  // The budget leaves room for the boxes before the codestream: as many
  // bytes as OpenJPEG writes there, for each layout of the header box.
  struct Layout {
    const char* what;
    int numcomps;
    ColourFamily colour;
    int prec[3];
    bool sgnd[3];
  } layouts[] = {{"grey", 1, ColourFamily::grey, {8}, {false}},
                 {"grey 12-bit signed", 1, ColourFamily::grey, {12}, {true}},
                 {"rgb", 3, ColourFamily::rgb, {8, 8, 8}, {false, false, false}},
                 {"rgb 8-8-12", 3, ColourFamily::rgb, {8, 8, 12}, {false, false, false}},
                 {"rgb signed blue", 3, ColourFamily::rgb, {8, 8, 8}, {false, false, true}},
                 {"ycbcr", 3, ColourFamily::ycbcr, {8, 8, 8}, {false, false, false}}};
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.what);
    ImgRecord* img = image_create_uniform(l.numcomps, 40, 30, 8, l.colour);
    ASSERT_NE(img, nullptr);
    for (int c = 0; c < l.numcomps; ++c) {
      img->comps[c].prec = l.prec[c];
      img->comps[c].sgnd = l.sgnd[c];
    }
    MemStream* out = memstream_open_grow();
    ASSERT_EQ(jp2_encode(img, out, "rate=0.5"), 0);
    const Bytes file(memstream_bytes(out), memstream_bytes(out) + memstream_length(out));
    memstream_close(out);
    EXPECT_EQ(codestream_offset(file), jp2_box_overhead(img));
    image_destroy(img);
  }
}

// Components of one size but different precisions must not go through the
// colour transform: lossless output keeps every sample.
TEST(Bmp2Jp2k, LosslessColourOfMixedPrecisionsKeepsEverySample) {
  const int w = 37, h = 21;
  OpjImage src;
  src.x1 = w;
  src.y1 = h;
  src.colour = OPJ_CLRSPC_SRGB;
  for (int c = 0; c < 3; ++c) {
    OpjComponent k;
    k.w = w;
    k.h = h;
    k.prec = c < 2 ? 8 : 12;
    for (int i = 0; i < w * h; ++i) k.data.push_back((i * (37 + 50 * c) + c * 11) % (1 << k.prec));
    src.comps.push_back(std::move(k));
  }
  for (OPJ_CODEC_FORMAT format : {OPJ_CODEC_JP2, OPJ_CODEC_J2K}) {
    SCOPED_TRACE(format == OPJ_CODEC_JP2 ? "jp2" : "j2k");
    const Bytes in = opj_encode_lossless(src, format, 3, "mixed_in");
    ASSERT_FALSE(in.empty());
    const Bytes jp2 = to_jp2(in, 2.0f);
    OpjImage back;
    ASSERT_TRUE(opj_decode_file(jp2, OPJ_CODEC_JP2, "mixed_out.jp2", &back));
    ASSERT_EQ(back.comps.size(), 3u);
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(back.comps[c].prec, src.comps[c].prec) << c;
      EXPECT_EQ(back.comps[c].data, src.comps[c].data) << c;
    }
  }
}

// The budget follows the samples themselves when the first component is
// subsampled: 200 x 200 samples on a 400 x 400 grid at rate 0.1 take about
// 4000 bytes, as the same samples without subsampling do.
TEST(Bmp2Jp2k, SubsampledInputGetsTheBudgetOfItsSamples) {
  const int n = 200;
  const Bytes grey = synthetic_grey(n, n);
  OpjImage src;
  src.x1 = src.y1 = 2 * n;
  OpjComponent k;
  k.w = k.h = n;
  k.dx = k.dy = 2;
  k.data.assign(grey.begin(), grey.end());
  src.comps.push_back(k);
  const double budget = 0.1 * n * n;
  for (OPJ_CODEC_FORMAT format : {OPJ_CODEC_JP2, OPJ_CODEC_J2K}) {
    SCOPED_TRACE(format == OPJ_CODEC_JP2 ? "jp2" : "j2k");
    const Bytes in = opj_encode_lossless(src, format, 6, "subsampled_in");
    ASSERT_FALSE(in.empty());
    const Bytes jp2 = to_jp2(in, 0.1f);
    EXPECT_LE(static_cast<double>(jp2.size()), budget * 1.02);
    EXPECT_GE(static_cast<double>(jp2.size()), budget * 0.85);
    OpjImage back;
    ASSERT_TRUE(opj_decode_file(jp2, OPJ_CODEC_JP2, "subsampled_out.jp2", &back));
    ASSERT_EQ(back.comps.size(), 1u);
    EXPECT_EQ(back.comps[0].dx, 2);
    EXPECT_EQ(back.comps[0].w, n);
  }
}

// OpenJPEG sizes its budget from the first component alone (its precision,
// the grid over its sampling steps, times the component count). When the
// other components hold more samples or bits, a rate of 1 or less can ask
// for more than that nominal size; the coding must stay lossy and keep to
// the rate, not turn lossless.
TEST(Bmp2Jp2k, RateStaysLossyWhenTheFirstComponentIsTheSmallest) {
  // Of every sample a bit of texture and a bit of noise: lossless coding
  // takes nearly the raw size.
  auto plane = [](int w, int h, int prec, int seed) {
    std::vector<int32_t> v;
    uint32_t st = static_cast<uint32_t>(seed);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        st = st * 1664525u + 1013904223u;
        const int32_t top = (1 << prec) - 1;
        const int32_t wave = static_cast<int32_t>((x * 5 + y * 3 + seed) % 64) << (prec - 6);
        v.push_back(std::min<int32_t>(top, wave + static_cast<int32_t>(st >> (32 - prec + 2))));
      }
    return v;
  };
  auto component = [&](int w, int h, int d, int prec, int seed) {
    OpjComponent k;
    k.w = w;
    k.h = h;
    k.dx = k.dy = d;
    k.prec = prec;
    k.data = plane(w, h, prec, seed);
    return k;
  };
  OpjImage subsampled;  // the first component at half resolution
  subsampled.x1 = subsampled.y1 = 199;
  subsampled.colour = OPJ_CLRSPC_SRGB;
  subsampled.comps = {component(100, 100, 2, 8, 1), component(199, 199, 1, 8, 2),
                      component(199, 199, 1, 8, 3)};
  OpjImage deeper;  // the first component less precise
  deeper.x1 = deeper.y1 = 128;
  deeper.colour = OPJ_CLRSPC_SRGB;
  deeper.comps = {component(128, 128, 1, 8, 4), component(128, 128, 1, 12, 5),
                  component(128, 128, 1, 12, 6)};

  struct Case {
    const char* what;
    const OpjImage& src;
    double nominal;  // OpenJPEG's size of the image, from its first component
    float below[3];  // rates that fit within it: bytes as they always were
    uint64_t digests[3];
  } cases[] = {
      {"first subsampled", subsampled, 3 * 8 * 199.0 * 199 / (8 * 4), {0.2f, 0.33f},
       {UINT64_C(0x7a791281b9aaf520), UINT64_C(0x3d67da54a42a83ab)}},
      {"first of 8 bits, then 12", deeper, 3 * 128 * 128, {0.2f, 0.34f, 0.5f},
       {UINT64_C(0xc14bd0884d62e3b6), UINT64_C(0x1feab7d0063d8193), UINT64_C(0x548d9f4541146750)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    double raw = 0;  // the samples' own bytes, which the rate is a fraction of
    for (const OpjComponent& k : c.src.comps) raw += (k.w * k.h * k.prec + 7) / 8;
    const Bytes in = opj_encode_lossless(c.src, OPJ_CODEC_JP2, 6, "first_smallest_in");
    ASSERT_FALSE(in.empty());
    const size_t lossless = to_jp2(in, 2.0f).size();
    for (int i = 0; i < 3 && c.below[i] > 0; ++i) {
      const Bytes jp2 = to_jp2(in, c.below[i]);
      EXPECT_LE(static_cast<double>(jp2.size()), c.below[i] * raw) << c.below[i];
      EXPECT_EQ(fnv1a64(jp2.data(), jp2.size()), c.digests[i]) << c.below[i];
    }
    // Rates whose budget exceeds the nominal size all code at that size.
    const Bytes at_nominal = to_jp2(in, 1.0f);
    EXPECT_LT(at_nominal.size(), lossless);
    EXPECT_LE(static_cast<double>(at_nominal.size()), c.nominal + 120);
    EXPECT_GE(static_cast<double>(at_nominal.size()), c.nominal * 0.95);
    for (float rate : {0.34f, 0.76f, 0.9f}) {
      if (rate * raw < c.nominal + 120) continue;
      EXPECT_EQ(to_jp2(in, rate), at_nominal) << rate;
    }
  }

  // The bound: OpenJPEG codes a ratio of 1 losslessly, the next float up lossy.
  const Bytes lossless = opj_encode_lossless(subsampled, OPJ_CODEC_J2K, 6, "ratio_0");
  EXPECT_EQ(opj_encode_lossless(subsampled, OPJ_CODEC_J2K, 6, "ratio_1", 1.0f), lossless);
  const Bytes lossy =
      opj_encode_lossless(subsampled, OPJ_CODEC_J2K, 6, "ratio_up", std::nextafter(1.0f, 2.0f));
  EXPECT_LE(static_cast<double>(lossy.size()), cases[0].nominal);
}

TEST(Bmp2Jp2kq, StreamLayoutAndComment) {
  const int w = 80, h = 70;
  const Bytes raw = synthetic_grey(w, h);
  const Bytes jp2 = to_jp2q(grey_bmp(raw, w, h), 40.0f);
  ASSERT_TRUE(starts_with_signature(jp2));
  const size_t cs = codestream_offset(jp2);
  ASSERT_NE(cs, std::string::npos);

  const size_t com = find_segment(jp2, cs, 0x64);
  ASSERT_NE(com, std::string::npos);
  const size_t com_len = static_cast<size_t>(jp2[com]) << 8 | jp2[com + 1];
  EXPECT_EQ(jp2[com + 2] << 8 | jp2[com + 3], 1);  // Latin text
  EXPECT_EQ(std::string(jp2.begin() + com + 4, jp2.begin() + com + com_len),
            "Created by Kelmar Inc.1.3.0");
  EXPECT_EQ(find_segment(Bytes(jp2.begin(), jp2.begin() + com + com_len), cs, 0x64), com);

  const size_t cod = find_segment(jp2, cs, 0x52);
  ASSERT_NE(cod, std::string::npos);
  EXPECT_EQ(jp2[cod + 2], 0);                       // no precincts or markers
  EXPECT_EQ(jp2[cod + 3], 0);                       // LRCP
  EXPECT_EQ(jp2[cod + 4] << 8 | jp2[cod + 5], 1);   // one layer
  EXPECT_EQ(jp2[cod + 6], 0);                       // no colour transform
  EXPECT_EQ(jp2[cod + 7], 5);                       // five decompositions
  EXPECT_EQ(jp2[cod + 8], 4);                       // 64-wide code-blocks
  EXPECT_EQ(jp2[cod + 9], 4);                       // 64-high code-blocks
  EXPECT_EQ(jp2[cod + 10], 0);                      // no code-block style options
  EXPECT_EQ(jp2[cod + 11], 1);                      // reversible 5/3

  Pixels opj;
  ASSERT_TRUE(opj_decode_grey(jp2, "quality", &opj));
  EXPECT_EQ(opj.width, w);
  EXPECT_EQ(opj.height, h);
  EXPECT_GT(psnr(opj.data, raw), 35.0);
  const std::string path = temp_path("quality_im.jp2");
  const std::string png = temp_path("quality_im.png");
  write_file(path, jp2.data(), jp2.size());
  ASSERT_EQ(run_command("convert " + sh_quote(path) + " " + sh_quote(png) + " 2>/dev/null"), 0);
  Pixels im;
  ASSERT_TRUE(pil_read(png, "L", &im));
  std::remove(path.c_str());
  std::remove(png.c_str());
  EXPECT_EQ(im.data, opj.data);
}

TEST(Bmp2Jp2kq, QualityTracksTargetPsnr) {
  const int w = 256, h = 256;
  const Bytes raw = synthetic_grey(w, h);
  const Bytes bmp = grey_bmp(raw, w, h);
  // OpenJPEG's fixed-quality allocation falls short of high targets
  // (about 3.3 dB at 50 dB on this image): checked within 4 dB.
  double previous = 0;
  for (float q : {30.0f, 40.0f, 50.0f}) {
    const Bytes jp2 = to_jp2q(bmp, q);
    Pixels px;
    ASSERT_TRUE(opj_decode_grey(jp2, "q", &px));
    const double achieved = psnr(px.data, raw);
    std::printf("quality %.0f dB: %zu bytes, PSNR %.2f dB\n", q, jp2.size(), achieved);
    EXPECT_GE(achieved, q - 4.0) << q;
    EXPECT_LE(achieved, q + 3.0) << q;
    EXPECT_GT(achieved, previous + 3.0) << q;
    previous = achieved;
  }
}

TEST(Bmp2Jp2kq, RefusedBitmapsFailWithoutHandOver) {
  const Bytes good = grey_bmp(synthetic_grey(40, 40), 40, 40);
  Bytes not_bmp = good;
  not_bmp[0] = 'X';
  Bytes unsupported = good;
  unsupported[28] = 24;
  Bytes wide0 = good;
  std::memset(wide0.data() + 18, 0, 4);  // width 0, still long enough
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"not bmp", not_bmp},
      {"too short", Bytes(good.begin(), good.begin() + 1078)},
      {"unsupported", unsupported},
      {"truncated", Bytes(good.begin(), good.begin() + 1078 + 40 * 20)},
      {"width 0", wide0},
  };
  for (const auto& [name, in] : cases) {
    SCOPED_TRACE(name);
    unsigned char* out = nullptr;
    int32_t size = 1234;
    EXPECT_EQ(BMP2JP2KQ(in.data(), static_cast<int32_t>(in.size()), 40.0f, &out, &size), CONV_FAILURE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(size, 1234);
  }
}

TEST(Bmp2Jp2kq, ImageOpenJpegCannotCodeReportsFailure) {
  // Six resolution levels need at least 32 pixels a side in this OpenJPEG.
  const Bytes bmp = grey_bmp(synthetic_grey(16, 16), 16, 16);
  unsigned char* out = nullptr;
  int32_t size = 1234;
  testing::internal::CaptureStderr();
  EXPECT_EQ(BMP2JP2KQ(bmp.data(), static_cast<int32_t>(bmp.size()), 40.0f, &out, &size), CONV_FAILURE);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "failed to encode image\n");
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(size, 1234);
}

// Whole outputs on fixed synthetic inputs with OpenJPEG 2.5 of Debian 12:
// JP2 at rates (the last lossless) from a grey BMP and a colour PPM, at two
// qualities, and each back to BMP. The JP2 files are those that opj_compress
// writes at the same settings (rate 0.25 here is its -r 4.50841141).
TEST(Jp2k, GoldenOutputs) {
  const int w = 67, h = 45;
  const Bytes bmp = grey_bmp(synthetic_grey(w, h), w, h);
  const std::string ppm_head = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  Bytes ppm(ppm_head.begin(), ppm_head.end());
  for (int i = 0; i < w * h * 3; ++i) ppm.push_back(static_cast<uint8_t>((i * 7 + i / 97) ^ (i / 3)));
  const Bytes big = grey_bmp(synthetic_grey(160, 120), 160, 120);
  struct Case {
    const char* what;
    Bytes jp2;
    uint64_t jp2_digest, bmp_digest;
  } cases[] = {
      {"grey at 0.05", to_jp2(bmp, 0.05f), UINT64_C(0xd6555c0b13ef9824), UINT64_C(0x597ca7df9589aecb)},
      {"grey at 0.25", to_jp2(bmp, 0.25f), UINT64_C(0xfef570bea43f8264), UINT64_C(0xd33c64eaf5466cc0)},
      {"grey at 2", to_jp2(bmp, 2.0f), UINT64_C(0xcac3f973070dbb10), UINT64_C(0xbeb27e64f36e9ccf)},
      {"colour at 0.3", to_jp2(ppm, 0.3f), UINT64_C(0x51204d0ad0e4c12a), UINT64_C(0x78388725d32258df)},
      {"quality 35 dB", to_jp2q(big, 35.0f), UINT64_C(0x3d836a696f49c037), UINT64_C(0xb27f628021489ca4)},
      {"quality 50 dB", to_jp2q(big, 50.0f), UINT64_C(0xcc05e278c5cec59c), UINT64_C(0xff5cf95d1c74a9a5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes back = to_bmp(c.jp2);
    EXPECT_EQ(fnv1a64(c.jp2.data(), c.jp2.size()), c.jp2_digest);
    EXPECT_EQ(fnv1a64(back.data(), back.size()), c.bmp_digest);
  }
}

}  // namespace
