// Text video memory: one buffer per adapter segment plus DESQview's window
// buffer, each larger than a screen so that writes past row 25 land harmlessly.
#include "platform/video.h"

#include "platform/backend.h"
#include "platform/internal.h"

namespace platform::internal {
namespace {
VideoState videoState;
}
VideoState& Video() { return videoState; }

uint8_t* ConsoleBuffer() {
  return video::SegmentMemory(video::BiosVideoMode() == 7
                                  ? video::kMonoSegment
                                  : video::kColourSegment);
}
}  // namespace platform::internal

namespace platform::video {
namespace {
internal::VideoState& state = internal::videoState;
}

uint8_t* SegmentMemory(uint16_t segment) {
  if (segment == kColourSegment) return state.colour;
  if (segment == kMonoSegment) return state.mono;
  if (backend::DesqviewPresent() && segment == backend::DesqviewSegment()) {
    return state.window;
  }
  return state.colour;
}

uint8_t BiosVideoMode() { return backend::HasColours() ? 3 : 7; }

uint8_t GetVideoMode() { return BiosVideoMode(); }

void SetCursorType(uint8_t startLine, uint8_t endLine) {
  state.cursorStart = startLine;
  state.cursorEnd = endLine;
  backend::CursorTypeChanged(startLine, endLine);
}

uint16_t DesqviewVideoBuffer(uint16_t segment, uint16_t offset) {
  (void)offset;  // the window buffer always starts at offset 0
  return backend::DesqviewPresent() ? backend::DesqviewSegment() : segment;
}

}  // namespace platform::video
