// Daskel: converts a JPEG 2000 file to a BMP file image.
#include <cstdio>
#include <cstdlib>

#include "file_io.h"
#include "imgconv.h"
#include "platform.h"

// Takes exactly two arguments, the JPEG 2000 input and the BMP output path; any other count prints
// the usage and exits with 0, not with an error code.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::printf("COMMAND LINE: JP2K2NMP.exe in.jp2 out.bmp\n");
    return 0;
  }
  unsigned char* input = nullptr;
  int32_t input_size = 0;
  const int32_t loaded = load_input(argv[1], &input, &input_size);
  // load_input has already released any buffer on failure, so returning its code (-2, -3 or -4)
  // needs no cleanup here.
  if (loaded != 1) return loaded;

  show_banner_and_wait();

  const int64_t frequency = counter_frequency();
  // Only the JP2K2BMP call lies between the two counter readings; loading, the key wait and saving
  // are not timed.
  const int64_t t0 = counter_now();
  unsigned char* bmp = nullptr;
  int32_t bmp_size = 0;
  const int32_t result = JP2K2BMP(input, input_size, &bmp, &bmp_size);
  const int64_t t1 = counter_now();
  std::printf("\nJP2K2BMP conversion time = %.2lf ms\n", elapsed_ms(t0, t1, frequency));
  if (result != CONV_SUCCESS) {
    std::printf("JP2K2BMP returned %d\n", result);
    std::free(bmp);
    std::free(input);
    return result;
  }

  const int32_t saved = save_file(argv[2], bmp, bmp_size);
  if (saved != 1) std::printf("save_file returned %d\n", saved);
  std::free(bmp);
  std::free(input);
  return 0;
}
