// Terminal modes and signals for the host back end.
#include "platform/host/terminal.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace platform::host {

volatile sig_atomic_t breakFlag;
volatile sig_atomic_t resizeFlag;
volatile sig_atomic_t breakSignal;

void NoteBreak(int signal) {
  if (breakSignal == 0) breakSignal = signal;
  breakFlag = 1;
}

namespace {

constexpr int kBreakSignals[] = {SIGINT, SIGHUP, SIGTERM};
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// Every signal whose disposition is taken over, and given back around a
// child: the break signals, the fatal ones, SIGWINCH and SIGPIPE.
constexpr int kTakenSignals[] = {SIGINT, SIGHUP, SIGTERM, SIGSEGV,  SIGBUS,
                                 SIGFPE, SIGILL, SIGABRT, SIGWINCH, SIGPIPE};
constexpr int kTakenCount = sizeof kTakenSignals / sizeof kTakenSignals[0];

struct TerminalState {
  bool keyboard;   // standard input is a terminal: found holds its modes
  bool rawActive;  // our modes are set on the terminal
  termios found;
  struct sigaction foundActions[kTakenCount];
  bool actionsTaken;
  // Since a child ran: TERM and HUP blocked, INT and QUIT ignored, until
  // the terminal is ours again.
  bool holdingBack;
  sigset_t maskBeforeChild;
  struct sigaction interruptBeforeChild, quitBeforeChild;
};
TerminalState terminal;

struct Farewell {
  char bytes[96];
  int length;
  bool active;
  int fd;
  termios modes;
  bool restoreModes;
};
Farewell farewell;

void OnBreakSignal(int signal) { NoteBreak(signal); }
void OnResize(int) { resizeFlag = 1; }

void OnFatalSignal(int signal) {
  if (farewell.active) {
    if (farewell.length > 0) {
      [[maybe_unused]] ssize_t n =
          write(farewell.fd, farewell.bytes, farewell.length);
    }
    if (farewell.restoreModes) {
      tcsetattr(STDIN_FILENO, TCSANOW, &farewell.modes);
    }
  }
  // The handler was installed to run once: the signal raised again, on
  // return, ends the process as it would have without us.
  raise(signal);
}

void Handle(int signal, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  sigaction(signal, &action, nullptr);
}

}  // namespace

bool FindTerminal() {
  terminal = {};
  breakFlag = 0;
  breakSignal = 0;
  resizeFlag = 0;
  terminal.keyboard = isatty(STDIN_FILENO) == 1 &&
                      tcgetattr(STDIN_FILENO, &terminal.found) == 0;
  return terminal.keyboard;
}

void TakeTerminal(bool keysWanted) {
  if (!terminal.keyboard) return;
  termios raw = terminal.found;
  // No echo and no line editing: keys typed meanwhile neither scribble on
  // the screen nor wait for a line end. The output side stays as found.
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP |
                                        INLCR | IGNCR | ICRNL | IXON);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
  if (keysWanted) {
    // A program that reads keys gets Ctrl+C as a byte, which is a break.
    raw.c_lflag &= ~static_cast<tcflag_t>(ISIG);
  } else {
    // One that reads none leaves Ctrl+C to the terminal, which sends
    // SIGINT, a break at the next wait. NOFLSH: the other keys typed stay
    // queued for whatever reads the terminal next. Only Ctrl+C: a quit
    // signal would cut a file step short and a suspended run would hold
    // the userfile, so those two keys are plain bytes here.
    raw.c_lflag |= ISIG | NOFLSH;
    if (raw.c_cc[VINTR] == _POSIX_VDISABLE) raw.c_cc[VINTR] = 0x03;
    raw.c_cc[VQUIT] = _POSIX_VDISABLE;
    raw.c_cc[VSUSP] = _POSIX_VDISABLE;
  }
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  // TCSANOW: keys typed while a processor runs stay for the next program.
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) terminal.rawActive = true;
}

void GiveTerminalModesBack() {
  if (!terminal.rawActive) return;
  tcsetattr(STDIN_FILENO, TCSANOW, &terminal.found);
  terminal.rawActive = false;
}

void TakeSignals() {
  // What a child run left ignored counts as what it was before the child.
  if (terminal.holdingBack) {
    sigaction(SIGINT, &terminal.interruptBeforeChild, nullptr);
  }
  for (int i = 0; i < kTakenCount; ++i) {
    sigaction(kTakenSignals[i], nullptr, &terminal.foundActions[i]);
  }
  terminal.actionsTaken = true;
  // Restarted system calls: a break never makes a file step fail. A break
  // signal that was ignored when we started (a run under nohup, a job in
  // the background of a script) stays ignored.
  for (int i = 0; i < kTakenCount; ++i) {
    const int signal = kTakenSignals[i];
    if (std::find(std::begin(kBreakSignals), std::end(kBreakSignals), signal) ==
            std::end(kBreakSignals) ||
        terminal.foundActions[i].sa_handler == SIG_IGN) {
      continue;
    }
    Handle(signal, OnBreakSignal, SA_RESTART);
  }
  for (int signal : kFatalSignals) {
    Handle(signal, OnFatalSignal, SA_RESETHAND);
  }
  Handle(SIGWINCH, OnResize, SA_RESTART);
  Handle(SIGPIPE, SIG_IGN, 0);
}

void GiveSignalsBack() {
  if (!terminal.actionsTaken) return;
  for (int i = 0; i < kTakenCount; ++i) {
    sigaction(kTakenSignals[i], &terminal.foundActions[i], nullptr);
  }
  terminal.actionsTaken = false;
}

void WatchedSignals(sigset_t& set) {
  sigemptyset(&set);
  for (int signal : kBreakSignals) sigaddset(&set, signal);
  sigaddset(&set, SIGWINCH);
}

void PrepareFarewell(const Capabilities& caps, bool display) {
  farewell.length = 0;
  farewell.fd = STDOUT_FILENO;
  if (display) {
    const int n = std::snprintf(
        farewell.bytes, sizeof farewell.bytes, "%s%s%s%s",
        caps.lineDrawing ? caps.leaveLineDrawing.bytes : "", caps.reset.bytes,
        caps.cursorStyle ? "\x1b[0 q" : "", caps.show.bytes);
    farewell.length = std::clamp(n, 0, int{sizeof farewell.bytes} - 1);
  }
  farewell.modes = terminal.found;
  farewell.restoreModes = terminal.rawActive;
  farewell.active = true;
}

void DisarmFarewell() { farewell.active = false; }

void HoldSignalsForChild() {
  // As system(3): a Ctrl+C or Ctrl+\ typed at the terminal goes to the
  // whole foreground group and is the child's to act on, and a TERM or HUP
  // waits until the child has ended, so the editor is never gone while the
  // processor still runs.
  sigset_t hold;
  sigemptyset(&hold);
  sigaddset(&hold, SIGTERM);
  sigaddset(&hold, SIGHUP);
  sigset_t before;
  sigprocmask(SIG_BLOCK, &hold, &before);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction interrupt {
  }, quit{};
  sigaction(SIGINT, &ignore, &interrupt);
  sigaction(SIGQUIT, &ignore, &quit);
  if (!terminal.holdingBack) {
    terminal.holdingBack = true;
    terminal.maskBeforeChild = before;
    terminal.interruptBeforeChild = interrupt;
    terminal.quitBeforeChild = quit;
  }
}

void SignalsInChild() {
  sigaction(SIGINT, &terminal.interruptBeforeChild, nullptr);
  sigaction(SIGQUIT, &terminal.quitBeforeChild, nullptr);
  sigprocmask(SIG_SETMASK, &terminal.maskBeforeChild, nullptr);
}

void ReleaseHeldSignals(bool interruptToo) {
  if (!terminal.holdingBack) return;
  terminal.holdingBack = false;
  sigaction(SIGQUIT, &terminal.quitBeforeChild, nullptr);
  if (interruptToo) sigaction(SIGINT, &terminal.interruptBeforeChild, nullptr);
  sigprocmask(SIG_SETMASK, &terminal.maskBeforeChild, nullptr);
}

bool TerminalTaken() { return terminal.rawActive; }

void EndBySignal(int signal) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal);
  // Only a signal whose default is not to end the process comes back here.
  _exit(128 + signal);
}

}  // namespace platform::host
