// Several lines processed side by side: sample i of lane q of a block lives
// at index i * lanes + q. A kernel written over `Lanes` does, in every lane,
// exactly the double operations of the one-line kernel, in the same order;
// the lanes only let independent recursions interleave and let SSE2 carry
// two lines per instruction.
#pragma once
#include <cstddef>
#include <cstring>

// Eight and two lines side by side. The blocks live in malloc'd arrays, which
// promise 16-byte alignment only, so no more is asked of them.
typedef double Lanes8 __attribute__((vector_size(64), aligned(16)));
typedef double Lanes2 __attribute__((vector_size(16)));

// Lanes per value of type V; a plain double is one line.
template <class V>
constexpr int lane_count = sizeof(V) / sizeof(double);

// Unaligned load and store of the lanes of one sample.
template <class V>
inline void load_lanes(V& v, const double* p) {
  std::memcpy(&v, p, sizeof v);
}

template <class V>
inline void store_lanes(double* p, const V& v) {
  std::memcpy(p, &v, sizeof v);
}
