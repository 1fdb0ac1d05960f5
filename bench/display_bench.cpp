// How much the display sends for a processor-like run: 100,000 updates of a
// progress line in a tight loop, each followed by what every file step does
// (a display chance), with standard output on a pseudo-terminal. The frame
// limit and the cell comparison must keep it far below 64 KiB.
//
// Run: display_bench. Prints the bytes sent, the frames drawn and the time;
// exits with 1 when 64 KiB or more were sent.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "formats/counted_string.h"
#include "platform/backend.h"
#include "platform/console.h"
#include "platform/runtime.h"
#include "screen/screen.h"

namespace {

constexpr int kUpdates = 100000;
constexpr size_t kLimitBytes = 64 * 1024;

[[noreturn]] void Child() {
  platform::console::Setup();
  screen::StartupProcessor();
  screen::SetCursorShape(0);
  screen::DrawWindow(20, 9, 60, 15, 1, 15, 1, 7, ' ');
  for (int i = 1; i <= kUpdates; ++i) {
    screen::PutText(22, 13, formats::MakeText(std::to_string(i)), 1, 7);
    platform::backend::Flush(false);
  }
  platform::runtime::EndProgram(0);
}

double Seconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace

int main() {
  int master = -1;
  int slave = -1;
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
    std::perror("openpty");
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
    Child();
  }
  close(slave);
  size_t total = 0;
  std::string tail;
  for (;;) {
    char buffer[65536];
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO once the program has closed the terminal
    total += static_cast<size_t>(n);
    tail.append(buffer, static_cast<size_t>(n));
    if (tail.size() > 4096) tail.erase(0, tail.size() - 4096);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const double elapsed = Seconds() - start;
  const bool shownLast =
      tail.find(std::to_string(kUpdates)) != std::string::npos;
  std::printf("%d progress updates: %zu bytes to the terminal in %.3f s%s\n",
              kUpdates, total, elapsed,
              shownLast ? "" : " (the last count was not shown!)");
  const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
                  total < kLimitBytes && shownLast;
  std::printf("%s: limit %zu bytes\n", ok ? "ok" : "FAILED", kLimitBytes);
  return ok ? 0 : 1;
}
