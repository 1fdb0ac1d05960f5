// A small program on the real host back end that shows what the layer can
// draw and what it makes of the keyboard. The end-to-end tests drive it; it
// is also handy by hand to see a terminal's rendering.
//
// Screen:
//   a framed shadowed window on columns 2..20, rows 2..7;
//   the 256 glyphs in a 16 x 16 block, code hi*16+lo at column 30+lo, row 2+hi;
//   the 16 foregrounds on row 2, columns 50..65 (a hex digit in that colour),
//   and as full blocks on row 3;
//   the 8 backgrounds on row 4, columns 50..57 (a hex digit, white on it),
//   and an R in black on light grey at column 60;
//   the last key on row 23: "Key <n>: <bytes in hex>".
// Keys: '0' hides the cursor, '2' underline, '4' half block, '8' full block;
// 'c' writes "Console" through the console at column 40 of row 22, yellow on
// blue; 'x' clears the console; 'r' draws everything again; 'q' ends with 0.
// Ctrl+C ends with termination code 255, which the handler leaves alone.
#include <cstdint>

#include "formats/counted_string.h"
#include "platform/console.h"
#include "platform/runtime.h"
#include "screen/screen.h"
#include "screen/text.h"

namespace {

struct DemoState {
  uint32_t keyCount;
};
DemoState state;

constexpr char kHex[] = "0123456789ABCDEF";
constexpr uint8_t kCursorColumn = 10;
constexpr uint8_t kCursorRow = 24;

void RestoreCursor() { screen::SetCursorShape(2); }

void DrawScreen() {
  screen::DrawWindow(2, 2, 20, 7, 1, 15, 0, 7, 177);
  for (int code = 0; code < 256; ++code) {
    screen::PutCell(static_cast<uint8_t>(30 + code % 16),
                    static_cast<uint8_t>(2 + code / 16),
                    static_cast<uint8_t>(code), 0, 7);
  }
  for (uint8_t colour = 0; colour < 16; ++colour) {
    screen::PutCell(static_cast<uint8_t>(50 + colour), 2,
                    static_cast<uint8_t>(kHex[colour]), 0, colour);
    screen::PutCell(static_cast<uint8_t>(50 + colour), 3, 0xDB, 0, colour);
  }
  for (uint8_t colour = 0; colour < 8; ++colour) {
    screen::PutCell(static_cast<uint8_t>(50 + colour), 4,
                    static_cast<uint8_t>(kHex[colour]), colour, 15);
  }
  // Black on light grey: what a monochrome adapter shows in reverse.
  screen::PutCell(60, 4, 'R', 7, 0);
  screen::PutText(1, 23, formats::MakeText("Key 0: --"), 0, 7);
  platform::console::PlaceCursor(kCursorColumn, kCursorRow);
}

void ShowKey(const uint8_t* bytes, int count) {
  ++state.keyCount;
  formats::Text text = formats::MakeText("Key ");
  formats::Append(text, formats::View(screen::NumberText(state.keyCount)));
  formats::Append(text, ":");
  for (int i = 0; i < count; ++i) {
    const char hex[3] = {' ', kHex[bytes[i] >> 4], kHex[bytes[i] & 15]};
    formats::Append(text, std::string_view(hex, 3));
  }
  // Blanks over what a longer earlier line left.
  while (text.length < 30) formats::Append(text, " ");
  screen::PutText(1, 23, text, 0, 7);
}

void WriteThroughConsole() {
  platform::console::PlaceCursor(40, 22);
  platform::console::SetTextAttribute(0x1E);
  platform::console::Write("Console");
  platform::console::NormalColours();
  platform::console::PlaceCursor(kCursorColumn, kCursorRow);
}

}  // namespace

int main() {
  state = {};
  platform::console::Setup();
  screen::DesqviewPresent = screen::DetectDesqview();
  screen::StartupProcessor();
  platform::runtime::InstallTerminationHandler(RestoreCursor);
  screen::SetCursorShape(0);
  DrawScreen();
  for (;;) {
    uint8_t bytes[2];
    int count = 1;
    bytes[0] = platform::console::ReadKey();
    if (bytes[0] == 0) bytes[count++] = platform::console::ReadKey();
    if (count == 1) {
      switch (bytes[0]) {
        case '0':
        case '2':
        case '4':
        case '8':
          screen::SetCursorShape(static_cast<uint8_t>(bytes[0] - '0'));
          break;
        case 'c':
          WriteThroughConsole();
          break;
        case 'x':
          platform::console::ClearScreen();
          continue;  // the key row stays clear too
        case 'r':
          DrawScreen();
          break;
        case 'q':
          platform::runtime::EndProgram(0);
        default:
          break;
      }
    }
    ShowKey(bytes, count);
  }
}
