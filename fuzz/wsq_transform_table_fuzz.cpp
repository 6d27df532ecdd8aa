// A DTT segment body of arbitrary bytes, then, when it is read, the inverse
// transform of a small frame with the filters it declared.
#include <cstdlib>
#include <vector>

#include "fuzz_seeds.h"
#include "wsq/state.h"
#include "wsq/transform_table.h"
#include "wsq/trees.h"
#include "wsq/wavelet.h"

std::vector<FuzzInput> fuzz_seeds() {
  std::vector<FuzzInput> seeds;
  unsigned char dtt[60];
  int32_t len = 0;
  if (putc_transform_table(dtt, 60, &len) == 0) {
    for (uint8_t frame : {0, 1, 40, 79}) {
      FuzzInput in = {frame, static_cast<uint8_t>(79 - frame)};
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
  // Frames from the decoder's smallest size upwards.
  const int width = 49 + data[0] % 80;
  const int height = 49 + data[1] % 80;
  transform_table = TransformTable{};
  const unsigned char* pos = data + 2;
  if (getc_transform_table(&pos, data + size) == 0) {
    make_wavelet_tree(width, height);
    std::vector<float> plane(static_cast<size_t>(width) * height);
    for (size_t i = 0; i < plane.size(); ++i) plane[i] = static_cast<float>(i % 7) - 3.0f;
    wsq_reconstruct(plane.data(), width, height);
  }
  free_transform_filters();
  return 0;
}
