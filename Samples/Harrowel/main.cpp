// Harrowel: converts a BMP file to a JP2 file at a quality (PSNR in dB).
#include <cstdio>
#include <cstdlib>

#include "file_io.h"
#include "imgconv.h"
#include "platform.h"

// Takes exactly three arguments: the input BMP, the quality as a PSNR in dB, and the output path;
// any other count prints the usage and returns 0.
int main(int argc, char** argv) {
  if (argc != 4) {
    std::printf("COMMAND LINE: bmp2jp2k.exe in.bmp Quality jp2kq.jp2\n");
    return 0;
  }
  unsigned char* input = nullptr;
  int32_t input_size = 0;
  const int32_t loaded = load_input(argv[1], &input, &input_size);
  if (loaded != 1) return loaded;
  // For example, "40" gives 40.0f, the quality the JPEG 2000 benchmark passes to BMP2JP2KQ; text
  // that is not a number gives 0.
  const float quality = static_cast<float>(std::atof(argv[2]));

  show_banner_and_wait();

  const int64_t frequency = counter_frequency();
  // Only BMP2JP2KQ is timed; loading, the key wait and saving are not.
  const int64_t t0 = counter_now();
  unsigned char* jp2 = nullptr;
  int32_t jp2_size = 0;
  const int32_t result = BMP2JP2KQ(input, input_size, quality, &jp2, &jp2_size);
  const int64_t t1 = counter_now();
  std::printf("\nBMP2JP2KQ conversion compression time = %.2lf ms\n",
              elapsed_ms(t0, t1, frequency));
  if (result != CONV_SUCCESS) {
    std::printf("BMP2JP2KQ returned %d\n", result);
    std::free(jp2);
    std::free(input);
    return result;
  }

  // The input is released before saving. The exit status is save_file's 1, -2 or -3.
  std::free(input);
  const int32_t saved = save_file(argv[3], jp2, jp2_size);
  if (saved != 1) std::printf("save_file returned %d\n", saved);
  std::free(jp2);
  return saved;
}
