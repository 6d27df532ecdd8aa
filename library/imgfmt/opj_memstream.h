// OpenJPEG byte streams over memory: one that reads a caller's buffer in
// place, one that writes into a growing heap buffer.
#pragma once
#include <cstddef>
#include <cstdint>

#include <openjpeg.h>

// Bytes read in place; never written, never released here.
struct OpjMemSource {
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t pos = 0;
};

// Bytes written so far. The JP2 writer seeks back to patch box lengths, so
// the file's length is the high-water mark, not the final position.
struct OpjMemSink {
  uint8_t* data = nullptr;  // from malloc; released with opj_mem_sink_release
  size_t capacity = 0;
  size_t pos = 0;
  size_t length = 0;
};

// The stream refers to the record, which must outlive it. Null on failure.
opj_stream_t* opj_mem_read_stream(OpjMemSource* src);
opj_stream_t* opj_mem_write_stream(OpjMemSink* sink);

void opj_mem_sink_release(OpjMemSink* sink);
