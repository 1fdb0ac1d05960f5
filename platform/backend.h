// The seam between the layer's common core and its two back ends: the host
// back end (Linux and a real terminal) that the programs link, and the test
// back end that the tests link. Program code never includes this header.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/file_op.h"

namespace platform::backend {

// Start-up: the terminal taken over (raw, no echo, breaks watched).
void StartConsole();
bool HasColours();           // decides BIOS video mode 3 or 7
uint8_t StartupAttribute();  // the cell under the cursor at start, or 07h

// Ends the process: the terminal given back as found, output flushed.
[[noreturn]] void Exit(int status);
// The same end, and then the process ends by the signal that caused the
// pending break, with that signal's default action: INT for Ctrl+C, typed
// at the terminal or read as a key, HUP for a terminal that has gone, else
// the break signal that came. Without such a signal: Exit(status).
[[noreturn]] void ExitByBreakSignal(int status);

// Display of video memory. Flush(false) shows changes when a frame is due;
// Flush(true) shows them now. The core calls Flush(false) from every file
// and console operation, Flush(true) at waits, key tests and the end.
void Flush(bool force);
void CursorTypeChanged(uint8_t startLine, uint8_t endLine);
// The console has been cleared: the next frame clears the whole terminal,
// also what lies beyond the 80 x 25 cells, and then draws what video memory
// holds by then.
void ScreenCleared();

// Keyboard: the next PC key byte, or -1 when none is waiting. With wait set
// the back end may first sleep until a byte or a break comes or a key falls
// due, so polling costs no CPU.
int NextKeyByte(bool wait);
// The program tests or reads keys: from now on Ctrl+C reaches it as a key.
// Until it does, a break typed at the keyboard is the terminal's own, so a
// program that reads no keys still stops at Ctrl+C and leaves the other
// keys typed for whatever reads them next.
void WantKeys();
bool BreakPending();
bool KeyboardIsTerminal();  // standard input is a terminal

// Time and the speaker. The wall clock: seconds since 1970-01-01 UTC and the
// local offset from UTC in seconds.
void WallClock(int64_t& seconds, int32_t& utcOffset);
uint64_t NowMilliseconds();
void Sleep(uint16_t milliseconds);
void ToneOn(uint16_t hertz);
void ToneOff();

// Standard output. Once ShowNoScreen has been called (before
// StartConsole), the screen is never shown and standard output counts as
// no terminal, whatever it is.
void ShowNoScreen();
bool StandardOutputIsTerminal();
void WritePlain(std::string_view utf8);

// Machine facts.
int64_t FreeSpace();    // of the working directory's file system, or -1
uint16_t DosVersion();  // major low, minor high
bool DesqviewPresent();
uint16_t DesqviewSegment();  // the window buffer's segment
uint32_t PoolLimit();

// A file operation about to run: the back end may fail it. Gives 0 to go
// on, else the DOS error to report. shortWrite asks a write to stop halfway.
// The target is what the operation works on, for a fault plan to aim at.
uint16_t BeforeFileOp(FileOp op, const FileOpTarget& target, bool& shortWrite);

// Children.
void Execute(std::string_view program, std::string_view tail);
void SwapVectors();

}  // namespace platform::backend
