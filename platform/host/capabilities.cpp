// The terminal's capabilities: its terminfo entry, read once, and the
// character set of the user's locale, which decides how glyphs travel.
#include "platform/host/capabilities.h"

#include <langinfo.h>
#include <locale.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Last: the terminal database header defines many short macro names.
#include <term.h>

namespace platform::host {
namespace {

// PC colour numbers to the terminal's: the PC has blue at 1 and red at 4.
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

bool terminfoLoaded;  // setupterm has succeeded for TERM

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

// A string capability where the entry is used, else nullptr.
const char* From(bool terminfo, const char* name) {
  return terminfo ? Capability(name) : nullptr;
}

void TakeCapability(bool terminfo, Text& text, const char* name,
                    const char* fallback) {
  const char* value = From(terminfo, name);
  SetText(text, value != nullptr ? value : fallback);
}

bool Flag(const char* name) { return tigetflag(name) > 0; }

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

void LoadGlyphs(Capabilities& caps, std::string_view codeset) {
  // Without a terminfo entry the terminal is taken for the VT100 it is
  // nearly always descended from; an entry without the line-drawing set
  // gets ASCII frames.
  const char* acsc = "``aaffggjjkkllmmnnooppqqrrssttuuvvwwxxyyzz{{||}}~~";
  const char* enter = "\x1b(0";
  const char* leave = "\x1b(B";
  const char* enable = "";
  if (caps.terminfo) {
    acsc = From(true, "acsc");
    enter = From(true, "smacs");
    leave = From(true, "rmacs");
    enable = From(true, "enacs");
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

// The entry's capabilities where it is used, else the ANSI forms in
// ansiColours colours.
Capabilities Build(bool terminfo, int ansiColours, std::string_view codeset) {
  Capabilities caps{};
  caps.terminfo = terminfo;
  caps.colours = terminfo ? tigetnum("colors") : ansiColours;
  caps.backgroundErase = terminfo && Flag("bce");
  caps.lastCellScrolls = terminfo && Flag("am") && !Flag("xenl");
  caps.moveTo = From(terminfo, "cup");
  TakeCapability(terminfo, caps.reset, "sgr0", "\x1b[0m");
  TakeCapability(terminfo, caps.bold, "bold", "\x1b[1m");
  TakeCapability(terminfo, caps.underline, "smul", "\x1b[4m");
  TakeCapability(terminfo, caps.reverse, "rev", "\x1b[7m");
  TakeCapability(terminfo, caps.hide, "civis", "\x1b[?25l");
  TakeCapability(terminfo, caps.show, "cnorm", "\x1b[?25h");
  TakeCapability(terminfo, caps.clearAll, "clear", "\x1b[H\x1b[2J");
  TakeCapability(terminfo, caps.ring, "bel", "\a");
  const char* term = std::getenv("TERM");
  const std::string name = term != nullptr ? term : "";
  caps.cursorStyle = From(terminfo, "Ss") != nullptr || !terminfo ||
                     name.starts_with("xterm") || name.starts_with("vte") ||
                     name.starts_with("tmux") || name.starts_with("screen");
  const char* setaf = From(terminfo, "setaf");
  const char* setab = From(terminfo, "setab");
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
  LoadGlyphs(caps, codeset);
  return caps;
}

}  // namespace

const char* Capability(const char* name) {
  if (!terminfoLoaded) return nullptr;
  char* value = tigetstr(name);
  if (value == nullptr || value == reinterpret_cast<char*>(-1)) return nullptr;
  return value;
}

const Capabilities& TerminalCapabilities() {
  static bool loaded;
  static Capabilities caps;
  if (!loaded) {
    loaded = true;
    int error = 0;
    // An unset or unknown TERM leaves the ANSI forms, which nearly every
    // terminal of today understands, in 8 colours.
    terminfoLoaded = setupterm(nullptr, STDOUT_FILENO, &error) == 0;
    caps = Build(terminfoLoaded, 8, LocaleCharacterSet());
  }
  return caps;
}

Capabilities AnsiCapabilities(int colours, std::string_view codeset) {
  return Build(false, colours, codeset);
}

size_t FormatMove(const Capabilities& caps, int row, int column, char* to,
                  size_t room) {
  const char* move =
      caps.moveTo != nullptr ? tiparm(caps.moveTo, row, column) : nullptr;
  if (move != nullptr) return CopyWithoutPadding(to, room, move);
  const int n = std::snprintf(to, room, "\x1b[%d;%dH", row + 1, column + 1);
  return n < 0 ? 0 : std::min(static_cast<size_t>(n), room - 1);
}

}  // namespace platform::host
