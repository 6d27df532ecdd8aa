// Every export runs on a thread whose stack is small (64 KB, less than many
// thread pools give) and gives the bytes it gives on the main thread.
#include <pthread.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "imgconv.h"
#include "support/synthetic_fingerprint.h"
#include "support/test_util.h"

namespace {

// Stack size in bytes for the test thread; if the platform refuses it, the check in on_small_stack
// records the failure.
constexpr size_t kSmallStack = 64 * 1024;

// What one call handed over: its result code, buffer and sizes.
struct Result {
  int32_t rc = 0;
  Bytes out;
  // Width and height for exports that report them; zero for those that report a byte count.
  int32_t a = 0, b = 0;
  // Defaulted equality compares the code, every output byte and both sizes, so one differing byte
  // fails the test.
  bool operator==(const Result&) const = default;
};

using Call = std::function<Result()>;

// Copies size bytes out of the library's buffer and frees it with std::free, so that buffer must
// come from the C heap; a null p yields an empty out.
Result handed_over(int32_t rc, unsigned char* p, int32_t size, int32_t a = 0, int32_t b = 0) {
  Result r{rc, {}, a, b};
  if (p != nullptr) r.out.assign(p, p + size);
  std::free(p);
  return r;
}

// Thread entry point: arg is the pair built in on_small_stack, and the result goes into its second
// member for the joining thread.
void* run_call(void* arg) {
  auto* job = static_cast<std::pair<const Call*, Result>*>(arg);
  job->second = (*job->first)();
  return nullptr;
}

// Runs call on a fresh thread with a kSmallStack-byte stack and waits; job sits on this function's
// stack, which stays valid because the join precedes the return.
Result on_small_stack(const Call& call) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  EXPECT_EQ(pthread_attr_setstacksize(&attr, kSmallStack), 0);
  std::pair<const Call*, Result> job{&call, {}};
  pthread_t thread;
  EXPECT_EQ(pthread_create(&thread, &attr, run_call, &job), 0);
  // The join orders the thread's write to job.second before the read below.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  return job.second;
}

// Inputs large enough for every fast path: the wavelet schedules, the
// resizer's and the rotation's line blocks.
struct Inputs {
  static constexpr int32_t w = 800, h = 750;
  Bytes raw = synthetic::fingerprint(w, h, 5);
  Bytes bmp, wsq, jp2;
  // BMP and WSQ are encoded from raw, JP2 from the BMP; handed_over copies and frees each buffer,
  // and p goes back to null before the next export.
  Inputs() {
    unsigned char* p = nullptr;
    int32_t n = 0;
    EXPECT_EQ(RAW2BMP(raw.data(), w, h, &p, &n), CONV_SUCCESS);
    bmp = handed_over(CONV_SUCCESS, p, n).out;
    p = nullptr;
    EXPECT_EQ(RAW2WSQ(raw.data(), w, h, 0.75f, &p, &n), CONV_SUCCESS);
    wsq = handed_over(CONV_SUCCESS, p, n).out;
    p = nullptr;
    EXPECT_EQ(BMP2JP2K(bmp.data(), static_cast<int32_t>(bmp.size()), 0.1f, &p, &n), CONV_SUCCESS);
    jp2 = handed_over(CONV_SUCCESS, p, n).out;
  }
};

// Built once, on first use; C++ makes that first construction thread-safe.
const Inputs& inputs() {
  static const Inputs in;
  return in;
}

int32_t size_of(const Bytes& b) { return static_cast<int32_t>(b.size()); }

struct ExportCall {
  const char* name;
  Call call;
};

void PrintTo(const ExportCall& c, std::ostream* os) { *os << c.name; }

class SmallStack : public testing::TestWithParam<ExportCall> {};

TEST_P(SmallStack, GivesTheMainThreadsBytes) {
  const Call& call = GetParam().call;
  // Builds the shared inputs here on the main thread, so neither run of the call includes their
  // construction.
  inputs();
  const Result main_thread = call();
  // Keeps the comparison from passing when both runs fail alike or return nothing.
  ASSERT_EQ(main_thread.rc, CONV_SUCCESS);
  ASSERT_FALSE(main_thread.out.empty());
  EXPECT_TRUE(on_small_stack(call) == main_thread);
}

// Each entry reads its input through inputs(); exports that report width and height take w * h as
// the buffer size, one byte per pixel.
const ExportCall kCalls[] = {
    {"RAW2BMP",
     [] {
       unsigned char* p = nullptr;
       int32_t n = 0;
       const int32_t rc = RAW2BMP(inputs().raw.data(), Inputs::w, Inputs::h, &p, &n);
       return handed_over(rc, p, n);
     }},
    {"BMP2RAW",
     [] {
       unsigned char* p = nullptr;
       int32_t w = 0, h = 0;
       const Bytes& b = inputs().bmp;
       const int32_t rc = BMP2RAW(b.data(), size_of(b), &p, &w, &h);
       return handed_over(rc, p, w * h, w, h);
     }},
    {"RAW2WSQ",
     [] {
       unsigned char* p = nullptr;
       int32_t n = 0;
       const int32_t rc = RAW2WSQ(inputs().raw.data(), Inputs::w, Inputs::h, 0.75f, &p, &n);
       return handed_over(rc, p, n);
     }},
    {"WSQ2RAW",
     [] {
       unsigned char* p = nullptr;
       int32_t w = 0, h = 0;
       const Bytes& b = inputs().wsq;
       const int32_t rc = WSQ2RAW(b.data(), size_of(b), &p, &w, &h);
       return handed_over(rc, p, w * h, w, h);
     }},
    {"ResizeIMG",
     [] {
       unsigned char* p = nullptr;
       int32_t w = 0, h = 0;
       const int32_t rc = ResizeIMG(inputs().raw.data(), Inputs::w, Inputs::h, 1.7, 0.6, &p, &w, &h);
       return handed_over(rc, p, w * h, w, h);
     }},
    {"RotateIMG",
     [] {
       unsigned char* p = nullptr;
       int32_t w = 0, h = 0;
       const int32_t rc = RotateIMG(inputs().raw.data(), Inputs::w, Inputs::h, 17.0, 255, &p, &w, &h);
       return handed_over(rc, p, w * h, w, h);
     }},
    {"BMP2JP2K",
     [] {
       unsigned char* p = nullptr;
       int32_t n = 0;
       const Bytes& b = inputs().bmp;
       const int32_t rc = BMP2JP2K(b.data(), size_of(b), 0.1f, &p, &n);
       return handed_over(rc, p, n);
     }},
    {"BMP2JP2KQ",
     [] {
       unsigned char* p = nullptr;
       int32_t n = 0;
       const Bytes& b = inputs().bmp;
       const int32_t rc = BMP2JP2KQ(b.data(), size_of(b), 40.0f, &p, &n);
       return handed_over(rc, p, n);
     }},
    {"JP2K2BMP",
     [] {
       unsigned char* p = nullptr;
       int32_t n = 0;
       const Bytes& b = inputs().jp2;
       const int32_t rc = JP2K2BMP(b.data(), size_of(b), &p, &n);
       return handed_over(rc, p, n);
     }},
};

// Test names are the export names, so each must be unique and valid as a gtest name.
INSTANTIATE_TEST_SUITE_P(Exports, SmallStack, testing::ValuesIn(kCalls),
                         [](const testing::TestParamInfo<ExportCall>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
