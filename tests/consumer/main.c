/* A program of another project that uses the library through imgconv.h
   only. It prints digests of a WSQ stream, of its decoded image and of a
   resize; every way of building it must print the same three lines. With
   the argument "notice" it prints the text of CopyrightImg instead. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <imgconv.h>

#include "../support/digest.h"

enum { kWidth = 301, kHeight = 203 };

/* Ridges with a slow drift and a little texture, in integers only: this
   program's own code may be compiled with any floating-point options. */
static void make_image(unsigned char* raw) {
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const int dx = x - kWidth / 2, dy = y - kHeight / 3;
      const int ring = (dx * dx + 2 * dy * dy) / 90;
      const int level = (ring % 7) * 30 + (x * 13 + y * 7) % 23 + y / 4;
      raw[y * kWidth + x] = (unsigned char)(level > 255 ? 255 : level);
    }
}

static int report(const char* what, int32_t result) {
  if (result == CONV_SUCCESS) return 0;
  fprintf(stderr, "%s returned %d\n", what, (int)result);
  return 1;
}

int main(int argc, char** argv) {
  if (argc == 2 && strcmp(argv[1], "notice") == 0) return fputs(CopyrightImg(), stdout) < 0;

  unsigned char* raw = malloc((size_t)kWidth * kHeight);
  if (raw == NULL) return 1;
  make_image(raw);

  unsigned char *wsq = NULL, *decoded = NULL, *resized = NULL;
  int32_t wsq_size = 0, width = 0, height = 0, new_width = 0, new_height = 0;
  int failed = report("RAW2WSQ", RAW2WSQ(raw, kWidth, kHeight, 0.75f, &wsq, &wsq_size));
  if (!failed) failed = report("WSQ2RAW", WSQ2RAW(wsq, wsq_size, &decoded, &width, &height));
  if (!failed)
    failed = report("ResizeIMG", ResizeIMG(raw, kWidth, kHeight, 1.37, 0.61, &resized,
                                           &new_width, &new_height));
  if (!failed) {
    printf("wsq %016llx\n", (unsigned long long)fnv1a64(wsq, (size_t)wsq_size));
    printf("decoded %dx%d %016llx\n", (int)width, (int)height,
           (unsigned long long)fnv1a64(decoded, (size_t)width * (size_t)height));
    printf("resized %dx%d %016llx\n", (int)new_width, (int)new_height,
           (unsigned long long)fnv1a64(resized, (size_t)new_width * (size_t)new_height));
  }
  free_VANTRO_mem(wsq);
  free_VANTRO_mem(decoded);
  free_VANTRO_mem(resized);
  free(raw);
  return failed;
}
