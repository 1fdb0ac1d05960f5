// The screen writer: turns what changed on the PC's screen since the last
// frame (cells, cursor, attributes) into the bytes that show it on the
// terminal, given the terminal's capabilities. It writes into a sink and
// does nothing else, so what it sends can be looked at byte by byte.
#pragma once

#include <cstdint>

#include "platform/host/capabilities.h"
#include "platform/host/sink.h"
#include "platform/video.h"

namespace platform::host {

// What the program shows: the cells of the current mode's video memory and
// the console's cursor.
struct Screen {
  const uint8_t* cells;  // 80 x 25, each a character and an attribute
  bool mono;             // BIOS mode 7: the looks of the monochrome adapter
  int cursorRow, cursorColumn;  // from 0
  uint8_t cursorStart, cursorEnd;
  bool cursorTypeSet;  // the terminal's own shape until the program sets one
  uint8_t startupAttribute;  // shown in the terminal's own colours at the end
};

// What the terminal shows, as far as the writer knows.
struct Frame {
  uint8_t cells[video::kScreenBytes];
  bool valid;                 // cells hold what the terminal shows
  int termRows, termColumns;  // of the terminal
  int atRow, atColumn;        // the terminal's cursor, -1 when unknown
  int sgr;                    // the attribute in effect, -1 when unknown
  int cursorShown;            // -1 unknown, 0 hidden, 1 shown
  int shapeSent;              // the DECSCUSR value in effect, 0 none sent
  bool clearDue;              // the console was cleared since the last frame
  uint8_t clearAttribute;     // in the attribute of the last such clear
  int clearedIn;              // the attribute of the last clear drawn, or -1
  bool lineDrawingOn;         // the terminal is in its line-drawing set
  bool lineDrawingEnabled;
  // The program is ending: what it leaves in its start-up colours shows in
  // the terminal's own.
  bool ending;
  bool startupCellsDue;  // those cells are drawn again in the next frame
};

// A terminal of that size whose contents are unknown; nothing cleared yet.
void StartFrame(Frame& frame, int rows, int columns);
// Nothing of what the terminal shows is known any more: the next frame
// draws everything.
void ForgetFrame(Frame& frame);
// The terminal changed its size and may have moved or cut what it showed:
// all of it goes and the next frame draws the whole screen again.
void Resized(Frame& frame, const Capabilities& caps, int rows, int columns,
             Sink& sink);
// The console was cleared in that attribute: the next frame clears the
// whole terminal, also what lies beyond 80 x 25.
void ScreenCleared(Frame& frame, uint8_t attribute);
// One frame: the changed cells, then the cursor.
void Draw(Frame& frame, const Capabilities& caps, const Screen& screen,
          Sink& sink);
// The program is ending: the next frame leaves what stands in the start-up
// colours in the terminal's own.
void BeginEnding(Frame& frame, const Screen& screen);
// What gives the terminal back: colours reset, the cursor shown at the
// console's cursor in the terminal's own shape.
void PutFarewell(Frame& frame, const Capabilities& caps, const Screen& screen,
                 Sink& sink);

}  // namespace platform::host
