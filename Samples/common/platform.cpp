#include "platform.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>

#include <termios.h>
#include <unistd.h>

#include "banner_text.h"

namespace {

// Terminal settings to put back, also when the wait is interrupted, and
// the single-key mode of the wait.
struct termios saved_tty;
struct termios key_tty;
volatile sig_atomic_t tty_changed = 0;

void restore_tty() {
  if (tty_changed) {
    tty_changed = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_tty);
  }
}

void on_signal(int sig) {
  restore_tty();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// Ctrl-Z: the shell gets its line mode back while the program is stopped.
void on_stop(int) {
  const int saved_errno = errno;
  if (tty_changed) tcsetattr(STDIN_FILENO, TCSANOW, &saved_tty);
  struct sigaction dfl = {}, mine = {};
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGTSTP, &dfl, &mine);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  raise(SIGTSTP);  // stops here until continued
  sigaction(SIGTSTP, &mine, nullptr);
  errno = saved_errno;
}

// Continued (fg): the wait takes single keys without echo again. In the
// background the terminal is left alone until the program reads it.
void on_continue(int) {
  const int saved_errno = errno;
  if (tty_changed && tcgetpgrp(STDIN_FILENO) == getpgrp())
    tcsetattr(STDIN_FILENO, TCSANOW, &key_tty);
  errno = saved_errno;
}

void read_one_key() {
  unsigned char key;
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved_tty) != 0) {
    (void)!read(STDIN_FILENO, &key, 1);
    return;
  }
  // A signal that the parent left ignored stays ignored (nohup, a shell
  // that keeps its children from stopping): only SIGCONT, which continues
  // the program whatever its disposition, is caught regardless.
  const struct {
    int sig;
    void (*handler)(int);
  } traps[] = {{SIGINT, on_signal}, {SIGTERM, on_signal}, {SIGHUP, on_signal},
               {SIGQUIT, on_signal}, {SIGTSTP, on_stop},   {SIGCONT, on_continue}};
  constexpr int kTraps = sizeof traps / sizeof traps[0];
  struct sigaction previous[kTraps];
  for (int i = 0; i < kTraps; ++i) {
    sigaction(traps[i].sig, nullptr, &previous[i]);
    if (previous[i].sa_handler == SIG_IGN && traps[i].sig != SIGCONT) continue;
    struct sigaction trap = {};
    trap.sa_handler = traps[i].handler;
    trap.sa_flags = SA_RESTART;
    sigemptyset(&trap.sa_mask);
    sigaction(traps[i].sig, &trap, nullptr);
  }

  key_tty = saved_tty;
  key_tty.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  key_tty.c_cc[VMIN] = 1;
  key_tty.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &key_tty) == 0) tty_changed = 1;
  (void)!read(STDIN_FILENO, &key, 1);
  restore_tty();

  for (int i = kTraps - 1; i >= 0; --i) sigaction(traps[i].sig, &previous[i], nullptr);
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
