// Memory streams of the image-format layer: one reads a caller's buffer in
// place, the other starts empty and grows as it is written.
#pragma once
#include <cstddef>
#include <cstdint>

struct MemStream {
  const uint8_t* in = nullptr;  // read-only source, not owned
  uint8_t* buf = nullptr;       // growable contents, owned (malloc)
  size_t capacity = 0;
  size_t length = 0;
  size_t pos = 0;
  bool growable = false;
  bool failed = false;  // a write did not fit
};

MemStream* memstream_open_read(const uint8_t* data, size_t size);
MemStream* memstream_open_grow();
// 0 on success; releases the stream either way.
int memstream_close(MemStream* s);

const uint8_t* memstream_bytes(const MemStream* s);
size_t memstream_length(const MemStream* s);
size_t memstream_tell(const MemStream* s);
size_t memstream_remaining(const MemStream* s);

// Reads up to n bytes; returns the count read.
size_t memstream_read(MemStream* s, void* dst, size_t n);
// Next byte, or -1 at the end.
int memstream_getc(MemStream* s);
int memstream_peekc(const MemStream* s);
// Reads the decimal digits at the position; false when there are none or the
// number exceeds limit.
bool memstream_read_decimal(MemStream* s, uint32_t limit, uint32_t* value);
// Moves the position; false past the end.
bool memstream_seek(MemStream* s, size_t pos);
bool memstream_skip(MemStream* s, size_t n);
int memstream_rewind(MemStream* s);
// false when the stream cannot hold the bytes (read-only, or full).
bool memstream_write(MemStream* s, const void* src, size_t n);
int memstream_flush(MemStream* s);
