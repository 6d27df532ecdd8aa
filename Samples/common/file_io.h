// Whole-file reading and writing for the sample programs.
#pragma once
#include <cstdint>

// Size of the file in bytes, or -2 (cannot open), -3 (cannot seek to the
// end), -4 (no usable position at the end, or larger than 2^31 - 1 bytes).
int32_t filesize(const char* path);

// Reads the whole file into a new heap buffer (non-null even when empty).
// Returns 1, or a negative code; after -4 *data holds a buffer to release.
int32_t load_file(const char* path, unsigned char** data, int32_t* length);

// Writes length bytes to the file (created or truncated). Returns 1, -2 or -3.
int32_t save_file(const char* path, const unsigned char* data, int32_t length);

// The programs' first step: load_file, and on failure "load_file returned %d"
// on standard output with any stored buffer released. Returns load_file's code.
int32_t load_input(const char* path, unsigned char** data, int32_t* length);
