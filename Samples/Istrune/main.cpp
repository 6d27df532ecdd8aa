// Istrune: converts a WSQ file image to a BMP file image.
#include <cstdio>
#include <cstdlib>

#include "file_io.h"
#include "imgconv.h"
#include "platform.h"

// Takes exactly two arguments, the WSQ input and the BMP output path; any other count prints the
// usage and returns 0.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::printf("COMMAND LINE: wsq2bmp.exe in.wsq out.bmp\n");
    return 0;
  }
  unsigned char* input = nullptr;
  int32_t input_size = 0;
  const int32_t loaded = load_input(argv[1], &input, &input_size);
  if (loaded != 1) return loaded;

  show_banner_and_wait();

  const int64_t frequency = counter_frequency();
  const int64_t t0 = counter_now();
  unsigned char* raw = nullptr;
  int32_t width = 0, height = 0;
  // WSQ2RAW yields raw pixels plus their dimensions, and RAW2BMP packs them afterwards, so the
  // printed time covers only the WSQ decoding.
  const int32_t result = WSQ2RAW(input, input_size, &raw, &width, &height);
  const int64_t t1 = counter_now();
  std::printf("\nWSQ2BMP conversion time = %.2lf ms\n", elapsed_ms(t0, t1, frequency));
  if (result != CONV_SUCCESS) {
    std::printf("WSQ2RAW returned %d\n", result);
    std::free(raw);
    std::free(input);
    return result;
  }

  // The encoded input is no longer needed once it has been decoded.
  std::free(input);
  unsigned char* bmp = nullptr;
  int32_t bmp_size = 0;
  const int32_t converted = RAW2BMP(raw, width, height, &bmp, &bmp_size);
  if (converted != CONV_SUCCESS) {
    std::printf("RAW2BMP returned %d\n", converted);
    // Both buffers are released; std::free on a null bmp does nothing.
    std::free(raw);
    std::free(bmp);
    return converted;
  }

  const int32_t saved = save_file(argv[2], bmp, bmp_size);
  if (saved != 1) std::printf("save_file returned %d\n", saved);
  std::free(bmp);
  std::free(raw);
  // Returns save_file's code: 1, -2 or -3.
  return saved;
}
