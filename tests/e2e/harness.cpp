/*
 * Runs programs for the end-to-end tests, either on a pseudo-terminal whose output feeds a
 * libvterm screen, or on plain pipes with /dev/null as input. Nothing is read in the background:
 * the transcript and the screen move on when a wait or a send pumps the terminal, so a test waits
 * first and looks at cells afterwards. A launch with a stop point also gets a socket pair, over
 * which the program reports a stop as a line and is answered with one byte. Start begins by
 * finishing what its Terminal held before, and Finish kills and frees what is left. The rest makes
 * userfiles and temporary users, and works out how a code page 437 cell must look in Unicode.
 */
#include "tests/e2e/harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace e2e {

namespace {

// libvterm's indexed colours 0..7 are in ANSI order (1 red, 4 blue), the PC
// numbers them the other way round (1 blue, 4 red). The table is its own
// inverse.
constexpr int kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The monotonic clock keeps a deadline right when the wall clock is set during a test. The
// nanoseconds are cut, not rounded: 2 s and 345678901 ns give 2345.
int64_t NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The modes a shell leaves an xterm's pty in.
termios CookedModes() {
  // Zeroed first, so the control characters not set below stay 0, which on Linux means disabled.
  termios m{};
  m.c_iflag = ICRNL | IXON | IUTF8 | BRKINT | IMAXBEL;
  m.c_oflag = OPOST | ONLCR;
  m.c_cflag = CS8 | CREAD | HUPCL;
  m.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE | IEXTEN;
  m.c_cc[VINTR] = 0x03;
  m.c_cc[VQUIT] = 0x1c;
  m.c_cc[VERASE] = 0x7f;
  m.c_cc[VKILL] = 0x15;
  m.c_cc[VEOF] = 0x04;
  m.c_cc[VSTART] = 0x11;
  m.c_cc[VSTOP] = 0x13;
  m.c_cc[VSUSP] = 0x1a;
  m.c_cc[VREPRINT] = 0x12;
  m.c_cc[VWERASE] = 0x17;
  m.c_cc[VLNEXT] = 0x16;
  // Both count in non-canonical mode alone, but ModesAsFound compares them, so a program that
  // changes them for raw input has to put them back.
  m.c_cc[VMIN] = 1;
  m.c_cc[VTIME] = 0;
  cfsetispeed(&m, B38400);
  cfsetospeed(&m, B38400);
  return m;
}

// Answers of the terminal (cursor position reports, device attributes) go
// back to the program, as a real terminal's do.
void OnOutput(const char* s, size_t len, void* user) {
  // libvterm hands back the address given in Start, so a Terminal must stay where it is until
  // Finish. With master at -1 the answer is dropped, which Scribble relies on.
  auto* t = static_cast<Terminal*>(user);
  while (len > 0 && t->master >= 0) {
    const ssize_t n = write(t->master, s, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        // The master is non-blocking, so a full input queue shows as EAGAIN. Polling for room
        // avoids a busy loop, and s and len have moved by just what was written, so the retry
        // loses no byte.
        pollfd p{t->master, POLLOUT, 0};
        poll(&p, 1, 100);
        continue;
      }
      // Another error, such as a terminal that is gone, drops the rest of the answer.
      return;
    }
    s += n;
    len -= static_cast<size_t>(n);
  }
}

// Called from inside vterm_input_write, while Pump feeds the program's output in. It keeps the
// properties that cannot be read back from the cells later; the 1 it returns tells libvterm that
// the change was taken.
int OnTermProp(VTermProp prop, VTermValue* val, void* user) {
  auto* t = static_cast<Terminal*>(user);
  switch (prop) {
    case VTERM_PROP_CURSORVISIBLE:
      t->cursorVisible = val->boolean != 0;
      break;
    case VTERM_PROP_CURSORSHAPE:
      t->cursorShape = val->number;
      break;
    case VTERM_PROP_CURSORBLINK:
      t->cursorBlink = val->boolean != 0;
      break;
    case VTERM_PROP_ALTSCREEN:
      // Set on entry and not cleared when the program leaves the alternate screen, so a test can
      // still ask after the exit. Start clears it for the next program.
      if (val->boolean) t->altScreenUsed = true;
      break;
    default:
      break;
  }
  return 1;
}

int OnBell(void* user) {
  ++static_cast<Terminal*>(user)->bells;
  return 1;
}

// Just the events that leave no trace in the cells are taken. Text, colours and the cursor's
// position are asked of libvterm when a test wants them.
const VTermScreenCallbacks kScreenCallbacks = {
    .damage = nullptr,
    .moverect = nullptr,
    .movecursor = nullptr,
    .settermprop = OnTermProp,
    .bell = OnBell,
    .resize = nullptr,
    .sb_pushline = nullptr,
    .sb_popline = nullptr,
};

// Collects the child's end at most once. After that t.exited keeps every later call away from a
// pid that the kernel may have given to another process.
void Reap(Terminal& t, bool block) {
  if (t.pid <= 0 || t.exited) return;
  int status = 0;
  pid_t r;
  do {
    r = waitpid(t.pid, &status, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  // With WNOHANG a 0 means the child still runs; after an error there is nothing to record either.
  // In both cases t stays as it was.
  if (r != t.pid) return;
  t.exited = true;
  // One of the two fields is set: a killed program keeps the exitCode of -1 from Start, an exited
  // one the termSignal of 0.
  if (WIFEXITED(status)) {
    t.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    t.termSignal = WTERMSIG(status);
  }
}

// Turns a libvterm colour into the PC's number 0 to 15, or -1 for an RGB colour or an index from
// 16 on. Index 1 (red) gives 4, and its bright form 9 gives 4 + 8 = 12.
int PcColour(const VTermColor& c, bool& isDefault, bool foreground) {
  isDefault = foreground ? VTERM_COLOR_IS_DEFAULT_FG(&c)
                         : VTERM_COLOR_IS_DEFAULT_BG(&c);
  // The terminal's own colours count as light grey on black. isDefault is what tells them from a 7
  // or 0 that the program set itself.
  if (isDefault) return foreground ? 7 : 0;
  if (!VTERM_COLOR_IS_INDEXED(&c)) return -1;
  const int i = c.indexed.idx;
  if (i < 8) return kAnsiToPc[i];
  if (i < 16) return kAnsiToPc[i - 8] + 8;
  return -1;
}

// Where a child finds its end of the stop points' socket pair.
constexpr int kStopDescriptor = 3;

// Environment strings for the child, prepared before fork.
std::vector<std::string> ChildEnvironment(const Launch& launch) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  // Compares the whole name up to the equals sign, so unset("LANG") leaves an entry LANGUAGE=...
  // alone.
  auto unset = [&env](std::string_view name) {
    std::erase_if(env, [name](const std::string& s) {
      return s.size() > name.size() && s.compare(0, name.size(), name) == 0 &&
             s[name.size()] == '=';
    });
  };
  unset("TERM");
  // An empty term starts the program with no TERM at all.
  if (!launch.term.empty()) env.push_back("TERM=" + launch.term);
  // The locale that matches the terminal's mode, whatever the tests run in.
  unset("LANG");
  unset("LC_CTYPE");
  unset("LC_ALL");
  env.push_back(launch.utf8 ? "LC_ALL=C.UTF-8" : "LC_ALL=C");
  // Terminal sizes come from the pty, not from a shell's leftovers.
  unset("LINES");
  unset("COLUMNS");
  // The preloaded library is brought in here for launches with a stop point alone; other tests
  // that want it put its entries into launch.environment themselves.
  std::vector<std::string> asked = launch.stopAt.empty()
                                       ? std::vector<std::string>{}
                                       : CrashpointEnvironment();
  if (!launch.stopAt.empty()) {
    asked.push_back("STOP_FD=" + std::to_string(kStopDescriptor));
    asked.push_back("STOP_AT=" + launch.stopAt);
  }
  // The launch's own entries come last, and each one removes an earlier entry of the same name, so
  // they win over everything set above.
  asked.insert(asked.end(), launch.environment.begin(),
               launch.environment.end());
  for (const std::string& e : asked) {
    // Split at the first equals sign, so a value may contain more of them. An entry without one,
    // such as "TERM", removes the variable and adds nothing.
    const size_t eq = e.find('=');
    unset(e.substr(0, eq));
    if (eq != std::string::npos) env.push_back(e);
  }
  return env;
}

// The pointers lead into the strings themselves, so the vector must not change or go away before
// execve. Both callers build them before fork, because the child should not allocate memory. The
// null at the end is what execve stops at.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> p;
  for (std::string& s : strings) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

// In the child, between fork and exec: only async-signal-safe calls.
void ResetChildSignals() {
  // Ignored signals and the blocked mask survive exec, so without this the program would inherit
  // whatever the test runner had set. The calls for SIGKILL and SIGSTOP fail, which does no harm
  // as those cannot be changed anyway.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int s = 1; s < NSIG; ++s) sigaction(s, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

void ChildFail(const char* what) {
  // errno is read before the first write can replace it.
  const char* msg = strerror(errno);
  (void)!write(2, what, strlen(what));
  (void)!write(2, ": ", 2);
  (void)!write(2, msg, strlen(msg));
  (void)!write(2, "\n", 1);
  // 127 is what a shell gives for a command it cannot run. _exit leaves out the exit handlers and
  // the stdio buffers that fork copied from the test, which would otherwise run or print twice.
  _exit(127);
}

// The socket pair of the stop points: ours in stop.control, the child's
// end given back (-1 when the launch has no stop points or none is made).
int OpenStops(Stop& stop, const Launch& launch) {
  stop = {};
  if (launch.stopAt.empty()) return -1;
  int ends[2];
  // Close-on-exec keeps both ends out of other programs started meanwhile; a stray copy of the
  // child's end would hide the end of file that ReadControl waits for. The child lifts the flag on
  // its own end.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    perror("socketpair");
    return -1;
  }
  stop.control = ends[0];
  return ends[1];
}

// In the child: its end of the socket pair at kStopDescriptor, open across
// exec, and every other descriptor above the standard ones closed; then
// the user it runs as, then the working directory.
void ChildDescriptorsUserAndDirectory(int stopEnd, const Launch& launch) {
  // dup2 onto the same number changes nothing and leaves close-on-exec set, so that case clears
  // the flag by hand. A real dup2 makes a copy without the flag.
  if (stopEnd == kStopDescriptor) {
    fcntl(stopEnd, F_SETFD, 0);
  } else if (stopEnd >= 0 && dup2(stopEnd, kStopDescriptor) < 0) {
    ChildFail("dup2");
  }
  // Descriptors 0 to 2 are already in place when this is called. Closing starts at 4 with a stop
  // socket and at 3 without one, and goes up to the highest possible number.
  close_range(stopEnd >= 0 ? kStopDescriptor + 1 : 3, ~0U, 0);
  if (launch.uid != static_cast<uid_t>(-1)) {
    const gid_t group = launch.gid;
    // The order matters: once setuid has given up root, the groups can no longer be changed.
    // Setting the single group also drops root's supplementary ones.
    if (setgroups(1, &group) != 0 || setgid(group) != 0 ||
        setuid(launch.uid) != 0) {
      ChildFail("setuid");
    }
  }
  // Done after the change of user, so the directory must be one that this user may enter.
  if (!launch.directory.empty() && chdir(launch.directory.c_str()) != 0) {
    ChildFail(launch.directory.c_str());
  }
}

// A stop report complete in stop.pending: taken into kind and paths.
bool TakeReport(Stop& stop) {
  // Takes one report and leaves later ones in pending; half a line stays there until more is read.
  // "stopped wait 1500" gives kind "wait" and paths "1500", and a line with no blank becomes the
  // kind with empty paths.
  const size_t end = stop.pending.find('\n');
  if (end == std::string::npos) return false;
  std::string line = stop.pending.substr(0, end);
  stop.pending.erase(0, end + 1);
  constexpr std::string_view kStopped = "stopped ";
  if (line.compare(0, kStopped.size(), kStopped) == 0) {
    line.erase(0, kStopped.size());
  }
  const size_t blank = line.find(' ');
  stop.kind = line.substr(0, blank);
  stop.paths = blank == std::string::npos ? "" : line.substr(blank + 1);
  ++stop.count;
  return true;
}

// Reads what the control socket holds; false at its end.
bool ReadControl(Stop& stop) {
  // Does a single successful read per call, since control is a blocking socket; callers poll it
  // first and call again for more.
  char bytes[4096];
  for (;;) {
    const ssize_t n = read(stop.control, bytes, sizeof bytes);
    if (n > 0) {
      stop.pending.append(bytes, static_cast<size_t>(n));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return true;
    close(stop.control);
    // poll skips a descriptor of -1, so the waits need no special case from here on. Complete
    // reports still in pending can be taken after the end.
    stop.control = -1;
    stop.ended = true;
    return false;
  }
}

void Answer(Stop& stop, char answer) {
  if (stop.control < 0) return;
  // MSG_NOSIGNAL, because writing to a program that has already ended would otherwise kill the
  // test with SIGPIPE.
  while (send(stop.control, &answer, 1, MSG_NOSIGNAL) < 0 && errno == EINTR) {
  }
}

}  // namespace

bool Start(Terminal& t, const Launch& launch) {
  // Lets a test use one Terminal for several programs: whatever the last one left running is
  // killed and its screen freed before the fields are reset.
  Finish(t);
  t.transcript.clear();
  t.cursorVisible = true;
  t.cursorShape = 1;
  t.cursorBlink = false;
  t.altScreenUsed = false;
  t.bells = 0;
  t.hungUp = false;
  t.exited = false;
  t.exitCode = -1;
  t.termSignal = 0;
  const int stopEnd = OpenStops(t.stop, launch);
  // A -1 is normal without stop points, so it counts as a failure just when one was asked for.
  if (!launch.stopAt.empty() && stopEnd < 0) return false;

  // All that needs memory is built here, before fork. The program's path is also its argv[0].
  std::vector<std::string> args{launch.program};
  args.insert(args.end(), launch.arguments.begin(), launch.arguments.end());
  std::vector<std::string> env = ChildEnvironment(launch);
  std::vector<char*> argv = Pointers(args);
  std::vector<char*> envp = Pointers(env);

  t.initialModes = CookedModes();
  winsize size{};
  size.ws_row = static_cast<unsigned short>(launch.rows);
  size.ws_col = static_cast<unsigned short>(launch.columns);
  int slave = -1;
  if (openpty(&t.master, &slave, nullptr, &t.initialModes, &size) != 0) {
    perror("openpty");
    t.master = -1;
    if (stopEnd >= 0) close(stopEnd);
    return false;
  }
  // The kernel may adjust what we asked for; "as found" is what it holds.
  tcgetattr(t.master, &t.initialModes);

  const pid_t pid = fork();
  if (pid < 0) {
    perror("fork");
    close(slave);
    close(t.master);
    t.master = -1;
    if (stopEnd >= 0) close(stopEnd);
    return false;
  }
  if (pid == 0) {
    ResetChildSignals();
    // A new session has no terminal yet, which TIOCSCTTY needs in order to make the pty the
    // controlling one. It also makes the child's pid the number of its process group, which Finish
    // uses to kill the children too.
    if (setsid() < 0) ChildFail("setsid");
    if (ioctl(slave, TIOCSCTTY, 0) < 0) ChildFail("TIOCSCTTY");
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    // The slave can itself be 0, 1 or 2 if the test runs with one of those closed; then it must
    // stay open.
    if (slave > 2) close(slave);
    close(t.master);
    // Standard output alone goes to the file, while input and errors stay on the terminal. The
    // file is opened before the change of user and directory, so a relative name starts at the
    // test's directory and the test's rights apply.
    if (!launch.standardOutputFile.empty()) {
      const int out = open(launch.standardOutputFile.c_str(),
                           O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0) ChildFail(launch.standardOutputFile.c_str());
      dup2(out, 1);
      close(out);
    }
    // Only the three standard descriptors, as a shell starts a program,
    // and the stop points' socket.
    ChildDescriptorsUserAndDirectory(stopEnd, launch);
    // execve does not search PATH, so launch.program must be a path. It returns just on failure.
    execve(launch.program.c_str(), argv.data(), envp.data());
    ChildFail(launch.program.c_str());
  }
  // If the test kept the slave open, the master would not report a hang-up when the program and
  // its children are gone.
  close(slave);
  if (stopEnd >= 0) close(stopEnd);
  t.pid = pid;
  // Pump reads until EAGAIN and Send pumps output on EAGAIN; on a blocking master both would hang.
  fcntl(t.master, F_SETFL, fcntl(t.master, F_GETFL) | O_NONBLOCK);
  fcntl(t.master, F_SETFD, FD_CLOEXEC);

  t.vt = vterm_new(launch.rows, launch.columns);
  vterm_set_utf8(t.vt, launch.utf8 ? 1 : 0);
  vterm_output_set_callback(t.vt, OnOutput, &t);
  t.screen = vterm_obtain_screen(t.vt);
  // With the alternate screen on, a program that switches to it loses its
  // last screen on exit here just as on a real xterm.
  vterm_screen_enable_altscreen(t.screen, 1);
  // From here the callbacks write into t, so the fields they fill were given their starting values
  // above.
  vterm_screen_set_callbacks(t.screen, &kScreenCallbacks, &t);
  vterm_screen_reset(t.screen, 1);
  return true;
}

// Leaves the transcript, the exit code and the signal readable, but frees the screen. Each handle
// is tested and then set to its empty value, so a second call does nothing, and Start and a test's
// teardown can both make it.
void Finish(Terminal& t) {
  if (t.pid > 0 && !t.exited) {
    // The whole session's group: a child the program started goes too.
    kill(-t.pid, SIGKILL);
    // Needed when the child has not reached setsid yet: there is then no group with its number,
    // and the kill above finds nobody.
    kill(t.pid, SIGKILL);
    Reap(t, true);
  }
  t.pid = -1;
  if (t.master >= 0) close(t.master);
  t.master = -1;
  if (t.stop.control >= 0) close(t.stop.control);
  t.stop.control = -1;
  if (t.vt != nullptr) vterm_free(t.vt);
  t.vt = nullptr;
  t.screen = nullptr;
}

// Waits up to waitMs for the first output, then takes what is there without waiting again. Every
// byte goes both to the transcript and to the emulator. Returns the number of bytes, 0 on a
// timeout or when the terminal is gone.
size_t Pump(Terminal& t, int waitMs) {
  if (t.master < 0 || t.hungUp) return 0;
  pollfd p{t.master, POLLIN, 0};
  int r;
  do {
    r = poll(&p, 1, waitMs);
  } while (r < 0 && errno == EINTR);
  if (r <= 0) return 0;
  // The limit of 1048576 is tested before each read, so a call may end above it, by less than one
  // buffer.
  size_t total = 0;
  char buffer[65536];
  // Bounded, so that a program that never stops writing cannot keep the
  // caller here for ever.
  while (total < (1u << 20)) {
    const ssize_t n = read(t.master, buffer, sizeof buffer);
    if (n > 0) {
      t.transcript.append(buffer, static_cast<size_t>(n));
      vterm_input_write(t.vt, buffer, static_cast<size_t>(n));
      total += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;
    // EOF or EIO: nobody holds the slave any more.
    t.hungUp = true;
    break;
  }
  vterm_screen_flush_damage(t.screen);
  return total;
}

// The condition is tested before the clock, so a timeout of 0 still looks at the screen once.
// False means that time ran out, or that the program ended without meeting the condition.
bool WaitUntil(Terminal& t, const std::function<bool(const Terminal&)>& done,
               int timeoutMs) {
  const int64_t deadline = NowMs() + timeoutMs;
  for (;;) {
    if (done(t)) return true;
    Reap(t, false);
    if (t.exited || t.hungUp || t.master < 0) {
      // Nothing more can come than what is already buffered.
      while (Pump(t, 0) > 0) {
      }
      return done(t);
    }
    const int64_t left = deadline - NowMs();
    if (left <= 0) return false;
    // Slices of at most 50 ms, so that an exit is noticed even if another process keeps the
    // terminal open and silent.
    Pump(t, static_cast<int>(left < 50 ? left : 50));
  }
}

bool WaitForText(Terminal& t, std::string_view utf8, int timeoutMs) {
  return WaitUntil(
      t, [utf8](const Terminal& s) { return ScreenContains(s, utf8); },
      timeoutMs);
}

bool WaitForTextAt(Terminal& t, int column, int row, std::string_view utf8,
                   int timeoutMs) {
  // Counts every byte except the 10xxxxxx ones that continue a character: an e with acute accent,
  // C3 A9, counts as 1. The result is used as a number of columns, so the text should have
  // characters one column wide.
  int characters = 0;
  for (char c : utf8) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++characters;
  }
  return WaitUntil(
      t,
      [=](const Terminal& s) {
        return TextAt(s, column, row, characters) == utf8;
      },
      timeoutMs);
}

bool WaitForExit(Terminal& t, int timeoutMs) {
  // Output is read during the wait because a program blocked on a full terminal could not get to
  // its exit.
  const int64_t deadline = NowMs() + timeoutMs;
  for (;;) {
    Reap(t, false);
    if (t.exited) break;
    const int64_t left = deadline - NowMs();
    if (left <= 0) return false;
    if (t.hungUp || t.master < 0) {
      // No output can wake us: poll the process alone, briefly.
      pollfd none{-1, 0, 0};
      poll(&none, 1, static_cast<int>(left < 10 ? left : 10));
    } else {
      Pump(t, static_cast<int>(left < 50 ? left : 50));
    }
  }
  // The last output may still be in the pty after the process is collected; without this the
  // transcript could lack its final lines.
  while (Pump(t, 0) > 0) {
  }
  return true;
}

void Send(Terminal& t, std::string_view bytes) {
  // A program that is stuck writing to a full terminal reads no input until
  // its output is taken, so take it while the input waits.
  const int64_t deadline = NowMs() + kDefaultTimeoutMs;
  // Writes may be partial, so the view shrinks by what was taken. After the deadline or a hard
  // error the remaining bytes are not sent, and the caller gets no word of it; a wait on the
  // screen afterwards shows it.
  while (!bytes.empty() && t.master >= 0 && NowMs() < deadline) {
    const ssize_t n = write(t.master, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
    } else if (n < 0 && errno == EAGAIN) {
      Pump(t, 10);
    } else if (n < 0 && errno != EINTR) {
      return;
    }
  }
}

void Resize(Terminal& t, int rows, int columns) {
  if (t.vt != nullptr) vterm_set_size(t.vt, rows, columns);
  if (t.master < 0) return;
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  // The kernel answers a changed size with SIGWINCH to the foreground group. The emulator already
  // has the new size when the program's redraw is pumped.
  ioctl(t.master, TIOCSWINSZ, &size);
}

// Hangs up the terminal, as closing its window does. The program still runs until it acts on that,
// and the last screen stays readable; WaitForExit then watches the process alone.
void CloseMaster(Terminal& t) {
  if (t.master >= 0) close(t.master);
  t.master = -1;
}

void Signal(Terminal& t, int signal) {
  // A collected pid may by now belong to some other process, hence the test of exited.
  if (t.pid > 0 && !t.exited) kill(t.pid, signal);
}

// Puts bytes on the emulated screen as if something other than the program had written them. They
// do not enter the transcript, and the program is not told.
void Scribble(Terminal& t, std::string_view bytes) {
  if (t.vt == nullptr) return;
  // Answers to anything in the scribble must not reach the program.
  const int master = t.master;
  t.master = -1;
  vterm_input_write(t.vt, bytes.data(), bytes.size());
  vterm_screen_flush_damage(t.screen);
  t.master = master;
}

// 0 without an emulator, so the loops over rows and columns simply do not run after Finish.
int Rows(const Terminal& t) {
  int rows = 0, columns = 0;
  if (t.vt != nullptr) vterm_get_size(t.vt, &rows, &columns);
  return rows;
}

int Columns(const Terminal& t) {
  int rows = 0, columns = 0;
  if (t.vt != nullptr) vterm_get_size(t.vt, &rows, &columns);
  return columns;
}

// Columns and rows count from 1, as on the PC. A place outside the screen, or a terminal already
// finished, gives a default Cell rather than an error.
Cell CellAt(const Terminal& t, int column, int row) {
  Cell cell;
  if (t.screen == nullptr || column < 1 || row < 1 || column > Columns(t) ||
      row > Rows(t)) {
    return cell;
  }
  VTermScreenCell v{};
  // libvterm counts from 0 and takes the row first: column 30, row 18 becomes {17, 29}.
  VTermPos pos{row - 1, column - 1};
  if (!vterm_screen_get_cell(t.screen, pos, &v)) return cell;
  // A cell that was never written holds 0 and reads as a blank. Just the first code point is kept,
  // so combining marks are left out.
  cell.character = v.chars[0] == 0 ? U' ' : static_cast<char32_t>(v.chars[0]);
  cell.width = v.width;
  cell.foreground = PcColour(v.fg, cell.defaultForeground, true);
  cell.background = PcColour(v.bg, cell.defaultBackground, false);
  cell.bold = v.attrs.bold != 0;
  cell.underline = v.attrs.underline != 0;
  cell.reverse = v.attrs.reverse != 0;
  cell.blink = v.attrs.blink != 0;
  cell.shownForeground = cell.foreground;
  // Bold raises the colours 0 to 7 to their bright forms, so 4 is shown as 12. The foreground
  // field keeps the 4 that the program asked for.
  if (cell.bold && cell.foreground >= 0 && cell.foreground < 8) {
    cell.shownForeground = cell.foreground + 8;
  }
  return cell;
}

// The length is in columns, and the text is cut at the right edge. A wide character takes two
// columns but adds its text once.
std::string TextAt(const Terminal& t, int column, int row, int length) {
  std::string text;
  for (int c = column; c < column + length && c <= Columns(t); ++c) {
    const Cell cell = CellAt(t, c, row);
    // The right half of a wide character holds nothing of its own.
    if (cell.width == 0 || cell.character == static_cast<char32_t>(-1)) {
      continue;
    }
    text += Utf8Of(cell.character);
  }
  return text;
}

std::string RowText(const Terminal& t, int row) {
  return TextAt(t, 1, row, Columns(t));
}

// Each row is searched by itself, so text that wraps onto the next row is not found.
bool ScreenContains(const Terminal& t, std::string_view utf8) {
  for (int row = 1; row <= Rows(t); ++row) {
    if (RowText(t, row).find(utf8) != std::string::npos) return true;
  }
  return false;
}

std::string ScreenDump(const Terminal& t) {
  std::ostringstream out;
  out << "screen " << Columns(t) << "x" << Rows(t) << ", cursor "
      << CursorColumn(t) << "," << CursorRow(t)
      << (t.cursorVisible ? " visible" : " hidden") << ":\n";
  for (int row = 1; row <= Rows(t); ++row) {
    char label[16];
    snprintf(label, sizeof label, "%2d|", row);
    out << label << RowText(t, row) << "|\n";
  }
  return out.str();
}

// Counts a cell if either colour was set, even to the same light grey or black as the default. 0
// means that the whole screen is in the terminal's own colours.
int CellsNotInOwnColours(const Terminal& t) {
  int count = 0;
  for (int row = 1; row <= Rows(t); ++row) {
    for (int column = 1; column <= Columns(t); ++column) {
      const Cell cell = CellAt(t, column, row);
      if (!cell.defaultForeground || !cell.defaultBackground) ++count;
    }
  }
  return count;
}

// Counts from 1, so the 0 given without an emulator cannot be mistaken for a position.
int CursorColumn(const Terminal& t) {
  if (t.vt == nullptr) return 0;
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(t.vt), &pos);
  return pos.col + 1;
}

int CursorRow(const Terminal& t) {
  if (t.vt == nullptr) return 0;
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(t.vt), &pos);
  return pos.row + 1;
}

// On Linux the master shows the modes that the program set on its side, so no second open of the
// terminal is needed. False once the master is closed.
bool CurrentModes(const Terminal& t, termios& modes) {
  return t.master >= 0 && tcgetattr(t.master, &modes) == 0;
}

bool CookedMode(const Terminal& t) {
  termios m;
  return CurrentModes(t, m) && (m.c_lflag & ICANON) && (m.c_lflag & ECHO);
}

namespace {

// The program's side of the terminal, opened anew without making it ours;
// -1 when the terminal is gone.
int OpenSlave(const Terminal& t) {
  if (t.master < 0) return -1;
  const char* name = ptsname(t.master);
  if (name == nullptr) return -1;
  // Non-blocking, so that a read of an empty queue returns at once. The caller must close it soon:
  // while it is open, the master sees no hang-up when the program leaves.
  return open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

}  // namespace

// Takes the waiting input out of the queue, so a second call finds nothing and the program will
// not get it. It is meant for the end of a run, to see what the program left behind.
std::string UnreadInput(const Terminal& t) {
  const int fd = OpenSlave(t);
  if (fd < 0) return {};
  termios saved{};
  std::string unread;
  if (tcgetattr(fd, &saved) == 0) {
    termios m = saved;
    // In canonical mode a read gives finished lines alone, and typed keys without a newline would
    // stay hidden. With VMIN and VTIME at 0 the read also returns at once when nothing is left.
    m.c_lflag &= ~static_cast<tcflag_t>(ICANON);
    m.c_cc[VMIN] = 0;
    m.c_cc[VTIME] = 0;
    // TCSANOW, as TCSAFLUSH would throw away the very input that is to be read.
    tcsetattr(fd, TCSANOW, &m);
    char bytes[256];
    ssize_t n;
    while ((n = read(fd, bytes, sizeof bytes)) > 0) unread.append(bytes, n);
    tcsetattr(fd, TCSANOW, &saved);
  }
  close(fd);
  return unread;
}

bool WaitForQueuedInput(Terminal& t, size_t bytes, int timeoutMs) {
  const int fd = OpenSlave(t);
  if (fd < 0) return false;
  const int64_t deadline = NowMs() + timeoutMs;
  bool queued = false;
  for (;;) {
    int count = -1;
    // The count must match exactly; more bytes than asked for do not count as success.
    queued = ioctl(fd, FIONREAD, &count) == 0 && count == int(bytes);
    if (queued || NowMs() >= deadline) break;
    // Takes output while waiting, so that the program is not held up by a full terminal.
    Pump(t, 5);
  }
  close(fd);
  return queued;
}

bool ModesAsFound(const Terminal& t) {
  termios m;
  if (!CurrentModes(t, m)) return false;
  // Compared with the modes read back after openpty. The line speeds and the control characters
  // not listed below are left out of the comparison.
  const termios& f = t.initialModes;
  if (m.c_iflag != f.c_iflag || m.c_oflag != f.c_oflag ||
      m.c_lflag != f.c_lflag || m.c_cflag != f.c_cflag) {
    return false;
  }
  for (int i : {VINTR, VQUIT, VERASE, VKILL, VEOF, VSUSP, VMIN, VTIME}) {
    if (m.c_cc[i] != f.c_cc[i]) return false;
  }
  return true;
}

// Reads /proc, so the program must still be there: for one not started or already collected the
// facts keep their default values, and so does any fact whose entry cannot be read.
ProcessFacts FactsOf(const Terminal& t) {
  ProcessFacts facts;
  if (t.pid <= 0 || t.exited) return facts;
  const std::string proc = "/proc/" + std::to_string(t.pid);
  {
    std::ifstream stat(proc + "/stat");
    std::string line;
    if (std::getline(stat, line)) {
      // Fields after the command name, which may hold blanks.
      const size_t close = line.rfind(')');
      if (close != std::string::npos) {
        // Skips the bracket and the blank after it, so the first word read is field 3.
        std::istringstream rest(line.substr(close + 2));
        std::string field;
        long long utime = 0, stime = 0;
        // state is field 3; utime 14, stime 15.
        for (int i = 3; i <= 15 && rest >> field; ++i) {
          if (i == 14) utime = std::stoll(field);
          if (i == 15) stime = std::stoll(field);
        }
        const long ticks = sysconf(_SC_CLK_TCK);
        // Clock ticks to milliseconds: with 100 ticks a second, 7 user and 3 system ticks give 10
        // * 1000 / 100 = 100.
        if (ticks > 0) facts.cpuMilliseconds = (utime + stime) * 1000 / ticks;
      }
    }
  }
  if (DIR* dir = opendir((proc + "/fd").c_str())) {
    int count = 0;
    while (dirent* e = readdir(dir)) {
      // Leaves out "." and ".."; the other names are descriptor numbers.
      if (e->d_name[0] != '.') ++count;
    }
    closedir(dir);
    facts.openDescriptors = count;
  }
  {
    std::ifstream status(proc + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("VmRSS:", 0) == 0) {
        // Parsing starts after the six characters of "VmRSS:"; stoll skips the blanks and stops at
        // the unit.
        facts.residentKiB = std::stoll(line.substr(6));
      }
    }
  }
  return facts;
}

bool StartProcess(Process& p, const Launch& launch) {
  // Overwrites the handle without ending what it held, so an earlier process must have gone
  // through WaitForEnd first.
  p = Process{};
  std::vector<std::string> args{launch.program};
  args.insert(args.end(), launch.arguments.begin(), launch.arguments.end());
  std::vector<std::string> env = ChildEnvironment(launch);
  std::vector<char*> argv = Pointers(args);
  std::vector<char*> envp = Pointers(env);
  const int stopEnd = OpenStops(p.stop, launch);
  if (!launch.stopAt.empty() && stopEnd < 0) return false;
  int out[2], err[2];
  // Close-on-exec keeps the pipes out of programs started meanwhile, which would otherwise delay
  // their end of file. The copies that dup2 makes in the child do not have the flag.
  if (pipe2(out, O_CLOEXEC) != 0) {
    if (stopEnd >= 0) close(stopEnd);
    return false;
  }
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    if (stopEnd >= 0) close(stopEnd);
    return false;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    for (int fd : {out[0], out[1], err[0], err[1], stopEnd}) {
      if (fd >= 0) close(fd);
    }
    return false;
  }
  if (pid == 0) {
    ResetChildSignals();
    // Without a controlling terminal the program cannot reach the test runner's own through
    // /dev/tty.
    setsid();
    const int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    ChildDescriptorsUserAndDirectory(stopEnd, launch);
    execve(launch.program.c_str(), argv.data(), envp.data());
    ChildFail(launch.program.c_str());
  }
  // The test must give up its write ends, or the pipes would not reach end of file and WaitForEnd
  // would run into its timeout.
  close(out[1]);
  close(err[1]);
  if (stopEnd >= 0) close(stopEnd);
  p.pid = pid;
  p.output = out[0];
  p.errors = err[0];
  return true;
}

namespace {

// Reads whatever the pipes and the control socket hold, waiting up to
// waitMs for the first of it.
void PumpProcess(Process& p, int waitMs) {
  // poll ignores entries with a descriptor of -1, so closed pipes and a missing stop socket can
  // stay in the array.
  pollfd q[3] = {{p.output, POLLIN, 0},
                 {p.errors, POLLIN, 0},
                 {p.stop.control, POLLIN, 0}};
  if (poll(q, 3, waitMs) <= 0) return;
  int* fds[2] = {&p.output, &p.errors};
  std::string* sinks[2] = {&p.run.output, &p.run.errors};
  for (int i = 0; i < 2; ++i) {
    // A hang-up sets revents as well, and the read then gives the 0 that closes the pipe.
    if (*fds[i] < 0 || q[i].revents == 0) continue;
    char buffer[8192];
    const ssize_t n = read(*fds[i], buffer, sizeof buffer);
    if (n > 0) {
      sinks[i]->append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      close(*fds[i]);
      *fds[i] = -1;
    }
  }
  if (p.stop.control >= 0 && q[2].revents != 0) ReadControl(p.stop);
}

}  // namespace

PlainRun WaitForEnd(Process& p, int timeoutMs) {
  // A program held at a stop point would not end by itself, so it is released before the wait.
  LetGo(p.stop);
  if (p.pid <= 0) return p.run;
  const int64_t deadline = NowMs() + timeoutMs;
  // Both pipes are read together: a program blocked on one full pipe would not close the other. A
  // child that inherited them keeps this loop going even after the program itself has ended.
  while (p.output >= 0 || p.errors >= 0) {
    const int64_t left = deadline - NowMs();
    if (left <= 0) {
      p.run.timedOut = true;
      kill(p.pid, SIGKILL);
      break;
    }
    PumpProcess(p, static_cast<int>(left));
  }
  // After a timeout the pipes are still open here; what came in before it stays in p.run.
  for (int* fd : {&p.output, &p.errors}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  // The pipes closed; the process ends now, or was killed above.
  int status = 0;
  while (waitpid(p.pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Makes a second call return the same result instead of waiting for a pid that is no longer
  // ours.
  p.pid = -1;
  p.run.exited = true;
  if (WIFEXITED(status)) p.run.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) p.run.termSignal = WTERMSIG(status);
  return p.run;
}

PlainRun RunWithoutTerminal(const Launch& launch, int timeoutMs) {
  Process p;
  if (!StartProcess(p, launch)) return p.run;
  return WaitForEnd(p, timeoutMs);
}

bool WaitForStop(Process& p, int timeoutMs) {
  const int64_t deadline = NowMs() + timeoutMs;
  for (;;) {
    // Looks in pending before the socket, so a report that arrived just before the program's end
    // is still delivered. False means that time ran out or that no more reports can come.
    if (TakeReport(p.stop)) return true;
    if (p.stop.control < 0) return false;
    const int64_t left = deadline - NowMs();
    if (left <= 0) return false;
    PumpProcess(p, static_cast<int>(left < 100 ? left : 100));
  }
}

bool WaitForStop(Terminal& t, int timeoutMs) {
  const int64_t deadline = NowMs() + timeoutMs;
  for (;;) {
    if (TakeReport(t.stop)) return true;
    if (t.stop.control < 0) return false;
    const int64_t left = deadline - NowMs();
    if (left <= 0) return false;
    // After a hang-up the master would make poll return at once each time, so it is left out as
    // -1.
    pollfd q[2] = {{t.stop.control, POLLIN, 0},
                   {t.hungUp ? -1 : t.master, POLLIN, 0}};
    if (poll(q, 2, static_cast<int>(left < 100 ? left : 100)) <= 0) continue;
    // The screen is taken first, so that it is up to date at the stop.
    if (q[1].revents != 0) Pump(t, 0);
    if (q[0].revents != 0) ReadControl(t.stop);
  }
}

// Sends one byte and keeps the socket open, so that later stops can still be reported; LetGo gives
// the socket up.
void Go(Stop& stop) { Answer(stop, '.'); }

void KillAtStop(Stop& stop) { Answer(stop, 'k'); }

void LetGo(Stop& stop) {
  // Shut down, not only closed: a process the test forked (a holder of a
  // file) may hold a copy of our end, which would keep the program waiting.
  if (stop.control >= 0) {
    shutdown(stop.control, SHUT_RDWR);
    close(stop.control);
  }
  // WaitForStop now returns reports already read and then false.
  stop.control = -1;
}

// Pass 2 gives "wait:750:2".
std::string MarnoPassWait(int pass) {
  return "wait:750:" + std::to_string(pass);
}

// Succeeds just when the next stop is a wait of 1500; any other stop is printed and fails. The
// program is still held on return, so the text cannot vanish while the test looks at it, and the
// test must release it.
bool WaitForResultShown(Terminal& t, const std::string& text, int timeoutMs) {
  if (!WaitForStop(t, timeoutMs)) return false;
  if (t.stop.kind != "wait" || t.stop.paths != "1500") {
    fprintf(stderr, "held at %s %s, not at the result display\n",
            t.stop.kind.c_str(), t.stop.paths.c_str());
    return false;
  }
  return WaitForText(t, text);
}

std::vector<std::string> CallsOfARun(Launch launch, int timeoutMs) {
  char name[] = "/tmp/marnox-calls-XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) return {};
  close(fd);
  // Without a stop point nothing holds the run, and ChildEnvironment adds no preload entries, so
  // they are added here.
  launch.stopAt.clear();
  const std::vector<std::string> preload = CrashpointEnvironment();
  // Put in front, so that the launch's own entries still win over them; the trace file goes last
  // and cannot be replaced.
  launch.environment.insert(launch.environment.begin(), preload.begin(),
                            preload.end());
  launch.environment.push_back(std::string("STOP_TRACE_FILE=") + name);
  std::vector<std::string> calls;
  Terminal t;
  // A run that fails to start or to end in time gives an empty list, so a caller should check for
  // that.
  if (Start(t, launch) && WaitForExit(t, timeoutMs)) {
    std::istringstream lines(ReadFile(name));
    for (std::string line; std::getline(lines, line);) {
      // Drops the first word and its blank. A line without a blank stays whole, since npos + 1 is
      // 0.
      calls.push_back(line.substr(line.find(' ') + 1));
    }
  }
  Finish(t);
  unlink(name);
  return calls;
}

std::vector<std::string> CrashpointEnvironment() {
  return {std::string("LD_PRELOAD=") + MARNOX_CRASHPOINT, SanitizerOptions()};
}

// Hands back what marnogen wrote, for comparing the userfile after a run. On failure bytes is left
// alone and marnogen's error is printed.
bool GenerateUserfile(const std::string& file, std::vector<std::string> options,
                      std::string& bytes) {
  options.push_back("-o");
  options.push_back(file);
  const PlainRun made = RunWithoutTerminal(
      {.program = BuildPath("marnogen"), .arguments = options});
  if (made.exitCode != 0) {
    fprintf(stderr, "marnogen: %s", made.errors.c_str());
    return false;
  }
  bytes = ReadFile(file);
  return true;
}

std::vector<std::string> WithoutWaits() {
  std::vector<std::string> environment = CrashpointEnvironment();
  environment.push_back("CRASH_NO_WAITS=1");
  return environment;
}

std::string SanitizerOptions() {
  // The sanitizer runtime must come first among a program's libraries
  // unless told that a preloaded one may stand before it.
  const char* found = std::getenv("ASAN_OPTIONS");
  // Options from outside are kept and ours is added last: "a=1" becomes
  // "a=1:verify_asan_link_order=0".
  std::string options = found != nullptr ? found : "";
  if (!options.empty()) options += ':';
  return "ASAN_OPTIONS=" + options + "verify_asan_link_order=0";
}

namespace {

// The path of a program of the system's administration, or empty.
std::string AdminProgram(const std::string& name) {
  std::string path = "/usr/sbin:/sbin";
  // The system directories are searched after PATH, because an ordinary user's PATH often lacks
  // them.
  if (const char* search = std::getenv("PATH")) path = search + (":" + path);
  size_t from = 0;
  // The last piece ends at path.size(), which sets from one past it and ends the loop.
  while (from <= path.size()) {
    const size_t to = std::min(path.find(':', from), path.size());
    const std::string candidate = path.substr(from, to - from) + "/" + name;
    // An empty piece, as in "a::b", is skipped and not taken as the current directory.
    if (to > from && access(candidate.c_str(), X_OK) == 0) return candidate;
    from = to + 1;
  }
  return {};
}

// useradd and userdel refuse while another holds the password file's
// lock: several tests may make users at once, so they are asked again,
// each time a little later, for about ten seconds.
bool Administer(const std::vector<std::string>& command) {
  std::string errors;
  for (int attempt = 0; attempt < 40; ++attempt) {
    const PlainRun run =
        RunWithoutTerminal({.program = AdminProgram(command[0]),
                            .arguments = {command.begin() + 1, command.end()}},
                           60000);
    if (run.exitCode == 0) return true;
    errors = run.errors;
    // Just a message about the lock is worth another try; any other failure ends the loop at once.
    if (errors.find("lock") == std::string::npos) break;
    // 12.5 ms after the first attempt and 500 ms after the fortieth, 10.25 s in all. The longest
    // stays below the full second that tv_nsec may not reach.
    const timespec pause{0, (attempt + 1) * 12500000L};
    nanosleep(&pause, nullptr);
  }
  fprintf(stderr, "%s failed: %s\n", command[0].c_str(), errors.c_str());
  return false;
}

}  // namespace

// An empty string means that test users can be made; otherwise the text is a reason a test can
// give for skipping.
std::string WhyNoTestUser() {
  if (geteuid() != 0) return "needs root to make an unprivileged user";
  for (const char* tool : {"useradd", "userdel"}) {
    if (AdminProgram(tool).empty()) {
      return std::string("needs ") + tool + " to make an unprivileged user";
    }
  }
  return {};
}

bool MakeTestUser(TestUser& user) {
  // The pid keeps test programs that run at the same time apart, the counter several users within
  // one of them.
  static int made = 0;
  const std::string name =
      "marnox-t" + std::to_string(getpid()) + "-" + std::to_string(++made);
  if (!Administer({"useradd", "--system", "--user-group", "--no-create-home",
                   "--shell", "/usr/sbin/nologin", name})) {
    return false;
  }
  // Stored as soon as the user exists, so that RemoveTestUser can still delete it if the lookup
  // below fails.
  user.name = name;
  const passwd* entry = getpwnam(name.c_str());
  if (entry == nullptr) {
    fprintf(stderr, "useradd made no user %s\n", name.c_str());
    return false;
  }
  user.uid = entry->pw_uid;
  user.gid = entry->pw_gid;
  return true;
}

bool RemoveTestUser(TestUser& user) {
  // Nothing was made, so there is nothing to remove: a teardown may call this in any case.
  if (user.name.empty()) return true;
  const bool removed = Administer({"userdel", user.name});
  // Cleared even when userdel failed, so a second call does not try again.
  user = TestUser{};
  return removed;
}

// Needs root. It forks because a process that has given up root cannot take it back. act therefore
// works on a copy of the test's memory: its effect on files remains, but variables it changes do
// not, and its bool comes back as the exit status.
bool AsUser(const TestUser& user, const std::function<bool()>& act) {
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    const gid_t group = user.gid;
    if (setgroups(1, &group) != 0 || setgid(group) != 0 ||
        setuid(user.uid) != 0) {
      _exit(2);
    }
    _exit(act() ? 0 : 1);
  }
  int status = -1;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string ResultLine(std::string_view log) {
  // "Run ended" must start a line, and then the line after it is the result. Without it the first
  // line is taken, which is where runs that fail early put their message.
  const size_t ended = log.find("Run ended ");
  size_t start = 0;
  if (ended != std::string_view::npos &&
      (ended == 0 || log[ended - 1] == '\n')) {
    const size_t next = log.find('\n', ended);
    // A log that stops within the "Run ended" line has no result yet and gives an empty string.
    start = next == std::string_view::npos ? log.size() : next + 1;
  }
  const size_t end = log.find('\n', start);
  return std::string(log.substr(start, end == std::string_view::npos
                                           ? std::string_view::npos
                                           : end - start));
}

std::string BuildPath(std::string_view name) {
  return std::string(MARNOX_BUILD_DIR) + "/" + std::string(name);
}

namespace {
// Code page 437 as the PC's character generator draws it. Written out here
// on purpose, apart from the programs' own table (platform/cp437.cpp): the
// harness is the independent oracle of what the terminal must show, so a
// wrong glyph in the programs' table cannot pass for a right one.
constexpr char16_t kCp437[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  //
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  //
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,  //
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  //
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,  //
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 50
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,  //
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,  //
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 70
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,  //
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  //
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  //
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  //
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  //
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  //
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  //
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  //
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  //
};
}  // namespace

char32_t Cp437Glyph(uint8_t code) { return kCp437[code]; }

// Splits a PC attribute: 0x1F is foreground 15 on background 1. The top bit counts as part of the
// background, so 0x9F gives background 9.
Shown ShownCell(uint8_t character, uint8_t attribute) {
  const int foreground = attribute & 0x0F;
  // The full block covers its cell, so it is expected as a blank on a background of its own
  // foreground colour: with 0x1F that is a blank, 15 on 15.
  if (character == 0xDB) return {U' ', foreground, foreground};
  return {Cp437Glyph(character), foreground, attribute >> 4};
}

// Compares the colours as the program set them, without the brightening by bold. The foreground
// must match even for a blank, where it cannot be seen.
bool Shows(const Cell& cell, uint8_t character, uint8_t attribute) {
  const Shown want = ShownCell(character, attribute);
  return cell.character == want.character &&
         cell.foreground == want.foreground &&
         cell.background == want.background;
}

std::string Cp437ToUtf8(std::string_view cp437) {
  std::string text;
  // char may be signed; without the cast a byte from 0x80 up could become a negative number.
  for (char c : cp437) text += Utf8Of(Cp437Glyph(static_cast<uint8_t>(c)));
  return text;
}

// The leading byte tells the length and each further byte carries six bits: U+00E9 gives C3 A9,
// and U+2588 gives E2 96 88.
std::string Utf8Of(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (c >> 18));
    s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

}  // namespace e2e
