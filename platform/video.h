// Text video memory and the video BIOS.
#pragma once

#include <cstdint>

namespace platform::video {

constexpr uint16_t kColourSegment = 0xB800;
constexpr uint16_t kMonoSegment = 0xB000;
constexpr uint32_t kSegmentBytes = 32768;  // writes past row 25 land harmlessly
constexpr int kColumns = 80;
constexpr int kRows = 25;
constexpr int kScreenBytes = kColumns * kRows * 2;

// The memory behind a segment: B800h, B000h, or a DESQview window buffer
// segment handed out by DesqviewVideoBuffer. Any other segment gives the
// colour buffer, so a stray write never lands outside a buffer.
uint8_t* SegmentMemory(uint16_t segment);

// BIOS data area byte 0040:0049: 3 on a terminal with colours, 7 without.
uint8_t BiosVideoMode();

// INT 10h service 0Fh, get current video mode.
uint8_t GetVideoMode();

// INT 10h service 01h, set cursor type. Start line 20h hides the cursor.
void SetCursorType(uint8_t startLine, uint8_t endLine);

// INT 10h service FEh of DESQview: the segment of the window's own buffer,
// given the presumed buffer address. Without DESQview the address comes back.
uint16_t DesqviewVideoBuffer(uint16_t segment, uint16_t offset);

}  // namespace platform::video
