// What the terminal can do, from its terminfo entry, with the common ANSI
// forms wherever the entry is missing or lacks a capability, and how each
// code page 437 glyph travels to it in the locale's character set.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/cp437.h"

namespace platform::host {

struct Text {
  char bytes[40];
};

struct Capabilities {
  bool terminfo;  // the entry of TERM was found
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

// The terminal's, read once from the entry of TERM and the locale.
const Capabilities& TerminalCapabilities();

// The forms of a terminal without a terminfo entry, with that many colours
// and glyphs for that character set: the VT100's line drawing, ANSI colours.
Capabilities AnsiCapabilities(int colours, std::string_view codeset);

// A string capability of the terminal's entry, or nullptr.
const char* Capability(const char* name);

// The bytes that put the cursor at row and column, from 0, into to; gives
// their count.
size_t FormatMove(const Capabilities& caps, int row, int column, char* to,
                  size_t room);

}  // namespace platform::host
