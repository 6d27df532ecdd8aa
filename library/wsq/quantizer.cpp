// Pixel normalisation, subband variances, bin widths, quantization and
// dequantization.
#include "wsq/quantizer.h"

#include <emmintrin.h>

#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>

#include "wsq/state.h"

namespace {

// Widens a float, so that each expression below is evaluated in double before its result is
// rounded to float.
inline double d(float v) { return static_cast<double>(v); }

// Weights of the eight highest subbands (52-59); all others weigh 1.
constexpr float high_band_weight[8] = {1.32f, 1.08f, 1.42f, 1.08f, 1.32f, 1.42f, 1.08f, 1.08f};

// For example, k = 54 uses high_band_weight[2], which is 1.42.
float band_weight(int k) { return k >= 52 ? high_band_weight[k - 52] : 1.0f; }

// Share of the image's samples that a subband of each group holds.
float size_fraction(int k) {
  // Subbands 0-3 get 1/1024, 4-50 get 1/256, and 51-63 get 1/16.
  if (k < 4) return 1.0f / 1024.0f;
  if (k < 51) return 1.0f / 256.0f;
  return 1.0f / 16.0f;
}

// Variance of a rectangle of fdata (row stride `width`), 0 for fewer than two
// samples.
float rect_variance(const float* fdata, int32_t width, int x, int y, int w, int h) {
  // The product is taken in long so that a large rectangle does not overflow int.
  const long n = static_cast<long>(w) * h;
  if (w <= 0 || h <= 0 || n < 2) return 0.0f;
  float s = 0.0f, t = 0.0f;
  for (int r = 0; r < h; ++r) {
    const float* row = fdata + static_cast<size_t>(y + r) * static_cast<size_t>(width) + x;
    for (int c = 0; c < w; ++c) {
      // Each sum is added in double but stored back as float after every sample, so rounding
      // builds up in float.
      s = static_cast<float>(d(s) + d(row[c]));
      t = static_cast<float>(d(t) + d(row[c]) * d(row[c]));
    }
  }
  const double count = static_cast<double>(n);
  const float mean_square = static_cast<float>(d(s) * d(s) / count);
  // This is (sum of squares − sum²/n)/(n − 1). For example, samples 1, 2 and 3 give s = 6 and t =
  // 14, so mean_square = 12 and the variance is (14 − 12)/2 = 1.
  return static_cast<float>((d(t) - d(mean_square)) / (count - 1.0));
}

float subband_variance(const float* fdata, int32_t width, int k) {
  const SubbandNode& sb = subband_tree[k];
  return rect_variance(fdata, width, sb.x, sb.y, sb.lx, sb.ly);
}

// Variance over the subband's central window (about 3/4 of its width by 7/16
// of its height); small subbands whose window holds fewer than two samples
// are measured whole.
float window_variance(const float* fdata, int32_t width, int k) {
  const SubbandNode& sb = subband_tree[k];
  // For a 32 by 32 subband, the window starts 4 columns and 9 rows in and is 24 wide by 14 high.
  const int wx = sb.x + sb.lx / 8;
  const int wy = sb.y + (9 * sb.ly) / 32;
  const int ww = (3 * sb.lx) / 4;
  const int wh = (7 * sb.ly) / 16;
  // For example, a 2 by 2 subband gives ww = 1 and wh = 0, so the whole subband is measured
  // instead.
  if (static_cast<long>(ww) * wh < 2) return subband_variance(fdata, width, k);
  return rect_variance(fdata, width, wx, wy, ww, wh);
}

}  // namespace

int32_t conv_img_2_flt(float* fdata, float* m_shift, float* r_scale, const unsigned char* raw,
                       int32_t pixel_count) {
  int lo = 255, hi = 0;
  uint64_t sum = 0;  // cannot wrap for any 32-bit pixel count
  int32_t i = 0;
  {
    // The minimum starts at all 0xFF and the maximum at zero, so the first block of 16 pixels sets
    // both.
    __m128i vlo = _mm_set1_epi8(static_cast<char>(0xFF)), vhi = _mm_setzero_si128();
    __m128i vsum = _mm_setzero_si128();
    for (; i + 16 <= pixel_count; i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(raw + i));
      vlo = _mm_min_epu8(vlo, v);
      vhi = _mm_max_epu8(vhi, v);
      // sad against zero adds each group of eight bytes into one 64-bit lane, so the two lanes
      // together hold the block's sum.
      vsum = _mm_add_epi64(vsum, _mm_sad_epu8(v, _mm_setzero_si128()));
    }
    alignas(16) uint8_t l[16], h[16];
    alignas(16) uint64_t s2[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(l), vlo);
    _mm_store_si128(reinterpret_cast<__m128i*>(h), vhi);
    _mm_store_si128(reinterpret_cast<__m128i*>(s2), vsum);
    // Folds the 16 lane minima and maxima into lo and hi, which the scalar tail below then
    // continues.
    for (int k = 0; k < 16; ++k) {
      if (l[k] < lo) lo = l[k];
      if (h[k] > hi) hi = h[k];
    }
    sum = s2[0] + s2[1];
  }
  for (; i < pixel_count; ++i) {
    const int p = raw[i];
    if (p < lo) lo = p;
    if (p > hi) hi = p;
    sum += static_cast<uint64_t>(p);
  }
  const float mean =
      static_cast<float>(static_cast<double>(sum) / static_cast<double>(pixel_count));
  const float d1 = static_cast<float>(d(mean) - lo);
  const float d2 = static_cast<float>(hi - d(mean));
  // 0.0078125 is 1/128, so the farthest extreme lands on ±128. For example, lo = 0, hi = 255 and a
  // mean of 100 give a scale of 155/128 ≈ 1.211, mapping 255 to 128 and 0 to about −82.6.
  const float scale = static_cast<float>(d(d2 > d1 ? d2 : d1) * 0.0078125);
  // A flat image gives a scale of 0. With pixel_count 0, the mean is NaN, so the scale is NaN and
  // this check fails as well.
  if (!(scale > 0.0f)) {
    std::fprintf(stderr, "ERROR : wsq_encode_1 : flat image, every pixel is %d\n", hi);
    return -92;
  }
  // Two pixels per divide, each (pixel - mean) / scale in double as below.
  const __m128d vmean = _mm_set1_pd(d(mean)), vscale = _mm_set1_pd(d(scale));
  i = 0;
  for (; i + 4 <= pixel_count; i += 4) {
    uint32_t four;
    std::memcpy(&four, raw + i, 4);
    // Widens four bytes to four 32-bit integers. The low two are converted to double directly, and
    // the high two after an 8-byte shift.
    const __m128i p = _mm_unpacklo_epi16(
        _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(four)), _mm_setzero_si128()),
        _mm_setzero_si128());
    const __m128d a = _mm_div_pd(_mm_sub_pd(_mm_cvtepi32_pd(p), vmean), vscale);
    const __m128d b =
        _mm_div_pd(_mm_sub_pd(_mm_cvtepi32_pd(_mm_srli_si128(p, 8)), vmean), vscale);
    // Both pairs are rounded to float once, as in the scalar tail, so the two paths give identical
    // values.
    _mm_storeu_ps(fdata + i, _mm_movelh_ps(_mm_cvtpd_ps(a), _mm_cvtpd_ps(b)));
  }
  for (; i < pixel_count; ++i)
    fdata[i] = static_cast<float>((static_cast<double>(raw[i]) - d(mean)) / d(scale));
  *m_shift = mean;
  *r_scale = scale;
  return 0;
}

void conv_flt_2_img(unsigned char* cdata, const float* fdata, int32_t width, int32_t height,
                    float m_shift, float r_scale) {
  const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  // Sixteen samples at a time with the scalar steps below: the two roundings
  // to float, then 0 for a negative or NaN value, 255 above 255, else the
  // value truncated.
  const __m128d vscale = _mm_set1_pd(d(r_scale)), vshift = _mm_set1_pd(d(m_shift));
  const __m128d half = _mm_set1_pd(0.5);
  auto four = [&](const float* x) {
    const __m128 v = _mm_loadu_ps(x);
    auto step = [&](__m128d w) {
      // Computes w·r_scale + m_shift in double and rounds it to float, then adds 0.5 in double and
      // rounds again, matching the scalar steps below.
      const __m128d y = _mm_cvtps_pd(_mm_cvtpd_ps(_mm_add_pd(_mm_mul_pd(w, vscale), vshift)));
      return _mm_cvtpd_ps(_mm_add_pd(y, half));
    };
    const __m128 r = _mm_movelh_ps(step(_mm_cvtps_pd(v)), step(_mm_cvtps_pd(_mm_movehl_ps(v, v))));
    // maxps gives its second operand, 0, for a NaN.
    const __m128 c = _mm_min_ps(_mm_max_ps(r, _mm_setzero_ps()), _mm_set1_ps(255.0f));
    return _mm_cvttps_epi32(c);
  };
  size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    // Each value is already within 0..255, so the saturating packs to 16 and then 8 bits change
    // nothing.
    const __m128i a = _mm_packs_epi32(four(fdata + i), four(fdata + i + 4));
    const __m128i b = _mm_packs_epi32(four(fdata + i + 8), four(fdata + i + 12));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cdata + i), _mm_packus_epi16(a, b));
  }
  for (; i < count; ++i) {
    float v = static_cast<float>(d(fdata[i]) * d(r_scale) + d(m_shift));
    v = static_cast<float>(d(v) + 0.5);
    // A value between −1 and 0 after adding the half becomes 0 here, just as max with 0 does in
    // the SIMD path.
    if (v < 0.0f || std::isnan(v))
      cdata[i] = 0;
    else if (v > 255.0f)
      cdata[i] = 255;
    else
      cdata[i] = static_cast<unsigned char>(v);
  }
}

void subband_variances(QuantizerParams* params, const float* fdata, int32_t width) {
  float* var = params->variances;
  // The four lowest subbands are always measured over their central window first, to decide how
  // the rest are measured.
  for (int k = 0; k < 4; ++k) var[k] = window_variance(fdata, width, k);
  float low_sum = 0.0f;
  for (int k = 0; k < 4; ++k) low_sum = static_cast<float>(d(low_sum) + d(var[k]));
  // Little energy in the lowest subbands: measure every subband whole.
  if (low_sum < 20000.0f) {
    // For example, if the four window variances sum to 15000, all 60 subbands, including 0-3, are
    // remeasured whole.
    for (int k = 0; k < CODED_SUBBANDS; ++k) var[k] = subband_variance(fdata, width, k);
  } else {
    for (int k = 4; k < CODED_SUBBANDS; ++k) var[k] = window_variance(fdata, width, k);
  }
}

int32_t quantize(int16_t** sip, int32_t* value_count, QuantizerParams* params,
                 const float* fdata, int32_t width, int32_t height) {
  float* q = params->q;
  float* z = params->z;
  const float* var = params->variances;
  if (!(std::isfinite(params->r) && params->r > 0.0f)) {
    std::fprintf(stderr, "ERROR : quantize : bit rate %g is not a finite positive number\n",
                 d(params->r));
    return -91;
  }

  // All 64 entries are cleared, so subbands 60-63 always end with q and z both 0.
  for (int k = 0; k < SUBBAND_COUNT; ++k) q[k] = z[k] = 0.0f;
  for (int k = 0; k < CODED_SUBBANDS; ++k) {
    // For example, var = e⁵ ≈ 148.4 gives q = 10/5 = 2 at k = 10 and 10/(5·1.42) ≈ 1.408 at k =
    // 54.
    if (d(var[k]) < 1.01)
      q[k] = 0.0f;
    else if (k < 4)
      q[k] = 1.0f;
    else {
      const float log_var = static_cast<float>(std::log(d(var[k])));
      q[k] = static_cast<float>(10.0 / (d(log_var) * d(band_weight(k))));
    }
  }

  // Subbands with enough energy to be coded (K0), and the working set K.
  int coded[CODED_SUBBANDS];
  int coded_count = 0;
  float sigma[CODED_SUBBANDS] = {};
  for (int k = 0; k < CODED_SUBBANDS; ++k) {
    if (d(var[k]) >= 1.01) {
      coded[coded_count++] = k;
      sigma[k] = static_cast<float>(std::sqrt(d(var[k])));
    }
  }
  int work[CODED_SUBBANDS];
  int work_count = coded_count;
  for (int i = 0; i < coded_count; ++i) work[i] = coded[i];

  // Bin width scale Q for the bit rate; subbands whose bin would outgrow
  // five standard deviations leave the allocation, which is then redone.
  float Q = 0.0f;
  float S = 0.0f;
  for (;;) {
    S = 0.0f;
    for (int i = 0; i < work_count; ++i) S = static_cast<float>(d(S) + d(size_fraction(work[i])));
    float P = 1.0f;
    for (int i = 0; i < work_count; ++i) {
      const int k = work[i];
      const float power =
          static_cast<float>(std::pow(d(sigma[k]) / d(q[k]), d(size_fraction(k))));
      P = static_cast<float>(d(P) * d(power));
    }
    // T = 2^(r/S − 1)/2.5 and U = P^(1/S), so Q = T/U. For example, r = 0.75 and S = 0.5 give T =
    // √2/2.5 ≈ 0.566.
    const float T = static_cast<float>(std::pow(2.0, d(params->r) / d(S) - 1.0) / 2.5);
    const float U = static_cast<float>(std::pow(d(P), 1.0 / d(S)));
    Q = static_cast<float>(d(T) / d(U));

    int kept = 0;
    for (int i = 0; i < work_count; ++i) {
      const int k = work[i];
      // A NaN ratio fails the comparison and keeps the subband. The loop ends because each pass
      // either removes a subband or breaks. An emptied set gives S = 0, an infinite T, U = 1 and
      // so an infinite Q.
      if (!(d(q[k]) / d(Q) >= 5.0 * d(sigma[k]))) work[kept++] = k;
    }
    if (kept == work_count) break;
    work_count = kept;
  }
  // Q overflows when the coded subbands would take far more bits a value
  // than 16-bit values hold: at very high bit rates, or at ordinary ones on
  // smooth images, whose few coded subbands share every bit.
  if (coded_count > 0 && !(std::isfinite(Q) && Q > 0.0f)) {
    std::fprintf(stderr,
                 "ERROR : quantize : bin width Q is %g at bit rate %g: %d coded subbands, %.3g%% "
                 "of the image, cannot take %.0f bits a value in 16 bits\n",
                 d(Q), d(params->r), work_count, 100.0 * d(S), d(params->r) / d(S));
    return -92;
  }

  bool in_k0[CODED_SUBBANDS] = {};
  for (int i = 0; i < coded_count; ++i) in_k0[coded[i]] = true;
  for (int k = 0; k < CODED_SUBBANDS; ++k) {
    // Subbands the loop removed keep a bin width; only those outside K0 get 0.
    q[k] = in_k0[k] ? static_cast<float>(d(q[k]) / d(Q)) : 0.0f;
    // The factor is the float nearest 1.2, widened to double, not the exact decimal 1.2.
    z[k] = static_cast<float>(d(q[k]) * d(1.2f));
  }

  const size_t capacity = static_cast<size_t>(width) * static_cast<size_t>(height);
  // At least one element is always requested, so even a zero-sized image gets a pointer that the
  // caller can free.
  int16_t* values = static_cast<int16_t*>(std::calloc(capacity > 0 ? capacity : 1, sizeof(int16_t)));
  if (values == nullptr) {
    std::fprintf(stderr, "ERROR : quantize : calloc : sip\n");
    return -90;
  }
  int32_t count = 0;
  for (int k = 0; k < CODED_SUBBANDS; ++k) {
    if (q[k] == 0.0f) continue;
    const float h = static_cast<float>(d(z[k]) * 0.5);
    const SubbandNode& sb = subband_tree[k];
    for (int r = 0; r < sb.ly; ++r) {
      const float* row = fdata + static_cast<size_t>(sb.y + r) * static_cast<size_t>(width) + sb.x;
      for (int c = 0; c < sb.lx; ++c) {
        const float v = row[c];
        double bin = 0.0;
        // The dead zone is |v| ≤ z/2. With q = 2 and h = 1.2: v = 1.0 gives 0, v = 1.3 gives 1, v
        // = 4.0 gives trunc(2.4) = 2, and v = −4.0 gives −2.
        if (-h <= v && v <= h)
          bin = 0.0;
        else if (v > 0.0f)
          bin = std::trunc((d(v) - d(h)) / d(q[k]) + 1.0);
        else
          bin = std::trunc((d(v) + d(h)) / d(q[k]) - 1.0);
        // A NaN fails both comparisons, so it also ends here. The array is freed and no output is
        // written.
        if (!(bin >= -32768.0 && bin <= 32767.0)) {
          std::free(values);
          std::fprintf(stderr,
                       "ERROR : quantize : value %f of subband %d does not fit 16 bits\n", bin, k);
          return -93;
        }
        // Values follow subband order and then row order, which is the order in which unquantize
        // consumes them.
        values[count++] = static_cast<int16_t>(bin);
      }
    }
  }
  *sip = values;
  *value_count = count;
  return 0;
}

void quant_block_lengths(int32_t* block1_count, int32_t* block2_count, int32_t* block3_count,
                         const QuantizerParams* params) {
  const WaveletNode* w = wavelet_tree;
  int32_t counts[3] = {
      w[14].dx * w[14].dy,
      w[4].dx * w[4].dy + w[5].dy * w[1].dx,  // node 4 and the bottom strip of node 1
      w[2].dx * w[2].dy + w[3].dx * w[3].dy,
  };
  for (int k = 0; k < CODED_SUBBANDS; ++k) {
    if (params->q[k] != 0.0f) continue;
    // Only subbands 0-59 are subtracted: 0-18 from the first block, 19-51 from the second and
    // 52-59 from the third.
    const int block = k < 19 ? 0 : k < 52 ? 1 : 2;
    counts[block] -= static_cast<int32_t>(subband_tree[k].lx) * subband_tree[k].ly;
  }
  *block1_count = counts[0];
  *block2_count = counts[1];
  *block3_count = counts[2];
}

int32_t unquantize(float** fip, const int16_t* sip, int32_t width, int32_t height) {
  const size_t capacity = static_cast<size_t>(width) * static_cast<size_t>(height);
  float* out = static_cast<float*>(std::calloc(capacity > 0 ? capacity : 1, sizeof(float)));
  if (out == nullptr) {
    std::fprintf(stderr, "ERROR : unquantize : calloc : fip\n");
    return -91;
  }
  // This is checked after the allocation, so the buffer is freed on this path.
  if (quant_table.defined != 1) {
    std::free(out);
    std::fprintf(stderr, "ERROR: unquantize : quantization table parameters not defined!\n");
    return -92;
  }
  const double b = d(quant_table.bin_centre);
  for (int k = 0; k < CODED_SUBBANDS; ++k) {
    const float qk = quant_table.q[k];
    if (qk == 0.0f) continue;
    const double half_zero = d(quant_table.z[k]) * 0.5;
    const SubbandNode& sb = subband_tree[k];
    for (int r = 0; r < sb.ly; ++r) {
      float* row = out + static_cast<size_t>(sb.y + r) * static_cast<size_t>(width) + sb.x;
      for (int c = 0; c < sb.lx; ++c) {
        // The array is read in the same subband and row order that quantize wrote, skipping
        // subbands whose q is 0. Those subbands stay zero from calloc.
        const int s = *sip++;
        // The value is moved back toward zero by the bin centre and out by half the zero bin. For
        // example, q = 2, z = 2.4 and b = 0.44 map s = 2 to 2·1.56 + 1.2 = 4.32 and s = −2 to
        // −4.32.
        if (s > 0)
          row[c] = static_cast<float>(d(qk) * (s - b) + half_zero);
        else if (s < 0)
          row[c] = static_cast<float>(d(qk) * (s + b) - half_zero);
        else
          row[c] = 0.0f;
      }
    }
  }
  *fip = out;
  return 0;
}
