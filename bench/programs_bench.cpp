// The footprint of the real programs: what an open marnocfg form costs
// while it waits for keys, and the peak resident size of a marno run over
// 5001 records. Figures that depend on the machine's load belong here, not
// in the tests.
//
// Run: programs_bench BUILD_DIR [seconds]. Prints the figures; exits with 1
// when the form uses 1% of a CPU or more, or the run peaks at 8 MiB or more.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

double Seconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// CPU seconds of a running process, from /proc.
double CpuSeconds(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return -1;
  char buffer[1024];
  const size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
  std::fclose(f);
  buffer[n] = 0;
  // The fields after the command name, which may hold blanks.
  const char* p = std::strrchr(buffer, ')');
  if (!p) return -1;
  unsigned long utime = 0, stime = 0;
  if (std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu",
                  &utime, &stime) != 2)
    return -1;
  return static_cast<double>(utime + stime) /
         static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Reads whatever the program drew, so it never blocks on a full pty.
void Drain(int master, double seconds) {
  const double end = Seconds() + seconds;
  char buffer[4096];
  while (Seconds() < end) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 50) > 0 && read(master, buffer, sizeof buffer) <= 0) return;
  }
}

double IdleFormShare(const std::string& build, int seconds) {
  char dir[] = "/tmp/marnox-bench-XXXXXX";
  if (!mkdtemp(dir)) return -1;
  winsize size{25, 80, 0, 0};
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid == 0) {
    if (chdir(dir) != 0) _exit(127);
    setenv("TERM", "xterm-256color", 1);
    const std::string program = build + "/marnocfg";
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  Drain(master, 1.0);  // the form is drawn
  const double cpu0 = CpuSeconds(pid);
  const double t0 = Seconds();
  Drain(master, seconds);
  const double share = (CpuSeconds(pid) - cpu0) / (Seconds() - t0);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(master);
  std::system((std::string("rm -rf ") + dir).c_str());
  return share;
}

long RunPeakKiB(const std::string& build) {
  char dir[] = "/tmp/marnox-bench-XXXXXX";
  if (!mkdtemp(dir)) return -1;
  const std::string make =
      build + "/marnogen -n 5001 -c -C " + dir + " >/dev/null";
  if (std::system(make.c_str()) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir) != 0) _exit(127);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    const std::string program = build + "/marno";
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  std::system((std::string("rm -rf ") + dir).c_str());
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: programs_bench BUILD_DIR [seconds]\n");
    return 2;
  }
  // The children change directory, so the build folder is made absolute.
  char* absolute = realpath(argv[1], nullptr);
  if (!absolute) {
    std::perror(argv[1]);
    return 2;
  }
  const std::string build = absolute;
  std::free(absolute);
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 5;
  const double share = IdleFormShare(build, seconds);
  const long peak = RunPeakKiB(build);
  std::printf("open form, idle: %.2f%% of a CPU over %d s (target < 1%%)\n",
              share * 100, seconds);
  std::printf("marno, 5001 records: peak resident %ld KiB (target < 8192)\n",
              peak);
  return share >= 0 && share < 0.01 && peak > 0 && peak < 8192 ? 0 : 1;
}
