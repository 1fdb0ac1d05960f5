// Drawing straight into text video memory. Every coordinate and count is an
// 8-bit value and every sum of them wraps at 256, so that a caller's
// arithmetic means the same here as it does in the caller.
#include "screen/screen.h"

#include <bit>
#include <cstring>

#include "platform/dos.h"
#include "platform/video.h"
#include "screen/text.h"

namespace screen {

uint16_t VideoSegment;
bool DesqviewPresent;

namespace {

constexpr uint8_t kHorizontal = 196;
constexpr uint8_t kVertical = 179;
constexpr uint8_t kTopLeft = 218;
constexpr uint8_t kTopRight = 191;
constexpr uint8_t kBottomLeft = 192;
constexpr uint8_t kBottomRight = 217;
constexpr uint8_t kFullBlock = 219;
constexpr uint8_t kCursorOff = 0x20;
constexpr uint8_t kCursorEndLine = 7;
constexpr uint8_t kMonoMode = 7;

uint8_t Add(uint8_t a, int b) { return static_cast<uint8_t>(a + b); }

uint16_t SegmentOfMode(uint8_t mode) {
  return mode == kMonoMode ? platform::video::kMonoSegment
                           : platform::video::kColourSegment;
}

}  // namespace

namespace {

// One cell into a segment's buffer, with the attribute already made.
void StoreCell(uint8_t* memory, uint8_t column, uint8_t row, uint8_t character,
               uint8_t attribute) {
  const uint16_t cell = static_cast<uint16_t>(
      static_cast<uint16_t>(static_cast<uint16_t>(row - 1) * 80) +
      static_cast<uint16_t>(column - 1));
  const uint16_t offset = static_cast<uint16_t>(cell * 2);
  uint16_t word = static_cast<uint16_t>(attribute << 8 | character);
  if constexpr (std::endian::native == std::endian::big) {
    word = static_cast<uint16_t>(word << 8 | word >> 8);
  }
  // A 16-bit offset can point past the end of the buffer; it wraps into it,
  // as an address inside one segment would, and the offset is even, so the
  // word never straddles the end.
  const uint32_t inside = offset % platform::video::kSegmentBytes;
  std::memcpy(memory + inside, &word, sizeof word);
}

uint8_t MakeAttribute(uint8_t background, uint8_t foreground) {
  return static_cast<uint8_t>(background * 16 + foreground);
}

}  // namespace

void PutCell(uint8_t column, uint8_t row, uint8_t character, uint8_t background,
             uint8_t foreground) {
  StoreCell(platform::video::SegmentMemory(VideoSegment), column, row,
            character, MakeAttribute(background, foreground));
}

void PutText(uint8_t column, uint8_t row, const formats::Text& text,
             uint8_t background, uint8_t foreground) {
  // The buffer and the attribute once for the whole string: the processor
  // writes a progress line for every record.
  uint8_t* memory = platform::video::SegmentMemory(VideoSegment);
  const uint8_t attribute = MakeAttribute(background, foreground);
  const std::string_view chars = formats::View(text);
  // A text whose columns do not wrap and whose cells all lie inside the
  // buffer is one run of cells, character then attribute, as StoreCell
  // lays each of them out.
  const uint32_t first = (row - 1u) * 80u + (column - 1u);
  if (row >= 1 && column >= 1 && column + chars.size() <= 256 &&
      (first + chars.size()) * 2 <= platform::video::kSegmentBytes) {
    uint8_t* cell = memory + first * 2;
    for (const char c : chars) {
      cell[0] = static_cast<uint8_t>(c);
      cell[1] = attribute;
      cell += 2;
    }
    return;
  }
  for (size_t i = 0; i < chars.size(); ++i) {
    StoreCell(memory, Add(column, static_cast<int>(i)), row,
              static_cast<uint8_t>(chars[i]), attribute);
  }
}

void DrawFrame(uint8_t left, uint8_t top, uint8_t right, uint8_t bottom,
               uint8_t background, uint8_t foreground) {
  const uint8_t firstColumn = Add(left, 1);
  const uint8_t lastColumn = Add(right, -1);
  for (int x = firstColumn; x <= lastColumn; ++x) {
    PutCell(static_cast<uint8_t>(x), top, kHorizontal, background, foreground);
    PutCell(static_cast<uint8_t>(x), bottom, kHorizontal, background,
            foreground);
  }
  const uint8_t firstRow = Add(top, 1);
  const uint8_t lastRow = Add(bottom, -1);
  for (int y = firstRow; y <= lastRow; ++y) {
    PutCell(left, static_cast<uint8_t>(y), kVertical, background, foreground);
    PutCell(right, static_cast<uint8_t>(y), kVertical, background, foreground);
  }
  // The bottom corners come last, so a frame of one row shows them.
  PutCell(left, top, kTopLeft, background, foreground);
  PutCell(right, top, kTopRight, background, foreground);
  PutCell(left, bottom, kBottomLeft, background, foreground);
  PutCell(right, bottom, kBottomRight, background, foreground);
}

void FillArea(uint8_t left, uint8_t top, uint8_t right, uint8_t bottom,
              uint8_t background, uint8_t foreground, uint8_t character) {
  const formats::Text row =
      RepeatChar(character, static_cast<uint8_t>(right - left + 1));
  for (int y = top; y <= bottom; ++y) {
    PutText(left, static_cast<uint8_t>(y), row, background, foreground);
  }
}

void DrawWindow(uint8_t left, uint8_t top, uint8_t right, uint8_t bottom,
                uint8_t frameBackground, uint8_t frameForeground,
                uint8_t shadowBackground, uint8_t shadowForeground,
                uint8_t shadowCharacter) {
  DrawFrame(left, top, right, bottom, frameBackground, frameForeground);
  // The interior is a block character in the frame's background colour on
  // black, not a background attribute.
  FillArea(Add(left, 1), Add(top, 1), Add(right, -1), Add(bottom, -1), 0,
           frameBackground, kFullBlock);
  const formats::Text side = RepeatChar(shadowCharacter, 2);
  for (int y = Add(top, 1); y <= bottom; ++y) {
    PutText(Add(right, 1), static_cast<uint8_t>(y), side, shadowBackground,
            shadowForeground);
  }
  const formats::Text one = RepeatChar(shadowCharacter, 1);
  const uint8_t shadowRow = Add(bottom, 1);
  const uint8_t lastColumn = Add(right, 2);
  for (int x = Add(left, 2); x <= lastColumn; ++x) {
    PutText(static_cast<uint8_t>(x), shadowRow, one, shadowBackground,
            shadowForeground);
  }
}

void SetCursorShape(uint8_t lines) {
  if (lines == 0) {
    platform::video::SetCursorType(kCursorOff, kCursorEndLine);
  } else {
    platform::video::SetCursorType(static_cast<uint8_t>(8 - lines),
                                   kCursorEndLine);
  }
}

uint16_t BiosVideoSegment() {
  return SegmentOfMode(platform::video::BiosVideoMode());
}

bool DetectDesqview() {
  // The impossible date 'DE'-'S'-'Q' is refused by DOS with FFh and
  // answered by the multitasker with anything else.
  DesqviewPresent = platform::dos::SetDate(0x4445, 'S', 'Q') != 0xFF;
  return DesqviewPresent;
}

uint16_t DesqviewVideoBuffer() {
  uint16_t segment = SegmentOfMode(platform::video::GetVideoMode());
  if (DesqviewPresent) {
    segment = platform::video::DesqviewVideoBuffer(segment, 0);
  }
  return segment;
}

void StartupProcessor() { VideoSegment = BiosVideoSegment(); }

void StartupEditor() {
  VideoSegment = DetectDesqview() ? DesqviewVideoBuffer() : BiosVideoSegment();
}

}  // namespace screen
