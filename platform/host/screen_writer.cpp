// The screen writer. Every frame is compared with the last one sent and only
// the changed cells travel, with a cursor move only where the terminal's
// cursor is not already, and a colour change only where the attribute
// changes. Glyphs travel as the capabilities say: in UTF-8 where the
// locale's character set is UTF-8, else in the terminal's own line-drawing
// set and ASCII stand-ins.
#include "platform/host/screen_writer.h"

#include <algorithm>
#include <cstdio>

namespace platform::host {
namespace {

constexpr int kScreenColumns = video::kColumns;
constexpr int kScreenRows = video::kRows;
constexpr int kScreenBytes = video::kScreenBytes;
constexpr uint8_t kFullBlock = 0xDB;

void Put(Sink& sink, const Text& text) { Put(sink, text.bytes); }

void MoveTo(Frame& f, const Capabilities& caps, int row, int column,
            Sink& sink) {
  if (f.atRow == row && f.atColumn == column) return;
  char move[64];
  Put(sink, move, FormatMove(caps, row, column, move, sizeof move));
  f.atRow = row;
  f.atColumn = column;
}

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
int LookOf(const Frame& f, const Screen& screen, uint8_t attribute) {
  if (f.ending && attribute == screen.startupAttribute) return kOwnColours;
  return screen.mono ? kMonoLook | MonoLookOf(attribute) : attribute & 0x7F;
}

// A full block is a blank on the foreground's colour wherever the terminal
// has that colour as a background, so that solid areas show no seams in
// any font. A terminal of 8 colours has no bright background: there a
// bright block stays the glyph, drawn bold as every bright foreground is.
bool BlockAsBlank(const Capabilities& caps, uint8_t attribute, bool mono,
                  int& look) {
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

void SetLook(Frame& f, const Capabilities& caps, int look, Sink& sink) {
  if (f.sgr == look) return;
  f.sgr = look;
  Put(sink, caps.reset);
  if (caps.resetLeavesLineDrawing) f.lineDrawingOn = false;
  if (look == kOwnColours) return;
  if (look & kMonoLook) {
    if (look & kIntense) Put(sink, caps.bold);
    if (look & kUnderline) Put(sink, caps.underline);
    if (look & kReverse) Put(sink, caps.reverse);
    return;
  }
  const int foreground = look & 0x0F;
  if (foreground >= 8 && caps.colours < 16) Put(sink, caps.bold);
  Put(sink, caps.foreground[foreground]);
  Put(sink, caps.background[(look >> 4) & 0x0F]);
}

void PutGlyph(Frame& f, const Capabilities& caps, uint8_t character,
              Sink& sink) {
  const cp437::TerminalGlyph& glyph = caps.glyphs[character];
  if (glyph.alternate != f.lineDrawingOn) {
    Put(sink, glyph.alternate ? caps.enterLineDrawing : caps.leaveLineDrawing);
    f.lineDrawingOn = glyph.alternate;
  }
  Put(sink, glyph.bytes, glyph.length);
}

// A console clear clears the whole terminal, also what lies beyond 80 x 25;
// what the program wrote after the clear is drawn over it as changed cells.
void ClearTerminal(Frame& f, const Capabilities& caps, const Screen& screen,
                   uint8_t attribute, Sink& sink) {
  const int look = LookOf(f, screen, attribute);
  SetLook(f, caps, look, sink);
  Put(sink, caps.clearAll);
  f.atRow = 0;
  f.atColumn = 0;
  f.clearedIn = attribute;
  // Without background erase the clear leaves the terminal's own colours,
  // and no terminal erases in reverse or underline: then the blanks are
  // drawn as well.
  const bool cleared =
      look == kOwnColours ||
      (screen.mono ? (MonoLookOf(attribute) & (kUnderline | kReverse)) == 0
                   : caps.backgroundErase);
  if (cleared) {
    for (int i = 0; i < kScreenBytes; i += 2) {
      f.cells[i] = ' ';
      f.cells[i + 1] = attribute;
    }
    f.valid = true;
  } else {
    f.valid = false;
  }
}

void DrawCells(Frame& f, const Capabilities& caps, const Screen& screen,
               Sink& sink) {
  const int rows = std::min(kScreenRows, f.termRows);
  const int width = std::min(kScreenColumns, f.termColumns);
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < width; ++column) {
      const int i = (row * kScreenColumns + column) * 2;
      const uint8_t character = screen.cells[i];
      const uint8_t attribute = screen.cells[i + 1];
      if (f.valid && f.cells[i] == character && f.cells[i + 1] == attribute &&
          !(f.startupCellsDue && attribute == screen.startupAttribute)) {
        continue;
      }
      if (caps.lastCellScrolls && row == f.termRows - 1 &&
          column == f.termColumns - 1) {
        continue;
      }
      MoveTo(f, caps, row, column, sink);
      int look = LookOf(f, screen, attribute);
      uint8_t shown = character;
      if (screen.mono && MonoLookOf(attribute) == kInvisible) {
        shown = ' ';
      } else if (character == kFullBlock && look != kOwnColours &&
                 BlockAsBlank(caps, attribute, screen.mono, look)) {
        shown = ' ';
      }
      SetLook(f, caps, look, sink);
      PutGlyph(f, caps, shown, sink);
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

void DrawCursor(Frame& f, const Capabilities& caps, const Screen& screen,
                Sink& sink) {
  const bool hidden = (screen.cursorStart & 0x20) != 0;
  const int row = screen.cursorRow;
  const int column = screen.cursorColumn;
  const bool onScreen = row >= 0 && row < std::min(kScreenRows, f.termRows) &&
                        column >= 0 &&
                        column < std::min(kScreenColumns, f.termColumns);
  if (hidden || !onScreen) {
    if (f.cursorShown != 0) {
      Put(sink, caps.hide);
      f.cursorShown = 0;
    }
    return;
  }
  MoveTo(f, caps, row, column, sink);
  if (caps.cursorStyle && screen.cursorTypeSet) {
    // Blinking, as the PC's: a block from 4 scan lines on, else an underline.
    const int size = screen.cursorEnd - screen.cursorStart + 1;
    const int style = size >= 4 ? 1 : 3;
    if (f.shapeSent != style) {
      char set[16];
      std::snprintf(set, sizeof set, "\x1b[%d q", style);
      Put(sink, set);
      f.shapeSent = style;
    }
  }
  if (f.cursorShown != 1) {
    Put(sink, caps.show);
    f.cursorShown = 1;
  }
}

}  // namespace

void StartFrame(Frame& frame, int rows, int columns) {
  frame = {};
  frame.termRows = rows;
  frame.termColumns = columns;
  frame.clearedIn = -1;
  ForgetFrame(frame);
}

void ForgetFrame(Frame& frame) {
  frame.valid = false;
  frame.atRow = -1;
  frame.atColumn = -1;
  frame.sgr = -1;
  frame.cursorShown = -1;
  frame.shapeSent = 0;
  frame.lineDrawingEnabled = false;
}

void Resized(Frame& frame, const Capabilities& caps, int rows, int columns,
             Sink& sink) {
  frame.termRows = rows;
  frame.termColumns = columns;
  ForgetFrame(frame);
  Put(sink, caps.reset);
  Put(sink, caps.clearAll);
  frame.atRow = 0;
  frame.atColumn = 0;
}

void ScreenCleared(Frame& frame, uint8_t attribute) {
  frame.clearDue = true;
  frame.clearAttribute = attribute;
}

void Draw(Frame& f, const Capabilities& caps, const Screen& screen,
          Sink& sink) {
  if (caps.lineDrawing && !f.lineDrawingEnabled) {
    Put(sink, caps.enableLineDrawing);
    Put(sink, caps.leaveLineDrawing);
    f.lineDrawingEnabled = true;
    f.lineDrawingOn = false;
  }
  if (f.clearDue) {
    f.clearDue = false;
    ClearTerminal(f, caps, screen, f.clearAttribute, sink);
  }
  DrawCells(f, caps, screen, sink);
  DrawCursor(f, caps, screen, sink);
}

// The last frame leaves what the program leaves in its start-up colours
// (the exit message, the reminder) in the terminal's own, so that a light
// terminal stays light: a screen last cleared in those colours is cleared
// again in the terminal's; on any other screen either the cells in those
// colours are drawn again, or the terminal is cleared in its own and the
// rest drawn again, whichever sends fewer cells.
void BeginEnding(Frame& f, const Screen& screen) {
  f.ending = true;
  if (f.clearDue) return;  // that clear is drawn so
  const uint8_t startup = screen.startupAttribute;
  bool clear = f.clearedIn == startup;
  if (!clear) {
    int inStartupColours = 0;
    int notStartupBlanks = 0;
    for (int i = 0; i < kScreenBytes; i += 2) {
      if (screen.cells[i + 1] == startup) ++inStartupColours;
      if (screen.cells[i + 1] != startup || screen.cells[i] != ' ') {
        ++notStartupBlanks;
      }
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

void PutFarewell(Frame& f, const Capabilities& caps, const Screen& screen,
                 Sink& sink) {
  if (f.lineDrawingOn) Put(sink, caps.leaveLineDrawing);
  f.lineDrawingOn = false;
  Put(sink, caps.reset);
  f.sgr = -1;
  const int row = screen.cursorRow;
  const int column = screen.cursorColumn;
  if (row >= 0 && row < f.termRows && column >= 0 && column < f.termColumns) {
    MoveTo(f, caps, row, column, sink);
  }
  if (f.shapeSent != 0) Put(sink, "\x1b[0 q");
  Put(sink, caps.show);
  f.shapeSent = 0;
  f.cursorShown = 1;
}

}  // namespace platform::host
