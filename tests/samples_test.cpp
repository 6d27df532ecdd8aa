// The sample programs run as processes, standard input from a pipe (or a
// terminal for the key wait).
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "imgconv.h"
#include "support/test_util.h"

namespace {

struct ProgramRun {
  int status;  // the exit status as the shell sees it
  std::string out, err;
};

std::string program(const std::string& name) { return std::string(SAMPLES_BIN_DIR) + "/" + name; }

ProgramRun run(const std::string& name, const std::string& args) {
  const std::string out = temp_path(name + ".stdout"), err = temp_path(name + ".stderr");
  const std::string cmd = "printf k | " + program(name) + " " + args + " >" + out + " 2>" + err;
  ProgramRun r;
  r.status = run_command(cmd);
  const Bytes o = read_file(out), e = read_file(err);
  r.out.assign(o.begin(), o.end());
  r.err.assign(e.begin(), e.end());
  std::remove(out.c_str());
  std::remove(err.c_str());
  return r;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

Bytes ridge_raw(int w, int h) {
  Bytes raw(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int d = (x - w / 2) * (x - w / 2) + (y - h / 2) * (y - h / 2);
      raw[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(128 + 100 * ((d / 40) % 2 ? 1 : -1) + (x * 7 + y * 3) % 17);
    }
  return raw;
}

// Input files made by the library itself, once for the whole suite.
class Samples : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const int w = 160, h = 120;
    const Bytes raw = ridge_raw(w, h);
    OutBuf bmp, wsq, jp2;
    int32_t bmp_size = 0, wsq_size = 0, jp2_size = 0;
    ASSERT_EQ(RAW2BMP(raw.data(), w, h, &bmp.p, &bmp_size), CONV_SUCCESS);
    ASSERT_EQ(RAW2WSQ(raw.data(), w, h, 1.5f, &wsq.p, &wsq_size), CONV_SUCCESS);
    ASSERT_EQ(BMP2JP2K(bmp.p, bmp_size, 0.5f, &jp2.p, &jp2_size), CONV_SUCCESS);
    bmp_path = temp_path("in.bmp");
    wsq_path = temp_path("in.wsq");
    jp2_path = temp_path("in.jp2");
    junk_path = temp_path("junk.bin");
    empty_path = temp_path("empty.bin");
    write_file(bmp_path, bmp.p, static_cast<size_t>(bmp_size));
    write_file(wsq_path, wsq.p, static_cast<size_t>(wsq_size));
    write_file(jp2_path, jp2.p, static_cast<size_t>(jp2_size));
    // Long enough to pass the BMP length check, so its signature is what fails.
    const std::string junk(2000, 'j');
    write_file(junk_path, reinterpret_cast<const uint8_t*>(junk.data()), junk.size());
    write_file(empty_path, nullptr, 0);
  }
  static void TearDownTestSuite() {
    for (const std::string* p : {&bmp_path, &wsq_path, &jp2_path, &junk_path, &empty_path})
      std::remove(p->c_str());
  }

  // Decodes a BMP file image and checks its size.
  static void expect_bmp(const std::string& path, int w, int h) {
    const Bytes b = read_file(path);
    OutBuf raw;
    int32_t rw = 0, rh = 0;
    ASSERT_EQ(BMP2RAW(b.data(), static_cast<int32_t>(b.size()), &raw.p, &rw, &rh), CONV_SUCCESS);
    EXPECT_EQ(rw, w);
    EXPECT_EQ(rh, h);
  }
  static void expect_jp2(const std::string& path, int w, int h) {
    const Bytes b = read_file(path);
    OutBuf bmp;
    int32_t size = 0;
    ASSERT_EQ(JP2K2BMP(b.data(), static_cast<int32_t>(b.size()), &bmp.p, &size), CONV_SUCCESS);
    const std::string out = path + ".bmp";
    write_file(out, bmp.p, static_cast<size_t>(size));
    expect_bmp(out, w, h);
    std::remove(out.c_str());
  }

  static std::string bmp_path, wsq_path, jp2_path, junk_path, empty_path;
};
std::string Samples::bmp_path, Samples::wsq_path, Samples::jp2_path, Samples::junk_path,
    Samples::empty_path;

const char kBannerEnd[] = "Press any key to continue...\n\n";

TEST_F(Samples, WrongArgumentCountPrintsUsage) {
  const struct {
    const char* name;
    const char* usage;
  } cases[] = {
      {"Daskel", "COMMAND LINE: JP2K2NMP.exe in.jp2 out.bmp\n"},
      {"Fennow", "COMMAND LINE: bmp2jp2k.exe in.bmp CompressionRate jp2k.jp2\n"},
      {"Gorlith", "COMMAND LINE: bmp2WSQ.exe in.bmp bitrate out.wsq\n"},
      {"Harrowel", "COMMAND LINE: bmp2jp2k.exe in.bmp Quality jp2kq.jp2\n"},
      {"Istrune", "COMMAND LINE: wsq2bmp.exe in.wsq out.bmp\n"},
  };
  for (const auto& c : cases) {
    for (const char* args : {"", "a", "a b c d"}) {
      const ProgramRun r = run(c.name, args);
      EXPECT_EQ(r.status, 0) << c.name << " " << args;
      EXPECT_EQ(r.out, c.usage) << c.name << " " << args;
    }
  }
}

TEST_F(Samples, MissingInputFile) {
  const std::string missing = temp_path("does-not-exist.bmp");
  for (const char* name : {"Daskel", "Istrune"}) {
    const ProgramRun r = run(name, missing + " out.bmp");
    EXPECT_EQ(r.status, 254) << name;
    EXPECT_EQ(r.err, "ERROR : filesize : file " + missing + " could not be opened\n") << name;
    EXPECT_EQ(r.out, "load_file returned -2\n") << name;
  }
  const ProgramRun r = run("Fennow", missing + " 0.5 out.jp2");
  EXPECT_EQ(r.status, 254);
  EXPECT_EQ(r.out, "load_file returned -2\n");
}

TEST_F(Samples, InputLargerThanA32BitLengthIsRefused) {
  const std::string big = temp_path("big.bin");
  ASSERT_EQ(run_command("truncate -s 3G " + big), 0);
  const ProgramRun r = run("Daskel", big + " out.bmp");
  std::remove(big.c_str());
  EXPECT_EQ(r.status, 252);
  EXPECT_EQ(r.err, "ERROR : filesize : ftell at EOF of file " + big + " failed\n");
  EXPECT_EQ(r.out, "load_file returned -4\n");
}

TEST_F(Samples, GorlithRefusesNonBmpBeforeTheBanner) {
  const std::string out = temp_path("never.wsq");
  ProgramRun r = run("Gorlith", junk_path + " 0.75 " + out);
  EXPECT_EQ(r.status, 256 - 7);
  EXPECT_EQ(r.out, "BMP2RAW returned -7\n");
  // An empty file loads as an empty buffer, which BMP2RAW finds too short.
  r = run("Gorlith", empty_path + " 0.75 " + out);
  EXPECT_EQ(r.status, 256 - 8);
  EXPECT_EQ(r.out, "BMP2RAW returned -8\n");
  EXPECT_TRUE(read_file(out).empty());
}

TEST_F(Samples, FailedTimedCallPrintsTimeThenResult) {
  const std::string out = temp_path("never.out");
  const struct {
    const char* name;
    std::string args;
    const char* time_text;
    const char* failure;
  } cases[] = {
      {"Daskel", junk_path + " " + out, "\nJP2K2BMP conversion time = ", "JP2K2BMP returned -1\n"},
      {"Fennow", junk_path + " 0.5 " + out, "\nBMP2JP2K conversion time = ", "BMP2KP2K returned -1\n"},
      {"Harrowel", junk_path + " 40 " + out, "\nBMP2JP2KQ conversion compression time = ",
       "BMP2JP2KQ returned -1\n"},
      {"Istrune", junk_path + " " + out, "\nWSQ2BMP conversion time = ", "WSQ2RAW returned -1\n"},
      {"Gorlith", bmp_path + " 0 " + out, "\nBMP2WSQ conversion time = ", "RAW2WSQ returned -1\n"},
  };
  for (const auto& c : cases) {
    const ProgramRun r = run(c.name, c.args);
    EXPECT_EQ(r.status, 255) << c.name;
    const size_t banner = r.out.find(kBannerEnd);
    const size_t time = r.out.find(c.time_text);
    ASSERT_NE(banner, std::string::npos) << c.name << ": " << r.out;
    ASSERT_NE(time, std::string::npos) << c.name << ": " << r.out;
    EXPECT_LT(banner, time);
    const std::string tail = r.out.substr(time + std::strlen(c.time_text));
    // "%.2lf ms\n" then the failure text, nothing else.
    const size_t ms = tail.find(" ms\n");
    ASSERT_NE(ms, std::string::npos) << c.name;
    EXPECT_EQ(tail.substr(ms + 4), c.failure) << c.name;
    const std::string number = tail.substr(0, ms);
    ASSERT_GE(number.size(), 4u);
    EXPECT_EQ(number[number.size() - 3], '.') << number;
    EXPECT_TRUE(read_file(out).empty()) << c.name;
  }
}

TEST_F(Samples, EverySuccessWritesADecodableFile) {
  const std::string out = temp_path("ok.out");
  const struct {
    const char* name;
    std::string args;
    int status;
    void (*check)(const std::string&, int, int);
  } cases[] = {
      {"Gorlith", bmp_path + " 0.75 " + out, 1, nullptr},
      {"Istrune", wsq_path + " " + out, 1, expect_bmp},
      {"Fennow", bmp_path + " 0.1 " + out, 1, expect_jp2},
      {"Harrowel", bmp_path + " 40 " + out, 1, expect_jp2},
      {"Daskel", jp2_path + " " + out, 0, expect_bmp},
  };
  for (const auto& c : cases) {
    std::remove(out.c_str());
    const ProgramRun r = run(c.name, c.args);
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find(kBannerEnd), std::string::npos) << c.name;
    EXPECT_EQ(r.err, "") << c.name;
    if (c.check != nullptr) {
      c.check(out, 160, 120);
    } else {
      const Bytes wsq = read_file(out);
      OutBuf raw;
      int32_t w = 0, h = 0;
      ASSERT_EQ(WSQ2RAW(wsq.data(), static_cast<int32_t>(wsq.size()), &raw.p, &w, &h),
                CONV_SUCCESS);
      EXPECT_EQ(w, 160);
      EXPECT_EQ(h, 120);
    }
  }
  std::remove(out.c_str());
}

TEST_F(Samples, UnwritableOutput) {
  const std::string out = "/nonexistent-dir/out.file";
  ProgramRun r = run("Daskel", jp2_path + " " + out);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "ERORR : save_file : fopen : " + out + "\n");
  EXPECT_TRUE(contains(r.out, "save_file returned -2\n"));
  r = run("Gorlith", bmp_path + " 0.75 " + out);
  EXPECT_EQ(r.status, 254);
  EXPECT_TRUE(contains(r.out, "save_file returned -2\n"));
  if (access("/dev/full", W_OK) == 0) {
    r = run("Istrune", wsq_path + " /dev/full");
    EXPECT_EQ(r.status, 253);
    EXPECT_TRUE(contains(r.err, "ERROR: save_file : fwrite : only ")) << r.err;
    EXPECT_TRUE(contains(r.out, "save_file returned -3\n"));
  }
}

TEST_F(Samples, EveryProgramExportsTheInterface) {
  const std::set<std::string> exports = {
      "CopyrightImg", "free_VANTRO_mem", "RAW2BMP", "BMP2RAW",   "RAW2WSQ",  "WSQ2RAW",
      "BMP2JP2K",     "BMP2JP2KQ",       "JP2K2BMP", "ResizeIMG", "RotateIMG"};
  // What the C runtime and the linker define in every dynamically exported
  // program: its entry and start-up data, the section bounds, and main;
  // under the sanitizers also the variables their runtime shares.
  const std::set<std::string> runtime = {"_start",    "main", "_IO_stdin_used", "__data_start",
                                         "data_start", "__bss_start", "_edata", "_end"};
  const auto from_runtime = [&](const std::string& sym) {
    return runtime.count(sym) != 0 || sym.rfind("__asan_", 0) == 0 ||
           sym.rfind("__ubsan_", 0) == 0 || sym.rfind("__sanitizer_", 0) == 0;
  };
  for (const char* name : {"Daskel", "Fennow", "Gorlith", "Harrowel", "Istrune"}) {
    const std::string listing = temp_path(std::string(name) + ".nm");
    ASSERT_EQ(run_command("nm -D --defined-only " + program(name) + " >" + listing), 0);
    const Bytes b = read_file(listing);
    std::remove(listing.c_str());
    // Lines of "address type name".
    std::istringstream lines(std::string(b.begin(), b.end()));
    std::map<std::string, std::string> defined;
    std::string address, type, symbol;
    while (lines >> address >> type >> symbol) defined[symbol] = type;
    for (const std::string& sym : exports)
      EXPECT_EQ(defined.count(sym) ? defined.at(sym) : "missing", "T") << name << " " << sym;
    for (const auto& [sym, type] : defined)
      EXPECT_TRUE(exports.count(sym) != 0 || from_runtime(sym))
          << name << " also exports " << type << " " << sym;
  }
}

// Reads what the terminal shows until `until` appears or it stays silent for
// 20 s (generous: a loaded machine runs the sanitizer build slowly).
std::string read_terminal(int master, const std::string& until, std::string shown = "") {
  for (int waited = 0; shown.find(until) == std::string::npos && waited < 20000;) {
    pollfd p = {master, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) {
      waited += 50;
      continue;
    }
    char buf[256];
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    shown.append(buf, static_cast<size_t>(n));
  }
  return shown;
}

// Waits up to 10 s for the terminal to leave line mode: no canonical input,
// no echo.
bool wait_for_key_mode(int fd) {
  for (int i = 0; i < 1000; ++i) {
    struct termios now;
    if (tcgetattr(fd, &now) == 0 && (now.c_lflag & (ICANON | ECHO)) == 0) return true;
    usleep(10000);
  }
  return false;
}

// In the child that plays the shell: starts the program as the terminal's
// foreground job, with `ignored` (0: none) ignored as a parent may leave a
// signal across exec.
pid_t start_foreground_job(const std::string& path, const char* const argv[], int ignored = 0) {
  signal(SIGTTOU, SIG_IGN);  // the shell hands the terminal over from the background
  const pid_t job = fork();
  if (job == 0) {
    setpgid(0, 0);
    tcsetpgrp(STDIN_FILENO, getpid());
    signal(SIGTTOU, SIG_DFL);
    if (ignored != 0) signal(ignored, SIG_IGN);
    execv(path.c_str(), const_cast<char* const*>(argv));
    _exit(127);
  }
  setpgid(job, job);
  tcsetpgrp(STDIN_FILENO, job);
  return job;
}

std::string read_to_end(int fd) {
  std::string text;
  char buf[64];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  return text;
}

// Ctrl-Z during the key wait, then fg: the program is stopped, the shell
// puts its line mode back, and on continuing the program takes one key
// without echo again. A child plays the shell: it runs the program as a
// foreground job on a terminal and reports through a pipe.
TEST_F(Samples, KeyWaitSurvivesStopAndContinue) {
  const std::string out = temp_path("tty.bmp");
  const std::string path = program("Istrune");
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  int master = -1;
  const pid_t shell = forkpty(&master, nullptr, nullptr, nullptr);
  if (shell < 0) {
    close(report[0]);
    close(report[1]);
    GTEST_SKIP() << "no pseudo-terminal";
  }
  if (shell == 0) {
    alarm(60);  // never hangs the suite: the pipe then closes early
    close(report[0]);
    struct termios line;
    tcgetattr(STDIN_FILENO, &line);
    const char* const argv[] = {"Istrune", wsq_path.c_str(), out.c_str(), nullptr};
    const pid_t job = start_foreground_job(path, argv);
    int status = 0;
    waitpid(job, &status, WUNTRACED);
    char stopped = WIFSTOPPED(status) ? 'S' : 'E';
    (void)!write(report[1], &stopped, 1);
    // As a shell does: its own line mode while the job is stopped, then fg.
    tcsetattr(STDIN_FILENO, TCSANOW, &line);
    tcsetpgrp(STDIN_FILENO, job);
    kill(-job, SIGCONT);
    const char mode = wait_for_key_mode(STDIN_FILENO) ? 'K' : 'L';
    (void)!write(report[1], &mode, 1);
    waitpid(job, &status, 0);
    const char code = WIFEXITED(status) ? static_cast<char>(WEXITSTATUS(status)) : 'X';
    (void)!write(report[1], &code, 1);
    _exit(0);
  }
  close(report[1]);
  // The terminal shows line ends as CR LF.
  std::string shown = read_terminal(master, "continue...");
  const size_t banner_end = shown.find("continue...");
  ASSERT_NE(banner_end, std::string::npos) << shown;
  // Ctrl-Z once the wait has taken the terminal into its key mode.
  wait_for_key_mode(master);
  ASSERT_EQ(write(master, "\x1a", 1), 1);
  char stopped = 0, mode = 0, code = 0;
  EXPECT_EQ(read(report[0], &stopped, 1), 1);
  EXPECT_EQ(stopped, 'S');
  EXPECT_EQ(read(report[0], &mode, 1), 1);
  EXPECT_EQ(mode, 'K') << "line mode after fg";
  ASSERT_EQ(write(master, "x", 1), 1);  // one key, no Enter
  if (mode != 'K') {
    ASSERT_EQ(write(master, "\n", 1), 1);  // a line-mode wait needs Enter to finish
  }
  shown = read_terminal(master, " ms", shown);
  EXPECT_EQ(read(report[0], &code, 1), 1);
  EXPECT_EQ(code, 1);
  EXPECT_NE(shown.find("WSQ2BMP conversion time = "), std::string::npos) << shown;
  EXPECT_EQ(shown.find('x', banner_end), std::string::npos) << "the key echoed: " << shown;
  close(report[0]);
  close(master);
  waitpid(shell, nullptr, 0);
  std::remove(out.c_str());
}

// A signal that the parent left ignored stays ignored during the key wait:
// with SIGTSTP ignored Ctrl-Z does not stop the program, with SIGINT ignored
// Ctrl-C does not end it, and a key still ends the wait. Not ignored, Ctrl-C
// ends the program with the terminal back in line mode. A child plays the
// shell and reports the job's first change of state.
TEST_F(Samples, KeyWaitKeepsIgnoredSignalsIgnored) {
  const std::string out = temp_path("tty-ignored.bmp");
  const std::string path = program("Istrune");
  const struct {
    int ignored;  // 0: none
    char key;     // the terminal's character for the signal
    std::string outcome;
  } cases[] = {
      {SIGTSTP, '\x1a', "exit 1, line mode"},
      {SIGINT, '\x03', "exit 1, line mode"},
      {0, '\x03', "signal " + std::to_string(SIGINT) + ", line mode"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ignored == 0 ? "nothing ignored" : strsignal(c.ignored));
    std::remove(out.c_str());
    int report[2];
    ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);  // the job holds no end of it
    int master = -1;
    const pid_t shell = forkpty(&master, nullptr, nullptr, nullptr);
    if (shell < 0) {
      close(report[0]);
      close(report[1]);
      GTEST_SKIP() << "no pseudo-terminal";
    }
    if (shell == 0) {
      alarm(60);  // never hangs the suite: the pipe then closes early
      close(report[0]);
      const char* const argv[] = {"Istrune", wsq_path.c_str(), out.c_str(), nullptr};
      const pid_t job = start_foreground_job(path, argv, c.ignored);
      int status = 0;
      waitpid(job, &status, WUNTRACED);
      struct termios now;
      tcgetattr(STDIN_FILENO, &now);
      char text[64];
      std::snprintf(text, sizeof text, "%s %d, %s mode",
                    WIFSTOPPED(status) ? "stopped" : WIFEXITED(status) ? "exit" : "signal",
                    WIFSTOPPED(status) ? WSTOPSIG(status)
                    : WIFEXITED(status) ? WEXITSTATUS(status)
                                        : WTERMSIG(status),
                    (now.c_lflag & (ICANON | ECHO)) == (ICANON | ECHO) ? "line" : "key");
      (void)!write(report[1], text, std::strlen(text));
      if (WIFSTOPPED(status)) {
        kill(job, SIGKILL);
        waitpid(job, &status, 0);
      }
      _exit(0);
    }
    close(report[1]);
    std::string shown = read_terminal(master, "continue...");
    const size_t banner_end = shown.find("continue...");
    ASSERT_NE(banner_end, std::string::npos) << shown;
    EXPECT_TRUE(wait_for_key_mode(master));
    ASSERT_EQ(write(master, &c.key, 1), 1);
    if (c.ignored != 0) {
      // The terminal raises the signal before the key reaches its input, so
      // a program that acts on the signal stops or ends before the key can
      // end its wait: no wait for a stop that does not come.
      ASSERT_EQ(write(master, "x", 1), 1);
      shown = read_terminal(master, " ms", shown);
      EXPECT_NE(shown.find("WSQ2BMP conversion time = "), std::string::npos) << shown;
      EXPECT_EQ(shown.find('x', banner_end), std::string::npos) << "the key echoed: " << shown;
    }
    EXPECT_EQ(read_to_end(report[0]), c.outcome);
    if (c.ignored != 0) expect_bmp(out, 160, 120);
    close(report[0]);
    close(master);
    waitpid(shell, nullptr, 0);
  }
  std::remove(out.c_str());
}

}  // namespace
