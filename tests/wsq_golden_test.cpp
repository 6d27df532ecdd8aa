// Golden pins of the WSQ codec: whole streams and decoded images of fixed
// synthetic inputs, and the exact bin widths of one encode.
//
// How they were recorded: each figure is what the codec produced for the
// input below (x86_64, g++ 12, -ffp-contract=off) after its streams and
// decoded pixels had been found to agree byte for byte with independent
// implementations on real images. Any change meant to keep the outputs
// (speed work, refactoring) must leave every figure here as it is; a change
// meant to alter an output must say why, and the figures are then
// re-recorded by running this program and taking the values it prints.
// The decoder's output on hand-built frames of odd geometry at its lower
// size limit is pinned beside the stream it decodes, in
// WsqDecode.SmallestFramesDecode (wsq_codec_test.cpp).
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/digest.h"
#include "support/synthetic_fingerprint.h"
#include "support/test_util.h"
#include "wsq/bytes.h"
#include "wsq/decoder.h"
#include "wsq/encoder.h"
#include "wsq/state.h"

namespace {

uint32_t bits_of(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

// Fine oblique ridges and noise with no coarse structure: the four lowest
// subbands carry little energy, so every subband's variance is taken over
// the whole subband rather than over its central window.
Bytes fine_texture(int w, int h) {
  Bytes img(static_cast<size_t>(w) * h);
  synthetic::Lcg rng(77);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double v = 128.0 + 40.0 * std::cos(0.9 * x + 0.55 * y) + 10.0 * rng.gauss();
      img[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
  return img;
}

enum class Image { Fingerprint, FineTexture };

struct GoldenCase {
  const char* what;
  Image image;
  int w, h;
  uint32_t seed;
  float rate;
  size_t stream_size;
  uint64_t stream_digest;
  uint64_t pixel_digest;
  uint64_t params_digest;  // q, z and variances of all 64 subbands after the encode
};

Bytes make_image(const GoldenCase& c) {
  return c.image == Image::Fingerprint ? synthetic::fingerprint(c.w, c.h, c.seed)
                                       : fine_texture(c.w, c.h);
}

Bytes encode(const Bytes& raw, int w, int h, float rate) {
  unsigned char* out = nullptr;
  int32_t n = 0;
  EXPECT_EQ(wsq_encode_1(&out, &n, rate, raw.data(), w, h), 0);
  Bytes s;
  if (out != nullptr) s.assign(out, out + n);
  std::free(out);
  return s;
}

Bytes decode(const Bytes& s, int* w, int* h) {
  unsigned char* out = nullptr;
  int32_t depth = 0, ppi = 0, lossy = 0;
  EXPECT_EQ(wsq_decode_mem(&out, w, h, &depth, &ppi, &lossy, s.data(),
                           static_cast<int32_t>(s.size())),
            0);
  Bytes px;
  if (out != nullptr) px.assign(out, out + static_cast<size_t>(*w) * *h);
  std::free(out);
  return px;
}

uint64_t params_digest() {
  const QuantizerParams& p = quantizer_params;
  std::vector<uint32_t> all;
  for (const float* a : {p.q, p.z, p.variances})
    for (int k = 0; k < 64; ++k) all.push_back(bits_of(a[k]));
  return fnv1a64(all.data(), all.size() * sizeof(uint32_t));
}

// Notes on what each input exercises (bit allocation as it stands today):
// - 65 x 65 is the smallest encodable size; its allocation drops 8 subbands
//   whose bins would pass five standard deviations, then settles.
// - 545 x 622 at 0.25 bits a pixel drops subbands in three rounds.
// - The fingerprints' four lowest subbands carry windowed variances well
//   above 20000, so subbands 4-59 are measured over their central windows;
//   the fine texture's sum to about 1560, so every subband is measured whole.
const GoldenCase kCases[] = {
    {"smallest", Image::Fingerprint, 65, 65, 7, 0.75f,
     992, 0x28a54ac72385ce65, 0x3dae7b3f60cc4112, 0x3c258ea981e87f35},
    {"odd size", Image::Fingerprint, 301, 207, 11, 2.25f,
     17023, 0xe633b6095112bd36, 0x278d7dc0a697a76d, 0xe33900d80a6d2524},
    {"large", Image::Fingerprint, 545, 622, 2, 0.75f,
     21160, 0x1b68b4598a241b66, 0x484e2a9c89855e9b, 0x480accb29065d107},
    {"large, low rate", Image::Fingerprint, 545, 622, 2, 0.25f,
     5428, 0x85e44419984b4014, 0x1f02a3b404437f46, 0x5d2276745da11452},
    {"large, high rate", Image::Fingerprint, 545, 622, 2, 2.25f,
     87746, 0x81ca310730c8f454, 0x26ddf11ea92d667b, 0xb5f9e8815c1445f9},
    {"whole-subband variances", Image::FineTexture, 200, 171, 0, 1.5f,
     7577, 0x1f2bf65112cbf5ba, 0x916bad6f5ab72690, 0x14f5d84799ba7cea},
};

TEST(WsqGolden, StreamsAndDecodedImages) {
  for (const GoldenCase& c : kCases) {
    SCOPED_TRACE(c.what);
    const Bytes raw = make_image(c);
    const Bytes s = encode(raw, c.w, c.h, c.rate);
    const uint64_t pp = params_digest();
    int w = 0, h = 0;
    const Bytes px = decode(s, &w, &h);
    ASSERT_EQ(w, c.w);
    ASSERT_EQ(h, c.h);
    const uint64_t sd = fnv1a64(s.data(), s.size());
    const uint64_t pd = fnv1a64(px.data(), px.size());
    EXPECT_EQ(s.size(), c.stream_size);
    EXPECT_EQ(sd, c.stream_digest);
    EXPECT_EQ(pd, c.pixel_digest);
    EXPECT_EQ(pp, c.params_digest);
    if (s.size() != c.stream_size || sd != c.stream_digest || pd != c.pixel_digest ||
        pp != c.params_digest)
      std::printf("now: %zu, 0x%016" PRIx64 ", 0x%016" PRIx64 ", 0x%016" PRIx64 "\n", s.size(), sd,
                  pd, pp);
  }
}

// Bit patterns of the bin widths q and zero-bin widths z of subbands 0-59 for
// the 545 x 622 fingerprint at 0.25 bits a pixel; subbands 60-63 are 0.
const uint32_t kLowRateQ[60] = {
    0x428eda0f, 0x428eda0f, 0x428eda0f, 0x428eda0f, 0x42d5ad40, 0x42ca55fc,
    0x42a257e4, 0x42b4071c, 0x427c7596, 0x4287c130, 0x42760acd, 0x42954f89,
    0x4286bdba, 0x428c5f8d, 0x428b1f53, 0x4281f82d, 0x428e2a13, 0x429bf75f,
    0x42dbc074, 0x4290a3a1, 0x42e5d3c0, 0x4291c792, 0x42b049bb, 0x43070c32,
    0x430a766c, 0x42f2b408, 0x4302abd6, 0x42abaa25, 0x42bc0a34, 0x42f2aed6,
    0x430256d8, 0x42e1c8e7, 0x4307eaca, 0x4300b094, 0x4304f189, 0x429bec45,
    0x42a7042f, 0x42d3b708, 0x42ba549c, 0x42cc36bf, 0x43003f86, 0x42c33e76,
    0x42f5bcba, 0x43072ab4, 0x42f1759f, 0x4308a65c, 0x430841c1, 0x42dd4efe,
    0x42e895e8, 0x430b1767, 0x4303a9fc, 0x430b3ffb, 0x42e1ec6c, 0x430182cb,
    0x42d0f28c, 0x430360f7, 0x42e5a08f, 0x42d06fc4, 0x430436e6, 0x43037e24,
};
const uint32_t kLowRateZ[60] = {
    0x42ab6c12, 0x42ab6c12, 0x42ab6c12, 0x42ab6c12, 0x430034c0, 0x42f2cd95,
    0x42c2cfdf, 0x42d80889, 0x429779c1, 0x42a2e7d4, 0x4293a015, 0x42b32c3e,
    0x42a1b079, 0x42a872aa, 0x42a6f264, 0x429bf69d, 0x42aa98e4, 0x42bb28d9,
    0x4303d9e0, 0x42ad9128, 0x4309e574, 0x42aeef7c, 0x42d38bae, 0x43220ea3,
    0x432627b5, 0x43119f38, 0x431cce34, 0x42cdff60, 0x42e1a5d9, 0x43119c1a,
    0x431c6837, 0x4307788b, 0x432319c0, 0x431a6d7f, 0x431f883e, 0x42bb1b86,
    0x42c86b6c, 0x42fe0ed7, 0x42df98bc, 0x42f50e7f, 0x4319e5d4, 0x42ea4af5,
    0x4313713d, 0x4322333f, 0x4310e02d, 0x4323fad5, 0x4323821b, 0x4304c8ff,
    0x430b8d25, 0x4326e8e2, 0x431dff2f, 0x43271994, 0x43078ddb, 0x431b69c1,
    0x42fabca9, 0x431da78f, 0x4309c6bd, 0x42fa1fb9, 0x431ea848, 0x431dca92,
};

TEST(WsqGolden, BinWidthsOfOneEncode) {
  const GoldenCase& c = kCases[3];
  encode(make_image(c), c.w, c.h, c.rate);
  for (int k = 0; k < 60; ++k) {
    EXPECT_EQ(bits_of(quantizer_params.q[k]), kLowRateQ[k]) << "q " << k;
    EXPECT_EQ(bits_of(quantizer_params.z[k]), kLowRateZ[k]) << "z " << k;
  }
  for (int k = 60; k < 64; ++k) {
    EXPECT_EQ(quantizer_params.q[k], 0.0f);
    EXPECT_EQ(quantizer_params.z[k], 0.0f);
  }
}

}  // namespace
