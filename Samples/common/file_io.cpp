/*
 * Reads and writes whole files for the sample programs, reporting failures as negative codes with
 * messages on stderr. load_file sizes the file with filesize, which opens and closes it
 * separately, then reopens it and reads that many bytes into one malloc'd buffer. load_input wraps
 * load_file for the programs: it prints the code and frees any buffer a failure left behind.
 * save_file writes a buffer in one call and checks the flush as well as the byte count. Every
 * function returns 1 on success, and the callers compare against 1.
 */
#include "file_io.h"

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

int32_t filesize(const char* path) {
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) {
    std::fprintf(stderr, "ERROR : filesize : file %s could not be opened\n", path);
    return -2;
  }
  if (fseeko(f, 0, SEEK_END) != 0) {
    std::fprintf(stderr, "ERROR : filesize : seeking to EOF of file %s failed\n", path);
    std::fclose(f);
    return -3;
  }
  // 64-bit position, so a file too large for the 32-bit length is refused
  // rather than wrapped.
  const off_t end = ftello(f);
  std::fclose(f);
  if (end < 0 || end > INT32_MAX) {
    std::fprintf(stderr, "ERROR : filesize : ftell at EOF of file %s failed\n", path);
    return -4;
  }
  return static_cast<int32_t>(end);
}

int32_t load_file(const char* path, unsigned char** data, int32_t* length) {
  const int32_t size = filesize(path);
  // Negative codes from filesize pass through unchanged, so -2 may come from either of the two
  // opens.
  if (size < 0) return size;

  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) {
    std::fprintf(stderr, "ERORR : load_file : fopen : %s\n", path);
    return -2;
  }
  // An empty file still gets a real buffer, so callers can tell it from none.
  auto* buf = static_cast<unsigned char*>(std::malloc(size > 0 ? static_cast<size_t>(size) : 1));
  if (buf == nullptr) {
    std::fprintf(stderr, "ERORR : load_file : malloc : idata\n");
    std::fclose(f);
    return -3;
  }
  *data = buf;
  const size_t got = std::fread(buf, 1, static_cast<size_t>(size), f);
  std::fclose(f);
  // A file that shrank between filesize and this read gives a short count here.
  if (got < static_cast<size_t>(size)) {
    std::fprintf(stderr, "ERORR : main : load_file : ");
    std::fprintf(stderr, "%d of %d bytes read from %s\n", static_cast<int>(got), size, path);
    return -4;
  }
  *length = size;
  return 1;
}

int32_t save_file(const char* path, const unsigned char* data, int32_t length) {
  FILE* f = std::fopen(path, "wb");
  if (f == nullptr) {
    std::fprintf(stderr, "ERORR : save_file : fopen : %s\n", path);
    return -2;
  }
  // A negative length writes nothing instead of turning into a huge size_t.
  const size_t n = length > 0 ? static_cast<size_t>(length) : 0;
  const size_t put = std::fwrite(data, 1, n, f);
  // A full disk may only show when the buffered bytes are flushed.
  const bool flushed = std::fflush(f) == 0;
  std::fclose(f);
  if (put < n || !flushed) {
    std::fprintf(stderr, "ERROR: save_file : fwrite : ");
    std::fprintf(stderr, "only %d of %d bytes written from file %s\n",
                 static_cast<int>(flushed ? put : 0), length, path);
    return -3;
  }
  return 1;
}

int32_t load_input(const char* path, unsigned char** data, int32_t* length) {
  const int32_t loaded = load_file(path, data, length);
  if (loaded != 1) {
    std::printf("load_file returned %d\n", loaded);
    // Only -4 leaves a buffer in *data. After earlier failures *data is what the caller passed in,
    // nullptr in every program, so this free does nothing.
    std::free(*data);
    *data = nullptr;
  }
  return loaded;
}
