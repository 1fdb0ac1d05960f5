// Controls of the test back end: a machine with in-memory video, a scripted
// keyboard, a virtual clock, a tone log and file-operation faults, on which
// whole programs run and hand their end back to the test.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_op.h"

namespace platform::testing {

// A fresh machine: video memory zero in mode 3, cursor at 1,1, start-up
// attribute 07h, clock 0, no keys, no tones, no pending file error, no
// termination handler, a full memory pool, unlimited free space (a large
// number), DESQview absent, standard output a terminal, no fault plan.
// The working directory is left as it is.
void Reset();

// How a program run ended.
struct ProgramEnd {
  int exitStatus = -1;          // the process exit status; -1 by a signal
  int endSignal = 0;            // the signal it ended by, 0 when it exited
  int16_t terminationCode = 0;  // as the last handler left it
  bool faulted = false;         // ended by a runtime fault
  uint16_t faultNumber = 0;     // of the first runtime fault
  uint16_t faultLocation = 0;
  bool faultReportPrinted = false;  // the layer's own "Runtime error" report
  bool crashed = false;  // stopped by CrashAt: no handler ran, as a kill
};

// Runs a program's entry (its start-up steps and main block) until it ends.
// Every run, a child run inside another included, is a fresh process: no
// termination handler, no pending file error, a full memory pool, the
// console as before Setup, no break. A child's state, its working directory
// included, ends with it and its parent goes on with its own; the state of
// a run outside any other stays to be looked at until the next run. Host
// descriptors that the program's file operations opened and did not close
// are closed when it ends, however it ended, as at a process end; a child
// run keeps its parent's.
ProgramEnd RunProgram(void (*entry)());

// Keyboard: PC key codes as ReadKey gives them (an extended key is 0 then
// its scan code). A break makes the next key test true and the next key
// read (or wait) end the program with code 255. When the script is used up
// the run stops dead there (ProgramEnd::crashed), so that a key that was
// meant to end the program and did nothing cannot pass for one that did.
// A break stands for a signal: SIGINT, as Ctrl+C, unless another is given;
// a terminal gone stands for SIGHUP.
void TypeKeys(std::string_view codes);
// For the tests of a terminal that goes away: from now until Reset, a
// program that keeps polling after the script is used up ends as if the
// terminal were gone.
void KeysRunningOutIsTheTerminalGone();
void TypeBreak(int signal = 2);
// Feeds raw terminal bytes through the host's escape-sequence decoder.
void TypeTerminalBytes(std::string_view bytes);
// A key string of the terminal's own entry for that decoder, until Reset.
void AddTerminalKey(std::string_view sequence, uint8_t scanCode);
size_t KeysLeft();

// Virtual clock: waits return at once and are recorded. The wall clock
// stands at 2026-01-01T00:00:00 UTC, offset 0, when the machine is reset,
// and goes on with the virtual clock.
void SetWallClock(int64_t seconds, int32_t utcOffset);
uint64_t NowMilliseconds();
std::vector<uint16_t> Waits();
struct Tone {
  uint16_t hertz;
  uint64_t startMs;
  uint64_t lengthMs;
};
std::vector<Tone> Tones();

// Video.
void SetVideoMode(uint8_t mode);  // the BIOS byte; 7 selects B000h
void SetStartupAttribute(uint8_t attribute);
const uint8_t* ScreenMemory(uint16_t segment);
uint8_t CharAt(uint16_t segment, int column, int row);
uint8_t AttributeAt(uint16_t segment, int column, int row);
std::string TextAt(uint16_t segment, int column, int row, int length);
struct CursorType {
  uint8_t start;
  uint8_t end;
};
std::vector<CursorType> CursorTypes();  // every set-cursor-type call
void SetDesqview(bool present, uint16_t windowSegment);

// Console output that went to standard output as plain text, when standard
// output is set not to be a terminal.
void SetStandardOutputIsTerminal(bool terminal);
std::string PlainOutput();
// Whether standard input is a terminal; it is unless a test says otherwise.
void SetKeyboardIsTerminal(bool terminal);

// Machine facts.
void SetFreeSpace(int64_t bytes);
void SetPoolSize(uint32_t bytes);
void SetDosVersion(uint8_t major, uint8_t minor);

// Children started through Execute.
struct Execution {
  std::string program;
  std::string tail;
};
std::vector<Execution> Executions();
// Called in place of the child, to let a test change files as a child would.
void SetChild(void (*child)(std::string_view tail));

// File-operation faults. Every file operation of the layer counts as one
// operation; the Nth (from 1) fails with the given DOS error, once or from
// then on. The count starts again at Reset, ClearFaults and the start of a
// RunProgram (not of a child run inside one). A short write writes half of what
// was asked and reports success.
using Operation = backend::FileOp;
void FailOperation(uint32_t n, uint16_t error, bool persistent = false);
void FailNext(Operation kind, uint16_t error);
void ShortWriteAt(uint32_t n, bool persistent = false);
uint32_t OperationCount();
// Stops the program dead right before its Nth file operation, as SIGKILL
// would: no handler runs and nothing more reaches the files.
void CrashAt(uint32_t n);

// Faults aimed by what they hit rather than by number, so that a call the
// program gains before it does not move the fault onto another operation:
// the nth (from 1) operation of a kind (kAny: of any kind) on a file,
// counted from when the aim is planned and again from the start of every
// run (a child's operations count in its parent's run). The file is named by
// its last part, matched without case: "MARNO.CFG" hits "C:\BBS\MARNO.CFG" as
// an open, rename or replace names it (either name of the two) and an open file
// of that name on the host, as a read, write or close works on it; an empty
// name hits any file. An aim that is met more than once keeps counting.
struct Aim {
  Operation kind = Operation::kAny;
  std::string file;
  uint32_t nth = 1;
};
// The aimed operation fails with the DOS error; persistent: it and every
// operation after it, of any kind, as a device that has gone.
void FailAt(const Aim& aim, uint16_t error, bool persistent = false);
// The aimed write writes half of what was asked and reports success.
void ShortWriteAt(const Aim& aim);
// Stops the program dead right before the aimed operation, as CrashAt(n).
void CrashAt(const Aim& aim);

void ClearFaults();

}  // namespace platform::testing
