/*
 * Adapts in-memory buffers to OpenJPEG's callback stream interface. A read stream hands OpenJPEG
 * an OpjMemSource whose pos the callbacks advance. A write stream hands it an OpjMemSink that
 * grows by doubling and keeps a high-water length apart from pos, because seeks can move the
 * position back over bytes already written. Both structs are passed as user data with no free
 * function, so the caller owns them and must keep them alive until the stream is destroyed. Sink
 * memory is released with opj_mem_sink_release.
 */
#include "imgfmt/opj_memstream.h"

#include <cstdlib>
#include <cstring>

namespace {

// Output lengths travel as 32-bit signed integers.
constexpr size_t kMaxSinkBytes = 0x7FFFFFFF;
constexpr OPJ_SIZE_T kChunk = 1 << 16;

OPJ_SIZE_T src_read(void* buf, OPJ_SIZE_T n, void* user) {
  auto* s = static_cast<OpjMemSource*>(user);
  // An exhausted source returns the all-ones value as end of stream, not zero.
  if (s->pos >= s->size) return static_cast<OPJ_SIZE_T>(-1);  // end of stream
  const size_t take = n < s->size - s->pos ? n : s->size - s->pos;
  std::memcpy(buf, s->data + s->pos, take);
  s->pos += take;
  return take;
}

OPJ_OFF_T src_skip(OPJ_OFF_T n, void* user) {
  auto* s = static_cast<OpjMemSource*>(user);
  if (n < 0) {
    const size_t back = static_cast<size_t>(-n);
    if (back > s->pos) return -1;
    s->pos -= back;
    return n;
  }
  const size_t ahead = s->size - s->pos;
  // A forward skip is clamped to the bytes left and reports how far it moved: skipping 100 with 40
  // left returns 40.
  const size_t step = static_cast<uint64_t>(n) < ahead ? static_cast<size_t>(n) : ahead;
  s->pos += step;
  return static_cast<OPJ_OFF_T>(step);
}

OPJ_BOOL src_seek(OPJ_OFF_T to, void* user) {
  auto* s = static_cast<OpjMemSource*>(user);
  if (to < 0 || static_cast<uint64_t>(to) > s->size) return OPJ_FALSE;
  s->pos = static_cast<size_t>(to);
  return OPJ_TRUE;
}

bool sink_reserve(OpjMemSink* s, size_t end) {
  if (end <= s->capacity) return true;
  if (end > kMaxSinkBytes) return false;
  size_t cap = s->capacity ? s->capacity : 4096;
  while (cap < end) cap = cap > kMaxSinkBytes / 2 ? kMaxSinkBytes : cap * 2;
  auto* grown = static_cast<uint8_t*>(std::realloc(s->data, cap));
  if (grown == nullptr) return false;
  s->data = grown;
  s->capacity = cap;
  return true;
}

// Zero-fills any gap a forward seek left, so every byte below the
// high-water mark is defined.
bool sink_extend_to(OpjMemSink* s, size_t end) {
  if (!sink_reserve(s, end)) return false;
  if (end > s->length) {
    std::memset(s->data + s->length, 0, end - s->length);
    s->length = end;
  }
  return true;
}

OPJ_SIZE_T sink_write(void* buf, OPJ_SIZE_T n, void* user) {
  auto* s = static_cast<OpjMemSink*>(user);
  if (n > kMaxSinkBytes - s->pos || !sink_reserve(s, s->pos + n))
    return static_cast<OPJ_SIZE_T>(-1);
  if (s->pos > s->length) std::memset(s->data + s->length, 0, s->pos - s->length);
  std::memcpy(s->data + s->pos, buf, n);
  s->pos += n;
  // length stays the high-water mark, so rewriting earlier bytes after a seek back leaves it
  // unchanged.
  if (s->pos > s->length) s->length = s->pos;
  return n;
}

OPJ_OFF_T sink_skip(OPJ_OFF_T n, void* user) {
  auto* s = static_cast<OpjMemSink*>(user);
  if (n < 0) {
    const size_t back = static_cast<size_t>(-n);
    if (back > s->pos) return -1;
    s->pos -= back;
    return n;
  }
  // Checked before adding, so pos plus n can neither pass the 32-bit limit nor wrap.
  if (static_cast<uint64_t>(n) > kMaxSinkBytes - s->pos) return -1;
  if (!sink_extend_to(s, s->pos + static_cast<size_t>(n))) return -1;
  s->pos += static_cast<size_t>(n);
  return n;
}

OPJ_BOOL sink_seek(OPJ_OFF_T to, void* user) {
  auto* s = static_cast<OpjMemSink*>(user);
  if (to < 0 || static_cast<uint64_t>(to) > kMaxSinkBytes) return OPJ_FALSE;
  if (!sink_extend_to(s, static_cast<size_t>(to))) return OPJ_FALSE;
  s->pos = static_cast<size_t>(to);
  return OPJ_TRUE;
}

}  // namespace

opj_stream_t* opj_mem_read_stream(OpjMemSource* src) {
  opj_stream_t* st = opj_stream_create(kChunk, OPJ_TRUE);
  if (st == nullptr) return nullptr;
  opj_stream_set_user_data(st, src, nullptr);
  // The source size is the stream length OpenJPEG is given.
  opj_stream_set_user_data_length(st, src->size);
  opj_stream_set_read_function(st, src_read);
  opj_stream_set_skip_function(st, src_skip);
  opj_stream_set_seek_function(st, src_seek);
  return st;
}

opj_stream_t* opj_mem_write_stream(OpjMemSink* sink) {
  opj_stream_t* st = opj_stream_create(kChunk, OPJ_FALSE);
  if (st == nullptr) return nullptr;
  opj_stream_set_user_data(st, sink, nullptr);
  opj_stream_set_write_function(st, sink_write);
  opj_stream_set_skip_function(st, sink_skip);
  opj_stream_set_seek_function(st, sink_seek);
  return st;
}

void opj_mem_sink_release(OpjMemSink* sink) {
  std::free(sink->data);
  *sink = OpjMemSink{};
}
