// The wrapped heap calls behind failing_alloc.h. The linker sends the
// program's references to malloc to __wrap_malloc and those to
// __real_malloc to the real one, and likewise for the other calls.
#include "support/failing_alloc.h"

#include <cstddef>
#include <new>

namespace failing_alloc {

long countdown = 0;
bool failed = false;
long live = 0;
long calls = 0;

void fail_nth(long n) {
  failed = false;
  live = 0;
  calls = 0;
  countdown = n;
}

bool disarm() {
  countdown = 0;
  return failed;
}

namespace {

bool take() {
  ++calls;
  if (countdown == 0 || --countdown != 0) return false;
  failed = true;
  return true;
}

void* counted(void* p) {
  if (p != nullptr) ++live;
  return p;
}

void released(void* p) {
  if (p != nullptr) --live;
}

}  // namespace
}  // namespace failing_alloc

using failing_alloc::counted;
using failing_alloc::released;
using failing_alloc::take;

extern "C" {
void* __real_malloc(size_t n);
void* __real_calloc(size_t n, size_t size);
void* __real_realloc(void* p, size_t n);
char* __real_strdup(const char* s);
void __real_free(void* p);

void* __wrap_malloc(size_t n) { return take() ? nullptr : counted(__real_malloc(n)); }
void* __wrap_calloc(size_t n, size_t size) {
  return take() ? nullptr : counted(__real_calloc(n, size));
}
void* __wrap_realloc(void* p, size_t n) {
  if (take()) return nullptr;
  void* q = __real_realloc(p, n);
  if (p == nullptr) return counted(q);
  if (n == 0 && q == nullptr) released(p);  // released, like free
  return q;
}
char* __wrap_strdup(const char* s) {
  return take() ? nullptr : static_cast<char*>(counted(__real_strdup(s)));
}
void __wrap_free(void* p) {
  released(p);
  __real_free(p);
}

// operator new(size_t, nothrow_t const&) and its array form may fail; the
// throwing forms are only counted, since a failure there would throw through
// the library's C interface.
void* __real__ZnwmRKSt9nothrow_t(size_t n, const std::nothrow_t& t);
void* __real__ZnamRKSt9nothrow_t(size_t n, const std::nothrow_t& t);
void* __real__Znwm(size_t n);
void* __real__Znam(size_t n);
void __real__ZdlPv(void* p);
void __real__ZdlPvm(void* p, size_t n);
void __real__ZdaPv(void* p);
void __real__ZdaPvm(void* p, size_t n);

void* __wrap__ZnwmRKSt9nothrow_t(size_t n, const std::nothrow_t& t) {
  return take() ? nullptr : counted(__real__ZnwmRKSt9nothrow_t(n, t));
}
void* __wrap__ZnamRKSt9nothrow_t(size_t n, const std::nothrow_t& t) {
  return take() ? nullptr : counted(__real__ZnamRKSt9nothrow_t(n, t));
}
void* __wrap__Znwm(size_t n) { return counted(__real__Znwm(n)); }
void* __wrap__Znam(size_t n) { return counted(__real__Znam(n)); }
void __wrap__ZdlPv(void* p) {
  released(p);
  __real__ZdlPv(p);
}
void __wrap__ZdlPvm(void* p, size_t n) {
  released(p);
  __real__ZdlPvm(p, n);
}
void __wrap__ZdaPv(void* p) {
  released(p);
  __real__ZdaPv(p);
}
void __wrap__ZdaPvm(void* p, size_t n) {
  released(p);
  __real__ZdaPvm(p, n);
}
}
