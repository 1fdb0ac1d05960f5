// Program start-up and termination, as a DOS runtime provides them.
//
// A program ends in exactly one of three ways: EndProgram with a termination
// code, RuntimeFault with a fault number and a fault location, or a break
// (Ctrl+C, SIGINT, SIGHUP, SIGTERM, a vanished terminal) which ends it with
// code 255. Each way runs the installed termination handler chain once and
// never returns to its caller.
#pragma once

#include <cstdint>
#include <source_location>

namespace platform::runtime {

using TerminationHandler = void (*)();

// Installs a handler and gives back the one it replaces. A handler that wants
// the earlier one to run after it puts it back with this call; the chain runs
// until no handler is installed.
TerminationHandler InstallTerminationHandler(TerminationHandler handler);

[[noreturn]] void EndProgram(int16_t code);

// The fault location identifies the failing call site: the source line of
// the call, cut to 16 bits, so the same build always gives the same number.
[[noreturn]] void RuntimeFault(uint16_t number, uint16_t location);
[[noreturn]] void RuntimeFaultHere(
    uint16_t number,
    std::source_location site = std::source_location::current());

inline uint16_t LocationOf(const std::source_location& site) {
  return static_cast<uint16_t>(site.line());
}

// The handler chain has begun: the program is ending, and a break that
// comes now cannot end it a second time.
bool Terminating();

// Read by a termination handler.
int16_t TerminationCode();
bool FaultLocationPresent();
uint16_t FaultLocation();

// Clears the termination code and the fault location, so that the process
// exits with status 0 and no fault report is printed; an exit status set by
// SetExitStatus or EndByBreakSignal still holds.
void ClearTermination();

// How the process is to end once the handler chain has run, whatever comes
// after the call: the layer's own fault report of a fault inside a handler
// included, so that such a fault is never read as a signal's status. A
// handler sets it first, before anything that can fault; a fault after it
// turns a status of 0 into 1.
void SetExitStatus(uint8_t status);
// After a break: the process ends by the signal that caused it (INT for
// Ctrl+C, typed or read as a key; HUP for a terminal that has gone; else
// the signal that came), with that signal's default action, once the
// handlers have run, so that a shell sees the signal. A break that came
// from no signal ends with status 1.
void EndByBreakSignal();

}  // namespace platform::runtime
