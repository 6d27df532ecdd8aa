// The symbol alphabet of a coded block: runs of zeros, small values coded
// directly, larger values and longer runs behind an escape symbol that is
// followed by 8 or 16 extra bits.
#pragma once
#include <cstdint>

// Longest run of zeros that one symbol carries; a longer run is cut.
constexpr int32_t MAX_ZERO_RUN = 65535;

struct BlockSymbol {
  int symbol;      // 1-254
  int extra_size;  // extra bits after the code: 0, 8 or 16
  uint32_t extra;  // the value's magnitude or the run length
};

inline BlockSymbol run_symbol(int32_t run) {
  if (run <= 100) return {run, 0, 0};
  if (run <= 255) return {105, 8, static_cast<uint32_t>(run)};
  return {106, 16, static_cast<uint32_t>(run)};
}

// v is non-zero: a zero value always belongs to a run.
inline BlockSymbol value_symbol(int32_t v) {
  if (v > 255) return {103, 16, static_cast<uint32_t>(v)};
  if (v >= 75) return {101, 8, static_cast<uint32_t>(v)};
  if (v < -255) return {104, 16, static_cast<uint32_t>(-v)};
  if (v <= -74) return {102, 8, static_cast<uint32_t>(-v)};
  return {v + 180, 0, 0};
}

// Cuts n values into symbols and hands each to emit in order; stops at and
// returns the first non-zero result of emit.
template <class Emit>
int for_each_block_symbol(const int16_t* values, int32_t n, Emit&& emit) {
  int32_t run = 0;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t v = values[i];
    if (v == 0) {
      if (run == MAX_ZERO_RUN) {
        if (const int r = emit(run_symbol(run))) return r;
        run = 0;
      }
      ++run;
      continue;
    }
    if (run > 0) {
      if (const int r = emit(run_symbol(run))) return r;
      run = 0;
    }
    if (const int r = emit(value_symbol(v))) return r;
  }
  if (run > 0) return emit(run_symbol(run));
  return 0;
}
