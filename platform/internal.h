// The state of the layer's common core, for the core itself and for the test
// back end, which must give every program run a fresh process (and put the
// parent's state back after a child run in the same test process). Program
// code never includes this header.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/heap.h"
#include "platform/runtime.h"
#include "platform/video.h"

namespace platform::internal {

struct RuntimeState {
  runtime::TerminationHandler handler;
  int16_t code;
  bool faultPresent;
  uint16_t faultLocation;
  // What happened during the run, for the test back end's account of it.
  bool faulted;
  uint16_t firstFaultNumber;
  uint16_t firstFaultLocation;
  bool reportPrinted;
  // The handler chain has begun: the program is ending and a break that
  // comes now cannot end it a second time.
  bool terminating;
};
RuntimeState& Runtime();

struct ConsoleState {
  uint8_t startupAttribute;
  uint8_t attribute;
  uint8_t column;  // 1..80
  uint8_t row;     // 1..25
  int pendingKey;  // a byte read ahead by KeyPressed, or -1
};
ConsoleState& Console();
// The console of a machine that has not run Setup: 07h, cursor at 1,1.
void ResetConsole();

// The host descriptors the DOS layer holds open for programs, by number.
// Each carries the position of its next transfer: a seek only stores it and
// a record transfer is one positioned host call, so the descriptor's own
// offset is never moved.
constexpr int kMaxHostFiles = 1024;
struct HostFile {
  bool open;
  bool readOnly;  // the host gave it out read-only: a write-protected disk
  bool stream;    // a pipe or a device: transfers use the descriptor's offset
  uint8_t run;    // the program run that opened it, 0 outside any
  int64_t position;
  bool lock;  // a directory held locked until the run ends, no program file
};
struct DosFilesState {
  uint8_t run;  // the program run now going; the test back end numbers them
  HostFile files[kMaxHostFiles];
};
DosFilesState& DosFiles();
// Closes what a program run that has ended (and any run nested in it) left
// open, as the end of its process would have.
void CloseFilesOfRun(uint8_t run);

// Blocks of the heap start on 8-byte boundaries, as they do in a DOS heap,
// so a record placed there is aligned for any of its fields.
constexpr uint32_t kHeapGrain = 8;
constexpr uint32_t kMaxFreeExtents = heap::kPoolBytes / (2 * kHeapGrain) + 2;
struct FreeExtent {
  uint32_t offset;
  uint32_t size;
};
struct HeapState {
  bool started;  // limit and free list taken from the back end
  uint32_t limit;
  uint32_t extentCount;
  FreeExtent extents[kMaxFreeExtents];  // ascending, never adjacent
  alignas(16) uint8_t pool[heap::kPoolBytes];
};
HeapState& Heap();

struct VideoState {
  uint8_t colour[video::kSegmentBytes];
  uint8_t mono[video::kSegmentBytes];
  uint8_t window[video::kSegmentBytes];  // DESQview's window buffer
  uint8_t cursorStart;
  uint8_t cursorEnd;
};
VideoState& Video();

// The buffer the console writes into: B000h in BIOS mode 7, else B800h.
uint8_t* ConsoleBuffer();

}  // namespace platform::internal
