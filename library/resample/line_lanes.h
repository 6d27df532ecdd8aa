// Several lines processed side by side: sample i of lane q of a block lives
// at index i * lanes + q. A kernel written over `Lanes` does, in every lane,
// exactly the double operations of the one-line kernel, in the same order;
// the lanes only let independent recursions interleave and let SSE2 carry
// two lines per instruction.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

// Two lines side by side: one SSE2 register.
typedef double Lanes2 __attribute__((vector_size(16)));

// Eight lines side by side as four pairs. A struct of pairs rather than one
// wide vector type, which the compiler would keep in memory without AVX;
// written out pair by pair (a loop would not be unrolled at -O2), the pairs
// stay in registers, so four recursions run at once.
struct Lanes8 {
  Lanes2 p[4];

  Lanes8& operator+=(const Lanes8& b) {
    p[0] += b.p[0], p[1] += b.p[1], p[2] += b.p[2], p[3] += b.p[3];
    return *this;
  }
  Lanes8& operator*=(double b) {
    p[0] *= b, p[1] *= b, p[2] *= b, p[3] *= b;
    return *this;
  }
};

#define LANES8_OPERATOR(op)                                                  \
  inline Lanes8 operator op(const Lanes8& a, const Lanes8& b) {              \
    return Lanes8{{a.p[0] op b.p[0], a.p[1] op b.p[1], a.p[2] op b.p[2],     \
                   a.p[3] op b.p[3]}};                                       \
  }                                                                          \
  inline Lanes8 operator op(const Lanes8& a, double b) {                     \
    return Lanes8{{a.p[0] op b, a.p[1] op b, a.p[2] op b, a.p[3] op b}};     \
  }                                                                          \
  inline Lanes8 operator op(double a, const Lanes8& b) {                     \
    return Lanes8{{a op b.p[0], a op b.p[1], a op b.p[2], a op b.p[3]}};     \
  }
LANES8_OPERATOR(+)
LANES8_OPERATOR(-)
LANES8_OPERATOR(*)
LANES8_OPERATOR(/)
#undef LANES8_OPERATOR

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

// Visits `count` lines in blocks: of 8 while `lanes` is 8, then of 2 while
// `lanes` is at least 2, then one by one. `visit(V{}, first)` handles the
// block of lane_count<V> lines that starts at line `first`.
template <class Visit>
inline void for_each_line_block(int32_t count, int lanes, Visit&& visit) {
  int32_t i = 0;
  if (lanes == 8)
    for (; i + 8 <= count; i += 8) visit(Lanes8{}, i);
  if (lanes >= 2)
    for (; i + 2 <= count; i += 2) visit(Lanes2{}, i);
  for (; i < count; ++i) visit(double{}, i);
}
