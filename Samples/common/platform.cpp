#include "platform.h"

#include <csignal>
#include <cstdio>
#include <ctime>

#include <termios.h>
#include <unistd.h>

#include "banner_text.h"

namespace {

// Terminal settings to put back, also when the wait is interrupted.
struct termios saved_tty;
volatile sig_atomic_t tty_changed = 0;

void restore_tty() {
  if (tty_changed) {
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_tty);
    tty_changed = 0;
  }
}

void on_signal(int sig) {
  restore_tty();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

void read_one_key() {
  unsigned char key;
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved_tty) != 0) {
    (void)!read(STDIN_FILENO, &key, 1);
    return;
  }
  const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  void (*previous[4])(int);
  for (int i = 0; i < 4; ++i) previous[i] = std::signal(signals[i], on_signal);

  struct termios raw = saved_tty;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) tty_changed = 1;
  (void)!read(STDIN_FILENO, &key, 1);
  restore_tty();

  for (int i = 0; i < 4; ++i) std::signal(signals[i], previous[i]);
}

}  // namespace

void show_banner_and_wait() {
  std::fputs(SAMPLES_BANNER "Press any key to continue...\n\n", stdout);
  std::fflush(stdout);
  read_one_key();
}

int64_t counter_frequency() { return 1000000000; }

int64_t counter_now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

double elapsed_ms(int64_t t0, int64_t t1, int64_t frequency) {
  return static_cast<double>(t1 - t0) / (static_cast<double>(frequency) / 1000.0);
}
