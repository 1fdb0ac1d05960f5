// The console: a text device over the screen and the keyboard, plus the
// speaker and the millisecond wait. Texts are code page 437 bytes.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform::console {

// Start-up step 1 of both programs: the terminal in raw mode with echo off,
// the start-up colours taken from the cell under the cursor, breaks watched.
void Setup();

uint8_t StartupAttribute();
uint8_t TextAttribute();
void SetTextAttribute(uint8_t attribute);
void SetForeground(uint8_t colour);  // 0..15, keeps the background
void SetBackground(uint8_t colour);  // 0..7, keeps the foreground
void NormalColours();                // back to the start-up colours

// Blanks in the current attribute; the cursor to column 1, row 1.
void ClearScreen();
void PlaceCursor(uint8_t column, uint8_t row);
uint8_t CursorColumn();
uint8_t CursorRow();

// At the cursor into video memory; the cursor advances, wraps at column 80
// and the screen scrolls at row 25.
void WriteChar(uint8_t character);
void Write(std::string_view text);

// A line to standard output: onto the screen at the cursor when standard
// output is the terminal, else as plain UTF-8 text, so unattended runs log.
void WriteLine(std::string_view text);
bool StandardOutputIsTerminal();
// Before Setup: the program's screen is never shown, also on a terminal,
// and WriteLine writes plain text to standard output.
void ShowNoScreen();
// UTF-8 text as it is to standard output, for a program whose screen is
// not shown.
void WriteUtf8(std::string_view text);

// Keys as a PC keyboard gives them: an extended key reads as 0, then its
// scan code. A pending break makes KeyPressed true and ReadKey end the
// program with code 255. When no key is there, KeyPressed may sleep until one
// comes, a break or a resize does, or a lone Esc falls due, and then says
// whether a key is there; a loop of key tests costs no CPU.
bool KeyPressed();
uint8_t ReadKey();
// Whether the keys come from a terminal (standard input is one), so that a
// program that needs an operator can refuse to run without one.
bool KeyboardIsTerminal();

void Sound(uint16_t hertz);
void NoSound();
// A wait shows the screen first; a pending break ends the program with 255.
void Delay(uint16_t milliseconds);

}  // namespace platform::console
