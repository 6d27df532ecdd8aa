// The sample fingerprint (800 x 750) as raw grey pixels, read once.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "imgconv.h"

struct SampleImage {
  int32_t width = 0, height = 0;
  std::vector<unsigned char> pixels;  // empty when the file cannot be read
};

// A function-local static: the file is read and decoded on the first call only (initialisation is
// thread-safe since C++11), and later calls return the same object.
inline const SampleImage& sample_fingerprint() {
  static const SampleImage image = [] {
    SampleImage im;
    std::string path = __FILE__;
    // The path is built from this header's own __FILE__ with '/' separators, so it does not depend
    // on the working directory.
    path = path.substr(0, path.find_last_of('/')) + "/../Samples/data/fingerprint.bmp";
    std::vector<unsigned char> bmp;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
      unsigned char chunk[65536];
      size_t n;
      while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bmp.insert(bmp.end(), chunk, chunk + n);
      std::fclose(f);
    }
    unsigned char* raw = nullptr;
    // A missing file, an empty file or a BMP2RAW failure leaves pixels empty, and callers test
    // that rather than the dimensions.
    if (!bmp.empty() &&
        BMP2RAW(bmp.data(), static_cast<int32_t>(bmp.size()), &raw, &im.width, &im.height) ==
            CONV_SUCCESS) {
      // The pixels are copied out, then the library buffer is released with free_VANTRO_mem.
      im.pixels.assign(raw, raw + static_cast<size_t>(im.width) * im.height);
      free_VANTRO_mem(raw);
    }
    return im;
  }();
  return image;
}
