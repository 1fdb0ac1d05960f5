// What an idle form costs: a program that only tests for keys, as the
// editor's key loop does, for a few seconds on a pseudo-terminal where no
// key comes. Its CPU time must stay below 1% of the time it ran.
//
// Run: idle_bench [seconds]. Prints the CPU time and the share; exits with
// 1 at 1% or more.
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/backend.h"
#include "platform/console.h"
#include "platform/runtime.h"
#include "screen/screen.h"

namespace {

[[noreturn]] void Child(int seconds) {
  platform::console::Setup();
  screen::StartupEditor();
  const uint64_t end = platform::backend::NowMilliseconds() +
                       static_cast<uint64_t>(seconds) * 1000;
  while (platform::backend::NowMilliseconds() < end) {
    if (platform::console::KeyPressed()) platform::runtime::EndProgram(3);
  }
  platform::runtime::EndProgram(0);
}

double Seconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 3;
  int master = -1;
  int slave = -1;
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  if (seconds <= 0 || openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
    std::fprintf(stderr, "usage: idle_bench [seconds]\n");
    return 2;
  }
  const double start = Seconds();
  const pid_t pid = fork();
  if (pid == 0) {
    close(master);
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    if (slave > 2) close(slave);
    setenv("TERM", "xterm-256color", 1);
    Child(seconds);
  }
  close(slave);
  // The master stays open (a gone terminal would end the program) and is
  // drained, so the program never waits on a full terminal.
  for (;;) {
    char buffer[4096];
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const double elapsed = Seconds() - start;
  const double cpu =
      static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
      static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) /
          1e6;
  const double share = 100.0 * cpu / elapsed;
  std::printf("idle key tests for %.2f s: %.4f s of CPU, %.3f%%\n", elapsed,
              cpu, share);
  const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && share < 1.0;
  std::printf("%s: limit 1%%\n", ok ? "ok" : "FAILED");
  return ok ? 0 : 1;
}
