// Termination as a DOS runtime does it: the handler chain runs once, then the
// layer's own fault report if a fault is still standing, then the exit. The
// runtime lies below the console: its report goes out through the standard
// output device (output.h), and the console asks it whether the program is
// ending.
#include "platform/runtime.h"

#include <cstdio>

#include "platform/backend.h"
#include "platform/internal.h"
#include "platform/output.h"

namespace platform::runtime {
namespace {

internal::RuntimeState& State() { return internal::Process().runtime; }

[[noreturn]] void Finish() {
  internal::RuntimeState& state = State();
  state.terminating = true;
  // A handler is taken out before it runs, so a fault inside it cannot run
  // it a second time; what it puts back runs next.
  while (state.handler != nullptr) {
    TerminationHandler handler = state.handler;
    state.handler = nullptr;
    handler();
  }
  if (state.faultPresent) {
    char line[48];
    std::snprintf(line, sizeof line, "Runtime error %u at %u.",
                  static_cast<unsigned>(static_cast<uint16_t>(state.code)),
                  static_cast<unsigned>(state.faultLocation));
    state.reportPrinted = true;
    output::WriteLine(line);
  }
  backend::Flush(true);
  if (state.endByBreakSignal) backend::ExitByBreakSignal(state.exitStatus);
  backend::Exit(state.exitStatusSet ? state.exitStatus : state.code & 0xFF);
}

}  // namespace

TerminationHandler InstallTerminationHandler(TerminationHandler handler) {
  internal::RuntimeState& state = State();
  TerminationHandler replaced = state.handler;
  state.handler = handler;
  return replaced;
}

void EndProgram(int16_t code) {
  internal::RuntimeState& state = State();
  state.code = code;
  state.faultPresent = false;
  state.faultLocation = 0;
  Finish();
}

void RuntimeFault(uint16_t number, uint16_t location) {
  internal::RuntimeState& state = State();
  if (!state.faulted) {
    state.faulted = true;
    state.firstFaultNumber = number;
    state.firstFaultLocation = location;
  }
  state.code = static_cast<int16_t>(number);
  state.faultPresent = true;
  // A fault is never a success, also in a handler that had decided on one.
  if (state.exitStatusSet && state.exitStatus == 0) state.exitStatus = 1;
  state.faultLocation = location;
  Finish();
}

void RuntimeFaultHere(uint16_t number, std::source_location site) {
  RuntimeFault(number, LocationOf(site));
}

int16_t TerminationCode() { return State().code; }
bool Terminating() { return State().terminating; }
bool FaultLocationPresent() { return State().faultPresent; }
uint16_t FaultLocation() { return State().faultLocation; }

void ClearTermination() {
  internal::RuntimeState& state = State();
  state.code = 0;
  state.faultPresent = false;
  state.faultLocation = 0;
}

void SetExitStatus(uint8_t status) {
  internal::RuntimeState& state = State();
  state.exitStatusSet = true;
  state.exitStatus = status;
  state.endByBreakSignal = false;
}

void EndByBreakSignal() {
  SetExitStatus(1);
  State().endByBreakSignal = true;
}

}  // namespace platform::runtime
