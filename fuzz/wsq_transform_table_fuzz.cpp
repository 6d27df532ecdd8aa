// A DTT segment body of arbitrary bytes, then, when it is read, the
// synthesis pass with the filters it declared over a few lines whose length,
// layout and order the first two bytes choose (the decoder's own test of
// filter sizes against line lengths decides whether it runs). The whole
// inverse transform of a frame is reached through wsq_decode_fuzz.
#include <cstdlib>
#include <utility>
#include <vector>

#include "fuzz_seeds.h"
#include "wsq/state.h"
#include "wsq/transform_table.h"
#include "wsq/wavelet.h"

std::vector<FuzzInput> fuzz_seeds() {
  std::vector<FuzzInput> seeds;
  unsigned char dtt[60];
  int32_t len = 0;
  if (putc_transform_table(dtt, 60, &len) == 0) {
    for (const auto& [a, b] : {std::pair{3, 0}, {0x44, 1}, {0x80 | 48, 2}, {0xC0 | 63, 1}, {4, 2}}) {
      FuzzInput in = {static_cast<uint8_t>(a), static_cast<uint8_t>(b)};
      in.insert(in.end(), dtt + 2, dtt + len);
      seeds.push_back(in);
    }
  }
  // Sizes 4 and 6, values 1.0, -1.1, 1.2, -1.3, 1.4.
  seeds.push_back({10, 20, 0, 34, 4, 6, 0, 1, 0, 0, 0, 10, 1, 1, 0, 0, 0, 11, 0, 1,
                   0, 0, 0, 12, 1, 1, 0, 0, 0, 13, 0, 1, 0, 0, 0, 14});
  return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 4096) return 0;
  const int n = 1 + data[0] % 64;
  const bool columns = data[0] & 0x40;
  const int inv = data[0] >> 7;
  const int lines = 1 + data[1] % 3;
  transform_table = TransformTable{};
  const unsigned char* pos = data + 2;
  const TransformTable& tt = transform_table;
  if (getc_transform_table(&pos, data + size) == 0 && tt.lo_defined && tt.hi_defined &&
      merge_lets_fits(n, tt.hisize, tt.losize)) {
    // Planes of exactly the samples the lines span, so that a stray access shows.
    const int pitch = columns ? 1 : n, step = columns ? lines : 1;
    const size_t span = static_cast<size_t>((lines - 1) * pitch + (n - 1) * step + 1);
    std::vector<float> src(span), dst(span);
    for (size_t i = 0; i < span; ++i) src[i] = static_cast<float>(i % 7) - 3.0f;
    merge_lets(dst.data(), src.data(), n, lines, pitch, step, tt.hifilt, tt.hisize, tt.lofilt,
               tt.losize, inv);
  }
  free_transform_filters();
  return 0;
}
