// The host back end: Linux and the terminal the program was started on.
//
// The screen is the current mode's video buffer, shown on the terminal the
// way a monitor scans video memory: every frame is compared with the last
// one sent and only the changed cells travel, with a cursor move only where
// the terminal's cursor is not already, and a colour change only where the
// attribute changes, all in one write per frame. Glyphs travel in UTF-8
// where the locale's character set is UTF-8, else in the terminal's own
// line-drawing set and ASCII stand-ins. The keyboard is the terminal in raw
// mode, its bytes turned into PC key codes by the decoder, from the first
// key test on; until then (and so for the whole run of a program that reads
// no key) the terminal itself turns Ctrl+C into SIGINT.
// Breaks (Ctrl+C, SIGINT, SIGHUP, SIGTERM, a terminal that has gone) only
// raise a flag; the core acts on it at the next key read or wait, never in
// the middle of a file step.
#include "platform/backend.h"

#include <errno.h>
#include <fcntl.h>
#include <langinfo.h>
#include <limits.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/keys.h"
#include "platform/scan_codes.h"
#include "platform/video.h"

// Last: the terminal database header defines many short macro names.
#include <term.h>

namespace platform::backend {
namespace {

constexpr int kScreenColumns = video::kColumns;
constexpr int kScreenRows = video::kRows;
constexpr int kScreenBytes = video::kScreenBytes;
constexpr uint64_t kFrameIntervalMs = 16;  // about 60 frames a second
constexpr uint64_t kBellToneMs = 100;
constexpr uint8_t kFullBlock = 0xDB;
// PC colour numbers to the terminal's: the PC has blue at 1 and red at 4.
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr int kBreakSignals[] = {SIGINT, SIGHUP, SIGTERM};
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// Every signal whose disposition is taken over, and given back around a
// child: the break signals, the fatal ones, SIGWINCH and SIGPIPE.
constexpr int kTakenSignals[] = {SIGINT, SIGHUP, SIGTERM, SIGSEGV,  SIGBUS,
                                 SIGFPE, SIGILL, SIGABRT, SIGWINCH, SIGPIPE};
constexpr int kTakenCount = sizeof kTakenSignals / sizeof kTakenSignals[0];

struct Text {
  char bytes[40];
};

// What the terminal can do, from its terminfo entry, with the common ANSI
// forms wherever the entry is missing or lacks a capability.
struct Capabilities {
  bool loaded;
  bool terminfo;
  int colours;
  bool backgroundErase;  // a clear fills with the current background
  bool lastCellScrolls;  // writing the bottom right cell scrolls the screen
  bool cursorStyle;      // takes DECSCUSR
  const char* moveTo;    // cup, or nullptr for the ANSI form
  Text reset, bold, underline, reverse, hide, show, clearAll, ring;
  Text foreground[16];
  Text background[16];  // 8 and more only on a terminal of 16 colours
  // The line-drawing set, used where the locale's character set is not
  // UTF-8: switched on once (enacs), then entered and left around glyphs.
  bool lineDrawing;
  bool resetLeavesLineDrawing;  // sgr0 holds rmacs
  Text enableLineDrawing, enterLineDrawing, leaveLineDrawing;
  cp437::TerminalGlyph glyphs[256];
};

struct Frame {
  uint8_t cells[kScreenBytes];
  bool valid;                 // cells hold what the terminal shows
  int termRows, termColumns;  // of the terminal
  int atRow, atColumn;        // the terminal's cursor, -1 when unknown
  int sgr;                    // the attribute in effect, -1 when unknown
  int cursorShown;            // -1 unknown, 0 hidden, 1 shown
  int shapeSent;              // the DECSCUSR value in effect, 0 none sent
  bool anyFrame;
  uint64_t lastFrameMs;
  bool clearDue;           // the console was cleared since the last frame
  uint8_t clearAttribute;  // in the attribute of the last such clear
  int clearedIn;           // the attribute of the last clear drawn, or -1
  bool lineDrawingOn;      // the terminal is in its line-drawing set
  bool lineDrawingEnabled;
  // The program is ending: what it leaves in its start-up colours shows in
  // the terminal's own.
  bool ending;
  bool startupCellsDue;  // those cells are drawn again in the next frame
};

struct State {
  bool started;
  bool keyboard;    // standard input is a terminal, now in raw mode
  bool display;     // standard output is a terminal
  bool rawActive;   // our modes are set on the terminal
  bool keysWanted;  // the program reads keys: Ctrl+C comes as a byte
  bool swappedOut;  // the terminal is given back for a child
  // Since a child ran: TERM and HUP blocked, INT and QUIT ignored, until
  // the terminal is ours again.
  bool holdingBack;
  sigset_t maskBeforeChild;
  struct sigaction interruptBeforeChild, quitBeforeChild;
  termios found;
  struct sigaction foundActions[kTakenCount];
  bool actionsTaken;

  uint8_t cursorStart, cursorEnd;
  bool cursorTypeSet;  // the terminal's own shape until the program sets one
  Frame frame;

  keys::Decoder decoder;
  uint8_t queue[2048];
  int queueHead, queueTail;

  bool toneOn;
  uint64_t toneStartMs;
};

Capabilities caps;
State state;

// Written by signal handlers.
volatile sig_atomic_t breakFlag;
volatile sig_atomic_t resizeFlag;

// What a fatal signal handler writes before the terminal modes go back:
// prepared in advance, since the handler may call nothing but write.
struct Farewell {
  char bytes[96];
  int length;
  bool active;
  int fd;
  termios modes;
  bool restoreModes;
};
Farewell farewell;

bool atExitRegistered;

// --- Output gathered into one write ---

struct OutputBuffer {
  char bytes[1 << 17];
  size_t length;
};
OutputBuffer output;

void WriteAll(int fd, const char* bytes, size_t length) {
  while (length > 0) {
    const ssize_t n = write(fd, bytes, length);
    if (n > 0) {
      bytes += n;
      length -= static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, 100);
    } else {
      return;  // the terminal is gone: nothing more to show
    }
  }
}

void SendOutput() {
  if (output.length > 0) WriteAll(STDOUT_FILENO, output.bytes, output.length);
  output.length = 0;
}

void Put(const char* bytes, size_t length) {
  if (output.length + length > sizeof output.bytes) SendOutput();
  std::memcpy(output.bytes + output.length, bytes, length);
  output.length += length;
}
void Put(const char* text) { Put(text, std::strlen(text)); }
void Put(const Text& text) { Put(text.bytes); }

// Copies a capability without its padding marks ($<5>, $<2*/>): they ask
// for delays that only the terminals of long ago needed, and sent as they
// are they would show as characters.
size_t CopyWithoutPadding(char* to, size_t room, const char* from) {
  size_t n = 0;
  while (*from != '\0' && n + 1 < room) {
    if (from[0] == '$' && from[1] == '<') {
      const char* end = std::strchr(from, '>');
      if (end != nullptr) {
        from = end + 1;
        continue;
      }
    }
    to[n++] = *from++;
  }
  to[n] = '\0';
  return n;
}

void SetText(Text& text, const char* value) {
  CopyWithoutPadding(text.bytes, sizeof text.bytes,
                     value != nullptr ? value : "");
}

// --- Capabilities ---

const char* Capability(const char* name) {
  if (!caps.terminfo) return nullptr;
  char* value = tigetstr(name);
  if (value == nullptr || value == reinterpret_cast<char*>(-1)) return nullptr;
  return value;
}

void TakeCapability(Text& text, const char* name, const char* fallback) {
  const char* value = Capability(name);
  SetText(text, value != nullptr ? value : fallback);
}

// Whether a locale name, as LANG and LC_* hold it, asks for UTF-8.
bool NamesUtf8(const char* name) {
  std::string lower;
  for (const char* c = name; *c != '\0'; ++c) {
    if (*c == '-') continue;
    lower += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
  }
  return lower.find(".utf8") != std::string::npos;
}

// The character set of the user's locale. LC_CTYPE is only looked at and
// put back: the programs' own text handling stays the C locale's, byte for
// byte. A locale that is named but not installed still tells what the
// terminal speaks.
std::string LocaleCharacterSet() {
  const char* current = setlocale(LC_CTYPE, nullptr);
  const std::string before = current != nullptr ? current : "C";
  std::string codeset;
  if (setlocale(LC_CTYPE, "") != nullptr) {
    codeset = nl_langinfo(CODESET);
  } else {
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
      const char* value = std::getenv(variable);
      if (value == nullptr || *value == '\0') continue;
      codeset = NamesUtf8(value) ? "UTF-8" : "ANSI_X3.4-1968";
      break;
    }
    if (codeset.empty()) codeset = "ANSI_X3.4-1968";
  }
  setlocale(LC_CTYPE, before.c_str());
  return codeset;
}

void LoadGlyphs() {
  const std::string codeset = LocaleCharacterSet();
  // Without a terminfo entry the terminal is taken for the VT100 it is
  // nearly always descended from; an entry without the line-drawing set
  // gets ASCII frames.
  const char* acsc = "``aaffggjjkkllmmnnooppqqrrssttuuvvwwxxyyzz{{||}}~~";
  const char* enter = "\x1b(0";
  const char* leave = "\x1b(B";
  const char* enable = "";
  if (caps.terminfo) {
    acsc = Capability("acsc");
    enter = Capability("smacs");
    leave = Capability("rmacs");
    enable = Capability("enacs");
    if (acsc == nullptr || enter == nullptr || leave == nullptr) acsc = "";
  }
  cp437::TerminalGlyphs(codeset, acsc, caps.glyphs);
  caps.lineDrawing = false;
  for (const cp437::TerminalGlyph& glyph : caps.glyphs) {
    caps.lineDrawing = caps.lineDrawing || glyph.alternate;
  }
  if (!caps.lineDrawing) return;
  SetText(caps.enableLineDrawing, enable);
  SetText(caps.enterLineDrawing, enter);
  SetText(caps.leaveLineDrawing, leave);
  caps.resetLeavesLineDrawing =
      std::strstr(caps.reset.bytes, caps.leaveLineDrawing.bytes) != nullptr;
}

bool Flag(const char* name) { return caps.terminfo && tigetflag(name) > 0; }

void LoadCapabilities() {
  if (caps.loaded) return;
  caps = {};
  caps.loaded = true;
  int error = 0;
  // An unset or unknown TERM leaves the ANSI forms, which nearly every
  // terminal of today understands, in 8 colours.
  caps.terminfo = setupterm(nullptr, STDOUT_FILENO, &error) == 0;
  caps.colours = caps.terminfo ? tigetnum("colors") : 8;
  caps.backgroundErase = caps.terminfo ? Flag("bce") : false;
  caps.lastCellScrolls = caps.terminfo && Flag("am") && !Flag("xenl");
  caps.moveTo = Capability("cup");
  TakeCapability(caps.reset, "sgr0", "\x1b[0m");
  TakeCapability(caps.bold, "bold", "\x1b[1m");
  TakeCapability(caps.underline, "smul", "\x1b[4m");
  TakeCapability(caps.reverse, "rev", "\x1b[7m");
  TakeCapability(caps.hide, "civis", "\x1b[?25l");
  TakeCapability(caps.show, "cnorm", "\x1b[?25h");
  TakeCapability(caps.clearAll, "clear", "\x1b[H\x1b[2J");
  TakeCapability(caps.ring, "bel", "\a");
  const char* term = std::getenv("TERM");
  const std::string name = term != nullptr ? term : "";
  caps.cursorStyle = Capability("Ss") != nullptr || !caps.terminfo ||
                     name.starts_with("xterm") || name.starts_with("vte") ||
                     name.starts_with("tmux") || name.starts_with("screen");
  const char* setaf = Capability("setaf");
  const char* setab = Capability("setab");
  const bool sixteen = caps.colours >= 16;
  for (int c = 0; c < 16; ++c) {
    const int ansi = kAnsiColour[c & 7] + (sixteen && c >= 8 ? 8 : 0);
    if (setaf != nullptr) {
      SetText(caps.foreground[c], tiparm(setaf, ansi));
    } else {
      std::snprintf(caps.foreground[c].bytes, sizeof(Text::bytes), "\x1b[%dm",
                    ansi >= 8 ? 90 + ansi - 8 : 30 + ansi);
    }
  }
  for (int c = 0; c < (sixteen ? 16 : 8); ++c) {
    const int ansi = kAnsiColour[c & 7] + (c >= 8 ? 8 : 0);
    if (setab != nullptr) {
      SetText(caps.background[c], tiparm(setab, ansi));
    } else {
      std::snprintf(caps.background[c].bytes, sizeof(Text::bytes), "\x1b[%dm",
                    ansi >= 8 ? 100 + ansi - 8 : 40 + ansi);
    }
  }
  LoadGlyphs();
}

// --- Time ---

uint64_t Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000 +
         static_cast<uint64_t>(t.tv_nsec) / 1000000;
}

// --- Display ---

void QuerySize() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 &&
      size.ws_col > 0) {
    state.frame.termRows = size.ws_row;
    state.frame.termColumns = size.ws_col;
  } else {
    state.frame.termRows = kScreenRows;
    state.frame.termColumns = kScreenColumns;
  }
}

// Nothing of what the terminal shows is known any more: the next frame
// draws everything.
void ForgetFrame() {
  state.frame.valid = false;
  state.frame.atRow = -1;
  state.frame.atColumn = -1;
  state.frame.sgr = -1;
  state.frame.cursorShown = -1;
  state.frame.shapeSent = 0;
  state.frame.lineDrawingEnabled = false;
}

void MoveTo(int row, int column) {
  Frame& f = state.frame;
  if (f.atRow == row && f.atColumn == column) return;
  const char* move =
      caps.moveTo != nullptr ? tiparm(caps.moveTo, row, column) : nullptr;
  if (move != nullptr) {
    char plain[64];
    Put(plain, CopyWithoutPadding(plain, sizeof plain, move));
  } else {
    char ansi[32];
    std::snprintf(ansi, sizeof ansi, "\x1b[%d;%dH", row + 1, column + 1);
    Put(ansi);
  }
  f.atRow = row;
  f.atColumn = column;
}

bool Monochrome() { return video::BiosVideoMode() == 7; }

// The monochrome adapter knows normal, intense, underline, reverse and
// invisible; every attribute is one of those, or intense with one of them.
enum MonoLook {
  kNormal = 0,
  kIntense = 1,
  kUnderline = 2,
  kReverse = 4,
  kInvisible = 8
};

int MonoLookOf(uint8_t attribute) {
  const int foreground = attribute & 0x07;
  const int background = (attribute >> 4) & 0x07;
  if (foreground == 0) {
    if (background == 0) return kInvisible;
    return kReverse | ((attribute & 0x08) ? kIntense : 0);
  }
  int look = (attribute & 0x08) ? kIntense : kNormal;
  if (foreground == 1) look |= kUnderline;
  return look;
}

// What the terminal is told to show a cell in: a colour pair (foreground,
// and background times 16), a monochrome look, or the terminal's own
// colours.
constexpr int kMonoLook = 0x100;
constexpr int kOwnColours = 0x200;

// The attribute as the terminal shows it: in monochrome only its look
// counts, so attributes that look alike need no change between them. At the
// end the start-up colours are the terminal's own, so that a light terminal
// is left light.
int LookOf(uint8_t attribute, bool mono) {
  if (state.frame.ending && attribute == StartupAttribute()) {
    return kOwnColours;
  }
  return mono ? kMonoLook | MonoLookOf(attribute) : attribute & 0x7F;
}

// A full block is a blank on the foreground's colour wherever the terminal
// has that colour as a background, so that solid areas show no seams in
// any font. A terminal of 8 colours has no bright background: there a
// bright block stays the glyph, drawn bold as every bright foreground is.
bool BlockAsBlank(uint8_t attribute, bool mono, int& look) {
  if (mono) {
    // Black on a light background is a dark cell, any other a light one.
    look = kMonoLook | ((attribute & 0x07) == 0 ? kNormal : kReverse);
    return true;
  }
  const int foreground = attribute & 0x0F;
  if (foreground >= 8 && caps.colours < 16) return false;
  look = foreground | foreground << 4;
  return true;
}

void SetLook(int look) {
  Frame& f = state.frame;
  if (f.sgr == look) return;
  f.sgr = look;
  Put(caps.reset);
  if (caps.resetLeavesLineDrawing) f.lineDrawingOn = false;
  if (look == kOwnColours) return;
  if (look & kMonoLook) {
    if (look & kIntense) Put(caps.bold);
    if (look & kUnderline) Put(caps.underline);
    if (look & kReverse) Put(caps.reverse);
    return;
  }
  const int foreground = look & 0x0F;
  if (foreground >= 8 && caps.colours < 16) Put(caps.bold);
  Put(caps.foreground[foreground]);
  Put(caps.background[(look >> 4) & 0x0F]);
}

void PutGlyph(uint8_t character) {
  Frame& f = state.frame;
  const cp437::TerminalGlyph& glyph = caps.glyphs[character];
  if (glyph.alternate != f.lineDrawingOn) {
    Put(glyph.alternate ? caps.enterLineDrawing : caps.leaveLineDrawing);
    f.lineDrawingOn = glyph.alternate;
  }
  Put(glyph.bytes, glyph.length);
}

// A console clear clears the whole terminal, also what lies beyond 80 x 25;
// what the program wrote after the clear is drawn over it as changed cells.
void ClearTerminal(uint8_t attribute, bool mono) {
  const int look = LookOf(attribute, mono);
  SetLook(look);
  Put(caps.clearAll);
  state.frame.atRow = 0;
  state.frame.atColumn = 0;
  state.frame.clearedIn = attribute;
  // Without background erase the clear leaves the terminal's own colours,
  // and no terminal erases in reverse or underline: then the blanks are
  // drawn as well.
  const bool cleared =
      look == kOwnColours ||
      (mono ? (MonoLookOf(attribute) & (kUnderline | kReverse)) == 0
            : caps.backgroundErase);
  if (cleared) {
    for (int i = 0; i < kScreenBytes; i += 2) {
      state.frame.cells[i] = ' ';
      state.frame.cells[i + 1] = attribute;
    }
    state.frame.valid = true;
  } else {
    state.frame.valid = false;
  }
}

void DrawCells(const uint8_t* cells, bool mono) {
  Frame& f = state.frame;
  const int rows = std::min(kScreenRows, f.termRows);
  const int width = std::min(kScreenColumns, f.termColumns);
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < width; ++column) {
      const int i = (row * kScreenColumns + column) * 2;
      const uint8_t character = cells[i];
      const uint8_t attribute = cells[i + 1];
      if (f.valid && f.cells[i] == character && f.cells[i + 1] == attribute &&
          !(f.startupCellsDue && attribute == StartupAttribute())) {
        continue;
      }
      if (caps.lastCellScrolls && row == f.termRows - 1 &&
          column == f.termColumns - 1) {
        continue;
      }
      MoveTo(row, column);
      int look = LookOf(attribute, mono);
      uint8_t shown = character;
      if (mono && MonoLookOf(attribute) == kInvisible) {
        shown = ' ';
      } else if (character == kFullBlock && look != kOwnColours &&
                 BlockAsBlank(attribute, mono, look)) {
        shown = ' ';
      }
      SetLook(look);
      PutGlyph(shown);
      f.cells[i] = character;
      f.cells[i + 1] = attribute;
      // After the last column the terminal's cursor waits to wrap: where it
      // is then depends on the terminal.
      f.atColumn = column + 1 < f.termColumns ? column + 1 : -1;
    }
  }
  f.valid = true;
  f.startupCellsDue = false;
}

void DrawCursor() {
  Frame& f = state.frame;
  const bool hidden = (state.cursorStart & 0x20) != 0;
  const int row = platform::console::CursorRow() - 1;
  const int column = platform::console::CursorColumn() - 1;
  const bool onScreen = row >= 0 && row < std::min(kScreenRows, f.termRows) &&
                        column >= 0 &&
                        column < std::min(kScreenColumns, f.termColumns);
  if (hidden || !onScreen) {
    if (f.cursorShown != 0) {
      Put(caps.hide);
      f.cursorShown = 0;
    }
    return;
  }
  MoveTo(row, column);
  if (caps.cursorStyle && state.cursorTypeSet) {
    // Blinking, as the PC's: a block from 4 scan lines on, else an underline.
    const int size = state.cursorEnd - state.cursorStart + 1;
    const int style = size >= 4 ? 1 : 3;
    if (f.shapeSent != style) {
      char set[16];
      std::snprintf(set, sizeof set, "\x1b[%d q", style);
      Put(set);
      f.shapeSent = style;
    }
  }
  if (f.cursorShown != 1) {
    Put(caps.show);
    f.cursorShown = 1;
  }
}

void DrawFrame() {
  Frame& f = state.frame;
  if (resizeFlag) {
    // The terminal may have moved or cut what it showed: all of it goes and
    // the whole screen comes again.
    resizeFlag = 0;
    QuerySize();
    ForgetFrame();
    Put(caps.reset);
    Put(caps.clearAll);
    f.atRow = 0;
    f.atColumn = 0;
  }
  if (caps.lineDrawing && !f.lineDrawingEnabled) {
    Put(caps.enableLineDrawing);
    Put(caps.leaveLineDrawing);
    f.lineDrawingEnabled = true;
    f.lineDrawingOn = false;
  }
  const bool mono = Monochrome();
  const uint8_t* cells =
      video::SegmentMemory(mono ? video::kMonoSegment : video::kColourSegment);
  if (f.clearDue) {
    f.clearDue = false;
    ClearTerminal(f.clearAttribute, mono);
  }
  DrawCells(cells, mono);
  DrawCursor();
  SendOutput();
}

// The last frame leaves what the program leaves in its start-up colours
// (the exit message, the reminder) in the terminal's own, so that a light
// terminal stays light: a screen last cleared in those colours is cleared
// again in the terminal's; on any other screen either the cells in those
// colours are drawn again, or the terminal is cleared in its own and the
// rest drawn again, whichever sends fewer cells.
void BeginEnding() {
  Frame& f = state.frame;
  f.ending = true;
  if (f.clearDue) return;  // that clear is drawn so
  const uint8_t startup = StartupAttribute();
  bool clear = f.clearedIn == startup;
  if (!clear) {
    const uint8_t* cells = video::SegmentMemory(
        Monochrome() ? video::kMonoSegment : video::kColourSegment);
    int inStartupColours = 0;
    int notStartupBlanks = 0;
    for (int i = 0; i < kScreenBytes; i += 2) {
      if (cells[i + 1] == startup) ++inStartupColours;
      if (cells[i + 1] != startup || cells[i] != ' ') ++notStartupBlanks;
    }
    clear = notStartupBlanks < inStartupColours;
  }
  if (clear) {
    f.clearDue = true;
    f.clearAttribute = startup;
  } else {
    f.startupCellsDue = true;
  }
}

// The sequences that give the terminal back: colours reset, the cursor
// shown at the console's cursor in the terminal's own shape.
void PutFarewell() {
  if (state.frame.lineDrawingOn) Put(caps.leaveLineDrawing);
  state.frame.lineDrawingOn = false;
  Put(caps.reset);
  state.frame.sgr = -1;
  const int row = platform::console::CursorRow() - 1;
  const int column = platform::console::CursorColumn() - 1;
  if (row >= 0 && row < state.frame.termRows && column >= 0 &&
      column < state.frame.termColumns) {
    MoveTo(row, column);
  }
  if (state.frame.shapeSent != 0) Put("\x1b[0 q");
  Put(caps.show);
  state.frame.shapeSent = 0;
  state.frame.cursorShown = 1;
}

void PrepareFarewell() {
  farewell.length = 0;
  farewell.fd = STDOUT_FILENO;
  if (state.display) {
    const int n = std::snprintf(
        farewell.bytes, sizeof farewell.bytes, "%s%s%s%s",
        caps.lineDrawing ? caps.leaveLineDrawing.bytes : "", caps.reset.bytes,
        caps.cursorStyle ? "\x1b[0 q" : "", caps.show.bytes);
    farewell.length = std::clamp(n, 0, int{sizeof farewell.bytes} - 1);
  }
  farewell.modes = state.found;
  farewell.restoreModes = state.rawActive;
  farewell.active = true;
}

// --- Terminal modes and signals ---

void OnBreakSignal(int) { breakFlag = 1; }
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

// After a child: QUIT (and INT, unless TakeSignals has just put ours on)
// as they were before it, then the signal mask as it was, which lets a held
// TERM or HUP in.
void ReleaseHeldSignals(bool interruptToo) {
  if (!state.holdingBack) return;
  state.holdingBack = false;
  sigaction(SIGQUIT, &state.quitBeforeChild, nullptr);
  if (interruptToo) sigaction(SIGINT, &state.interruptBeforeChild, nullptr);
  sigprocmask(SIG_SETMASK, &state.maskBeforeChild, nullptr);
}

void TakeSignals() {
  // What a child run left ignored counts as what it was before the child.
  if (state.holdingBack) {
    sigaction(SIGINT, &state.interruptBeforeChild, nullptr);
  }
  for (int i = 0; i < kTakenCount; ++i) {
    sigaction(kTakenSignals[i], nullptr, &state.foundActions[i]);
  }
  state.actionsTaken = true;
  // Restarted system calls: a break never makes a file step fail. A break
  // signal that was ignored when we started (a run under nohup, a job in
  // the background of a script) stays ignored.
  for (int i = 0; i < kTakenCount; ++i) {
    const int signal = kTakenSignals[i];
    if (std::find(std::begin(kBreakSignals), std::end(kBreakSignals), signal) ==
            std::end(kBreakSignals) ||
        state.foundActions[i].sa_handler == SIG_IGN) {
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
  if (!state.actionsTaken) return;
  for (int i = 0; i < kTakenCount; ++i) {
    sigaction(kTakenSignals[i], &state.foundActions[i], nullptr);
  }
  state.actionsTaken = false;
}

void TakeTerminal() {
  if (!state.keyboard) return;
  termios raw = state.found;
  // No echo and no line editing: keys typed meanwhile neither scribble on
  // the screen nor wait for a line end. The output side stays as found.
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP |
                                        INLCR | IGNCR | ICRNL | IXON);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
  if (state.keysWanted) {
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
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) state.rawActive = true;
}

void GiveTerminalBack() {
  if (state.display) {
    PutFarewell();
    SendOutput();
  }
  if (state.rawActive) {
    tcsetattr(STDIN_FILENO, TCSANOW, &state.found);
    state.rawActive = false;
  }
}

void RestoreAtExit() {
  if (!state.started || state.swappedOut) return;
  farewell.active = false;
  GiveTerminalBack();
  state.started = false;
}

// --- Keys ---

// The key strings of the terminal's own entry, for the decoder.
void LoadTerminalKeys(keys::TerminalKeys& table) {
  LoadCapabilities();
  table = {};
  if (!caps.terminfo) return;
  struct Named {
    const char* name;
    uint8_t scanCode;
  };
  static constexpr Named kKeys[] = {
      {"kcuu1", scan::kUp},     {"kcud1", scan::kDown},
      {"kcub1", scan::kLeft},   {"kcuf1", scan::kRight},
      {"khome", scan::kHome},   {"kend", scan::kEnd},
      {"kpp", scan::kPageUp},   {"knp", scan::kPageDown},
      {"kich1", scan::kInsert}, {"kdch1", scan::kDelete},
      {"kf1", scan::kF1},       {"kf2", scan::kF2},
      {"kf3", scan::kF3},       {"kf4", scan::kF4},
      {"kf5", scan::kF5},       {"kf6", scan::kF6},
      {"kf7", scan::kF7},       {"kf8", scan::kF8},
      {"kf9", scan::kF9},       {"kf10", scan::kF10},
      {"kf11", scan::kF11},     {"kf12", scan::kF12},
  };
  for (const Named& key : kKeys) {
    const char* value = Capability(key.name);
    if (value != nullptr) keys::AddTerminalKey(table, value, key.scanCode);
  }
}

void Queue(const keys::Output& out) {
  for (int i = 0; i < out.count; ++i) {
    const int next = (state.queueTail + 1) % int{sizeof state.queue};
    if (next == state.queueHead) return;  // far more typed than read
    state.queue[state.queueTail] = out.bytes[i];
    state.queueTail = next;
  }
  if (out.breakKey) breakFlag = 1;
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
    sigemptyset(&watched);
    for (int signal : kBreakSignals) sigaddset(&watched, signal);
    sigaddset(&watched, SIGWINCH);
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
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) breakFlag = 1;
    return;
  }
  uint8_t bytes[256];
  const ssize_t n = read(STDIN_FILENO, bytes, sizeof bytes);
  if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
    breakFlag = 1;  // the terminal has gone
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
  breakFlag = 0;
  resizeFlag = 0;
  state.cursorStart = 6;  // the PC's underline until the program sets one
  state.cursorEnd = 7;
  state.display = isatty(STDOUT_FILENO) == 1;
  state.keyboard =
      isatty(STDIN_FILENO) == 1 && tcgetattr(STDIN_FILENO, &state.found) == 0;
  LoadCapabilities();
  keys::Reset(state.decoder);
  LoadTerminalKeys(state.decoder.terminalKeys);
  QuerySize();
  ForgetFrame();
  state.frame.clearedIn = -1;
  TakeTerminal();
  TakeSignals();
  PrepareFarewell();
  state.started = true;
  if (!atExitRegistered) {
    atExitRegistered = true;
    std::atexit(RestoreAtExit);
  }
}

bool HasColours() {
  LoadCapabilities();
  return caps.colours >= 8;
}

uint8_t StartupAttribute() {
  // A terminal cannot tell the colours of the cell under its cursor.
  return 0x07;
}

void Exit(int status) {
  if (state.started && !state.swappedOut && state.display) {
    BeginEnding();
    Flush(true);
  }
  RestoreAtExit();
  std::exit(status);
}

void Flush(bool force) {
  if (!state.started || !state.display || state.swappedOut) return;
  const uint64_t now = Now();
  Frame& f = state.frame;
  if (!force && f.anyFrame && now - f.lastFrameMs < kFrameIntervalMs) return;
  f.anyFrame = true;
  f.lastFrameMs = now;
  DrawFrame();
}

void ScreenCleared() {
  state.frame.clearDue = true;
  state.frame.clearAttribute = platform::console::TextAttribute();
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
    Put(caps.ring);
    SendOutput();
  }
}

bool StandardOutputIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

void WritePlain(std::string_view utf8) {
  WriteAll(STDOUT_FILENO, utf8.data(), utf8.size());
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

uint16_t BeforeFileOp(FileOp op, bool& shortWrite) {
  (void)op;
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
  if (!state.holdingBack) {
    state.holdingBack = true;
    state.maskBeforeChild = before;
    state.interruptBeforeChild = interrupt;
    state.quitBeforeChild = quit;
  }
  const pid_t child = fork();
  if (child == 0) {
    sigaction(SIGINT, &state.interruptBeforeChild, nullptr);
    sigaction(SIGQUIT, &state.quitBeforeChild, nullptr);
    sigprocmask(SIG_SETMASK, &state.maskBeforeChild, nullptr);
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
  if (!state.swappedOut) ReleaseHeldSignals(true);
}

void SwapVectors() {
  if (!state.started) return;
  if (!state.swappedOut) {
    Flush(true);
    GiveTerminalBack();
    GiveSignalsBack();
    farewell.active = false;
    state.swappedOut = true;
    return;
  }
  state.swappedOut = false;
  TakeTerminal();
  // The dispositions found at start come back from under the ignore that
  // ran the child, ours go on, and only then do a held TERM or HUP arrive,
  // as breaks.
  TakeSignals();
  ReleaseHeldSignals(false);
  PrepareFarewell();
  keys::ForgetPending(state.decoder);
  QuerySize();
  ForgetFrame();
  state.frame.anyFrame = false;
}

void WantKeys() {
  if (state.keysWanted) return;
  state.keysWanted = true;
  if (state.rawActive && !state.swappedOut) TakeTerminal();
}

}  // namespace platform::backend
