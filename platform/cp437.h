// Code page 437 as the PC shows it, in UTF-8, including the symbols at
// 01h-1Fh and 7Fh, and how it is sent to a terminal whose character set is
// not UTF-8.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform::cp437 {

// The glyph of a code; 00h shows as a blank.
std::string_view ToUtf8(uint8_t code);
// The code of a Unicode character, or -1 when code page 437 has none.
int FromUnicode(char32_t character);

// A plain ASCII character (20h-7Eh) that stands in for the glyph on a
// terminal that cannot show it.
char ToAscii(uint8_t code);

// The character of the VT100 line-drawing set that draws the glyph ('l' for
// the top left corner, 'q' for a line, 'a' for a shade), or 0 when that set
// has none. Double and mixed frames get the single lines.
char LineDrawing(uint8_t code);

// How one code travels to the terminal.
struct TerminalGlyph {
  char bytes[3];
  uint8_t length;
  bool alternate;  // sent in the terminal's line-drawing character set
};

// The glyphs for a terminal whose locale character set is codeset (what
// nl_langinfo(CODESET) gives) and whose line-drawing set is acsc (terminfo's
// pairs of a VT100 character and the terminal's own; empty when it has
// none). UTF-8 gets every glyph as the PC shows it. Any other set gets the
// frames, shades and blocks from the line-drawing set, every other glyph in
// the set's own single byte where it has one, else from the line-drawing
// set, else an ASCII stand-in; never a byte 80h-9Fh, which such a terminal
// takes for a control.
void TerminalGlyphs(std::string_view codeset, std::string_view acsc,
                    TerminalGlyph (&glyphs)[256]);

}  // namespace platform::cp437
