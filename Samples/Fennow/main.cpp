// Fennow: converts a BMP file to a JP2 file at a compression rate.
#include <cstdio>
#include <cstdlib>

#include "file_io.h"
#include "imgconv.h"
#include "platform.h"

// Takes exactly three arguments: the input BMP, the compression rate and the output path; any
// other count prints the usage and returns 0.
int main(int argc, char** argv) {
  if (argc != 4) {
    std::printf("COMMAND LINE: bmp2jp2k.exe in.bmp CompressionRate jp2k.jp2\n");
    return 0;
  }
  unsigned char* input = nullptr;
  int32_t input_size = 0;
  const int32_t loaded = load_input(argv[1], &input, &input_size);
  if (loaded != 1) return loaded;
  // atof gives 0 for text that is not a number, so a mistyped rate reaches BMP2JP2K as 0.
  const float rate = static_cast<float>(std::atof(argv[2]));

  show_banner_and_wait();

  const int64_t frequency = counter_frequency();
  const int64_t t0 = counter_now();
  unsigned char* jp2 = nullptr;
  int32_t jp2_size = 0;
  const int32_t result = BMP2JP2K(input, input_size, rate, &jp2, &jp2_size);
  const int64_t t1 = counter_now();
  std::printf("\nBMP2JP2K conversion time = %.2lf ms\n", elapsed_ms(t0, t1, frequency));
  if (result != CONV_SUCCESS) {
    std::printf("BMP2KP2K returned %d\n", result);
    // The encoder's output is released with free_VANTRO_mem, and each pointer is reset after its
    // release.
    free_VANTRO_mem(jp2);
    jp2 = nullptr;
    std::free(input);
    input = nullptr;
    return result;
  }

  // The input is released before the write, since only the encoded buffer is needed from here on.
  std::free(input);
  input = nullptr;
  const int32_t saved = save_file(argv[3], jp2, jp2_size);
  if (saved != 1) std::printf("save_file returned %d\n", saved);
  free_VANTRO_mem(jp2);
  jp2 = nullptr;
  // The exit status is save_file's code: 1 on success, -2 or -3 on a failed write.
  return saved;
}
