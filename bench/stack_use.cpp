// Stack each export needs, on the sample fingerprint (a table, not a benchmark).
//
// Peak: the call runs in a thread on a painted 1 MiB stack; the lowest byte
// it changed, measured from the stack pointer at the call, is its peak use.
// Smallest: the smallest pthread stack size (pages) with which the call still
// succeeds, found in forked children so that an overflow only ends the child.
#include <pthread.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "imgconv.h"
#include "sample_image.h"

namespace {

struct Case {
  const char* name;
  std::function<bool()> run;  // true when the export succeeded
};

constexpr size_t kPaintedStack = 1 << 20;
constexpr unsigned char kPaint = 0xA5;

struct PaintedRun {
  const Case* c;
  uintptr_t entry_sp = 0;
  bool ok = false;
};

void* painted_thread(void* arg) {
  auto* r = static_cast<PaintedRun*>(arg);
  volatile char marker = 0;
  r->entry_sp = reinterpret_cast<uintptr_t>(&marker);
  r->ok = r->c->run();
  return nullptr;
}

// Peak stack bytes below the call's entry, or 0 when the run failed.
size_t peak_stack(const Case& c) {
  const long page = sysconf(_SC_PAGESIZE);
  void* base = mmap(nullptr, kPaintedStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                    -1, 0);
  if (base == MAP_FAILED) return 0;
  std::memset(base, kPaint, kPaintedStack);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstack(&attr, base, kPaintedStack);
  pthread_attr_setguardsize(&attr, static_cast<size_t>(page));
  PaintedRun r{&c};
  pthread_t t;
  size_t peak = 0;
  if (pthread_create(&t, &attr, painted_thread, &r) == 0) {
    pthread_join(t, nullptr);
    const auto* p = static_cast<const unsigned char*>(base);
    size_t lowest = 0;
    while (lowest < kPaintedStack && p[lowest] == kPaint) ++lowest;
    const uintptr_t low = reinterpret_cast<uintptr_t>(p + lowest);
    if (r.ok && r.entry_sp > low) peak = r.entry_sp - low;
  }
  pthread_attr_destroy(&attr);
  munmap(base, kPaintedStack);
  return peak;
}

void* plain_thread(void* arg) {
  return static_cast<const Case*>(arg)->run() ? arg : nullptr;
}

// Whether the call succeeds in a thread with a stack of `size` bytes.
bool works_with(const Case& c, size_t size) {
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (pthread_attr_setstacksize(&attr, size) != 0) _exit(3);
    pthread_t t;
    void* result = nullptr;
    if (pthread_create(&t, &attr, plain_thread, const_cast<Case*>(&c)) != 0) _exit(4);
    pthread_join(t, &result);
    _exit(result != nullptr ? 0 : 2);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// In bytes; 0 when even 16 MiB is not enough.
size_t smallest_stack(const Case& c) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // Pages: lo fails (0 when none was tried), hi works. Four pages are
  // glibc's smallest thread stack.
  size_t lo = 0, hi = 4;
  while (!works_with(c, hi * page)) {
    lo = hi;
    hi *= 2;
    if (hi > 4096) return 0;
  }
  while (lo != 0 && hi - lo > 1) {
    const size_t mid = (lo + hi) / 2;
    (works_with(c, mid * page) ? hi : lo) = mid;
  }
  return hi * page;
}

std::vector<unsigned char> owned(unsigned char* p, int32_t n) {
  std::vector<unsigned char> v(p, p + n);
  free_VANTRO_mem(p);
  return v;
}

}  // namespace

int main() {
  const SampleImage& im = sample_fingerprint();
  if (im.pixels.empty()) {
    std::fprintf(stderr, "sample fingerprint not found\n");
    return 1;
  }
  const unsigned char* raw = im.pixels.data();
  const int32_t w = im.width, h = im.height;

  unsigned char* p = nullptr;
  int32_t n = 0, ow = 0, oh = 0;
  RAW2BMP(raw, w, h, &p, &n);
  const std::vector<unsigned char> bmp = owned(p, n);
  p = nullptr;
  RAW2WSQ(raw, w, h, 0.75f, &p, &n);
  const std::vector<unsigned char> wsq = owned(p, n);
  p = nullptr;
  BMP2JP2K(bmp.data(), static_cast<int32_t>(bmp.size()), 0.1f, &p, &n);
  const std::vector<unsigned char> jp2 = owned(p, n);

  auto done = [](int32_t rc, unsigned char* out) {
    free_VANTRO_mem(out);
    return rc == CONV_SUCCESS;
  };
  const Case cases[] = {
      {"RAW2BMP", [&] { unsigned char* o = nullptr; int32_t s;
                        return done(RAW2BMP(raw, w, h, &o, &s), o); }},
      {"BMP2RAW", [&] { unsigned char* o = nullptr; int32_t a, b;
                        return done(BMP2RAW(bmp.data(), (int32_t)bmp.size(), &o, &a, &b), o); }},
      {"RAW2WSQ 0.75", [&] { unsigned char* o = nullptr; int32_t s;
                             return done(RAW2WSQ(raw, w, h, 0.75f, &o, &s), o); }},
      {"WSQ2RAW", [&] { unsigned char* o = nullptr; int32_t a, b;
                        return done(WSQ2RAW(wsq.data(), (int32_t)wsq.size(), &o, &a, &b), o); }},
      {"ResizeIMG 0.5", [&] { unsigned char* o = nullptr;
                              return done(ResizeIMG(raw, w, h, 0.5, 0.5, &o, &ow, &oh), o); }},
      {"ResizeIMG 2", [&] { unsigned char* o = nullptr;
                            return done(ResizeIMG(raw, w, h, 2, 2, &o, &ow, &oh), o); }},
      {"RotateIMG 17", [&] { unsigned char* o = nullptr;
                             return done(RotateIMG(raw, w, h, 17, 255, &o, &ow, &oh), o); }},
      {"BMP2JP2K 0.1", [&] { unsigned char* o = nullptr; int32_t s;
                             return done(BMP2JP2K(bmp.data(), (int32_t)bmp.size(), 0.1f, &o, &s), o); }},
      {"BMP2JP2KQ 40", [&] { unsigned char* o = nullptr; int32_t s;
                             return done(BMP2JP2KQ(bmp.data(), (int32_t)bmp.size(), 40, &o, &s), o); }},
      {"JP2K2BMP", [&] { unsigned char* o = nullptr; int32_t s;
                         return done(JP2K2BMP(jp2.data(), (int32_t)jp2.size(), &o, &s), o); }},
  };
  std::printf("%-16s %12s %16s\n", "export", "peak bytes", "smallest stack");
  for (const Case& c : cases)
    std::printf("%-16s %12zu %16zu\n", c.name, peak_stack(c), smallest_stack(c));
  return 0;
}
