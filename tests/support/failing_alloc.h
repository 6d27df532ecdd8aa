// Makes one chosen heap allocation fail, to drive the paths that handle it.
//
// The test programs are linked with the heap calls wrapped (malloc, calloc,
// realloc, strdup, free and the operators new and delete; see
// tests/CMakeLists.txt), so every such call made from the program's own code,
// the library included, passes through failing_alloc.cpp on its way to the
// real allocator, which under AddressSanitizer is the sanitizer's. Calls made
// inside shared libraries (OpenJPEG, the C and C++ runtimes) are not wrapped:
// their own allocations never fail here.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace failing_alloc {

extern long countdown;  // 0: off; n: the n-th allocation from now fails
extern bool failed;     // whether the armed failure happened
extern long live;       // blocks allocated minus blocks released since fail_nth
extern long calls;      // allocation requests since fail_nth, the failed one included

// Fails the n-th allocation from now (n >= 1) and only that one; n = 0 only
// counts.
void fail_nth(long n);

// Disarms; answers whether the armed failure happened.
bool disarm();

// One run of a call under fail_nth.
struct Attempt {
  long nth = 0;         // the allocation made to fail
  bool failed = false;  // false: the call made fewer allocations and ran clean
  long live = 0;        // blocks the call left allocated
  int32_t rc = 0;
  std::string out, err;  // what it printed
};

// Runs `call` with its 1st, 2nd, ... allocation failing until a run makes no
// more allocations than that and so runs clean. `setup` runs before each run,
// outside the counted window; `check` sees every run, the clean one last.
// Returns the number of allocations of the clean run.
template <typename Setup, typename Call, typename Check>
long fail_each_allocation(Setup setup, Call call, Check check) {
  constexpr long kLimit = 5000;
  for (long nth = 1; nth <= kLimit; ++nth) {
    setup();
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Attempt a;
    a.nth = nth;
    fail_nth(nth);
    a.rc = call();
    a.failed = disarm();
    a.live = live;
    std::fflush(stdout);
    a.err = testing::internal::GetCapturedStderr();
    a.out = testing::internal::GetCapturedStdout();
    SCOPED_TRACE(a.failed ? "allocation " + std::to_string(nth) + " failed" : "clean run");
    check(a);
    if (!a.failed) return nth - 1;
  }
  ADD_FAILURE() << "more than " << kLimit << " allocations";
  return kLimit;
}

}  // namespace failing_alloc
