// Makes one chosen heap allocation fail, to drive the paths that handle it.
//
// Replaces malloc, calloc, realloc and free of the whole test program (forwarding
// to the C library's own allocator), so include it in ONE source file of a
// program only. Under AddressSanitizer the sanitizer owns the allocator and
// the replacement is left out: FAILING_ALLOC is then 0 and tests that need
// it skip themselves.
#pragma once
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define FAILING_ALLOC 0
#else
#define FAILING_ALLOC 1
#endif

namespace failing_alloc {

inline long countdown = 0;   // 0: off; n: the n-th allocation from now fails
inline bool failed = false;  // whether the armed failure happened
inline long live = 0;        // blocks allocated minus blocks released since fail_nth

// Fails the n-th allocation from now (n >= 1) and only that one.
inline void fail_nth(long n) {
  failed = false;
  live = 0;
  countdown = n;
}

// Disarms; answers whether the armed failure happened.
inline bool disarm() {
  countdown = 0;
  return failed;
}

inline bool take() {
  if (countdown == 0) return false;
  if (--countdown != 0) return false;
  failed = true;
  return true;
}

}  // namespace failing_alloc

#if FAILING_ALLOC
extern "C" {
void* __libc_malloc(size_t n);
void* __libc_calloc(size_t n, size_t size);
void* __libc_realloc(void* p, size_t n);
void __libc_free(void* p);

void* malloc(size_t n) noexcept {
  if (failing_alloc::take()) return nullptr;
  void* q = __libc_malloc(n);
  if (q != nullptr) ++failing_alloc::live;
  return q;
}
void* calloc(size_t n, size_t size) noexcept {
  if (failing_alloc::take()) return nullptr;
  void* q = __libc_calloc(n, size);
  if (q != nullptr) ++failing_alloc::live;
  return q;
}
void* realloc(void* p, size_t n) noexcept {
  if (failing_alloc::take()) return nullptr;
  void* q = __libc_realloc(p, n);
  if (p == nullptr && q != nullptr) ++failing_alloc::live;
  return q;
}
void free(void* p) noexcept {
  if (p != nullptr) --failing_alloc::live;
  __libc_free(p);
}
}
#endif
