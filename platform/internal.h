// The state of the layer's common core, for the core itself and for the test
// back end. What a process owns (its runtime, console, heap and DOS state)
// is one record that every program run gets afresh: the host back end runs
// one program per process, and the test back end gives each run, a child
// run inside its parent included, a record of its own, so that nothing a run
// leaves behind can reach the next one or its parent. Video memory and the
// host descriptors stay with the machine. Program code never includes this
// header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Only the sizes of the pool and of video memory come from the units'
// headers, which are leaves: the state here is the units' own, which they
// reach through Process() and Video().
#include "platform/heap.h"
#include "platform/video.h"

namespace platform::internal {

struct RuntimeState {
  void (*handler)();  // runtime::TerminationHandler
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
  // Set by the program's handler: the exit status that holds whatever the
  // termination code is by then, and whether the break's signal ends it.
  bool exitStatusSet;
  uint8_t exitStatus;
  bool endByBreakSignal;
};

// Until Setup runs: 07h, the cursor at 1,1.
struct ConsoleState {
  uint8_t startupAttribute = 0x07;
  uint8_t attribute = 0x07;
  uint8_t column = 1;   // 1..80
  uint8_t row = 1;      // 1..25
  int pendingKey = -1;  // a byte read ahead by KeyPressed, or -1
};

struct DosState {
  uint16_t pendingError;
  // The last answer of GetCurrentDirectory and the directory it was cut
  // from, held by descriptor, so that a directory deeper than 79 characters
  // can be returned to from its cut DOS form, and a directory renamed in the
  // meantime is not mistaken for it.
  char lastAnswer[80];
  int lastDirectory = -1;
};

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
  // The directory the file was opened in, held so that a commit reaches
  // its directory entry; -1 for none.
  int directory = -1;
  // Where its last read ended: a read that starts there is sequential.
  int64_t readEnd;
  // The file it is, so that a write through any descriptor of that file
  // reaches the read-ahead.
  uint64_t device;
  uint64_t inode;
};
// Bytes read ahead of a sequential reader, one descriptor's at a time: a
// pass reads its records one by one, which would otherwise cost one host
// call each. Writes never go through it; they update it.
constexpr size_t kReadAheadBytes = 64 * 1024;
struct ReadAhead {
  int fd;
  int64_t start;
  size_t length;  // 0: holds nothing
  uint8_t bytes[kReadAheadBytes];
};
// A file of the host as a dry run sees it: the private copy in memory that
// its name leads to, or the mark that the run erased it or renamed it away.
// The name is the directory that holds it, as the host knows it, and the
// entry's name there.
constexpr int kMaxCopies = 8;
constexpr size_t kCopyPartSize = 256;
struct PrivateCopy {
  bool used;
  bool gone;
  bool readOnly;  // the host gave the file out read-only, as its copy is
  uint64_t device;
  uint64_t inode;
  char part[kCopyPartSize];
  int fd;  // the copy, held by the layer; -1 when gone
};
struct DosFilesState {
  HostFile files[kMaxHostFiles];
  ReadAhead ahead;
  // The processor's files hold every user's record: files it creates are
  // private until they are given the userfile's permissions.
  bool createPrivate;
  // The run that a root process acts for another user in, 0 for none; its
  // end gives the process its own identity back.
  uint8_t actingRun;
  // A dry run works on private copies from the start of this run on.
  bool onCopies;
  uint8_t copiesRun;
  PrivateCopy copies[kMaxCopies];
};
// The layer's one record of them, for the DOS layer's files.
DosFilesState& DosFiles();
// Closes what a program run that has ended (and any run nested in it) left
// open, as the end of its process would have.
void CloseFilesOfRun(uint8_t run);
// A run that acted for another user has ended: the process is its own again.
void EndActing(uint8_t run);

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

struct ProcessState {
  uint8_t run;  // which program run this is, 0 outside any; the test back
                // end numbers them, a child one more than its parent
  RuntimeState runtime;
  ConsoleState console;
  DosState dos;
  HeapState heap;
};
// The record of the process now running.
ProcessState& Process();
// Makes another record the running process's; gives the one it replaces.
ProcessState* SwitchProcess(ProcessState* process);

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
