// The standard output device, as a DOS runtime owns it: characters written
// as a teletype at the cursor into the current mode's buffer (carriage
// return, line feed, backspace, bell; the last row scrolls), or as UTF-8
// lines when standard output is not a terminal. The runtime writes its fault
// report here; the console builds its writes on it. It lies below both and
// calls neither.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform::output {

// One character at the cursor in the text attribute, moving the cursor.
void Put(uint8_t character);
// A line and its end: at the cursor on a terminal, else as plain text.
void WriteLine(std::string_view text);
// Blank cells in the attribute.
void Fill(uint8_t* cells, int count, uint8_t attribute);

}  // namespace platform::output
