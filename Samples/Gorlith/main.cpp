// Gorlith: converts a BMP file to a WSQ file image at a bit rate.
#include <cstdio>
#include <cstdlib>

#include "file_io.h"
#include "imgconv.h"
#include "platform.h"

// Takes exactly three arguments: the input BMP, the bit rate and the output WSQ path; any other
// count prints the usage and returns 0.
int main(int argc, char** argv) {
  if (argc != 4) {
    std::printf("COMMAND LINE: bmp2WSQ.exe in.bmp bitrate out.wsq\n");
    return 0;
  }
  unsigned char* input = nullptr;
  int32_t input_size = 0;
  const int32_t loaded = load_input(argv[1], &input, &input_size);
  if (loaded != 1) return loaded;

  unsigned char* raw = nullptr;
  int32_t width = 0, height = 0;
  // BMP2RAW unpacks the file into raw pixels and their width and height, which RAW2WSQ needs. The
  // file buffer is freed right after, whether or not the call succeeded.
  const int32_t converted = BMP2RAW(input, input_size, &raw, &width, &height);
  std::free(input);
  if (converted != CONV_SUCCESS) {
    std::printf("BMP2RAW returned %d\n", converted);
    std::free(raw);
    return converted;
  }
  // The rate is parsed only after decoding. Only RAW2WSQ is timed, so the printed "BMP2WSQ" time
  // leaves out the BMP unpacking.
  const float bitrate = static_cast<float>(std::atof(argv[2]));

  show_banner_and_wait();

  const int64_t frequency = counter_frequency();
  const int64_t t0 = counter_now();
  unsigned char* wsq = nullptr;
  int32_t wsq_size = 0;
  const int32_t result = RAW2WSQ(raw, width, height, bitrate, &wsq, &wsq_size);
  const int64_t t1 = counter_now();
  std::printf("\nBMP2WSQ conversion time = %.2lf ms\n", elapsed_ms(t0, t1, frequency));
  if (result != CONV_SUCCESS) {
    std::printf("RAW2WSQ returned %d\n", result);
    std::free(wsq);
    std::free(raw);
    return result;
  }

  // The raw pixels are released before the write; only the WSQ buffer is still needed.
  std::free(raw);
  const int32_t saved = save_file(argv[3], wsq, wsq_size);
  if (saved != 1) std::printf("save_file returned %d\n", saved);
  std::free(wsq);
  // Returns save_file's code: 1, -2 or -3.
  return saved;
}
