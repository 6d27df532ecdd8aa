// The WSQ encoder and decoder drivers and the RAW2WSQ / WSQ2RAW exports.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "imgconv.h"
#include "support/digest.h"
#include "support/failing_alloc.h"
#include "support/synthetic_fingerprint.h"
#include "support/test_util.h"
#include "wsq/bytes.h"
#include "wsq/decoder.h"
#include "wsq/encoder.h"
#include "wsq/entropy.h"
#include "wsq/huffman.h"
#include "wsq/markers.h"
#include "wsq/state.h"
#include "wsq/transform_table.h"

namespace {

// Result of one encode. The stream is filled only when the return code is 0, so an empty stream
// alone does not tell a failure apart from a zero-length success.
struct Encoded {
  int32_t ret = 0;
  Bytes stream;
};

// Calls wsq_encode_1 and copies its n output bytes into the result only on success. The library
// buffer is passed to std::free on every path, so the caller never owns it.
Encoded encode(const Bytes& raw, int w, int h, float rate) {
  unsigned char* out = nullptr;
  int32_t n = 0;
  Encoded e;
  e.ret = wsq_encode_1(&out, &n, rate, raw.data(), w, h);
  if (e.ret == 0) e.stream.assign(out, out + n);
  std::free(out);
  return e;
}

// Records a non-fatal failure naming the size and rate, then still returns the stream, which is
// empty on failure, so the calling test carries on.
Bytes encode_ok(const Bytes& raw, int w, int h, float rate) {
  Encoded e = encode(raw, w, h, rate);
  EXPECT_EQ(e.ret, 0) << w << "x" << h << " at " << rate;
  return e.stream;
}

// Out-parameters start as sentinels so that a failure can show they stayed.
constexpr int32_t kUntouched = -12345;

// Every out-parameter starts at a sentinel, with out at nullptr, so untouched() can prove that a
// refused decode wrote nothing.
struct Decoded {
  int32_t ret = 0;
  Bytes pixels;
  unsigned char* out = nullptr;
  int32_t w = kUntouched, h = kUntouched, depth = kUntouched, ppi = kUntouched,
          lossy = kUntouched;
  // True only while all six outputs still hold their starting values. On success decode() resets
  // out to nullptr, but w and h will have changed, so this reads false.
  bool untouched() const {
    return out == nullptr && w == kUntouched && h == kUntouched && depth == kUntouched &&
           ppi == kUntouched && lossy == kUntouched;
  }
};

// On success copies w × h bytes, one byte per pixel, then frees the library buffer and nulls out
// so the result holds no dangling pointer. On failure pixels stay empty and out keeps whatever the
// call left.
Decoded decode(const Bytes& s) {
  Decoded d;
  d.ret = wsq_decode_mem(&d.out, &d.w, &d.h, &d.depth, &d.ppi, &d.lossy, s.data(),
                         static_cast<int32_t>(s.size()));
  if (d.ret == 0) {
    d.pixels.assign(d.out, d.out + static_cast<size_t>(d.w) * d.h);
    std::free(d.out);
    d.out = nullptr;
  }
  return d;
}

// Big-endian 16-bit read. The caller must ensure at + 1 is inside s.
uint16_t be16(const Bytes& s, size_t at) { return static_cast<uint16_t>(s[at] << 8 | s[at + 1]); }

// One marker with its segment, or (marker 0) the coded data after an SOB.
struct Part {
  uint16_t marker;
  size_t offset;
  size_t size;
};

// Walks the stream marker by marker. SOI (FFA0) and EOI (FFA1) carry no length, so their part is 2
// bytes. Any other part is 2 plus its length field, which counts its own two bytes: an SOF with
// length 0x0011 = 17 gives a 19-byte part. After an SOB (FFA3), the coded data runs up to the next
// 0xFF followed by a non-zero byte. Walking stops at EOI or when fewer than 2 bytes remain.
std::vector<Part> split_stream(const Bytes& s) {
  std::vector<Part> parts;
  size_t at = 0;
  while (at + 2 <= s.size()) {
    const uint16_t m = be16(s, at);
    size_t size = 2;
    if (m != 0xFFA0 && m != 0xFFA1) size += be16(s, at + 2);
    parts.push_back({m, at, size});
    at += size;
    if (m == 0xFFA3) {
      // In the coded data, 0xFF 0x00 is a stuffed pair and is skipped two bytes at once. Any other
      // 0xFF xx is the next marker and ends the data part, which may be empty.
      size_t end = at;
      while (end + 1 < s.size() && !(s[end] == 0xFF && s[end + 1] != 0)) end += s[end] == 0xFF ? 2 : 1;
      parts.push_back({0, at, end - at});
      at = end;
    }
    // Bytes after EOI are not split.
    if (m == 0xFFA1) break;
  }
  return parts;
}

// A copy of s with `insert` placed at byte offset `at`.
Bytes spliced(const Bytes& s, size_t at, const Bytes& insert, size_t remove = 0) {
  // Keeps the first `at` bytes, inserts `insert`, then skips `remove` bytes of s. The caller must
  // keep at + remove within s.
  Bytes out(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(at));
  out.insert(out.end(), insert.begin(), insert.end());
  out.insert(out.end(), s.begin() + static_cast<std::ptrdiff_t>(at + remove), s.end());
  return out;
}

// COM segment: marker FFA8, a big-endian length of the text plus the two length bytes, then the
// text with no terminator.
Bytes com_segment(const std::string& text) {
  const size_t len = text.size() + 2;
  Bytes seg = {0xFF, 0xA8, static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)};
  seg.insert(seg.end(), text.begin(), text.end());
  return seg;
}

// Appends an unsigned scaled number: scale byte, then the 16-bit raw.
void append_scaled(Bytes& out, float v) {
  // SCALED_LIMIT_16 keeps raw within 16 bits, so exactly three bytes are appended: scale, raw high
  // byte, raw low byte.
  uint8_t scale = 0;
  uint32_t raw = 0;
  EXPECT_EQ(encode_scaled(&scale, &raw, v, SCALED_LIMIT_16), 0) << v;
  out.insert(out.end(), {scale, static_cast<uint8_t>(raw >> 8), static_cast<uint8_t>(raw)});
}

// Returns the first part with that marker. On a miss it records a failure and returns the first
// part so the test keeps running, which needs parts to be non-empty.
const Part& find(const std::vector<Part>& parts, uint16_t marker) {
  for (const Part& p : parts)
    if (p.marker == marker) return p;
  ADD_FAILURE() << "no marker " << std::hex << marker;
  return parts.front();
}

// A stream for a frame the encoder cannot make (below 65): only subband 0 is
// coded, with a few non-zero values, in one block ended by EOI.
Bytes hand_built_stream(int w, int h) {
  // All segments are written into a 4096-byte buffer at offset len. Each putc call advances len
  // and refuses to write past cap.
  Bytes s(4096);
  int32_t len = 0;
  const int32_t cap = static_cast<int32_t>(s.size());
  // Only subband 0 gets a non-zero q, so it is the only coded subband. The zeroed q of the others
  // mark them as not coded.
  QuantizerParams qp{};
  qp.q[0] = 1.0f;
  qp.z[0] = 1.2f;
  EXPECT_EQ(putc_uint16(SOI_WSQ, s.data(), cap, &len), 0);
  EXPECT_EQ(putc_transform_table(s.data(), cap, &len), 0);
  EXPECT_EQ(putc_quantization_table(&qp, s.data(), cap, &len), 0);
  // Frame header with m_shift 128 and r_scale 1.
  EXPECT_EQ(putc_frame_header(w, h, 128.0f, 1.0f, s.data(), cap, &len), 0);

  // The trees must be built for this w × h before reading subband 0's dimensions from
  // subband_tree.
  make_wavelet_tree(w, h);
  make_subband_tree();
  const int32_t n = subband_tree[0].lx * subband_tree[0].ly;
  std::vector<int16_t> values(static_cast<size_t>(n));
  // Values cycle through -200..200 in steps of 40. For example, i = 2 gives 14 % 11 = 3, then 3 −
  // 5 = −2, then −80.
  for (int32_t i = 0; i < n; ++i) values[i] = static_cast<int16_t>(40 * ((i * 7) % 11 - 5));
  HuffmanCodeEntry* codes = nullptr;
  uint8_t *bits = nullptr, *huffvalues = nullptr;
  // Builds the Huffman table from this one block's values. It is written as table 0, and the SOB
  // below selects that table.
  EXPECT_EQ(build_block_huffman_table(&codes, &bits, &huffvalues, values.data(), &n, 1), 0);
  EXPECT_EQ(putc_dht_table(0, bits, huffvalues, s.data(), cap, &len), 0);
  Bytes coded(4096);
  int32_t coded_len = 0;
  EXPECT_EQ(compress_block(coded.data(), static_cast<int32_t>(coded.size()), &coded_len,
                           values.data(), n, codes),
            0);
  // The codes are no longer needed once compress_block has written the bits into coded.
  std::free(codes);
  std::free(bits);
  std::free(huffvalues);
  // A single block, using table 0, with its coded bytes followed directly by EOI.
  EXPECT_EQ(putc_sob_header(0, s.data(), cap, &len), 0);
  EXPECT_EQ(putc_bytes(coded.data(), coded_len, s.data(), cap, &len), 0);
  EXPECT_EQ(putc_uint16(EOI_WSQ, s.data(), cap, &len), 0);
  // Trims the buffer to the bytes actually written.
  s.resize(static_cast<size_t>(len));
  return s;
}

TEST(WsqDecode, SmallestFramesDecode) {
  // Digests of the hand-built stream and of its decoded pixels (recorded;
  // see wsq_golden_test.cpp): frames at the decoder's lower limit and odd,
  // unequal sides, whose inverse transform runs on lines of 4 samples.
  const struct {
    int w, h;
    uint64_t stream, pixels;
  } cases[] = {
      {49, 49, 0xc980a3e2642a0460, 0xe9e5663ea81bbaf1},
      {49, 130, 0x013ff5dd6edfa570, 0x0f029c5255fc8d52},
      {97, 49, 0x9bd37c264251894d, 0xef6e93c30547438c},
  };
  // When a digest differs, the current pair is printed so the table can be compared or replaced.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    const Bytes s = hand_built_stream(c.w, c.h);
    const Decoded d = decode(s);
    ASSERT_EQ(d.ret, 0);
    EXPECT_EQ(d.w, c.w);
    EXPECT_EQ(d.h, c.h);
    const uint64_t sd = fnv1a64(s.data(), s.size());
    const uint64_t pd = fnv1a64(d.pixels.data(), d.pixels.size());
    EXPECT_EQ(sd, c.stream);
    EXPECT_EQ(pd, c.pixels);
    if (sd != c.stream || pd != c.pixels)
      std::printf("now: 0x%016" PRIx64 ", 0x%016" PRIx64 "\n", sd, pd);
  }
  // A width of 48 is one below the decoder's limit. The refusal returns -22, and its message must
  // start with the decode prefix (rfind at 0 means a prefix match).
  testing::internal::CaptureStderr();
  EXPECT_EQ(decode(hand_built_stream(48, 49)).ret, -22);
  EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("ERROR: wsq_decode_mem : ", 0), 0u);
}

// Builds one 81×81 fingerprint (seed 3) and its rate-1.5 stream once for the whole suite. The
// TEST_F tests share both and must treat them as read-only.
class WsqCodec : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    raw81_ = new Bytes(synthetic::fingerprint(81, 81, 3));
    stream81_ = new Bytes(encode_ok(*raw81_, 81, 81, 1.5f));
  }
  static void TearDownTestSuite() {
    delete raw81_;
    delete stream81_;
  }
  static Bytes* raw81_;
  static Bytes* stream81_;
};
Bytes* WsqCodec::raw81_ = nullptr;
Bytes* WsqCodec::stream81_ = nullptr;

// Filter arrays left by a table read outside a decode are released when
// the next decode resets its tables.
TEST(WsqDecode, ResetReleasesFilterArraysHeldBeforeIt) {
  Bytes dtt(256);
  int32_t len = 0;
  ASSERT_EQ(putc_transform_table(dtt.data(), static_cast<int32_t>(dtt.size()), &len), 0);
  const Bytes none;
  testing::internal::CaptureStderr();
  failing_alloc::fail_nth(0);
  const unsigned char* pos = dtt.data() + 2;  // after the marker
  // Reading a table outside any decode leaves its two filter arrays allocated, so held should be
  // 2.
  const int32_t read = getc_transform_table(&pos, dtt.data() + len);
  const long held = failing_alloc::live;
  unsigned char* out = nullptr;
  int32_t w, h, depth, ppi, lossy;
  // A decode of zero bytes fails with -40, but it resets the tables first. That reset frees the
  // two arrays, so live drops back to 0 and both pointers become null.
  const int32_t decoded = wsq_decode_mem(&out, &w, &h, &depth, &ppi, &lossy, none.data(), 0);
  const long left = failing_alloc::live;
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(read, 0);
  EXPECT_EQ(held, 2);
  EXPECT_EQ(decoded, -40);
  EXPECT_EQ(left, 0);
  EXPECT_EQ(transform_table.lofilt, nullptr);
  EXPECT_EQ(transform_table.hifilt, nullptr);
}

TEST(WsqEncode, StreamLayoutAndLength) {
  const struct {
    int w, h;
    float rate;
    uint64_t dqt_digest;  // recorded
  } cases[] = {{65, 65, 0.75f, 0x1123a7422a030d6f},
               {81, 81, 2.25f, 0x3b78277ee54bb8d2},
               {545, 622, 0.75f, 0x4d27c4b0523cbb42},
               {301, 207, 1.5f, 0x80426882c652ea2d}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    const Bytes raw = synthetic::fingerprint(c.w, c.h);
    const Bytes s = encode_ok(raw, c.w, c.h, c.rate);
    // 531 is the fixed overhead: SOI 2, DTT 60, DQT 391, SOF 19, two DHT parts of 21 bytes before
    // symbols, three SOB parts of 5, and EOI 2. The total check further down relies on it.
    ASSERT_GT(s.size(), 531u);
    // An encoded stream never exceeds one byte per pixel.
    EXPECT_LE(s.size(), static_cast<size_t>(c.w) * c.h);
    // SOI, then the DTT marker with length 0x003A = 58, then its first two body bytes.
    const Bytes head = {0xFF, 0xA0, 0xFF, 0xA4, 0x00, 0x3A, 0x09, 0x07};
    EXPECT_TRUE(std::equal(head.begin(), head.end(), s.begin()));
    EXPECT_EQ(s[s.size() - 2], 0xFF);
    EXPECT_EQ(s[s.size() - 1], 0xA1);

    const std::vector<Part> parts = split_stream(s);
    std::vector<uint16_t> markers;
    for (const Part& p : parts) markers.push_back(p.marker);
    // Three blocks. The first uses DHT 0; the second and third share DHT 1, which is written only
    // once, before block 2.
    const std::vector<uint16_t> expected = {0xFFA0, 0xFFA4, 0xFFA5, 0xFFA2, 0xFFA6, 0xFFA3, 0,
                                            0xFFA6, 0xFFA3, 0,      0xFFA3, 0,      0xFFA1};
    ASSERT_EQ(markers, expected);
    // 391 = marker 2 + length 2 + bin centre 3 + 64 subbands × (q, z) × 3 bytes.
    EXPECT_EQ(parts[2].size, 391u);  // DQT
    EXPECT_EQ(parts[3].size, 19u);   // SOF
    // Offsets 6 and 8 skip the marker, the length and the two bytes before the size.
    EXPECT_EQ(be16(s, parts[3].offset + 6), c.h);
    EXPECT_EQ(be16(s, parts[3].offset + 8), c.w);
    // Offset 4 is the first body byte after marker and length. For a DHT it holds the table id;
    // for an SOB, the id of the table the block uses.
    EXPECT_EQ(s[parts[4].offset + 4], 0);  // DHT ids 0, then 1
    EXPECT_EQ(s[parts[7].offset + 4], 1);
    EXPECT_EQ(s[parts[5].offset + 4], 0);  // SOB ids 0, 1, 1
    EXPECT_EQ(s[parts[8].offset + 4], 1);
    EXPECT_EQ(s[parts[10].offset + 4], 1);

    // SOF body: levels, height before width, then m_shift (the mean) and
    // r_scale (the larger distance of an extreme from it, over 128) as
    // scaled numbers, then encoder 2 and software 10310.
    uint64_t sum = 0;
    int lo = 255, hi = 0;
    // Sum, minimum and maximum of the pixels, to rebuild m_shift and r_scale.
    for (uint8_t p : raw) sum += p, lo = std::min<int>(lo, p), hi = std::max<int>(hi, p);
    const float mean = static_cast<float>(static_cast<double>(sum) / raw.size());
    const float d1 = static_cast<float>(static_cast<double>(mean) - lo);
    const float d2 = static_cast<float>(hi - static_cast<double>(mean));
    // Example: mean 120, lo 20, hi 240 gives d1 = 100 and d2 = 120, so the scale is 120 / 128 =
    // 0.9375.
    const float scale = static_cast<float>(static_cast<double>(std::max(d1, d2)) / 128.0);
    Bytes sof = {0xFF, 0xA2, 0x00, 0x11, 0x00, 0xFF, static_cast<uint8_t>(c.h >> 8),
                 static_cast<uint8_t>(c.h), static_cast<uint8_t>(c.w >> 8), static_cast<uint8_t>(c.w)};
    append_scaled(sof, mean);
    append_scaled(sof, scale);
    // Software 10310 is 0x2846, written big-endian after the encoder byte.
    sof.insert(sof.end(), {0x02, 0x28, 0x46});
    EXPECT_EQ(Bytes(s.begin() + parts[3].offset, s.begin() + parts[3].offset + 19), sof);
    // DQT body: bin centre 0.44, then q and z of every subband as the
    // quantizer left them, zeros where a subband is not coded.
    Bytes dqt = {0xFF, 0xA5, 0x01, 0x85, 0x02, 0x00, 0x2C};
    for (int k = 0; k < 64; ++k) {
      // quantizer_params is global state left by the last encode. It must be read right after this
      // case's encode_ok, before any other encode.
      append_scaled(dqt, quantizer_params.q[k]);
      append_scaled(dqt, quantizer_params.q[k] == 0.0f ? 0.0f : quantizer_params.z[k]);
    }
    EXPECT_EQ(Bytes(s.begin() + parts[2].offset, s.begin() + parts[2].offset + 391), dqt);
    EXPECT_EQ(fnv1a64(s.data() + parts[2].offset, 391), c.dqt_digest);

    // Each DHT length minus its 19 fixed bytes is the number of Huffman values it carries.
    const size_t symbols0 = be16(s, parts[4].offset + 2) - 19u;
    const size_t symbols1 = be16(s, parts[7].offset + 2) - 19u;
    EXPECT_EQ(s.size(), 531 + symbols0 + symbols1 + parts[6].size + parts[9].size + parts[11].size);
  }
}

TEST(WsqEncode, SameImageTwiceGivesSameBytes) {
  const Bytes raw = synthetic::fingerprint(130, 97, 5);
  const Bytes first = encode_ok(raw, 130, 97, 0.75f);
  // Another encode and a decode in between must not leak into the next one.
  const Bytes other = encode_ok(synthetic::fingerprint(200, 180, 9), 200, 180, 2.25f);
  // The decode runs between the two encodes of the same image, so shared decoder state must not
  // affect the encoder either.
  ASSERT_EQ(decode(other).ret, 0);
  EXPECT_EQ(encode_ok(raw, 130, 97, 0.75f), first);
}

TEST(WsqRoundTrip, SizesComeBackWithDepthLossyAndNoDensity) {
  const struct {
    int w, h;
    double min_psnr;
  } cases[] = {{65, 65, 27.0}, {81, 81, 27.5}, {545, 622, 28.5}, {301, 207, 28.5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    const Bytes raw = synthetic::fingerprint(c.w, c.h, 11);
    const Decoded d = decode(encode_ok(raw, c.w, c.h, 1.5f));
    ASSERT_EQ(d.ret, 0);
    EXPECT_EQ(d.w, c.w);
    EXPECT_EQ(d.h, c.h);
    EXPECT_EQ(d.depth, 8);
    EXPECT_EQ(d.lossy, 1);
    // The encoder writes no keyed comment, so no density is found and -1 comes back.
    EXPECT_EQ(d.ppi, -1);
    EXPECT_GT(synthetic::psnr(raw.data(), d.pixels.data(), raw.size()), c.min_psnr);
  }
}

TEST(WsqRoundTrip, QualityRisesWithBitRate) {
  // What the rate control gives on this fingerprint (recorded): its streams
  // stay below the requested rate, by about a third at the lower rates and
  // less than a tenth at the higher ones.
  const int w = 545, h = 622;
  const Bytes raw = synthetic::fingerprint(w, h, 2);
  const struct {
    float rate;
    size_t size;
    double psnr;
  } cases[] = {
      {0.5f, 13256, 26.358493},
      {0.75f, 21160, 26.700726},
      {1.5f, 57932, 29.217704},
      {2.25f, 87746, 31.439992},
  };
  // Each rate must give strictly better PSNR than the one before it.
  double last_psnr = 0.0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    const Bytes s = encode_ok(raw, w, h, c.rate);
    const Decoded d = decode(s);
    ASSERT_EQ(d.ret, 0);
    const double p = synthetic::psnr(raw.data(), d.pixels.data(), raw.size());
    EXPECT_EQ(s.size(), c.size);
    EXPECT_NEAR(p, c.psnr, 1e-6);
    EXPECT_GT(p, last_psnr);
    // Example: 13256 bytes × 8 / (545 × 622 = 338990) ≈ 0.313 bpp, inside 0.3–0.475 for rate 0.5.
    const double bpp = 8.0 * static_cast<double>(s.size()) / (w * h);
    EXPECT_GT(bpp, 0.6 * c.rate);
    EXPECT_LT(bpp, 0.95 * c.rate);
    last_psnr = p;
  }
}

TEST(WsqRoundTrip, LargestWidthEncodesAndDecodes) {
  // 43690 is the widest frame accepted and 65 the lowest height; the next test shows 43691
  // refused.
  const int w = 43690, h = 65;
  const Bytes raw = synthetic::fingerprint(w, h, 4);
  const Decoded d = decode(encode_ok(raw, w, h, 0.75f));
  ASSERT_EQ(d.ret, 0);
  EXPECT_EQ(d.w, w);
  EXPECT_EQ(d.h, h);
  EXPECT_GT(synthetic::psnr(raw.data(), d.pixels.data(), raw.size()), 20.0);
}

TEST(WsqEncode, RefusesInputsOutsideItsModelBeforeAllocating) {
  const Bytes ridges = synthetic::fingerprint(100, 100);
  const Bytes flat(100 * 100, 77);
  const struct {
    const char* what;
    const Bytes* raw;
    int w, h;
    float rate;
    const char* shows;  // in the message
  } cases[] = {
      {"width 64", &ridges, 64, 100, 1.0f, "64 x 100"},
      {"height 64", &ridges, 100, 64, 1.0f, "100 x 64"},
      {"width 43691", &ridges, 43691, 65, 1.0f, "43691 x 65"},
      {"height 43691", &ridges, 65, 43691, 1.0f, "65 x 43691"},
      {"negative width", &ridges, -100, 100, 1.0f, "-100 x 100"},
      {"rate 0", &ridges, 100, 100, 0.0f, "bit rate 0 "},
      {"rate -1e-30", &ridges, 100, 100, -1e-30f, "bit rate -1e-30 "},
      {"rate NaN", &ridges, 100, 100, NAN, "bit rate nan "},
      {"rate inf", &ridges, 100, 100, INFINITY, "bit rate inf "},
      {"flat image", &flat, 100, 100, 1.0f, "every pixel is 77"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // out points at itself, a non-null value that the encoder must leave unchanged.
    unsigned char* out = reinterpret_cast<unsigned char*>(&out);  // any value: must stay
    unsigned char* const before = out;
    int32_t size = kUntouched;
    testing::internal::CaptureStderr();
    const int32_t ret = wsq_encode_1(&out, &size, c.rate, c.raw->data(), c.w, c.h);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_LT(ret, 0);
    EXPECT_EQ(out, before);
    EXPECT_EQ(size, kUntouched);
    EXPECT_EQ(err.rfind("ERROR : wsq_encode_1 : ", 0), 0u) << err;
    EXPECT_NE(err.find(c.shows), std::string::npos) << err;
    // The refusal is a single line.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
}

// A very smooth image codes only a few subbands, and the bits of every
// ordinary bit rate do not fit their 16-bit values: the refusal says so.
TEST(WsqEncode, SmoothImageIsRefusedNamingTheCause) {
  // A slow sine-cosine surface with almost no detail, so most subbands end up uncoded.
  const int n = 512;
  Bytes raw(n * n);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x)
      raw[y * n + x] = static_cast<uint8_t>(std::lround(128 + 100 * std::sin(x / 80.0) * std::cos(y / 90.0)));
  const struct {
    float rate;
    int32_t code;  // 0: encodes
    const char* shows;
  } cases[] = {
      {0.01f, 0, ""},
      {0.1f, -93, "of subband 0 does not fit 16 bits\n"},
      {0.75f, -92, "bit rate 0.75: 2 coded subbands, 0.195% of the image, cannot take 384 bits a value in 16 bits\n"},
      {6.0f, -92, "bit rate 6: 2 coded subbands"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    testing::internal::CaptureStderr();
    const Encoded e = encode(raw, n, n, c.rate);
    const std::string err = testing::internal::GetCapturedStderr();
    // A success case checks only the return code.
    if (c.code == 0) {
      EXPECT_EQ(e.ret, 0) << err;
      continue;
    }
    EXPECT_EQ(e.ret, c.code);
    EXPECT_EQ(err.rfind("ERROR : quantize : ", 0), 0u) << err;
    EXPECT_NE(err.find(c.shows), std::string::npos) << err;
  }
}

TEST(WsqEncode, StreamThatOutgrowsItsBufferFailsAndReleasesEverything) {
  // At a high bit rate a small image's stream does not fit width × height
  // bytes; the sanitizer build checks that nothing is left allocated.
  const Bytes raw = synthetic::fingerprint(65, 65, 1, 3.0, 40.0);
  for (float rate : {7.0f, 8.0f}) {
    testing::internal::CaptureStderr();
    const Encoded e = encode(raw, 65, 65, rate);
    const std::string err = testing::internal::GetCapturedStderr();
    // Either code is accepted.
    EXPECT_TRUE(e.ret == -32 || e.ret == -33) << rate << ": " << e.ret << " " << err;
    EXPECT_NE(err.find("buffer overlow"), std::string::npos) << err;
  }
}

TEST_F(WsqCodec, KeyedCommentGivesThePixelDensity) {
  const struct {
    std::string text;
    int32_t ret, ppi;
  } cases[] = {
      {"KELMAR_INC 3\nPPI 500\nLOSSY 1\n", 0, 500},
      {"KELMAR_INC 3\nPIX_WIDTH 81\nLOSSY 1\n", -2, 0},
      {"KELMAR_INC 2\nPPI \nLOSSY 1\n", 0, -1},
      {"A plain comment\n", 0, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The comment segment goes at offset 2, right after SOI. A PIX_WIDTH key without PPI fails
    // with -2, an empty PPI value gives -1, and a plain comment gives -1.
    const Bytes s = spliced(*stream81_, 2, com_segment(c.text));  // right after SOI
    testing::internal::CaptureStderr();
    const Decoded d = decode(s);
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(d.ret, c.ret);
    if (c.ret == 0) {
      EXPECT_EQ(d.ppi, c.ppi);
      // The comment changes only the reported density, never the pixels.
      EXPECT_EQ(d.pixels, decode(*stream81_).pixels);
    } else {
      EXPECT_TRUE(d.untouched());
    }

    OutBuf raw;
    int32_t w = kUntouched, h = kUntouched;
    testing::internal::CaptureStderr();
    const int32_t conv = WSQ2RAW(s.data(), static_cast<int32_t>(s.size()), &raw.p, &w, &h);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(conv, c.ret == 0 ? CONV_SUCCESS : CONV_FAILURE);
    // WSQ2RAW sets the width only when the decode succeeds.
    EXPECT_EQ(w, c.ret == 0 ? 81 : kUntouched);
  }
}

TEST_F(WsqCodec, RefusedStreamsLeaveTheOutputsAlone) {
  const Bytes& good = *stream81_;
  const std::vector<Part> parts = split_stream(good);
  const Part& dtt = find(parts, 0xFFA4);
  const Part& dqt = find(parts, 0xFFA5);
  const Part& sof = find(parts, 0xFFA2);
  const Bytes soi = {0xFF, 0xA0};
  // Patches the SOF size in place: height at offsets 6–7, width at 8–9, both big-endian.
  auto with_size = [&](int w, int h) {
    Bytes s = good;
    s[sof.offset + 6] = static_cast<uint8_t>(h >> 8);
    s[sof.offset + 7] = static_cast<uint8_t>(h);
    s[sof.offset + 8] = static_cast<uint8_t>(w >> 8);
    s[sof.offset + 9] = static_cast<uint8_t>(w);
    return s;
  };
  const struct {
    const char* what;
    Bytes stream;
    int32_t ret;
    const char* message;
  } cases[] = {
      {"empty", {}, -40, "ERROR : getc_bytes : premature End Of Buffer\n"},
      {"one byte", {0xFF}, -40, "ERROR : getc_bytes : premature End Of Buffer\n"},
      {"SOF first", {0xFF, 0xA2, 0x00, 0x11}, -88,
       "ERROR : getc_marker_wsq : No SOI marker. {FFA2}\n"},
      {"not a marker", {0x12, 0x34}, -88, "ERROR : getc_marker_wsq : No SOI marker. {1234}\n"},
      {"SOB before the frame", {0xFF, 0xA0, 0xFF, 0xA3, 0x00, 0x03, 0x00}, -89,
       "ERROR : getc_marker_wsq : No SOF, Table, or comment markers.\n"},
      {"EOI before the frame", {0xFF, 0xA0, 0xFF, 0xA1}, -89,
       "ERROR : getc_marker_wsq : No SOF, Table, or comment markers.\n"},
      {"SOI only", soi, -40, "ERROR : getc_bytes : premature End Of Buffer\n"},
      {"no DQT", spliced(good, dqt.offset, {}, dqt.size), -92,
       "ERROR: unquantize : quantization table parameters not defined!\n"},
      {"no DTT", spliced(good, dtt.offset, {}, dtt.size), -95,
       "ERROR: wsq_reconstruct : Lopass filter coefficients not defined\n"},
      {"width 48", with_size(48, 81), -22, nullptr},
      {"height 48", with_size(81, 48), -22, nullptr},
      {"width 43691", with_size(43691, 81), -22, nullptr},
      {"height 65535", with_size(81, 65535), -22, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A good decode runs first, so the -92 for a missing DQT and the -95 for a missing DTT show
    // that each decode starts without the previous stream's tables.
    ASSERT_EQ(decode(good).ret, 0);  // tables of a good stream are defined before each case
    testing::internal::CaptureStderr();
    const Decoded d = decode(c.stream);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(d.ret, c.ret);
    EXPECT_TRUE(d.untouched());
    if (c.message != nullptr) {
      EXPECT_EQ(err, c.message);
    } else {
      // Size refusals are checked only by their prefix and by being a single line.
      EXPECT_EQ(err.rfind("ERROR: wsq_decode_mem : ", 0), 0u) << err;
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }

    OutBuf raw;
    int32_t w = kUntouched, h = kUntouched;
    testing::internal::CaptureStderr();
    EXPECT_EQ(WSQ2RAW(c.stream.data(), static_cast<int32_t>(c.stream.size()), &raw.p, &w, &h),
              CONV_FAILURE);
    testing::internal::GetCapturedStderr();
    // On failure the export leaves the pointer null, so OutBuf has nothing to free.
    EXPECT_EQ(raw.p, nullptr);
    EXPECT_EQ(w, kUntouched);
    EXPECT_EQ(h, kUntouched);
  }
}

TEST_F(WsqCodec, BlockThatDeliversTooFewValuesDecodesToDefinedPixels) {
  // Block 3's coded data dropped: SOB 1 is followed directly by EOI.
  const std::vector<Part> parts = split_stream(*stream81_);
  // The second-to-last part is the coded data of the last block, just before EOI.
  const Part& block3 = parts[parts.size() - 2];
  ASSERT_EQ(block3.marker, 0);
  const Bytes s = spliced(*stream81_, block3.offset, {}, block3.size);
  const Decoded first = decode(s);
  ASSERT_EQ(first.ret, 0);
  // Leave garbage on the heap where the next decode's buffers may land.
  for (int i = 0; i < 4; ++i) {
    void* junk = std::malloc(81 * 81 * 4);
    std::memset(junk, 0xA5, 81 * 81 * 4);
    std::free(junk);
  }
  const Decoded second = decode(s);
  ASSERT_EQ(second.ret, 0);
  EXPECT_EQ(first.pixels, second.pixels);
  // Only the coarsest detail is lost: the image stays close to the full decode.
  const Decoded full = decode(*stream81_);
  // Only the last block's detail is missing, so PSNR against the full decode stays above 15 dB.
  EXPECT_GT(synthetic::psnr(full.pixels.data(), first.pixels.data(), full.pixels.size()), 15.0);
}

TEST_F(WsqCodec, ExportsHandOverAsTheirContractsSay) {
  // RAW2WSQ refuses an output pointer in use, before encoding anything.
  unsigned char busy = 0;
  unsigned char* out = &busy;
  int32_t size = kUntouched;
  // A non-null *out makes RAW2WSQ return CONV_OUTPUT_IN_USE without touching either output.
  EXPECT_EQ(RAW2WSQ(raw81_->data(), 81, 81, 1.5f, &out, &size), CONV_OUTPUT_IN_USE);
  EXPECT_EQ(out, &busy);
  EXPECT_EQ(size, kUntouched);

  // A refusal of the encoder leaves the outputs alone.
  OutBuf wsq;
  testing::internal::CaptureStderr();
  // A negative rate is refused by the encoder, so nothing is handed over.
  EXPECT_EQ(RAW2WSQ(raw81_->data(), 81, 81, -1.0f, &wsq.p, &size), CONV_FAILURE);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(wsq.p, nullptr);
  EXPECT_EQ(size, kUntouched);

  ASSERT_EQ(RAW2WSQ(raw81_->data(), 81, 81, 1.5f, &wsq.p, &size), CONV_SUCCESS);
  // The export gives the same bytes as the direct encode used by the fixture.
  EXPECT_EQ(Bytes(wsq.p, wsq.p + size), *stream81_);

  // WSQ2RAW does not test its output pointer: a buffer held there is
  // overwritten, not released.
  OutBuf held;
  // held keeps the 16-byte buffer so it is still freed, since WSQ2RAW overwrites raw without
  // releasing it.
  held.p = static_cast<unsigned char*>(std::malloc(16));
  unsigned char* raw = held.p;
  int32_t w = 0, h = 0;
  ASSERT_EQ(WSQ2RAW(wsq.p, size, &raw, &w, &h), CONV_SUCCESS);
  OutBuf decoded;
  // decoded takes over the buffer WSQ2RAW returned and frees it at scope end.
  decoded.p = raw;
  EXPECT_NE(raw, held.p);
  EXPECT_EQ(w, 81);
  EXPECT_EQ(h, 81);
  EXPECT_EQ(Bytes(raw, raw + 81 * 81), decode(*stream81_).pixels);
}

}  // namespace
