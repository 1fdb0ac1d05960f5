// A terminal for end-to-end tests: a program runs in a pseudo-terminal whose
// output is interpreted by libvterm, so a test reads back what a user would
// see (characters, PC colours, attributes, the cursor) and types keys as an
// xterm sends them.
//
// Typical use:
//   e2e::Terminal t;
//   e2e::Start(t, {.program = e2e::BuildPath("marno"), .directory = dir});
//   ASSERT_TRUE(e2e::WaitForText(t, "Initializing")) << e2e::ScreenDump(t);
//   e2e::Send(t, "\x1b");
//   ASSERT_TRUE(e2e::WaitForExit(t));
//   EXPECT_EQ(t.exitCode, 0);
//   e2e::Finish(t);
//
// A run stopped at a named point, where the test changes the files around
// it (the crash-point library's stop points, see crashpoint.cpp):
//   e2e::Process p;
//   ASSERT_TRUE(e2e::StartProcess(p, {.program = e2e::BuildPath("marno"),
//                                     .directory = dir,
//                                     .stopAt = "open*:MARNO.CFG:1"}));
//   ASSERT_TRUE(e2e::WaitForStop(p)) << p.run.errors;
//   e2e::WriteFile(dir + "/MARNO.CFG", "short");
//   e2e::Go(p.stop);
//   const e2e::PlainRun run = e2e::WaitForEnd(p);
//
// Coordinates are PC ones: column 1..80, row 1..25, column first.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/files.h"

struct VTerm;
struct VTermScreen;

namespace e2e {

constexpr int kDefaultTimeoutMs = 10000;
// For a stop that must come: a program slowed down by the sanitizers on a
// busy machine may take long to reach it, and the wait fails the test.
constexpr int kStopTimeoutMs = 60000;

struct Launch {
  std::string program = {};  // path of the executable, no PATH search
  std::vector<std::string> arguments = {};  // argv[1] onwards
  std::string directory = {};  // working directory; empty: the current one
  std::string term = "xterm-256color";        // TERM; empty: TERM unset
  std::vector<std::string> environment = {};  // "NAME=value" set, "NAME" unset
  int rows = 25;
  int columns = 80;
  // The terminal in UTF-8 mode under the locale C.UTF-8; when false, in
  // its 8-bit mode under the locale C (LC_ALL either way; environment can
  // still set it).
  bool utf8 = true;
  // When set, standard output goes to this file (created or truncated)
  // instead of the terminal; standard input and error stay on the terminal.
  std::string standardOutputFile = {};
  // When set, the crash-point library is preloaded and stops the program
  // before the file calls this names (its STOP_AT: "kind:name:n" points,
  // "*" every call); the test follows it with WaitForStop and Go. The rest
  // of the library's settings (CRASH_NO_WAITS, STOP_PROGRAM) go in
  // environment.
  std::string stopAt = {};
  // The user and group the program runs as, with no other groups (set
  // before the working directory is entered); -1: the test's own.
  uid_t uid = static_cast<uid_t>(-1);
  gid_t gid = static_cast<gid_t>(-1);
};

// The test's side of a program's stop points.
struct Stop {
  int control = -1;     // our end of the socket pair; -1: closed or none
  int count = 0;        // the stops reported so far
  std::string kind;     // of the call the program is stopped before
  std::string paths;    // its path, as the kernel names it (for a rename or
                        // a link both, from and to, a blank between)
  bool ended = false;   // every holder of the other end closed it: the
                        // program (and what it started) ended
  std::string pending;  // a report read in part
};

// One program in one pseudo-terminal. Not copyable: libvterm keeps a pointer
// to it. Start it, use it, then Finish it (also in a test's TearDown).
struct Terminal {
  Terminal() = default;
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  int master = -1;
  pid_t pid = -1;
  VTerm* vt = nullptr;
  VTermScreen* screen = nullptr;
  termios initialModes{};  // the modes the program found its terminal in

  // What the terminal saw.
  std::string transcript;  // every byte the program wrote to the terminal
  bool cursorVisible = true;
  int cursorShape = 1;  // libvterm's: 1 block, 2 underline, 3 bar
  bool cursorBlink = false;
  bool altScreenUsed = false;  // the alternate screen was switched on once
  int bells = 0;
  bool hungUp = false;  // the slave side is closed (read gave EIO or EOF)

  // How the program ended.
  bool exited = false;
  int exitCode = -1;   // the exit status, -1 when killed by a signal
  int termSignal = 0;  // the signal that killed it, 0 when it exited

  Stop stop;  // with Launch::stopAt
};

// Starts the program in a fresh terminal of launch.rows x launch.columns,
// the pty's slave as its controlling terminal, in cooked mode as a shell
// leaves it. Gives false (and a reason on stderr) when it cannot start.
bool Start(Terminal& t, const Launch& launch);

// Kills the program (and what it started) if it still runs, reaps it, closes
// the terminal and frees libvterm. Harmless on a terminal that is finished or
// never started.
void Finish(Terminal& t);

// Reads what the program wrote, waiting up to waitMs for the first bytes.
// Gives the number of bytes read.
size_t Pump(Terminal& t, int waitMs);

// Pumps output until the predicate holds or timeoutMs have passed; gives
// whether it holds. Returns early when the program ended and nothing more
// can arrive.
bool WaitUntil(Terminal& t, const std::function<bool(const Terminal&)>& done,
               int timeoutMs = kDefaultTimeoutMs);
// The screen shows the UTF-8 text somewhere, or at a position.
bool WaitForText(Terminal& t, std::string_view utf8,
                 int timeoutMs = kDefaultTimeoutMs);
bool WaitForTextAt(Terminal& t, int column, int row, std::string_view utf8,
                   int timeoutMs = kDefaultTimeoutMs);
// Waits for the program to end and reads the rest of its output.
bool WaitForExit(Terminal& t, int timeoutMs = kDefaultTimeoutMs);

// Input. Bytes go to the program as typed.
void Send(Terminal& t, std::string_view bytes);
// A new window size: the kernel tells the program with SIGWINCH.
void Resize(Terminal& t, int rows, int columns);
// The terminal goes away (an xterm closed, an SSH link dropped).
void CloseMaster(Terminal& t);
// Sends a signal to the program.
void Signal(Terminal& t, int signal);
// Feeds bytes straight into the local screen, as if the terminal had shown
// them earlier: scribbles a test wants the program to clear or redraw.
void Scribble(Terminal& t, std::string_view bytes);

// The screen. A cell libvterm never drew reads as a blank.
struct Cell {
  char32_t character = U' ';
  int width = 1;
  // PC colours: foreground 0..15, background 0..15, as the program chose
  // them (the terminal's ANSI order mapped back). The terminal's default
  // colours read as 7 and 0; a colour outside the 16 reads as -1.
  int foreground = 7;
  int background = 0;
  bool defaultForeground = true;
  bool defaultBackground = true;
  bool bold = false;
  bool underline = false;
  bool reverse = false;
  bool blink = false;
  // The foreground as a PC shows it on a terminal of 8 colours, where a
  // bright colour is drawn as bold: foreground + 8 when bold and below 8.
  int shownForeground = 7;
};

int Rows(const Terminal& t);
int Columns(const Terminal& t);
Cell CellAt(const Terminal& t, int column, int row);
// UTF-8, so byte offsets in it are not columns: cut by column with TextAt.
std::string RowText(const Terminal& t, int row);
std::string TextAt(const Terminal& t, int column, int row, int length);
bool ScreenContains(const Terminal& t, std::string_view utf8);
// The whole screen, one line per row, for failure messages.
std::string ScreenDump(const Terminal& t);
// The cells of the whole terminal whose foreground or background is not
// the terminal's own default.
int CellsNotInOwnColours(const Terminal& t);
int CursorColumn(const Terminal& t);
int CursorRow(const Terminal& t);

// The terminal's modes as the program leaves them (tcgetattr on the master
// reports the slave's settings). False when the terminal is closed.
bool CurrentModes(const Terminal& t, termios& modes);
bool CookedMode(const Terminal& t);  // ICANON and ECHO on
// The line discipline flags and control characters are as the program found
// them.
bool ModesAsFound(const Terminal& t);
// What was typed and never read: the terminal's input queue, taken from the
// slave side without waiting, its modes put back afterwards. For after the
// program has ended: whatever reads the terminal next would get this.
std::string UnreadInput(const Terminal& t);
// Waits until the terminal's input queue holds exactly `bytes` bytes typed
// and not read, reading the program's output meanwhile. For a program held
// at a stop point, which reads nothing: the line discipline has then dealt
// with every key sent before the last queued one, so a Ctrl+C among them
// has been turned into its signal (and is gone from the queue).
bool WaitForQueuedInput(Terminal& t, size_t bytes,
                        int timeoutMs = kDefaultTimeoutMs);

// Facts about the running program from /proc; -1 when unknown.
struct ProcessFacts {
  int64_t cpuMilliseconds = -1;  // user + system time so far
  int openDescriptors = -1;
  int64_t residentKiB = -1;
};
ProcessFacts FactsOf(const Terminal& t);

// A run with no terminal at all: a new session without a controlling
// terminal, standard input from /dev/null, standard output and error
// captured. Killed after timeoutMs.
struct PlainRun {
  bool exited = false;
  int exitCode = -1;
  int termSignal = 0;
  bool timedOut = false;
  std::string output;  // standard output
  std::string errors;  // standard error
};
PlainRun RunWithoutTerminal(const Launch& launch,
                            int timeoutMs = kDefaultTimeoutMs);

// A userfile of marnogen's at `file` (its options -n, -p, -s and so on),
// read back into `bytes`; false, with what marnogen said on standard
// error, when it could not be made.
bool GenerateUserfile(const std::string& file, std::vector<std::string> options,
                      std::string& bytes);

// The same run followed while it goes: started, then stopped and let go at
// its stop points (Launch::stopAt), then waited for.
struct Process {
  pid_t pid = -1;
  int output = -1;  // the pipes still read; -1 once closed
  int errors = -1;
  Stop stop;
  PlainRun run;  // what it wrote so far; at the end how it ended
};
bool StartProcess(Process& p, const Launch& launch);
// Lets it run on without stops, waits for its end, reads the rest of its
// output and gives the run; killed after timeoutMs.
PlainRun WaitForEnd(Process& p, int timeoutMs = kDefaultTimeoutMs);

// Waits for the program to report a stop, reading its output meanwhile.
// False when it ended first (stop.ended) or timeoutMs passed.
bool WaitForStop(Process& p, int timeoutMs = kStopTimeoutMs);
bool WaitForStop(Terminal& t, int timeoutMs = kStopTimeoutMs);
// The stopped program makes the call and goes on to its next stop.
void Go(Stop& stop);
// It is killed (SIGKILL) before the call, which it never makes.
void KillAtStop(Stop& stop);
// It makes the call and goes on without stopping again.
void LetGo(Stop& stop);

// marno's pauses as stop points: the wait behind the n-th pass that runs
// (from 1), where a break that came during the pass is acted on, and the
// first long wait of the result display, while the result line shows. The
// times are the run's own, written here again as the test's expectation.
std::string MarnoPassWait(int pass);

// The calls a whole run makes that stop points count, "kind path" each in
// their order (the wait of a run "wait 750"), from a run of the launch in a
// terminal of its own to its end, traced and unstopped; empty when it
// cannot run. The same in every run of one build on the same files, so a
// test can pick a call by what it is and stop another run there by its
// number (as a decimal stopAt).
std::vector<std::string> CallsOfARun(Launch launch,
                                     int timeoutMs = kStopTimeoutMs);
inline constexpr char kMarnoResultShown[] = "wait:1500:1";
// For a marno started with kMarnoResultShown among its stop points (under
// marnocfg too, with STOP_PROGRAM=marno): waits until it is held at its
// result display, which then lasts, and shows `text`. The test reads the
// screen there and lets it go on (LetGo).
bool WaitForResultShown(Terminal& t, const std::string& text,
                        int timeoutMs = kStopTimeoutMs);

// The environment that preloads the crash-point library without stops,
// for runs that only count or trace ("NAME=value" entries).
std::vector<std::string> CrashpointEnvironment();
// The same for a run whose pauses for the operator's eye take no time
// (CRASH_NO_WAITS): they change no file and would only make a test slow.
std::vector<std::string> WithoutWaits();
// The ASAN_OPTIONS entry that lets a preloaded library stand before the
// sanitizer runtime, with the options the test was given kept; for a test
// that preloads the library in an environment of its own.
std::string SanitizerOptions();

// An unprivileged user of the host made for one test, with a group of its
// own, no home and no login shell.
struct TestUser {
  std::string name;  // empty until made
  uid_t uid = static_cast<uid_t>(-1);
  gid_t gid = static_cast<gid_t>(-1);
};
// Why no test user can be made here, for GTEST_SKIP; empty when one can:
// it takes root, useradd and userdel.
std::string WhyNoTestUser();
// Makes a user of a name no other test uses; false, with the reason on
// stderr, when useradd fails.
bool MakeTestUser(TestUser& user);
// Removes the user and his group; false when userdel fails. Harmless on a
// user never made.
bool RemoveTestUser(TestUser& user);
// Runs act in a child process as the user (his group, no other groups);
// gives whether the child could become him and act gave true.
bool AsUser(const TestUser& user, const std::function<bool()>& act);

// The result line in marno's log of a run whose standard output is no
// terminal: the line behind "Run ended ...", or the first line of a log
// without one.
std::string ResultLine(std::string_view log);

// Where the build puts the programs: MARNOX_BUILD_DIR/name.
std::string BuildPath(std::string_view name);

// Code page 437 as the PC shows it, from our own table: the glyph of each
// code (00h a blank) and a CP437 text in UTF-8, to compare with RowText.
char32_t Cp437Glyph(uint8_t code);
std::string Cp437ToUtf8(std::string_view cp437);
std::string Utf8Of(char32_t character);
// How a cell of video memory shows on a terminal of 16 colours in UTF-8: its
// glyph in its colours, a full block (DBh) as a blank on its foreground's
// colour.
struct Shown {
  char32_t character;
  int foreground;
  int background;
};
Shown ShownCell(uint8_t character, uint8_t attribute);
bool Shows(const Cell& cell, uint8_t character, uint8_t attribute);

// A fresh temporary directory and its removal with everything in it; a
// whole file read (empty when it cannot be read) and written.
using test_support::MakeTempDirectory;
using test_support::ReadFile;
using test_support::RemoveTree;
using test_support::WriteFile;

// Keys as an xterm sends them in its normal (not application) cursor mode.
namespace keys {
constexpr std::string_view kUp = "\x1b[A";
constexpr std::string_view kDown = "\x1b[B";
constexpr std::string_view kRight = "\x1b[C";
constexpr std::string_view kLeft = "\x1b[D";
constexpr std::string_view kHome = "\x1b[H";
constexpr std::string_view kEnd = "\x1b[F";
constexpr std::string_view kInsert = "\x1b[2~";
constexpr std::string_view kDelete = "\x1b[3~";
constexpr std::string_view kPageUp = "\x1b[5~";
constexpr std::string_view kPageDown = "\x1b[6~";
constexpr std::string_view kF1 = "\x1bOP";
constexpr std::string_view kF2 = "\x1bOQ";
constexpr std::string_view kF3 = "\x1bOR";
constexpr std::string_view kF4 = "\x1bOS";
constexpr std::string_view kF5 = "\x1b[15~";
constexpr std::string_view kF6 = "\x1b[17~";
constexpr std::string_view kF7 = "\x1b[18~";
constexpr std::string_view kF8 = "\x1b[19~";
constexpr std::string_view kF9 = "\x1b[20~";
constexpr std::string_view kF10 = "\x1b[21~";
constexpr std::string_view kF11 = "\x1b[23~";
constexpr std::string_view kF12 = "\x1b[24~";
constexpr std::string_view kEnter = "\r";
constexpr std::string_view kTab = "\t";
constexpr std::string_view kBackspace = "\x7f";
constexpr std::string_view kEscape = "\x1b";
constexpr std::string_view kCtrlC = "\x03";
// Alt+letter: ESC, then the letter (xterm's metaSendsEscape).
inline std::string Alt(char letter) { return std::string("\x1b") + letter; }
}  // namespace keys

}  // namespace e2e
