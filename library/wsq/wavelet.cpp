// Wavelet analysis and synthesis passes and the two 20-step transforms.
//
// All arithmetic is single precision with exact products: every product of
// two floats is formed in double, and the running sum of an output sample is
// rounded to float after each added term. The order of the terms is part of
// the result, so the passes spell it out.
#include "wsq/wavelet.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "wsq/line_schedule.h"
#include "wsq/state.h"

namespace {

inline float add_term(float acc, double term) {
  return static_cast<float>(static_cast<double>(acc) + term);
}

inline double product(float a, float b) {
  return static_cast<double>(a) * static_cast<double>(b);
}

// Index that sample i of a line of n samples takes when the line is extended
// symmetrically about its end samples without repeating them. One reflection
// suffices for the lines the codec filters; the fold keeps shorter lines
// inside their bounds as well.
inline int mirror(int i, int n) {
  if (n == 1) return 0;
  const int period = 2 * (n - 1);
  i %= period;
  if (i < 0) i += period;
  return i < n ? i : period - i;
}

// Filters the line x (n samples, `step` apart) with the N taps f, tap 0 on
// sample `first`.
template <int N>
inline float analysis_tap_sum(const float (&f)[N], const float* x, int n, int step, int first) {
  if (first >= 0 && first + N - 1 < n) {
    const float* p = x + static_cast<std::ptrdiff_t>(first) * step;
    float acc = static_cast<float>(product(f[0], p[0]));
    for (int j = 1; j < N; ++j) acc = add_term(acc, product(f[j], p[static_cast<std::ptrdiff_t>(j) * step]));
    return acc;
  }
  float acc = static_cast<float>(product(f[0], x[static_cast<std::ptrdiff_t>(mirror(first, n)) * step]));
  for (int j = 1; j < N; ++j)
    acc = add_term(acc, product(f[j], x[static_cast<std::ptrdiff_t>(mirror(first + j, n)) * step]));
  return acc;
}

void split_line(float* out, const float* x, int n, int step, int inv) {
  const int nlo = (n + 1) / 2;
  const int nhi = n / 2;
  float* lo = out + static_cast<std::ptrdiff_t>(inv ? nhi : 0) * step;
  float* hi = out + static_cast<std::ptrdiff_t>(inv ? 0 : nlo) * step;
  for (int k = 0; k < nhi; ++k) {
    lo[static_cast<std::ptrdiff_t>(k) * step] = analysis_tap_sum(analysis_lofilt, x, n, step, 2 * k - 4);
    hi[static_cast<std::ptrdiff_t>(k) * step] = analysis_tap_sum(analysis_hifilt, x, n, step, 2 * k - 2);
  }
  if (n % 2 == 1)
    lo[static_cast<std::ptrdiff_t>(nhi) * step] = analysis_tap_sum(analysis_lofilt, x, n, step, 2 * nhi - 4);
}

// Parameters of one synthesis call; they depend on the line length and the
// filter sizes only.
struct MergeSetup {
  int n, hsz, lsz;
  int nlo, nhi;      // low and high half lengths
  bool n_odd, lsz_even;
  int s0, f0;        // base sign of the high half, countdown start
  int loc, hoc;      // start offsets of the low and high cursors
  int lotap, hotap;  // taps of the first step
  bool lstart, lend, hstart, hend;  // repeat flags
};

MergeSetup merge_setup(int n, int hsz, int lsz) {
  MergeSetup m{};
  m.n = n;
  m.hsz = hsz;
  m.lsz = lsz;
  m.n_odd = n % 2 != 0;
  m.lsz_even = lsz % 2 == 0;
  if (m.n_odd) {
    m.nlo = (n + 1) / 2;
    m.nhi = m.nlo - 1;
  } else {
    m.nlo = m.nhi = n / 2;
  }
  if (!m.lsz_even) {
    m.s0 = 1;
    m.f0 = 0;
    m.loc = (lsz - 1) / 4;
    m.hoc = (hsz + 1) / 4 - 1;
    m.lotap = ((lsz - 1) / 2) % 2;
    m.hotap = ((hsz + 1) / 2) % 2;
    if (m.n_odd) {
      m.lstart = false, m.lend = false, m.hstart = true, m.hend = true;
    } else {
      m.lstart = false, m.lend = true, m.hstart = true, m.hend = false;
    }
  } else {
    m.s0 = -1;
    m.f0 = 2;
    m.loc = lsz / 4 - 1;
    m.hoc = hsz / 4 - 1;
    m.lotap = (lsz / 2) % 2;
    m.hotap = (hsz / 2) % 2;
    if (m.n_odd) {
      m.lstart = true, m.lend = false, m.hstart = true, m.hend = true;
    } else {
      m.lstart = true, m.lend = true, m.hstart = true, m.hend = true;
    }
    if (m.loc == -1) {
      m.loc = 0;
      m.lstart = false;
    }
    if (m.hoc == -1) {
      m.hoc = 0;
      m.hstart = false;
    }
  }
  return m;
}

// The synthesis of one line as a walk of cursors over the two halves. Line
// supplies the arithmetic: zero(m), low_set(m, tap, p), low_add(m, tap, p)
// and high_add(m, tap, p, sign), where m is an output index and p a position
// inside the low or the high half.
template <class Line>
void merge_line(Line& line, const MergeSetup& m) {
  const int lfirst = 0, llast = m.nlo - 1;
  const int hfirst = 0, hlast = m.nhi - 1;
  line.zero(0);
  line.zero(1);
  int ls = m.loc, ls_dir = -1;
  int hs = m.hoc, hs_dir = -1;
  bool lstart = m.lstart, lend = m.lend, hstart = m.hstart, hend = m.hend;
  int s_line = m.s0;
  int lo_out = 0, hi_out = 0;

  auto low = [&](int t) {
    int p = ls, d = ls_dir;
    bool rs = lstart, re = lend;
    line.low_set(lo_out, t, p);
    for (int i = t + 2; i < m.lsz; i += 2) {
      if (p == lfirst) {
        if (rs) {
          d = 0;
          rs = false;
        } else {
          d = 1;
        }
      }
      if (p == llast) {
        if (re) {
          d = 0;
          re = false;
        } else {
          d = -1;
        }
      }
      p += d;
      line.low_add(lo_out, i, p);
    }
    ++lo_out;
  };

  auto high = [&](int t, int& f) {
    int p = hs, d = hs_dir;
    bool rs = hstart, re = hend;
    int s = s_line;
    for (int i = t; i < m.hsz; i += 2) {
      if (p == hfirst) {
        if (rs) {
          rs = false;
          d = 0;
        } else {
          d = 1;
          s = 1;
        }
      }
      if (p == hlast) {
        if (re) {
          re = false;
          d = 0;
          if (m.lsz_even && m.n_odd) {
            re = true;
            --f;
            s = f;
            if (f == 0) re = false;
          }
        } else {
          d = -1;
          if (m.lsz_even) s = -1;
        }
      }
      line.high_add(hi_out, i, p, s);
      p += d;
    }
    ++hi_out;
  };

  for (int r = 0; r < m.nhi; ++r) {
    for (int t = r == 0 ? m.lotap : 1; t >= 0; --t) low(t);
    if (ls == lfirst) {
      if (lstart) {
        ls_dir = 0;
        lstart = false;
      } else {
        ls_dir = 1;
      }
    }
    ls += ls_dir;

    for (int t = r == 0 ? m.hotap : 1; t >= 0; --t) {
      int f = m.f0;
      high(t, f);
    }
    if (hs == hfirst) {
      if (hstart) {
        hs_dir = 0;
        hstart = false;
      } else {
        hs_dir = 1;
        s_line = 1;
      }
    }
    hs += hs_dir;
  }

  // Tails: the last taps depend on the parity of n and on the first-step taps.
  const int lo_last = m.n_odd ? m.lotap : (m.lotap == 1 ? 2 : 1);
  for (int t = 1; t >= lo_last; --t) low(t);

  const int hi_last = m.n_odd ? m.hotap : (m.hotap == 1 ? 2 : 1);
  if (m.n_odd && m.hsz == 2) {
    hs -= hs_dir;
    int f = 1;  // runs on from one tail output into the next
    for (int t = 1; t >= hi_last; --t) high(t, f);
  } else {
    for (int t = 1; t >= hi_last; --t) {
      int f = m.f0;
      high(t, f);
    }
  }
}

// The arithmetic of merge_line on one line of a plane.
struct SynthesisLine {
  float* out;
  const float* lo_half;
  const float* hi_half;
  std::ptrdiff_t step;
  const float* lo;
  const float* hi;
  double hi_sign;  // -1 negates the high-pass taps (even low-pass size)

  void zero(int k) { out[k * step] = 0.0f; }
  void low_set(int k, int t, int p) { out[k * step] = static_cast<float>(product(lo[t], lo_half[p * step])); }
  void low_add(int k, int t, int p) {
    float& o = out[k * step];
    o = add_term(o, product(lo[t], lo_half[p * step]));
  }
  void high_add(int k, int t, int p, int s) {
    float& o = out[k * step];
    const double tap = static_cast<double>(hi[t]) * hi_sign;
    o = add_term(o, tap * static_cast<double>(hi_half[p * step]) * static_cast<double>(s));
  }
};

// The terms of one analysed output, in dst line order, for the schedule.
bool record_analysis(LineSchedule& schedule, int n, int inv) {
  const int nlo = (n + 1) / 2;
  const int nhi = n / 2;
  ScheduleTerm terms[9];
  for (int o = 0; o < n; ++o) {
    const bool low = inv ? o >= nhi : o < nlo;
    const int k = inv ? (low ? o - nhi : o) : (low ? o : o - nlo);
    const int taps = low ? 9 : 7;
    const int first = low ? 2 * k - 4 : 2 * k - 2;
    for (int j = 0; j < taps; ++j)
      terms[j] = {mirror(first + j, n),
                  low ? analysis_lofilt[j] : analysis_hifilt[j], 1.0f};
    schedule.add_output(OutputStart::set, terms, taps);
  }
  return schedule.finish();
}

// An output of the synthesis recorder whose terms are still coming in.
constexpr int kRecorderWindow = 8;
struct OpenOutput {
  bool used = false;
  OutputStart start = OutputStart::keep;
  int count = 0;
  ScheduleTerm terms[LineSchedule::kMaxTermsPerOutput];
};

// Records merge_line's operations as a schedule. Output k is complete once
// both the low and the high output index have moved past it, so only a small
// window of outputs is open at a time; they are handed over in order.
struct SynthesisRecorder {
  LineSchedule& schedule;
  const MergeSetup& m;
  int lo_off, hi_off;  // line positions of the low and the high half
  const float* lo;
  const float* hi;
  double hi_sign;

  SynthesisRecorder(LineSchedule& s, const MergeSetup& setup, int lo_offset, int hi_offset,
                    const float* lofilt, const float* hifilt, double sign, OpenOutput* open)
      : schedule(s), m(setup), lo_off(lo_offset), hi_off(hi_offset), lo(lofilt), hi(hifilt),
        hi_sign(sign), window(open) {
    for (int i = 0; i < kWindow; ++i) window[i].used = false;
  }

  static constexpr int kWindow = kRecorderWindow;
  using Open = OpenOutput;
  Open* window;  // kWindow outputs, in the pass scratch
  int next = 0;                  // next output to hand over
  int lo_seen = 0, hi_seen = 0;  // outputs below these have all their low / high terms
  bool failed = false;

  Open* at(int k) {
    if (failed || k < next || k >= next + kWindow || k >= m.n) {
      failed = true;
      return nullptr;
    }
    Open& o = window[k % kWindow];
    if (!o.used) {
      o.used = true;
      o.start = OutputStart::keep;
      o.count = 0;
    }
    return &o;
  }
  void hand_over_below(int limit) {
    for (; next < limit; ++next) {
      Open& o = window[next % kWindow];
      if (o.used) {
        schedule.add_output(o.start, o.terms, o.count);
        o.used = false;
      } else {
        schedule.add_output(OutputStart::keep, nullptr, 0);
      }
    }
  }
  void append(Open* o, ScheduleTerm t) {
    if (o->count == LineSchedule::kMaxTermsPerOutput) {
      failed = true;
      return;
    }
    o->terms[o->count++] = t;
  }
  void seen(int& mark, int k) {
    mark = k > mark ? k : mark;
    hand_over_below(lo_seen < hi_seen ? lo_seen : hi_seen);
  }

  void zero(int k) {
    if (Open* o = at(k)) {
      o->start = OutputStart::zero;
      o->count = 0;
    }
  }
  void low_set(int k, int t, int p) {
    if (Open* o = at(k)) {
      o->start = OutputStart::set;
      o->count = 0;
      append(o, {lo_off + p, lo[t], 1.0f});
      seen(lo_seen, k);
    }
  }
  void low_add(int k, int t, int p) {
    if (Open* o = at(k)) {
      append(o, {lo_off + p, lo[t], 1.0f});
      seen(lo_seen, k);
    }
  }
  void high_add(int k, int t, int p, int s) {
    if (Open* o = at(k)) {
      const double tap = static_cast<double>(hi[t]) * hi_sign;
      // (tap * x) * s equals (tap * s) * x for s of -1, 0 and 1, NaN and
      // infinite samples included; other signs keep their own multiply.
      if (s >= -1 && s <= 1)
        append(o, {hi_off + p, static_cast<float>(tap * static_cast<double>(s)), 1.0f});
      else
        append(o, {hi_off + p, static_cast<float>(tap), static_cast<float>(s)});
      seen(hi_seen, k);
    }
  }
  bool finish() {
    if (failed) return false;
    hand_over_below(m.n);
    return schedule.finish();
  }
};

// Dry run of merge_line: records whether any access leaves its array.
struct BoundsLine {
  const MergeSetup& m;
  bool ok = true;

  void out_at(int k) { ok = ok && k >= 0 && k < m.n; }
  void zero(int k) { out_at(k); }
  void low_at(int k, int t, int p) {
    out_at(k);
    ok = ok && t >= 0 && t < m.lsz && p >= 0 && p < m.nlo;
  }
  void low_set(int k, int t, int p) { low_at(k, t, p); }
  void low_add(int k, int t, int p) { low_at(k, t, p); }
  void high_add(int k, int t, int p, int) {
    out_at(k);
    ok = ok && t >= 0 && t < m.hsz && p >= 0 && p < m.nhi;
  }
};

// The schedules of one transform, kept for the line lengths and flags that
// its later steps repeat (the filters do not change within a transform).
struct ScheduleCache {
  static constexpr int kSlots = 4;
  struct Slot {
    int n = -1, inv = -1;
    bool usable = false;
    LineSchedule schedule;
  };
  Slot slots[kSlots];
  int next = 0;

  // The slot that holds (n, inv), or, with fresh set, the oldest one emptied for it.
  Slot& find(int n, int inv, bool& fresh) {
    for (Slot& s : slots)
      if (s.n == n && s.inv == inv) {
        fresh = false;
        return s;
      }
    Slot& s = slots[next];
    next = (next + 1) % kSlots;
    s.n = n;
    s.inv = inv;
    fresh = true;
    return s;
  }
};

// What the passes record into: about 85 KB, on the heap, since the library
// runs on its callers' threads, whose stacks may be small.
struct PassScratch {
  ScheduleCache cache;
  OpenOutput window[kRecorderWindow];
};

PassScratch* new_pass_scratch() {
  void* block = std::malloc(sizeof(PassScratch));
  return block != nullptr ? new (block) PassScratch : nullptr;
}

void delete_pass_scratch(PassScratch* scratch) {
  if (scratch == nullptr) return;
  scratch->~PassScratch();
  std::free(scratch);
}

// The schedule for (n, inv), recorded by `record` into a slot of the
// scratch's cache; null when there is no scratch or the schedule did not
// fit, and the pass must walk each line.
template <class Record>
const LineSchedule* schedule_for(PassScratch* scratch, int n, int group, int inv,
                                 Record&& record) {
  if (scratch == nullptr) return nullptr;
  bool fresh = false;
  ScheduleCache::Slot& slot = scratch->cache.find(n, inv, fresh);
  if (fresh) {
    slot.schedule.reset(n, group);
    slot.usable = record(slot.schedule);
  }
  return slot.usable ? &slot.schedule : nullptr;
}

void count_pass(PassTrace* trace, bool scheduled) {
  if (trace != nullptr) ++(scheduled ? trace->scheduled : trace->walked);
}

void split_lines(PassScratch* scratch, PassTrace* trace, float* dst, const float* src, int n,
                 int lines, int pitch, int step, int inv) {
  const LineSchedule* schedule =
      schedule_for(scratch, n, 1, inv, [&](LineSchedule& s) { return record_analysis(s, n, inv); });
  count_pass(trace, schedule != nullptr);
  if (schedule != nullptr) {
    schedule->apply(dst, src, lines, pitch, step);
    return;
  }
  for (int l = 0; l < lines; ++l) {
    const std::ptrdiff_t offset = static_cast<std::ptrdiff_t>(l) * pitch;
    split_line(dst + offset, src + offset, n, step, inv);
  }
}

void merge_lines(PassScratch* scratch, PassTrace* trace, float* dst, const float* src, int n,
                 int lines, int pitch, int step, const float* hifilt, int hisize,
                 const float* lofilt, int losize, int inv) {
  const MergeSetup m = merge_setup(n, hisize, losize);
  // An even low-pass size works with the high-pass taps negated; the sign is
  // applied in the arithmetic so that the caller's array is never changed.
  const double hi_sign = m.lsz_even ? -1.0 : 1.0;
  const LineSchedule* schedule = schedule_for(scratch, n, 2, inv, [&](LineSchedule& s) {
    SynthesisRecorder rec(s, m, inv ? m.nhi : 0, inv ? 0 : m.nlo, lofilt, hifilt, hi_sign,
                          scratch->window);
    merge_line(rec, m);
    return rec.finish();
  });
  count_pass(trace, schedule != nullptr);
  if (schedule != nullptr) {
    schedule->apply(dst, src, lines, pitch, step);
    return;
  }
  for (int l = 0; l < lines; ++l) {
    const std::ptrdiff_t offset = static_cast<std::ptrdiff_t>(l) * pitch;
    const float* line = src + offset;
    SynthesisLine s{dst + offset,
                    line + static_cast<std::ptrdiff_t>(inv ? m.nhi : 0) * step,
                    line + static_cast<std::ptrdiff_t>(inv ? 0 : m.nlo) * step,
                    step,
                    lofilt,
                    hifilt,
                    hi_sign};
    merge_line(s, m);
  }
}

// A transform's scratch: none when the trace forces the walk; false, after
// the transform's message, when it cannot be had.
bool transform_scratch(const char* transform, const PassTrace* trace, PassScratch** scratch) {
  *scratch = nullptr;
  if (trace != nullptr && trace->per_line) return true;
  *scratch = new_pass_scratch();
  if (*scratch != nullptr) return true;
  std::fprintf(stderr, "ERROR : %s : malloc : schedules\n", transform);
  return false;
}

// A scratch for one standalone pass; none when the pass is to walk its
// lines, or when none can be had (the pass then walks them too: same bytes).
PassScratch* scratch_for(const PassTrace* trace) {
  return trace != nullptr && trace->per_line ? nullptr : new_pass_scratch();
}

}  // namespace

void split_lets(float* dst, const float* src, int n, int lines, int pitch, int step, int inv,
                PassTrace* trace) {
  PassScratch* scratch = scratch_for(trace);
  split_lines(scratch, trace, dst, src, n, lines, pitch, step, inv);
  delete_pass_scratch(scratch);
}

void merge_lets(float* dst, const float* src, int n, int lines, int pitch, int step,
                const float* hifilt, int hisize, const float* lofilt, int losize, int inv,
                PassTrace* trace) {
  PassScratch* scratch = scratch_for(trace);
  merge_lines(scratch, trace, dst, src, n, lines, pitch, step, hifilt, hisize, lofilt, losize,
              inv);
  delete_pass_scratch(scratch);
}

bool merge_lets_fits(int n, int hisize, int losize) {
  if (n < 2 || hisize < 1 || losize < 1) return false;
  const MergeSetup m = merge_setup(n, hisize, losize);
  BoundsLine b{m};
  merge_line(b, m);
  return b.ok;
}

int32_t wsq_decompose(float* fdata, int32_t width, int32_t height, PassTrace* trace) {
  const size_t w = static_cast<size_t>(width);
  float* fdata1 = static_cast<float*>(std::malloc(w * static_cast<size_t>(height) * sizeof(float)));
  if (fdata1 == nullptr) {
    std::fprintf(stderr, "ERROR : wsq_decompose : malloc : fdata1\n");
    return -94;
  }
  PassScratch* scratch;  // a schedule serves rows and columns alike
  if (!transform_scratch("wsq_decompose", trace, &scratch)) {
    std::free(fdata1);
    return -94;
  }
  for (int k = 0; k < WAVELET_NODES; ++k) {
    const WaveletNode& node = wavelet_tree[k];
    float* region = fdata + static_cast<size_t>(node.y) * w + static_cast<size_t>(node.x);
    split_lines(scratch, trace, fdata1, region, node.dx, node.dy, width, 1, node.ir);
    split_lines(scratch, trace, region, fdata1, node.dy, node.dx, 1, width, node.ic);
  }
  delete_pass_scratch(scratch);
  std::free(fdata1);
  return 0;
}

int32_t wsq_reconstruct(float* fdata, int32_t width, int32_t height, PassTrace* trace) {
  TransformTable& tt = transform_table;
  if (tt.lo_defined != 1) {
    std::fprintf(stderr, "ERROR: wsq_reconstruct : Lopass filter coefficients not defined\n");
    return -95;
  }
  if (tt.hi_defined != 1) {
    std::fprintf(stderr, "ERROR: wsq_reconstruct : Hipass filter coefficients not defined\n");
    return -96;
  }
  // A stream may declare any filter sizes; refuse those whose synthesis would
  // step outside a line or a filter array of this frame.
  int checked[2 * WAVELET_NODES];
  int checked_count = 0;
  for (int i = 0; i < 2 * WAVELET_NODES; ++i) {
    const WaveletNode& node = wavelet_tree[i / 2];
    const int n = i % 2 == 0 ? node.dx : node.dy;
    bool seen = false;
    for (int j = 0; j < checked_count && !seen; ++j) seen = checked[j] == n;
    if (seen) continue;
    if (!merge_lets_fits(n, tt.hisize, tt.losize)) {
      std::fprintf(stderr,
                   "ERROR: wsq_reconstruct : filters of %d and %d taps do not fit lines of %d "
                   "samples\n",
                   tt.losize, tt.hisize, n);
      return -98;
    }
    checked[checked_count++] = n;
  }
  const size_t w = static_cast<size_t>(width);
  float* fdata1 = static_cast<float*>(std::malloc(w * static_cast<size_t>(height) * sizeof(float)));
  if (fdata1 == nullptr) {
    std::fprintf(stderr, "ERROR : wsq_reconstruct : malloc : fdata1\n");
    return -97;
  }
  PassScratch* scratch;
  if (!transform_scratch("wsq_reconstruct", trace, &scratch)) {
    std::free(fdata1);
    return -97;
  }
  for (int k = WAVELET_NODES - 1; k >= 0; --k) {
    const WaveletNode& node = wavelet_tree[k];
    float* region = fdata + static_cast<size_t>(node.y) * w + static_cast<size_t>(node.x);
    merge_lines(scratch, trace, fdata1, region, node.dy, node.dx, 1, width, tt.hifilt, tt.hisize,
                tt.lofilt, tt.losize, node.ic);
    merge_lines(scratch, trace, region, fdata1, node.dx, node.dy, width, 1, tt.hifilt, tt.hisize,
                tt.lofilt, tt.losize, node.ir);
  }
  delete_pass_scratch(scratch);
  std::free(fdata1);
  return 0;
}
