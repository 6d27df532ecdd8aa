// A filter pass over one line length, recorded once as a schedule of terms and
// then applied to whole sets of lines.
//
// Every output sample of a pass is a start value followed by terms added in a
// fixed order, each term (coef * sample) * mul formed in double and the sum
// rounded to float after each addition. Applying the schedule to many lines
// at once keeps, for every output sample, exactly that sequence of float and
// double operations; only the order in which samples and lines are visited
// changes. Away from the ends of a line the terms of successive outputs are
// the same up to a shift of their sample positions, so the schedule stores
// them as segments: a group of outputs repeated with a fixed source shift.
#pragma once
#include <cstddef>
#include <cstdint>

enum class OutputStart : uint8_t {
  keep,  // the destination's previous value (the pass never set it)
  zero,  // 0.0f, then the terms
  set,   // the first term rounded to float, then the others
};

// coef and mul are exact in single precision (filter taps, their negations
// and small integer signs); the terms widen them to double.
struct ScheduleTerm {
  int32_t src;  // sample position inside the source line
  float coef;
  float mul;  // 1 for every term of the codec's own filters
};

struct ScheduleEntry {
  OutputStart start;
  int32_t first_term;
  int32_t term_count;
};

// Outputs first + r * group + e (e < group, r < reps) use the terms of entry
// first_entry + e with every source position moved by r * shift.
struct ScheduleSegment {
  int32_t first;
  int32_t group;
  int32_t reps;
  int32_t shift;
  int32_t first_entry;
};

class LineSchedule {
 public:
  static constexpr int kMaxTerms = 1024;
  static constexpr int kMaxEntries = 256;
  static constexpr int kMaxSegments = 128;
  static constexpr int kMaxGroup = 2;
  static constexpr int kMaxTermsPerOutput = 64;

  // Outputs are added in order 0, 1, ...; outputs are grouped `group` at a
  // time (1 or 2) when looking for repeats.
  LineSchedule() = default;
  LineSchedule(int n, int group) : n_(n), group_(group) {}
  // Starts an empty schedule for lines of n samples.
  void reset(int n, int group);

  // Records the next output: its start and its terms in order.
  void add_output(OutputStart start, const ScheduleTerm* terms, int count);
  // Ends recording. False when the schedule did not fit its fixed capacity
  // (the caller then runs its pass the plain way).
  bool finish();

  // dst and src hold `lines` lines of n samples, line l at l * pitch, samples
  // `step` apart; the planes are separate.
  void apply(float* dst, const float* src, int lines, std::ptrdiff_t pitch,
             std::ptrdiff_t step) const;

 private:
  void flush_group();
  bool group_continues_segment() const;
  void start_segment();

  void apply_columns(float* dst, const float* src, int lines, std::ptrdiff_t step) const;
  void apply_rows(float* dst, const float* src, int lines, std::ptrdiff_t pitch) const;
  void apply_generic(float* dst, const float* src, int lines, std::ptrdiff_t pitch,
                     std::ptrdiff_t step) const;
  bool plain(const ScheduleSegment& s) const;
  template <int Shift>
  int row_repeats(float* out, const float* x, const ScheduleSegment& s, int r_last) const;

  int n_ = 0;
  int group_ = 1;
  bool overflow_ = false;
  int outputs_ = 0;

  ScheduleTerm terms_[kMaxTerms];
  ScheduleEntry entries_[kMaxEntries];
  ScheduleSegment segments_[kMaxSegments];
  int term_count_ = 0, entry_count_ = 0, segment_count_ = 0;

  // The group being collected: its outputs, not yet placed in a segment.
  struct Pending {
    OutputStart start;
    int count;
    ScheduleTerm terms[kMaxTermsPerOutput];
  };
  Pending pending_[kMaxGroup];
  int pending_count_ = 0;
};
