// How much the display sends for a processor-like run: 100,000 updates of a
// progress line in a tight loop, each followed by what every file step does
// (a display chance), with standard output on a pseudo-terminal. The frame
// limit and the cell comparison must keep it far below 64 KiB.
//
// Run: display_bench. Prints the bytes sent, the frames drawn and the time;
// exits with 1 when 64 KiB or more were sent.
#include <time.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "formats/counted_string.h"
#include "platform/backend.h"
#include "platform/console.h"
#include "platform/runtime.h"
#include "screen/screen.h"
#include "tests/e2e/harness.h"

namespace {

constexpr int kUpdates = 100000;
constexpr size_t kLimitBytes = 64 * 1024;
// The bench runs itself with this argument on the pseudo-terminal.
constexpr std::string_view kChildArgument = "--updates";
constexpr int kTimeoutMs = 120000;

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

int main(int argc, char** argv) {
  if (argc > 1 && argv[1] == kChildArgument) Child();
  e2e::Terminal t;
  const double start = Seconds();
  if (!e2e::Start(t,
                  {.program = std::filesystem::read_symlink("/proc/self/exe"),
                   .arguments = {std::string(kChildArgument)}})) {
    return 2;
  }
  const bool exitedWell = e2e::WaitForExit(t, kTimeoutMs) && t.exitCode == 0;
  const double elapsed = Seconds() - start;
  const size_t total = t.transcript.size();
  const std::string tail = t.transcript.substr(total > 4096 ? total - 4096 : 0);
  e2e::Finish(t);
  const bool shownLast =
      tail.find(std::to_string(kUpdates)) != std::string::npos;
  std::printf("%d progress updates: %zu bytes to the terminal in %.3f s%s\n",
              kUpdates, total, elapsed,
              shownLast ? "" : " (the last count was not shown!)");
  const bool ok = exitedWell && total < kLimitBytes && shownLast;
  std::printf("%s: limit %zu bytes\n", ok ? "ok" : "FAILED", kLimitBytes);
  return ok ? 0 : 1;
}
