// The host back end: Linux and the terminal the program was started on.
//
// The screen is the current mode's video buffer, shown on the terminal the
// way a monitor scans video memory: at most about 60 frames a second, each
// the screen writer's bytes for what changed, in one write. The keyboard is
// the terminal in raw mode, its bytes turned into PC key codes by the
// decoder, from the first key test on; until then (and so for the whole run
// of a program that reads no key) the terminal itself turns Ctrl+C into
// SIGINT. Breaks (Ctrl+C, SIGINT, SIGHUP, SIGTERM, a terminal that has
// gone) only raise a flag; the core acts on it at the next key read or
// wait, never in the middle of a file step.
#include "platform/backend.h"

#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/console.h"
#include "platform/host/capabilities.h"
#include "platform/host/screen_writer.h"
#include "platform/host/sink.h"
#include "platform/host/terminal.h"
#include "platform/host/terminal_keys.h"
#include "platform/keys.h"
#include "platform/video.h"

namespace platform::backend {
namespace {

using host::breakFlag;
using host::resizeFlag;

constexpr uint64_t kFrameIntervalMs = 16;  // about 60 frames a second
constexpr uint64_t kBellToneMs = 100;

struct State {
  bool started;
  bool display;     // standard output is a terminal
  bool keysWanted;  // the program reads keys: Ctrl+C comes as a byte
  bool swappedOut;  // the terminal is given back for a child

  uint8_t cursorStart, cursorEnd;
  bool cursorTypeSet;  // the terminal's own shape until the program sets one
  host::Frame frame;
  bool anyFrame;
  uint64_t lastFrameMs;

  keys::Decoder decoder;
  uint8_t queue[2048];
  int queueHead, queueTail;

  bool toneOn;
  uint64_t toneStartMs;

  // A terminal too small for what was drawn: the smallest size that cut a
  // visible cell off, and how far the visible cells reached.
  bool cut;
  int cutRows, cutColumns;
  int neededRows, neededColumns;
};

State state;
host::Sink output{STDOUT_FILENO, {}, 0};
bool atExitRegistered;

const host::Capabilities& Caps() { return host::TerminalCapabilities(); }

// --- Time ---

uint64_t Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000 +
         static_cast<uint64_t>(t.tv_nsec) / 1000000;
}

// --- Display ---

void QuerySize(int& rows, int& columns) {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 &&
      size.ws_col > 0) {
    rows = size.ws_row;
    columns = size.ws_col;
  } else {
    rows = video::kRows;
    columns = video::kColumns;
  }
}

bool Monochrome() { return video::BiosVideoMode() == 7; }

// What the program shows now: video memory of the current mode and the
// console's cursor.
host::Screen CurrentScreen() {
  host::Screen screen{};
  screen.mono = Monochrome();
  screen.cells = video::SegmentMemory(screen.mono ? video::kMonoSegment
                                                  : video::kColourSegment);
  screen.cursorRow = platform::console::CursorRow() - 1;
  screen.cursorColumn = platform::console::CursorColumn() - 1;
  screen.cursorStart = state.cursorStart;
  screen.cursorEnd = state.cursorEnd;
  screen.cursorTypeSet = state.cursorTypeSet;
  screen.startupAttribute = StartupAttribute();
  return screen;
}

// A cell that shows something: a character that is not a blank, or a blank
// on a background of its own.
bool Visible(const uint8_t* cell) {
  const uint8_t c = cell[0];
  return (c != 0x00 && c != ' ' && c != 0xFF) || (cell[1] & 0x70) != 0;
}

// The screen stays as it is on a terminal too small for it; what it cut
// off is noted for a line once the program has ended.
void NoteWhatDidNotFit(const host::Screen& screen) {
  const int rows = state.frame.termRows;
  const int columns = state.frame.termColumns;
  if (rows >= video::kRows && columns >= video::kColumns) return;
  int lastRow = 0, lastColumn = 0;
  bool cut = false;
  for (int row = 0; row < video::kRows; ++row) {
    for (int column = 0; column < video::kColumns; ++column) {
      if (!Visible(screen.cells + (row * video::kColumns + column) * 2)) {
        continue;
      }
      lastRow = std::max(lastRow, row + 1);
      lastColumn = std::max(lastColumn, column + 1);
      if (row >= rows || column >= columns) cut = true;
    }
  }
  if (!cut) return;
  if (!state.cut) {
    state.cutRows = rows;
    state.cutColumns = columns;
  }
  state.cut = true;
  state.cutRows = std::min(state.cutRows, rows);
  state.cutColumns = std::min(state.cutColumns, columns);
  state.neededRows = std::max(state.neededRows, lastRow);
  state.neededColumns = std::max(state.neededColumns, lastColumn);
}

// After the final screen, on standard error: what was not shown and the
// size that shows it all.
void ReportWhatDidNotFit() {
  if (!state.cut) return;
  state.cut = false;
  std::string parts;
  const auto range = [&](const char* what, int from, int to) {
    if (from > to) return;
    if (!parts.empty()) parts += " and ";
    parts += what;
    parts += from == to ? " " : "s ";
    parts += std::to_string(from);
    if (from != to) parts += " to " + std::to_string(to);
  };
  range("column", state.cutColumns + 1, state.neededColumns);
  range("row", state.cutRows + 1, state.neededRows);
  const std::string line =
      std::string(program_invocation_short_name) + ": the terminal of " +
      std::to_string(state.cutColumns) + " x " + std::to_string(state.cutRows) +
      " did not show " + parts + " of the screen; it must be at least " +
      std::to_string(std::max(state.neededColumns, state.cutColumns)) + " x " +
      std::to_string(std::max(state.neededRows, state.cutRows)) +
      " to show it all\n";
  host::WriteAll(STDERR_FILENO, line.data(), line.size());
}

void DrawFrame() {
  if (resizeFlag) {
    resizeFlag = 0;
    int rows = 0, columns = 0;
    QuerySize(rows, columns);
    host::Resized(state.frame, Caps(), rows, columns, output);
  }
  const host::Screen screen = CurrentScreen();
  host::Draw(state.frame, Caps(), screen, output);
  host::Send(output);
  NoteWhatDidNotFit(screen);
}

void GiveTerminalBack() {
  if (state.display) {
    host::PutFarewell(state.frame, Caps(), CurrentScreen(), output);
    host::Send(output);
  }
  host::GiveTerminalModesBack();
}

void RestoreAtExit() {
  if (!state.started || state.swappedOut) return;
  host::DisarmFarewell();
  GiveTerminalBack();
  state.started = false;
}

// --- Keys ---

void Queue(const keys::Output& out) {
  for (int i = 0; i < out.count; ++i) {
    const int next = (state.queueTail + 1) % int{sizeof state.queue};
    if (next == state.queueHead) return;  // far more typed than read
    state.queue[state.queueTail] = out.bytes[i];
    state.queueTail = next;
  }
  // Ctrl+C read as a key is the break the terminal would have sent as INT.
  if (out.breakKey) host::NoteBreak(SIGINT);
}

int Dequeue() {
  if (state.queueHead == state.queueTail) return -1;
  const int key = state.queue[state.queueHead];
  state.queueHead = (state.queueHead + 1) % int{sizeof state.queue};
  return key;
}

// Reads what the terminal has sent. Without wait it only looks. With wait
// it sleeps until a byte comes, a break or a resize is signalled, or the
// quiet time behind an unfinished key ends (a lone Esc is then due): the key
// test has drawn every change before, so nothing else can fall due, and an
// idle form does not wake. Those signals are held off from the test of
// their flags until the wait begins, so one that comes in between still
// ends the wait at once.
void ReadTerminal(bool wait) {
  timespec timeout{0, 0};
  const timespec* limit = &timeout;
  sigset_t before;
  if (wait) {
    sigset_t watched;
    host::WatchedSignals(watched);
    sigprocmask(SIG_BLOCK, &watched, &before);
    const uint64_t due = keys::IdleDueMs(state.decoder);
    const uint64_t now = Now();
    if (breakFlag || (resizeFlag && state.display)) {
      // Acted on at once by the caller.
    } else if (due == keys::kNothingDue) {
      limit = nullptr;
    } else if (due > now) {
      timeout.tv_sec = static_cast<time_t>((due - now) / 1000);
      timeout.tv_nsec = static_cast<long>((due - now) % 1000 * 1000000);
    }
  }
  pollfd p{STDIN_FILENO, POLLIN, 0};
  const int ready = ppoll(&p, 1, limit, wait ? &before : nullptr);
  if (wait) sigprocmask(SIG_SETMASK, &before, nullptr);
  if (ready <= 0) return;  // nothing, or a signal came
  if ((p.revents & POLLIN) == 0) {
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) host::NoteBreak(SIGHUP);
    return;
  }
  uint8_t bytes[256];
  const ssize_t n = read(STDIN_FILENO, bytes, sizeof bytes);
  if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
    host::NoteBreak(SIGHUP);  // the terminal has gone
    return;
  }
  const uint64_t now = Now();
  for (ssize_t i = 0; i < n; ++i) {
    Queue(keys::Feed(state.decoder, bytes[i], now));
  }
}

// The executable beside our own that stands for a DOS program name: its
// last name part, lower case, without the extension.
std::string ProgramBesideUs(std::string_view program) {
  const size_t cut = program.find_last_of("\\/:");
  if (cut != std::string_view::npos) program.remove_prefix(cut + 1);
  const size_t dot = program.rfind('.');
  if (dot != std::string_view::npos) program = program.substr(0, dot);
  if (program.empty()) return {};
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return {};
  std::string path(self, static_cast<size_t>(n));
  path.erase(path.rfind('/') + 1);
  for (char c : program) {
    path += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return path;
}

}  // namespace

void StartConsole() {
  state = {};
  output.length = 0;
  state.cursorStart = 6;  // the PC's underline until the program sets one
  state.cursorEnd = 7;
  state.display = StandardOutputIsTerminal();
  host::FindTerminal();
  keys::Reset(state.decoder);
  host::LoadTerminalKeys(state.decoder.terminalKeys);
  int rows = 0, columns = 0;
  QuerySize(rows, columns);
  host::StartFrame(state.frame, rows, columns);
  host::TakeTerminal(state.keysWanted);
  host::TakeSignals();
  host::PrepareFarewell(Caps(), state.display);
  state.started = true;
  if (!atExitRegistered) {
    atExitRegistered = true;
    std::atexit(RestoreAtExit);
  }
}

bool HasColours() { return Caps().colours >= 8; }

uint8_t StartupAttribute() {
  // A terminal cannot tell the colours of the cell under its cursor.
  return 0x07;
}

// The last frame, the terminal given back, and the note on a screen that
// did not fit.
void EndProcess() {
  if (state.started && !state.swappedOut && state.display) {
    host::BeginEnding(state.frame, CurrentScreen());
    Flush(true);
  }
  RestoreAtExit();
  ReportWhatDidNotFit();
}

void Exit(int status) {
  EndProcess();
  std::exit(status);
}

void ExitByBreakSignal(int status) {
  const int signal = host::breakSignal;
  if (signal == 0) Exit(status);
  EndProcess();
  std::fflush(nullptr);
  host::EndBySignal(signal);
}

void Flush(bool force) {
  if (!state.started || !state.display || state.swappedOut) return;
  const uint64_t now = Now();
  if (!force && state.anyFrame && now - state.lastFrameMs < kFrameIntervalMs) {
    return;
  }
  state.anyFrame = true;
  state.lastFrameMs = now;
  DrawFrame();
}

void ScreenCleared() {
  host::ScreenCleared(state.frame, platform::console::TextAttribute());
}

void CursorTypeChanged(uint8_t startLine, uint8_t endLine) {
  state.cursorStart = startLine;
  state.cursorEnd = endLine;
  state.cursorTypeSet = true;
}

int NextKeyByte(bool wait) {
  int key = Dequeue();
  if (key >= 0) return key;
  if (state.swappedOut) return -1;
  // A program waiting for a key still answers a resize at once.
  if (resizeFlag) Flush(true);
  ReadTerminal(wait);
  Queue(keys::Idle(state.decoder, Now()));
  return Dequeue();
}

bool BreakPending() { return breakFlag != 0; }

bool KeyboardIsTerminal() { return isatty(STDIN_FILENO) == 1; }

uint64_t NowMilliseconds() { return Now(); }

void WallClock(int64_t& seconds, int32_t& utcOffset) {
  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  seconds = static_cast<int64_t>(now);
  utcOffset = static_cast<int32_t>(local.tm_gmtoff);
}

void Sleep(uint16_t milliseconds) {
  timespec left{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    if (breakFlag) return;  // the core acts on it at once
  }
}

void ToneOn(uint16_t hertz) {
  (void)hertz;  // a terminal has one bell, of its own pitch
  if (!state.toneOn) state.toneStartMs = Now();
  state.toneOn = true;
}

void ToneOff() {
  if (!state.toneOn) return;
  state.toneOn = false;
  // Clicks stay silent; a real tone rings the bell once.
  if (Now() - state.toneStartMs >= kBellToneMs && state.display &&
      !state.swappedOut) {
    host::Put(output, Caps().ring.bytes);
    host::Send(output);
  }
}

namespace {
// A dry run prints lines for a person on a terminal too.
bool noScreen = false;
}  // namespace

void ShowNoScreen() { noScreen = true; }

bool StandardOutputIsTerminal() {
  return !noScreen && isatty(STDOUT_FILENO) == 1;
}

void WritePlain(std::string_view utf8) {
  host::WriteAll(STDOUT_FILENO, utf8.data(), utf8.size());
}

int64_t FreeSpace() {
  struct statvfs fs {};
  if (statvfs(".", &fs) != 0) return -1;
  return static_cast<int64_t>(fs.f_bavail) * static_cast<int64_t>(fs.f_frsize);
}

uint16_t DosVersion() { return 0x1606; }  // 6.22, the major in the low byte
bool DesqviewPresent() { return false; }
uint16_t DesqviewSegment() { return 0; }
uint32_t PoolLimit() { return 352000; }

uint16_t BeforeFileOp(FileOp op, const FileOpTarget& target,
                      bool& shortWrite) {
  (void)op;
  (void)target;
  shortWrite = false;
  return 0;
}

void Execute(std::string_view program, std::string_view tail) {
  const std::string path = ProgramBesideUs(program);
  // As DOS when it cannot load the program: nothing happens.
  if (path.empty() || access(path.c_str(), X_OK) != 0) return;
  // The processor never read its DOS command tail, and on Linux it refuses
  // arguments it does not take, so the tail is not passed on: the child runs
  // as a sysop runs it, with no arguments.
  (void)tail;
  host::HoldSignalsForChild();
  const pid_t child = fork();
  if (child == 0) {
    host::SignalsInChild();
    char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
    execv(path.c_str(), argv);
    _exit(127);
  }
  if (child > 0) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }
  // While the terminal is given back, INT and QUIT stay ignored until it is
  // ours again: a Ctrl+C typed just as the child ends must not end the
  // editor past its handler.
  if (!state.swappedOut) host::ReleaseHeldSignals(true);
}

void SwapVectors() {
  if (!state.started) return;
  if (!state.swappedOut) {
    Flush(true);
    GiveTerminalBack();
    host::GiveSignalsBack();
    host::DisarmFarewell();
    state.swappedOut = true;
    return;
  }
  state.swappedOut = false;
  host::TakeTerminal(state.keysWanted);
  // The dispositions found at start come back from under the ignore that
  // ran the child, ours go on, and only then do a held TERM or HUP arrive,
  // as breaks.
  host::TakeSignals();
  host::ReleaseHeldSignals(false);
  host::PrepareFarewell(Caps(), state.display);
  keys::ForgetPending(state.decoder);
  QuerySize(state.frame.termRows, state.frame.termColumns);
  host::ForgetFrame(state.frame);
  state.anyFrame = false;
}

void WantKeys() {
  if (state.keysWanted) return;
  state.keysWanted = true;
  if (host::TerminalTaken() && !state.swappedOut) {
    host::TakeTerminal(state.keysWanted);
  }
}

}  // namespace platform::backend
