// The terminal's modes and the process's signals: raw mode while a program
// reads keys, echo off while one reads none, breaks (Ctrl+C, SIGINT, SIGHUP,
// SIGTERM) that only raise a flag, a resize that raises another, and a fatal
// signal that gives the terminal back before the process ends. Around a
// child both go back to how they were found.
#pragma once

#include <signal.h>

#include "platform/host/capabilities.h"

namespace platform::host {

// Written by the signal handlers; the back end acts on them at its next key
// read or wait, never in the middle of a file step.
extern volatile sig_atomic_t breakFlag;
extern volatile sig_atomic_t resizeFlag;
// The signal the first break stands for: the one that came, SIGINT for a
// Ctrl+C read as a key, SIGHUP for a terminal that has gone; 0 for none.
extern volatile sig_atomic_t breakSignal;
void NoteBreak(int signal);

// Takes note of the terminal's modes and the signal dispositions as found;
// gives whether standard input is a terminal.
bool FindTerminal();
// Our modes on the terminal: no echo, no line editing, and Ctrl+C as a byte
// once keysWanted, else as the terminal's own SIGINT.
void TakeTerminal(bool keysWanted);
// The modes as found.
void GiveTerminalModesBack();
// Our modes are on the terminal.
bool TerminalTaken();

// Ends the process by the signal with its default action, as if it had
// never been caught; the caller has given the terminal back.
[[noreturn]] void EndBySignal(int signal);

void TakeSignals();
void GiveSignalsBack();
// The break and resize signals, held off while the key test looks at their
// flags so that one that comes just before it waits still ends the wait.
void WatchedSignals(sigset_t& set);

// What a fatal signal writes to the terminal before it goes: prepared in
// advance, since the handler may call nothing but write.
void PrepareFarewell(const Capabilities& caps, bool display);
void DisarmFarewell();

// Around a child: TERM and HUP held, INT and QUIT ignored in the parent, all
// four as they were in the child; after it, released by ReleaseHeldSignals
// (INT too with interruptToo, unless TakeSignals has just put ours on).
void HoldSignalsForChild();
void SignalsInChild();
void ReleaseHeldSignals(bool interruptToo);

}  // namespace platform::host
