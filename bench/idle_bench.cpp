// What an idle form costs: a program that only tests for keys, as the
// editor's key loop does, on a pseudo-terminal where no key comes for a few
// seconds; then a key, and then a lone Esc. It counts the program's wake-ups
// (the waits it ended, voluntary context switches) and its CPU time while
// idle, and how soon each key is answered.
//
// Run: idle_bench [seconds]. Prints the figures; exits with 1 at more than
// 10 wake-ups a second, 0.1% of a CPU or more, a key answered after 100 ms
// or more, or a lone Esc answered before its quiet time or 100 ms after it.
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/backend.h"
#include "platform/console.h"
#include "platform/keys.h"
#include "platform/runtime.h"
#include "screen/screen.h"
#include "tests/e2e/harness.h"

namespace {

double Seconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double CpuSeconds(const rusage& u) {
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The bench runs itself with this argument and the name of the report
// FIFO on the pseudo-terminal.
constexpr std::string_view kChildArgument = "--keys";

// Waits for two keys; for each it reports on the FIFO the key, the key
// tests that found none, the wake-ups, the CPU seconds and the seconds of
// the wait.
[[noreturn]] void Child(const char* fifo) {
  const int report = open(fifo, O_WRONLY);
  if (report < 0) platform::runtime::EndProgram(2);
  platform::console::Setup();
  screen::StartupEditor();
  for (int k = 0; k < 2; ++k) {
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const double start = Seconds();
    unsigned long tests = 0;
    while (!platform::console::KeyPressed()) ++tests;
    const unsigned key = platform::console::ReadKey();
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    dprintf(report, "%u %lu %ld %.6f %.6f\n", key, tests,
            after.ru_nvcsw - before.ru_nvcsw,
            CpuSeconds(after) - CpuSeconds(before), Seconds() - start);
  }
  platform::runtime::EndProgram(0);
}

struct Report {
  unsigned key = 0;
  unsigned long tests = 0;
  long wakeups = 0;
  double cpu = 0;
  double seconds = 0;
  double answeredAfter = 0;  // from the key sent to the report read
};

// Drains the terminal and reads the FIFO until the report of one key
// comes, sending the key's bytes once the given seconds have passed.
bool Await(e2e::Terminal& t, int report, double sendAt, std::string_view bytes,
           Report& out) {
  std::string line;
  double sent = 0;
  for (;;) {
    const double now = Seconds();
    if (sent == 0 && now >= sendAt) {
      sent = now;
      e2e::Send(t, bytes);
    }
    pollfd p[2] = {{t.master, POLLIN, 0}, {report, POLLIN, 0}};
    const int wait =
        sent != 0 ? 1000 : static_cast<int>((sendAt - now) * 1000) + 1;
    if (poll(p, 2, wait) < 0) return false;
    char buffer[4096];
    if ((p[0].revents & POLLIN) && e2e::Pump(t, 0) == 0) return false;
    if (p[1].revents & (POLLIN | POLLHUP)) {
      const ssize_t n = read(report, buffer, sizeof buffer);
      if (n <= 0) return false;
      line.append(buffer, static_cast<size_t>(n));
      if (line.find('\n') != std::string::npos) break;
    }
  }
  out.answeredAfter = Seconds() - sent;
  return std::sscanf(line.c_str(), "%u %lu %ld %lf %lf", &out.key, &out.tests,
                     &out.wakeups, &out.cpu, &out.seconds) == 5;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && argv[1] == kChildArgument) Child(argv[2]);
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 3;
  if (seconds <= 0) {
    std::fprintf(stderr, "usage: idle_bench [seconds]\n");
    return 2;
  }
  const std::string dir = e2e::MakeTempDirectory();
  const std::string fifo = dir + "/report";
  // Opened before the program starts, so that its open for writing does not
  // wait and the reads below never block.
  const int report = dir.empty() || mkfifo(fifo.c_str(), 0600) != 0
                         ? -1
                         : open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  e2e::Terminal t;
  // The terminal stays open (a gone terminal would end the program) and is
  // drained, so the program never waits on a full terminal.
  Report idle;
  Report esc;
  const bool reported =
      report >= 0 &&
      e2e::Start(t, {.program = std::filesystem::read_symlink("/proc/self/exe"),
                     .arguments = {std::string(kChildArgument), fifo}}) &&
      Await(t, report, Seconds() + seconds, "x", idle) &&
      Await(t, report, Seconds() + 0.5, "\x1b", esc);
  const bool exitedWell = reported && e2e::WaitForExit(t) && t.exitCode == 0;
  e2e::Finish(t);
  if (report >= 0) close(report);
  e2e::RemoveTree(dir);
  if (!reported) {
    std::printf("FAILED: the program gave no report\n");
    return 1;
  }
  const double wakeupsPerSecond = idle.wakeups / idle.seconds;
  const double share = 100.0 * idle.cpu / idle.seconds;
  const double quiet = platform::keys::kLoneEscapeMs / 1000.0;
  std::printf(
      "idle for %.2f s: %ld wake-ups (%.1f a second), %lu key tests that "
      "found none, %.4f s of CPU (%.3f%%)\n",
      idle.seconds, idle.wakeups, wakeupsPerSecond, idle.tests, idle.cpu,
      share);
  std::printf(
      "a key answered after %.1f ms; a lone Esc after %.1f ms "
      "(quiet time %.0f ms)\n",
      idle.answeredAfter * 1000, esc.answeredAfter * 1000, quiet * 1000);
  const bool ok = exitedWell && idle.key == 'x' && esc.key == 0x1B &&
                  wakeupsPerSecond <= 10 && share < 0.1 &&
                  idle.answeredAfter < 0.1 && esc.answeredAfter >= quiet &&
                  esc.answeredAfter < quiet + 0.1;
  std::printf(
      "%s: limits 10 wake-ups a second, 0.1%% of a CPU, a key within "
      "100 ms, a lone Esc within 100 ms of its quiet time\n",
      ok ? "ok" : "FAILED");
  return ok ? 0 : 1;
}
