// Direct writes of cells, texts, frames, filled areas and shadowed windows
// into text video memory, the cursor shape, and the choice of the buffer.
// Every parameter is an 8-bit value and sums of them wrap at 256, as the
// callers' arithmetic does.
#pragma once

#include <cstdint>

#include "formats/counted_string.h"

namespace screen {

// The colours and characters of both programs' screens, in a namespace of
// their own so that a screen's module takes them all with one directive.
inline namespace palette {

// The standard text colours the screens use, by their PC numbers.
constexpr uint8_t kBlack = 0;
constexpr uint8_t kBlue = 1;
constexpr uint8_t kLightGrey = 7;
constexpr uint8_t kLightCyan = 11;
constexpr uint8_t kYellow = 14;
constexpr uint8_t kWhite = 15;

// The characters of both programs' screens: the shaded background (and the
// form's empty input field) and the shadow of a window.
constexpr uint8_t kShade = 0xB0;
constexpr uint8_t kShadowChar = 0xB1;

}  // namespace palette

extern uint16_t VideoSegment;
extern bool DesqviewPresent;

void PutCell(uint8_t column, uint8_t row, uint8_t character, uint8_t background,
             uint8_t foreground);
void PutText(uint8_t column, uint8_t row, const formats::Text& text,
             uint8_t background, uint8_t foreground);
void DrawFrame(uint8_t left, uint8_t top, uint8_t right, uint8_t bottom,
               uint8_t background, uint8_t foreground);
void FillArea(uint8_t left, uint8_t top, uint8_t right, uint8_t bottom,
              uint8_t background, uint8_t foreground, uint8_t character);
void DrawWindow(uint8_t left, uint8_t top, uint8_t right, uint8_t bottom,
                uint8_t frameBackground, uint8_t frameForeground,
                uint8_t shadowBackground, uint8_t shadowForeground,
                uint8_t shadowCharacter);
void SetCursorShape(uint8_t lines);

uint16_t BiosVideoSegment();
bool DetectDesqview();
uint16_t DesqviewVideoBuffer();

// Start-up step 3 in its two forms.
void StartupProcessor();
void StartupEditor();

}  // namespace screen
