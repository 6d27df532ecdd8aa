// The notice text and the release function of the exported interface.
#include <cstdlib>

#include "imgconv.h"
#include "notice_text.h"

extern "C" const char* CopyrightImg(void) {
  static const char notice[] = IMGCONV_NOTICE;
  return notice;
}

extern "C" void free_VANTRO_mem(void* mem) { std::free(mem); }
