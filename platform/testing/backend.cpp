// The test back end: a machine kept in memory. The process end becomes an
// exception that RunProgram catches, so one test process can run whole
// programs again and again and look at what each left behind.
#include "platform/testing/backend.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <utility>

#include "platform/backend.h"
#include "platform/dos.h"
#include "platform/dos_names.h"
#include "platform/internal.h"
#include "platform/runtime.h"
#include "platform/keys.h"
#include "platform/video.h"

namespace platform::testing {
namespace {

// Thrown by Exit and by a crash point; program code catches neither.
struct ExitSignal {
  int status;
  int signal;  // ended by this signal, 0 for none
};
struct CrashSignal {};

// A break in the script: the mark less the signal it stands for.
constexpr int kBreakMark = -1000;
constexpr int kSignalHangUp = 1;
// A terminal that keeps being polled after the script has run out is taken
// for one that has gone away.
constexpr uint32_t kPollsUntilGone = 10000;
constexpr uint32_t kPollsUntilStop = 100;
constexpr int64_t kLargeFreeSpace = int64_t{1} << 40;

struct PlannedFault {
  uint32_t n;
  uint16_t error;
  bool persistent;
};

struct AimedFault {
  enum class Effect { kFail, kShortWrite, kCrash };
  Aim aim;
  Effect effect;
  uint16_t error;
  bool persistent;
  uint32_t seen = 0;  // operations of the run that the aim matched
  bool spent = false;
};

// What one program run owns, as a process of its own would: the core's
// record and a break that the keyboard delivered to it.
struct Process {
  internal::ProcessState core{};
  bool breakPending = false;
  int breakSignal = 0;
};

struct Machine {
  uint8_t videoMode = 3;
  uint8_t startupAttribute = 0x07;
  std::vector<CursorType> cursorTypes;
  bool desqviewPresent = false;
  uint16_t desqviewSegment = 0;

  std::deque<int> script;  // key bytes and break marks
  // The key strings of the terminal's own entry that the decoder of
  // TypeTerminalBytes knows; only the built-in forms to begin with.
  keys::TerminalKeys terminalKeys{};
  uint32_t emptyPolls = 0;
  bool terminalGone = false;
  bool runOutIsGone = false;  // else a run out of keys stops dead

  uint64_t clock = 0;
  int64_t wallSeconds = 1767225600;  // 2026-01-01T00:00:00Z
  int32_t utcOffset = 0;
  std::vector<uint16_t> waits;
  std::vector<Tone> tones;
  bool toneOn = false;
  uint16_t toneHertz = 0;
  uint64_t toneStart = 0;

  bool standardOutputIsTerminal = true;
  bool keyboardIsTerminal = true;
  std::string plainOutput;

  int64_t freeSpace = kLargeFreeSpace;
  uint32_t poolSize = heap::kPoolBytes;
  uint16_t dosVersion = 0x1606;

  std::vector<Execution> executions;
  void (*child)(std::string_view tail) = nullptr;

  uint32_t operations = 0;
  std::vector<PlannedFault> failures;
  struct {
    bool armed = false;
    Operation kind = Operation::kAny;
    uint16_t error = 0;
  } failNext;
  std::vector<PlannedFault> shortWrites;
  uint32_t crashAt = 0;
  std::vector<AimedFault> aimed;

  int depth = 0;  // programs running, a child inside its parent
  // The running program's, or outside any run the test's own; once a run
  // has ended, what it left until the next run or Reset.
  std::unique_ptr<Process> process = std::make_unique<Process>();
};

Machine machine;

// File names match as DOS matches them, whatever their letter case.
bool SameName(std::string_view a, std::string_view b) {
  return dos::SameNameFolded(a, b);
}

// The last part of a DOS name or a host path.
std::string_view LastPart(std::string_view name) {
  const size_t cut = name.find_last_of("\\/:");
  return cut == std::string_view::npos ? name : name.substr(cut + 1);
}

// Whether an operation works on the file an aim names. An open file is
// known by its name on the host now, which the layer's handle (the host
// descriptor) leads to.
bool Hits(const Aim& aim, backend::FileOp op,
          const backend::FileOpTarget& target) {
  if (aim.kind != backend::FileOp::kAny && aim.kind != op) return false;
  if (aim.file.empty()) return true;
  if (!target.name.empty() && SameName(LastPart(target.name), aim.file))
    return true;
  if (!target.otherName.empty() &&
      SameName(LastPart(target.otherName), aim.file))
    return true;
  if (target.handle < 0) return false;
  char path[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(target.handle);
  const ssize_t length = readlink(link.c_str(), path, sizeof path);
  if (length <= 0) return false;
  std::string_view host(path, size_t(length));
  constexpr std::string_view kDeleted = " (deleted)";
  if (host.ends_with(kDeleted)) host.remove_suffix(kDeleted.size());
  return SameName(LastPart(host), aim.file);
}

void ResetHeap() {
  internal::HeapState& heap = internal::Process().heap;
  heap.started = false;
  heap.extentCount = 0;
  heap.limit = 0;
}

void TakeBreakMark() {
  if (!machine.script.empty() && machine.script.front() <= kBreakMark) {
    Process& process = *machine.process;
    if (process.breakSignal == 0) {
      process.breakSignal = kBreakMark - machine.script.front();
    }
    machine.script.pop_front();
    process.breakPending = true;
  }
}

// Makes a process record the running one; gives back the one it replaces.
std::unique_ptr<Process> SwitchTo(std::unique_ptr<Process> process) {
  internal::SwitchProcess(&process->core);
  return std::exchange(machine.process, std::move(process));
}

}  // namespace

void Reset() {
  machine = Machine{};
  internal::SwitchProcess(&machine.process->core);
  internal::VideoState& video = internal::Video();
  std::memset(&video, 0, sizeof video);
}

keys::TerminalKeys& TerminalKeysOfMachine() { return machine.terminalKeys; }

ProgramEnd RunProgram(void (*entry)()) {
  // Every run is a process of its own and starts with a fresh record: no
  // handler, no pending file error, a full heap, the console as before
  // Setup. A child's record goes when it ends and its parent's comes back
  // as it was, so nothing the child leaves behind reaches the parent; nor
  // does a change of directory, which a real child makes in its own
  // process.
  const bool nested = machine.depth > 0;
  auto fresh = std::make_unique<Process>();
  fresh->core.run = static_cast<uint8_t>(machine.depth + 1);
  const uint8_t run = fresh->core.run;
  std::unique_ptr<Process> parent = SwitchTo(std::move(fresh));
  const int parentDirectory =
      nested ? open(".", O_PATH | O_DIRECTORY | O_CLOEXEC) : -1;
  // Operations are numbered per program run; a child's continue its
  // parent's numbering, as both touch the same files one after the other.
  if (!nested) {
    machine.operations = 0;
    for (AimedFault& fault : machine.aimed) fault.seen = 0;
  }
  ++machine.depth;

  ProgramEnd end;
  try {
    entry();
    runtime::EndProgram(0);  // falling off the end of the main block
  } catch (const ExitSignal& signal) {
    end.exitStatus = signal.signal == 0 ? signal.status : -1;
    end.endSignal = signal.signal;
  } catch (const CrashSignal&) {
    end.crashed = true;
  }
  --machine.depth;
  internal::CloseFilesOfRun(run);

  const internal::RuntimeState& runtime = internal::Process().runtime;
  end.terminationCode = runtime.code;
  end.faulted = runtime.faulted;
  end.faultNumber = runtime.firstFaultNumber;
  end.faultLocation = runtime.firstFaultLocation;
  end.faultReportPrinted = runtime.reportPrinted;
  if (nested) {
    SwitchTo(std::move(parent));
    if (parentDirectory >= 0) {
      // A directory held open can always be gone back to.
      if (fchdir(parentDirectory) != 0) std::abort();
      close(parentDirectory);
    }
  } else {
    // A run outside any other stays the running one, so that a test can
    // look at what it left (the cursor, its heap) until the next run; what
    // the test opens from now on is its own again.
    machine.process->core.run = 0;
  }
  return end;
}

void TypeKeys(std::string_view codes) {
  for (char c : codes) machine.script.push_back(static_cast<uint8_t>(c));
}

void TypeBreak(int signal) { machine.script.push_back(kBreakMark - signal); }

void KeysRunningOutIsTheTerminalGone() { machine.runOutIsGone = true; }

size_t KeysLeft() { return machine.script.size(); }

void SetWallClock(int64_t seconds, int32_t utcOffset) {
  machine.wallSeconds = seconds - static_cast<int64_t>(machine.clock / 1000);
  machine.utcOffset = utcOffset;
}
uint64_t NowMilliseconds() { return machine.clock; }
std::vector<uint16_t> Waits() { return machine.waits; }

std::vector<Tone> Tones() {
  std::vector<Tone> tones = machine.tones;
  if (machine.toneOn) {
    tones.push_back({machine.toneHertz, machine.toneStart,
                     machine.clock - machine.toneStart});
  }
  return tones;
}

void SetVideoMode(uint8_t mode) { machine.videoMode = mode; }
void SetStartupAttribute(uint8_t attribute) {
  machine.startupAttribute = attribute;
}

const uint8_t* ScreenMemory(uint16_t segment) {
  return video::SegmentMemory(segment);
}

namespace {
const uint8_t* Cell(uint16_t segment, int column, int row) {
  return video::SegmentMemory(segment) +
         ((row - 1) * video::kColumns + (column - 1)) * 2;
}
}  // namespace

uint8_t CharAt(uint16_t segment, int column, int row) {
  return Cell(segment, column, row)[0];
}

uint8_t AttributeAt(uint16_t segment, int column, int row) {
  return Cell(segment, column, row)[1];
}

std::string TextAt(uint16_t segment, int column, int row, int length) {
  std::string text;
  const uint8_t* cell = Cell(segment, column, row);
  for (int i = 0; i < length; ++i) text += static_cast<char>(cell[2 * i]);
  return text;
}

std::vector<CursorType> CursorTypes() { return machine.cursorTypes; }

void SetDesqview(bool present, uint16_t windowSegment) {
  machine.desqviewPresent = present;
  machine.desqviewSegment = windowSegment;
}

void SetStandardOutputIsTerminal(bool terminal) {
  machine.standardOutputIsTerminal = terminal;
}
std::string PlainOutput() { return machine.plainOutput; }
void SetKeyboardIsTerminal(bool terminal) {
  machine.keyboardIsTerminal = terminal;
}

void SetFreeSpace(int64_t bytes) { machine.freeSpace = bytes; }

void SetPoolSize(uint32_t bytes) {
  machine.poolSize = bytes;
  ResetHeap();
}

void SetDosVersion(uint8_t major, uint8_t minor) {
  machine.dosVersion = static_cast<uint16_t>(major | (minor << 8));
}

std::vector<Execution> Executions() { return machine.executions; }
void SetChild(void (*child)(std::string_view tail)) { machine.child = child; }

void FailOperation(uint32_t n, uint16_t error, bool persistent) {
  machine.failures.push_back({n, error, persistent});
}

void FailNext(Operation kind, uint16_t error) {
  machine.failNext.armed = true;
  machine.failNext.kind = kind;
  machine.failNext.error = error;
}

void ShortWriteAt(uint32_t n, bool persistent) {
  machine.shortWrites.push_back({n, 0, persistent});
}

uint32_t OperationCount() { return machine.operations; }

void CrashAt(uint32_t n) { machine.crashAt = n; }

void FailAt(const Aim& aim, uint16_t error, bool persistent) {
  machine.aimed.push_back({aim, AimedFault::Effect::kFail, error, persistent});
}

void ShortWriteAt(const Aim& aim) {
  machine.aimed.push_back({aim, AimedFault::Effect::kShortWrite, 0, false});
}

void CrashAt(const Aim& aim) {
  machine.aimed.push_back({aim, AimedFault::Effect::kCrash, 0, false});
}

void ClearFaults() {
  machine.aimed.clear();
  machine.operations = 0;
  machine.failures.clear();
  machine.failNext = {};
  machine.shortWrites.clear();
  machine.crashAt = 0;
}

}  // namespace platform::testing

namespace platform::backend {

using testing::machine;

void StartConsole() {}
bool HasColours() { return machine.videoMode != 7; }
uint8_t StartupAttribute() { return machine.startupAttribute; }

void Exit(int status) { throw testing::ExitSignal{status, 0}; }

void ExitByBreakSignal(int status) {
  int signal = machine.process->breakSignal;
  if (signal == 0 && machine.terminalGone) signal = testing::kSignalHangUp;
  throw testing::ExitSignal{status, signal};
}

void Flush(bool) {}
void ScreenCleared() {}

void CursorTypeChanged(uint8_t startLine, uint8_t endLine) {
  machine.cursorTypes.push_back({startLine, endLine});
}

void WantKeys() {}

int NextKeyByte(bool) {
  testing::TakeBreakMark();
  if (!machine.script.empty()) {
    machine.emptyPolls = 0;
    const int key = machine.script.front();
    machine.script.pop_front();
    return key;
  }
  ++machine.emptyPolls;
  // One key test that finds nothing is a program looking; one that keeps
  // polling is waiting for a key the script does not hold.
  if (!machine.runOutIsGone && machine.emptyPolls >= testing::kPollsUntilStop)
    throw testing::CrashSignal{};
  if (machine.emptyPolls >= testing::kPollsUntilGone)
    machine.terminalGone = true;
  return -1;
}

bool BreakPending() {
  testing::TakeBreakMark();
  return machine.process->breakPending || machine.terminalGone;
}

bool KeyboardIsTerminal() { return machine.keyboardIsTerminal; }

uint64_t NowMilliseconds() { return machine.clock; }

void WallClock(int64_t& seconds, int32_t& utcOffset) {
  seconds = machine.wallSeconds + static_cast<int64_t>(machine.clock / 1000);
  utcOffset = machine.utcOffset;
}

void Sleep(uint16_t milliseconds) {
  machine.waits.push_back(milliseconds);
  machine.clock += milliseconds;
}

void ToneOn(uint16_t hertz) {
  ToneOff();
  machine.toneOn = true;
  machine.toneHertz = hertz;
  machine.toneStart = machine.clock;
}

void ToneOff() {
  if (!machine.toneOn) return;
  machine.tones.push_back({machine.toneHertz, machine.toneStart,
                           machine.clock - machine.toneStart});
  machine.toneOn = false;
}

void ShowNoScreen() { machine.standardOutputIsTerminal = false; }
bool StandardOutputIsTerminal() { return machine.standardOutputIsTerminal; }
void WritePlain(std::string_view utf8) { machine.plainOutput += utf8; }

int64_t FreeSpace() { return machine.freeSpace; }
uint16_t DosVersion() { return machine.dosVersion; }
bool DesqviewPresent() { return machine.desqviewPresent; }
uint16_t DesqviewSegment() { return machine.desqviewSegment; }
uint32_t PoolLimit() { return machine.poolSize; }

uint16_t BeforeFileOp(FileOp op, const FileOpTarget& target, bool& shortWrite) {
  shortWrite = false;
  const uint32_t n = ++machine.operations;
  if (machine.crashAt != 0 && n == machine.crashAt) {
    machine.crashAt = 0;
    throw testing::CrashSignal{};
  }
  // Every aim counts what it matches, also when another fault takes the
  // operation.
  uint16_t aimedError = 0;
  bool aimedShort = false;
  for (testing::AimedFault& fault : machine.aimed) {
    using Effect = testing::AimedFault::Effect;
    const bool hit = testing::Hits(fault.aim, op, target) &&
                     ++fault.seen == fault.aim.nth && !fault.spent;
    if (!hit && !(fault.spent && fault.persistent)) continue;
    fault.spent = true;
    if (fault.effect == Effect::kCrash) throw testing::CrashSignal{};
    if (fault.effect == Effect::kShortWrite) {
      aimedShort = aimedShort || op == FileOp::kWrite;
    } else if (aimedError == 0) {
      aimedError = fault.error;
    }
  }
  if (aimedError != 0) return aimedError;
  if (aimedShort) {
    shortWrite = true;
    return 0;
  }
  for (auto it = machine.failures.begin(); it != machine.failures.end(); ++it) {
    if (n == it->n || (it->persistent && n > it->n)) {
      const uint16_t error = it->error;
      if (!it->persistent) machine.failures.erase(it);
      return error;
    }
  }
  if (machine.failNext.armed &&
      (machine.failNext.kind == FileOp::kAny || machine.failNext.kind == op)) {
    machine.failNext.armed = false;
    return machine.failNext.error;
  }
  if (op == FileOp::kWrite) {
    for (auto it = machine.shortWrites.begin(); it != machine.shortWrites.end();
         ++it) {
      if (n == it->n || (it->persistent && n > it->n)) {
        if (!it->persistent) machine.shortWrites.erase(it);
        shortWrite = true;
        break;
      }
    }
  }
  return 0;
}

void Execute(std::string_view program, std::string_view tail) {
  machine.executions.push_back({std::string(program), std::string(tail)});
  if (machine.child != nullptr) machine.child(tail);
}

void SwapVectors() {}

}  // namespace platform::backend
