// The footprint of the real programs: what an open marnocfg form costs
// while it waits for keys, the peak resident size of a marno run over 5001
// records, and the CPU time of that run beside cp(1) copying the same
// userfile four times, measured in turns in the same run. Figures that
// depend on the machine's load belong here, not in the tests.
//
// Run: programs_bench BUILD_DIR [seconds]. Prints the figures; exits with 1
// when the form uses 1% of a CPU or more, the run peaks at 8 MiB or more,
// or its CPU time is more than four times that of the four copies.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "formats/config_record.h"
#include "tests/e2e/harness.h"

namespace {

double Seconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Reads whatever the program drew, so it never blocks on a full pty.
void Drain(e2e::Terminal& t, double seconds) {
  const double end = Seconds() + seconds;
  while (Seconds() < end && !t.hungUp) e2e::Pump(t, 50);
}

double IdleFormShare(const std::string& build, int seconds) {
  const std::string dir = e2e::MakeTempDirectory();
  if (dir.empty()) return -1;
  double share = -1;
  e2e::Terminal t;
  if (e2e::Start(t, {.program = build + "/marnocfg", .directory = dir})) {
    Drain(t, 1.0);  // the form is drawn
    const int64_t cpu0 = e2e::FactsOf(t).cpuMilliseconds;
    const double t0 = Seconds();
    Drain(t, seconds);
    const int64_t cpu1 = e2e::FactsOf(t).cpuMilliseconds;
    if (cpu0 >= 0 && cpu1 >= 0) {
      share = static_cast<double>(cpu1 - cpu0) / 1000.0 / (Seconds() - t0);
    }
  }
  e2e::Finish(t);
  e2e::RemoveTree(dir);
  return share;
}

// Runs a program to its end in a directory with no terminal; gives whether
// it ended with status 0, and its resource usage.
bool RunToEnd(const std::string& dir, std::vector<std::string> args,
              rusage& usage) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  usage = {};
  wait4(pid, &status, 0, &usage);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

long RunPeakKiB(const std::string& build) {
  const std::string dir = e2e::MakeTempDirectory();
  if (dir.empty()) return -1;
  const std::string make =
      build + "/marnogen -n 5001 -c -C " + dir + " >/dev/null";
  if (std::system(make.c_str()) != 0) return -1;
  rusage usage{};
  const bool ended = RunToEnd(dir, {build + "/marno"}, usage);
  e2e::RemoveTree(dir);
  return ended ? usage.ru_maxrss : -1;
}

// The CPU time, user and system, of a program run to its end, or -1 when it
// does not end with status 0.
double RunCpuSeconds(const std::string& dir, std::vector<std::string> args) {
  rusage usage{};
  if (!RunToEnd(dir, std::move(args), usage)) return -1;
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double WallSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) +
         static_cast<double>(now.tv_nsec) / 1e9;
}

// The wall time of a whole unattended run (standard output no terminal, as
// from cron) of a fresh 5001-record userfile with every pass on: without a
// watcher the pauses take no time, so it is what the work costs. Median of
// the rounds, or -1 when a run fails.
double UnattendedWallSeconds(const std::string& build, int rounds) {
  const std::string dir = e2e::MakeTempDirectory();
  if (dir.empty()) return -1;
  const std::string make =
      build + "/marnogen -n 5001 -c -o ORIGINAL.BBS -C " + dir + " >/dev/null";
  if (std::system(make.c_str()) != 0) return -1;
  std::vector<double> walls;
  for (int round = 0; round < rounds; ++round) {
    if (RunCpuSeconds(dir, {"cp", "ORIGINAL.BBS", "USERS.BBS"}) < 0) break;
    rusage usage{};
    const double start = WallSeconds();
    if (!RunToEnd(dir, {build + "/marno"}, usage)) break;
    walls.push_back(WallSeconds() - start);
  }
  e2e::RemoveTree(dir);
  return int(walls.size()) == rounds ? Median(walls) : -1;
}

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) /
             1e6;
}

// The host writes of such a run and nothing else, one pwrite each: the
// records rewritten in place, the sorted file and the packed one written
// anew, and the two backup copies in 2048-byte blocks. What the run cannot
// go below while each of its writes meets a full disk on its own.
double PlainWritesCpuSeconds(const std::string& in, int kept) {
  constexpr int kRecords = 5001;
  constexpr size_t kRecord = 1016;
  constexpr size_t kBlock = 2048;
  if (RunCpuSeconds(in, {"cp", "ORIGINAL.BBS", "PLAIN.BBS"}) < 0) return -1;
  static char bytes[kBlock];
  const double start = ProcessCpuSeconds();
  const auto write = [&](const std::string& name, int flags, int count,
                         size_t size) {
    const int fd = open((in + name).c_str(), O_WRONLY | flags, 0644);
    for (int i = 0; i < count; ++i) {
      if (pwrite(fd, bytes, size, off_t(i) * off_t(size)) < 0) break;
    }
    close(fd);
  };
  const int blocks = int((kRecords * kRecord + kBlock - 1) / kBlock);
  write("PLAIN.BBS", 0, kRecords, kRecord);
  write("PLAIN.BAK", O_CREAT | O_TRUNC, blocks, kBlock);
  write("PLAIN.BAK", O_CREAT | O_TRUNC, blocks, kBlock);
  write("SORTED.$$$", O_CREAT | O_TRUNC, kRecords, kRecord);
  write("PACKED.$$$", O_CREAT | O_TRUNC, kept, kRecord);
  const double spent = ProcessCpuSeconds() - start;
  for (const char* name :
       {"PLAIN.BBS", "PLAIN.BAK", "SORTED.$$$", "PACKED.$$$"})
    unlink((in + name).c_str());
  return spent;
}

struct RunBesideCopies {
  double run;     // median CPU seconds of a whole run
  double copies;  // of cp copying the userfile four times
  double writes;  // of the run's writes alone
  double fastestRun;
  double fastestCopies;
};

// A whole run (every pass: Full location, Lastname sort, pack) of a fresh
// 5001-record userfile, and four copies of that file by cp(1), in turns.
// The run's waits are wall time, not CPU time, and so do not count. Without
// the backup stage the run writes the file four times too (the backup, the
// normalised, the sorted and the packed file); the backup stage copies it
// a fifth time over USERS.BAK.
RunBesideCopies CompareWithCopies(const std::string& build, int rounds,
                                  bool backupStage) {
  RunBesideCopies result{-1, -1, -1, -1, -1};
  const std::string dir = e2e::MakeTempDirectory();
  if (dir.empty()) return result;
  const std::string make =
      build + "/marnogen -n 5001 -c -o ORIGINAL.BBS -C " + dir + " >/dev/null";
  if (std::system(make.c_str()) != 0) return result;
  const std::string in = dir + "/";
  if (!backupStage) {
    std::string changed = e2e::ReadFile(in + "MARNO.CFG");
    if (changed.size() != sizeof(formats::ConfigRecord)) return result;
    changed[offsetof(formats::ConfigRecord, Backup)] =
        static_cast<char>(formats::kSettingOff);
    if (!e2e::WriteFile(in + "MARNO.CFG", changed)) return result;
  }
  std::vector<double> runs;
  std::vector<double> copies;
  std::vector<double> writes;
  for (int round = 0; round < rounds; ++round) {
    unlink((in + "USERS.BAK").c_str());
    if (RunCpuSeconds(dir, {"cp", "ORIGINAL.BBS", "USERS.BBS"}) < 0) break;
    runs.push_back(RunCpuSeconds(dir, {build + "/marno"}));
    struct stat packed {};
    stat((in + "USERS.BBS").c_str(), &packed);
    writes.push_back(PlainWritesCpuSeconds(in, int(packed.st_size / 1016)));
    double four = 0;
    for (int copy = 1; copy <= 4; ++copy) {
      const std::string name = "COPY" + std::to_string(copy) + ".BBS";
      unlink((in + name).c_str());
      four += RunCpuSeconds(dir, {"cp", "ORIGINAL.BBS", name});
    }
    copies.push_back(four);
  }
  e2e::RemoveTree(dir);
  if (runs.empty() || *std::min_element(runs.begin(), runs.end()) < 0 ||
      *std::min_element(copies.begin(), copies.end()) < 0) {
    return result;
  }
  return {Median(runs), Median(copies), Median(writes),
          *std::min_element(runs.begin(), runs.end()),
          *std::min_element(copies.begin(), copies.end())};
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
  constexpr int kRounds = 7;
  const RunBesideCopies cpu = CompareWithCopies(build, kRounds, true);
  const double ratio = cpu.copies > 0 ? cpu.run / cpu.copies : -1;
  const RunBesideCopies passes = CompareWithCopies(build, kRounds, false);
  const double passesRatio =
      passes.copies > 0 ? passes.run / passes.copies : -1;
  const double wall = UnattendedWallSeconds(build, kRounds);
  std::printf("open form, idle: %.2f%% of a CPU over %d s (target < 1%%)\n",
              share * 100, seconds);
  std::printf("marno, 5001 records: peak resident %ld KiB (target < 8192)\n",
              peak);
  std::printf(
      "marno, 5001 records, every pass: %.1f ms of CPU (fastest %.1f); cp "
      "of the userfile four times: %.1f ms (fastest %.1f); medians of %d "
      "turns: %.2f times (target <= 4); its writes alone, one pwrite "
      "each: %.1f ms, %.2f times\n",
      cpu.run * 1e3, cpu.fastestRun * 1e3, cpu.copies * 1e3,
      cpu.fastestCopies * 1e3, kRounds, ratio, cpu.writes * 1e3,
      cpu.copies > 0 ? cpu.writes / cpu.copies : -1);
  std::printf(
      "the same without the backup stage: %.1f ms of CPU (fastest %.1f); "
      "cp four times: %.1f ms; %.2f times; its writes alone %.2f times\n",
      passes.run * 1e3, passes.fastestRun * 1e3, passes.copies * 1e3,
      passesRatio, passes.copies > 0 ? passes.writes / passes.copies : -1);
  std::printf(
      "marno, 5001 records, every pass, unattended (standard output no "
      "terminal): %.1f ms of wall time, median of %d runs\n",
      wall * 1e3, kRounds);
  return share >= 0 && share < 0.01 && wall > 0 && peak > 0 && peak < 8192 &&
                 ratio > 0 && ratio <= 4
             ? 0
             : 1;
}
