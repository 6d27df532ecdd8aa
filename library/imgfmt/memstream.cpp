/*
 * Implements both kinds of memory stream over one struct. A read stream borrows the caller's bytes
 * through in, while a growable stream owns buf and enlarges it through reserve on each write.
 * Reads, peeks, seeks and skips use length and pos the same way for both kinds, taking bytes from
 * memstream_bytes. A failed write sets a failed flag that stays set; memstream_flush and
 * memstream_close report it, and close frees buf either way.
 */
#include "imgfmt/memstream.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Encoded files travel with 32-bit signed lengths.
constexpr size_t kMaxGrowBytes = 0x7FFFFFFF;

bool reserve(MemStream* s, size_t end) {
  if (end <= s->capacity) return true;
  if (end > kMaxGrowBytes) return false;
  // Doubles from 4096 and clamps at the limit: a 5000-byte request on an empty buffer grows it to
  // 8192.
  size_t cap = s->capacity ? s->capacity : 4096;
  while (cap < end) cap = cap > kMaxGrowBytes / 2 ? kMaxGrowBytes : cap * 2;
  auto* grown = static_cast<uint8_t*>(std::realloc(s->buf, cap));
  if (grown == nullptr) return false;
  s->buf = grown;
  s->capacity = cap;
  return true;
}

}  // namespace

MemStream* memstream_open_read(const uint8_t* data, size_t size) {
  auto* s = new (std::nothrow) MemStream;
  if (s == nullptr) return nullptr;
  s->in = data;
  // A null buffer reads as empty, whatever size is given.
  s->length = data != nullptr ? size : 0;
  return s;
}

MemStream* memstream_open_grow() {
  auto* s = new (std::nothrow) MemStream;
  if (s == nullptr) return nullptr;
  s->growable = true;
  return s;
}

int memstream_close(MemStream* s) {
  if (s == nullptr) return -1;
  const int rc = s->failed ? -1 : 0;
  std::free(s->buf);
  delete s;
  return rc;
}

const uint8_t* memstream_bytes(const MemStream* s) { return s->growable ? s->buf : s->in; }
size_t memstream_length(const MemStream* s) { return s->length; }
size_t memstream_tell(const MemStream* s) { return s->pos; }
size_t memstream_remaining(const MemStream* s) { return s->length - s->pos; }

size_t memstream_read(MemStream* s, void* dst, size_t n) {
  // Copies only what remains when fewer than n bytes are left, and returns zero at the end.
  const size_t take = n < s->length - s->pos ? n : s->length - s->pos;
  if (take > 0) std::memcpy(dst, memstream_bytes(s) + s->pos, take);
  s->pos += take;
  return take;
}

int memstream_getc(MemStream* s) {
  if (s->pos >= s->length) return -1;
  return memstream_bytes(s)[s->pos++];
}

int memstream_peekc(const MemStream* s) {
  return s->pos < s->length ? memstream_bytes(s)[s->pos] : -1;
}

bool memstream_seek(MemStream* s, size_t pos) {
  if (pos > s->length) return false;
  s->pos = pos;
  return true;
}

bool memstream_skip(MemStream* s, size_t n) {
  if (n > s->length - s->pos) return false;
  s->pos += n;
  return true;
}

int memstream_rewind(MemStream* s) { return memstream_seek(s, 0) ? 0 : -1; }

bool memstream_write(MemStream* s, const void* src, size_t n) {
  if (!s->growable || n > kMaxGrowBytes - s->pos || !reserve(s, s->pos + n)) {
    s->failed = true;
    return false;
  }
  if (n > 0) std::memcpy(s->buf + s->pos, src, n);
  s->pos += n;
  if (s->pos > s->length) s->length = s->pos;
  return true;
}

int memstream_flush(MemStream* s) { return s->failed ? -1 : 0; }

bool memstream_read_decimal(MemStream* s, uint32_t limit, uint32_t* value) {
  int c = memstream_peekc(s);
  if (c < '0' || c > '9') return false;
  uint64_t v = 0;
  while (c >= '0' && c <= '9') {
    v = v * 10 + static_cast<uint32_t>(c - '0');
    // Stops once the value passes limit, with the digits read so far consumed; v stays at most
    // limit times 10 plus 9, so the 64-bit accumulator cannot wrap.
    if (v > limit) return false;
    memstream_getc(s);
    c = memstream_peekc(s);
  }
  *value = static_cast<uint32_t>(v);
  return true;
}
