// Recording and applying line schedules. The vector paths use SSE2 only:
// each lane converts its sample to double, multiplies, adds to its running
// sum widened from float and rounds back to float, the same operations in
// the same order as the scalar path.
#include "wsq/line_schedule.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace {

inline bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// One output sample of one line, the terms' sources moved by `moved`.
inline void eval_output(float* out, const float* x, std::ptrdiff_t step, const ScheduleEntry& e,
                        const ScheduleTerm* terms, std::ptrdiff_t moved) {
  const ScheduleTerm* t = terms + e.first_term;
  int i = 0;
  float acc;
  switch (e.start) {
    case OutputStart::keep:
      if (e.term_count == 0) return;
      acc = *out;
      break;
    case OutputStart::zero:
      acc = 0.0f;
      break;
    default:
      acc = static_cast<float>(
          (static_cast<double>(t[0].coef) * static_cast<double>(x[(t[0].src + moved) * step])) *
          static_cast<double>(t[0].mul));
      i = 1;
      break;
  }
  for (; i < e.term_count; ++i)
    acc = static_cast<float>(static_cast<double>(acc) +
                             (static_cast<double>(t[i].coef) *
                              static_cast<double>(x[(t[i].src + moved) * step])) *
                                 static_cast<double>(t[i].mul));
  *out = acc;
}

// Four lanes held as two pairs of doubles, each a float widened exactly.
struct Lanes4 {
  __m128d lo, hi;
};

inline Lanes4 widen(__m128 v) { return {_mm_cvtps_pd(v), _mm_cvtps_pd(_mm_movehl_ps(v, v))}; }

inline Lanes4 first_term(__m128 x, __m128d c) {
  const Lanes4 w = widen(x);
  return {_mm_cvtps_pd(_mm_cvtpd_ps(_mm_mul_pd(c, w.lo))),
          _mm_cvtps_pd(_mm_cvtpd_ps(_mm_mul_pd(c, w.hi)))};
}

inline void add_term(Lanes4& acc, __m128 x, __m128d c) {
  const Lanes4 w = widen(x);
  acc.lo = _mm_cvtps_pd(_mm_cvtpd_ps(_mm_add_pd(acc.lo, _mm_mul_pd(c, w.lo))));
  acc.hi = _mm_cvtps_pd(_mm_cvtpd_ps(_mm_add_pd(acc.hi, _mm_mul_pd(c, w.hi))));
}

inline __m128 narrow(const Lanes4& a) {
  return _mm_movelh_ps(_mm_cvtpd_ps(a.lo), _mm_cvtpd_ps(a.hi));
}

// B blocks of four neighbouring lines of one output sample. Each term waits
// for the previous one's add and two conversions; eight blocks at once keep
// enough independent sums in flight to hide that latency.
template <int B>
inline void column_block(float* out, const float* const* base, const ScheduleTerm* t, int count,
                         int l) {
  Lanes4 a[B];
  const __m128d c0 = _mm_set1_pd(static_cast<double>(t[0].coef));
  for (int b = 0; b < B; ++b) a[b] = first_term(_mm_loadu_ps(base[0] + l + 4 * b), c0);
  for (int i = 1; i < count; ++i) {
    const __m128d c = _mm_set1_pd(static_cast<double>(t[i].coef));
    for (int b = 0; b < B; ++b) add_term(a[b], _mm_loadu_ps(base[i] + l + 4 * b), c);
  }
  for (int b = 0; b < B; ++b) _mm_storeu_ps(out + 4 * b, narrow(a[b]));
}

// Four repeats of one entry starting at sample `row` of a line; the
// repeats read samples Shift apart.
template <int Shift>
inline __m128 load_repeats(const float* p) {
  if constexpr (Shift == 1) {
    return _mm_loadu_ps(p);
  } else {
    return _mm_shuffle_ps(_mm_loadu_ps(p), _mm_loadu_ps(p + 4), _MM_SHUFFLE(2, 0, 2, 0));
  }
}

// B blocks of four repeats (block b at repeats 4b..4b+3 from `row`).
template <int B, int Shift>
inline void row_block(__m128* v, const float* row, const ScheduleTerm* t, int count) {
  Lanes4 a[B];
  const __m128d c0 = _mm_set1_pd(static_cast<double>(t[0].coef));
  for (int b = 0; b < B; ++b) a[b] = first_term(load_repeats<Shift>(row + t[0].src + 4 * Shift * b), c0);
  for (int i = 1; i < count; ++i) {
    const __m128d c = _mm_set1_pd(static_cast<double>(t[i].coef));
    const float* p = row + t[i].src;
    for (int b = 0; b < B; ++b) add_term(a[b], load_repeats<Shift>(p + 4 * Shift * b), c);
  }
  for (int b = 0; b < B; ++b) v[b] = narrow(a[b]);
}

// One output sample of four lines, each lane gathering its own line's
// samples (a plain entry: set by its first term, every mul 1).
inline void gathered_output(float* const* out, const float* const* x, std::ptrdiff_t o,
                            const ScheduleEntry& e, const ScheduleTerm* terms,
                            std::ptrdiff_t moved) {
  const ScheduleTerm* t = terms + e.first_term;
  auto gather = [&](int i) {
    const std::ptrdiff_t p = t[i].src + moved;
    return _mm_setr_ps(x[0][p], x[1][p], x[2][p], x[3][p]);
  };
  Lanes4 a = first_term(gather(0), _mm_set1_pd(static_cast<double>(t[0].coef)));
  for (int i = 1; i < e.term_count; ++i)
    add_term(a, gather(i), _mm_set1_pd(static_cast<double>(t[i].coef)));
  alignas(16) float r[4];
  _mm_store_ps(r, narrow(a));
  for (int j = 0; j < 4; ++j) out[j][o] = r[j];
}

}  // namespace

void LineSchedule::reset(int n, int group) {
  n_ = n;
  group_ = group;
  overflow_ = false;
  outputs_ = term_count_ = entry_count_ = segment_count_ = pending_count_ = 0;
}

void LineSchedule::add_output(OutputStart start, const ScheduleTerm* terms, int count) {
  if (overflow_) return;
  if (count > kMaxTermsPerOutput || outputs_ >= n_) {
    overflow_ = true;
    return;
  }
  Pending& p = pending_[pending_count_++];
  p.start = start;
  p.count = count;
  for (int i = 0; i < count; ++i) {
    if (terms[i].src < 0 || terms[i].src >= n_) {
      overflow_ = true;
      return;
    }
    p.terms[i] = terms[i];
  }
  ++outputs_;
  if (pending_count_ == group_) flush_group();
}

bool LineSchedule::group_continues_segment() const {
  if (segment_count_ == 0) return false;
  const ScheduleSegment& s = segments_[segment_count_ - 1];
  if (s.group != pending_count_) return false;
  int shift = s.shift;
  bool shift_known = s.reps > 1;
  for (int e = 0; e < pending_count_; ++e) {
    const ScheduleEntry& en = entries_[s.first_entry + e];
    const Pending& p = pending_[e];
    if (en.start != p.start || en.term_count != p.count) return false;
    for (int i = 0; i < p.count; ++i) {
      const ScheduleTerm& t = terms_[en.first_term + i];
      if (!same_bits(t.coef, p.terms[i].coef) || !same_bits(t.mul, p.terms[i].mul)) return false;
      const int d = p.terms[i].src - t.src;
      if (!shift_known) {
        shift = d;
        shift_known = true;
      }
      if (d != s.reps * shift) return false;
    }
  }
  return true;
}

void LineSchedule::start_segment() {
  if (segment_count_ == kMaxSegments || entry_count_ + pending_count_ > kMaxEntries) {
    overflow_ = true;
    return;
  }
  ScheduleSegment& s = segments_[segment_count_++];
  s.first = outputs_ - pending_count_;
  s.group = pending_count_;
  s.reps = 1;
  s.shift = 0;
  s.first_entry = entry_count_;
  for (int e = 0; e < pending_count_; ++e) {
    const Pending& p = pending_[e];
    if (term_count_ + p.count > kMaxTerms) {
      overflow_ = true;
      return;
    }
    entries_[entry_count_++] = {p.start, term_count_, p.count};
    for (int i = 0; i < p.count; ++i) terms_[term_count_++] = p.terms[i];
  }
}

void LineSchedule::flush_group() {
  if (group_continues_segment()) {
    ScheduleSegment& s = segments_[segment_count_ - 1];
    if (s.reps == 1) {
      // The shift is fixed by the second group; a group without terms moves nothing.
      s.shift = 0;
      for (int e = 0; e < pending_count_ && s.shift == 0; ++e) {
        const ScheduleEntry& en = entries_[s.first_entry + e];
        if (en.term_count > 0) s.shift = pending_[e].terms[0].src - terms_[en.first_term].src;
      }
    }
    ++s.reps;
  } else {
    start_segment();
  }
  pending_count_ = 0;
}

bool LineSchedule::finish() {
  if (!overflow_ && pending_count_ > 0) {
    start_segment();
    pending_count_ = 0;
  }
  return !overflow_ && outputs_ == n_;
}

bool LineSchedule::plain(const ScheduleSegment& s) const {
  for (int e = 0; e < s.group; ++e) {
    const ScheduleEntry& en = entries_[s.first_entry + e];
    if (en.start != OutputStart::set) return false;
    for (int i = 0; i < en.term_count; ++i)
      if (terms_[en.first_term + i].mul != 1.0f) return false;
  }
  return true;
}

void LineSchedule::apply(float* dst, const float* src, int lines, std::ptrdiff_t pitch,
                         std::ptrdiff_t step) const {
  if (pitch == 1 && step != 1)
    apply_columns(dst, src, lines, step);
  else if (step == 1 && pitch != 1)
    apply_rows(dst, src, lines, pitch);
  else
    apply_generic(dst, src, lines, pitch, step);
}

void LineSchedule::apply_generic(float* dst, const float* src, int lines, std::ptrdiff_t pitch,
                                 std::ptrdiff_t step) const {
  for (int l = 0; l < lines; ++l) {
    const std::ptrdiff_t off = l * pitch;
    for (int k = 0; k < segment_count_; ++k) {
      const ScheduleSegment& s = segments_[k];
      for (int r = 0; r < s.reps; ++r)
        for (int e = 0; e < s.group; ++e) {
          const std::ptrdiff_t o = s.first + static_cast<std::ptrdiff_t>(r) * s.group + e;
          eval_output(dst + off + o * step, src + off, step, entries_[s.first_entry + e], terms_,
                      static_cast<std::ptrdiff_t>(r) * s.shift);
        }
    }
  }
}

// Lines side by side: sample i of line l is at i * step + l, so each output
// sample of eight neighbouring lines is one vector computation.
void LineSchedule::apply_columns(float* dst, const float* src, int lines,
                                 std::ptrdiff_t step) const {
  // Strips of neighbouring lines, so that the few source rows that successive
  // outputs share stay in cache however wide the plane is.
  constexpr int kStrip = 512;
  const float* base[kMaxTermsPerOutput];
  for (int l0 = 0; l0 < lines; l0 += kStrip) {
    const int l1 = lines - l0 < kStrip ? lines : l0 + kStrip;
    for (int k = 0; k < segment_count_; ++k) {
      const ScheduleSegment& s = segments_[k];
      const bool vector = plain(s);
      for (int r = 0; r < s.reps; ++r)
        for (int e = 0; e < s.group; ++e) {
          const ScheduleEntry& en = entries_[s.first_entry + e];
          const std::ptrdiff_t moved = static_cast<std::ptrdiff_t>(r) * s.shift;
          float* out = dst + (s.first + static_cast<std::ptrdiff_t>(r) * s.group + e) * step;
          int l = l0;
          if (vector) {
            const ScheduleTerm* t = terms_ + en.first_term;
            for (int i = 0; i < en.term_count; ++i) base[i] = src + (t[i].src + moved) * step;
            for (; l + 32 <= l1; l += 32) column_block<8>(out + l, base, t, en.term_count, l);
            for (; l + 16 <= l1; l += 16) column_block<4>(out + l, base, t, en.term_count, l);
            for (; l + 4 <= l1; l += 4) column_block<1>(out + l, base, t, en.term_count, l);
          }
          for (; l < l1; ++l) eval_output(out + l, src + l, step, en, terms_, moved);
        }
    }
  }
}

// Lines one below the other, samples contiguous: within a segment the
// repeats of one entry read sources `shift` apart, so four repeats are one
// vector computation (a shift of 2 takes every other sample of two loads).
template <int Shift>
int LineSchedule::row_repeats(float* out, const float* x, const ScheduleSegment& s,
                              int r_last) const {
  int r = 0;
  auto run = [&](auto blocks) {
    constexpr int B = decltype(blocks)::value;
    __m128 v[kMaxGroup][B] = {};
    const float* row = x + static_cast<std::ptrdiff_t>(r) * Shift;
    for (int e = 0; e < s.group; ++e) {
      const ScheduleEntry& en = entries_[s.first_entry + e];
      row_block<B, Shift>(v[e], row, terms_ + en.first_term, en.term_count);
    }
    float* o = out + s.first + static_cast<std::ptrdiff_t>(r) * s.group;
    for (int b = 0; b < B; ++b) {
      if (s.group == 1) {
        _mm_storeu_ps(o + 4 * b, v[0][b]);
      } else {
        _mm_storeu_ps(o + 8 * b, _mm_unpacklo_ps(v[0][b], v[1][b]));
        _mm_storeu_ps(o + 8 * b + 4, _mm_unpackhi_ps(v[0][b], v[1][b]));
      }
    }
    r += 4 * B;
  };
  while (r + 28 <= r_last) run(std::integral_constant<int, 8>{});
  while (r + 12 <= r_last) run(std::integral_constant<int, 4>{});
  while (r <= r_last) run(std::integral_constant<int, 1>{});
  return r;
}

void LineSchedule::apply_rows(float* dst, const float* src, int lines,
                              std::ptrdiff_t pitch) const {
  // Per segment: the last repeat at which a vector block of four may start
  // without reading past the end of the line, or -1 for the scalar path.
  int r_last[kMaxSegments];
  for (int k = 0; k < segment_count_; ++k) {
    const ScheduleSegment& s = segments_[k];
    r_last[k] = -1;
    if (s.reps < 4 || (s.shift != 1 && s.shift != 2) || s.group > 2 || !plain(s)) continue;
    r_last[k] = s.reps - 4;
    if (s.shift == 2) {
      int max_src = 0;
      for (int e = 0; e < s.group; ++e) {
        const ScheduleEntry& en = entries_[s.first_entry + e];
        for (int i = 0; i < en.term_count; ++i)
          max_src = std::max(max_src, terms_[en.first_term + i].src);
      }
      const int room = n_ - 8 - max_src;
      r_last[k] = room < 0 ? -1 : std::min(r_last[k], room / 2);
    }
  }
  bool gather[kMaxSegments];
  for (int k = 0; k < segment_count_; ++k) gather[k] = plain(segments_[k]);
  int l = 0;
  // Four lines at a time: the runs of each line as vectors, and the outputs
  // outside them (the ends of the lines) with one lane a line.
  for (; l + 4 <= lines; l += 4) {
    const float* x[4];
    float* out[4];
    for (int j = 0; j < 4; ++j) {
      x[j] = src + (l + j) * pitch;
      out[j] = dst + (l + j) * pitch;
    }
    for (int k = 0; k < segment_count_; ++k) {
      const ScheduleSegment& s = segments_[k];
      int r = 0;
      if (r_last[k] >= 0)
        for (int j = 0; j < 4; ++j)
          r = s.shift == 1 ? row_repeats<1>(out[j], x[j], s, r_last[k])
                           : row_repeats<2>(out[j], x[j], s, r_last[k]);
      for (; r < s.reps; ++r)
        for (int e = 0; e < s.group; ++e) {
          const ScheduleEntry& en = entries_[s.first_entry + e];
          const std::ptrdiff_t o = s.first + static_cast<std::ptrdiff_t>(r) * s.group + e;
          const std::ptrdiff_t moved = static_cast<std::ptrdiff_t>(r) * s.shift;
          if (gather[k]) {
            gathered_output(out, x, o, en, terms_, moved);
          } else {
            for (int j = 0; j < 4; ++j) eval_output(out[j] + o, x[j], 1, en, terms_, moved);
          }
        }
    }
  }
  for (; l < lines; ++l) {
    const float* x = src + l * pitch;
    float* out = dst + l * pitch;
    for (int k = 0; k < segment_count_; ++k) {
      const ScheduleSegment& s = segments_[k];
      int r = 0;
      if (r_last[k] >= 0) {
        if (s.shift == 1)
          r = row_repeats<1>(out, x, s, r_last[k]);
        else
          r = row_repeats<2>(out, x, s, r_last[k]);
      }
      for (; r < s.reps; ++r)
        for (int e = 0; e < s.group; ++e)
          eval_output(out + s.first + static_cast<std::ptrdiff_t>(r) * s.group + e, x, 1,
                      entries_[s.first_entry + e], terms_, static_cast<std::ptrdiff_t>(r) * s.shift);
    }
  }
}
