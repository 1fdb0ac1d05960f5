// The main block of MARNO, the stages it runs and the one termination
// handler through which every run ends.
#include <cstring>

#include "files/files.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/runtime.h"
#include "processor/processor.h"
#include "screen/screen.h"
#include "screen/text.h"

namespace processor {

ProgramState state;

namespace {

namespace console = platform::console;
namespace dos = platform::dos;
namespace runtime = platform::runtime;
using formats::Append;
using formats::MakeText;
using formats::Text;
using formats::View;

using namespace screen::palette;

constexpr uint8_t kClearedAttribute = kBlack * 16 + kLightGrey;

constexpr uint8_t kWindowLeft = 20;
constexpr uint8_t kWindowRight = 60;
constexpr uint8_t kInsideColumn = 21;
constexpr uint8_t kInsideWidth = 39;
constexpr uint8_t kProgressRow = 13;

constexpr std::string_view kResultLines[] = {
    "All operations successful",
    "Configuration file not found",
    "Configuration file corrupt",
    "Userfile not found",
    "Userfile corrupt",
    "Error during backup copy",
    "Not enough free memory",
    "Not enough disk space",
    "Userfile path invalid",
    "Userfile too large",
    "Userfile in use",
};

constexpr int16_t kBreakCode = 255;

// An unattended run logs; a dry run prints its report instead.
bool Logged() { return state.Unattended && !state.DryRun; }

// The lines that an unattended run adds to its log around the result line.
void LogLine(std::string_view text) {
  if (Logged()) console::WriteLine(text);
}

// The waits of the result display, as the passes' wait: only for a watcher.
void Wait(uint16_t milliseconds) {
  console::Delay(state.Unattended ? 0 : milliseconds);
}

void LogTime(std::string_view what) {
  if (!Logged()) return;
  char time[platform::clock::kTimeTextSize];
  platform::clock::LocalTimeText(time);
  Text line = MakeText(what);
  Append(line, time);
  console::WriteLine(View(line));
}

// The userfile as the host names it, so that a log says which board a run
// worked on whatever the DOS path looks like.
void LogUserfile() {
  if (!Logged()) return;
  constexpr std::string_view kLead = "Userfile ";
  static char line[kLead.size() + dos::kHostNameSize];
  static char host[dos::kHostNameSize];
  std::memcpy(line, kLead.data(), kLead.size());
  size_t length = dos::HostNameOf(View(state.UserfileName), host);
  if (length > 0) {
    std::memcpy(line + kLead.size(), host, length);
  } else {
    const std::string_view name = View(state.UserfileName);
    constexpr std::string_view kNowhere = ", not found on the host";
    std::memcpy(line + kLead.size(), name.data(), name.size());
    std::memcpy(line + kLead.size() + name.size(), kNowhere.data(),
                kNowhere.size());
    length = name.size() + kNowhere.size();
  }
  console::WriteLine(std::string_view(line, kLead.size() + length));
}

void AppendCount(Text& line, uint32_t count, std::string_view what) {
  Append(line, View(screen::NumberText(count)));
  Append(line, what);
}

}  // namespace

void PassWait() { Wait(kPassWaitMs); }

void LogStage(const StageCount& count) {
  if (!Logged() || !count.Started) return;
  const RunCounts& counts = state.Counts;
  Text line;
  if (&count == &counts.Backup) {
    line = MakeText("Creating backups: ");
    Append(line, count.Finished ? "USERS.BAK written" : "not finished");
    console::WriteLine(View(line));
    return;
  }
  line = MakeText(&count == &counts.Fix    ? "Fixing specified strings: "
                  : &count == &counts.Sort ? "Sorting userfile: "
                                           : "Packing userfile: ");
  AppendCount(line, count.Read, " users read, ");
  if (!count.Finished) {
    Append(line, "not finished");
  } else if (&count == &counts.Fix) {
    AppendCount(line, count.Changed, " records changed");
  } else if (&count == &counts.Sort) {
    if (count.Changed == 0) {
      Append(line, "order unchanged");
    } else {
      Append(line, "order changed, ");
      AppendCount(line, count.Changed, " users moved");
    }
  } else {
    AppendCount(line, count.Changed, " users removed");
  }
  console::WriteLine(View(line));
}

void EndRun(int16_t code) { runtime::EndProgram(code); }

void StatusWindow(uint8_t top, uint8_t bottom) {
  screen::FillArea(1, 2, 80, 23, kLightGrey, kBlack, kShade);
  screen::DrawWindow(kWindowLeft, top, kWindowRight, bottom, kBlue, kWhite,
                     kBlack, kLightGrey, kShadowChar);
}

void StatusLine(uint8_t row, std::string_view text) {
  screen::PutText(kInsideColumn, row,
                  screen::CenterText(MakeText(text), kInsideWidth), kBlue,
                  kLightCyan);
}

void ProgressLine(const Text& text) {
  screen::PutText(kInsideColumn, kProgressRow,
                  screen::CenterText(text, kInsideWidth), kBlue, kLightGrey);
}

Text ResultLine() {
  const int16_t code = runtime::TerminationCode();
  if (runtime::FaultLocationPresent()) {
    // The fault number is shown as the unsigned number it was raised with.
    return screen::RuntimeErrorLine(static_cast<uint16_t>(code),
                                    runtime::FaultLocation());
  }
  if (code >= kSuccess && code <= kUserfileInUse) {
    return MakeText(kResultLines[code]);
  }
  if (code == kBreakCode) return MakeText(kInterrupted);
  // No step of the program ends with another code; should one ever arrive,
  // the line still says how the run ended.
  Text line = MakeText("Run ended with code ");
  Append(line, View(screen::NumberText(static_cast<uint16_t>(code))));
  return line;
}

void RunStages() {
  const formats::ConfigRecord& config = state.Config;
  if (config.Backup == formats::kSettingOn) {
    StatusLine(12, "Creating backups");
    state.Counts.Backup.Started = true;
    if (!MakeBackup()) EndRun(kBackupFailed);
    state.Counts.Backup.Finished = true;
    LogStage(state.Counts.Backup);
  }
  StatusWindow(9, 15);
  if (config.FixUsername == formats::kSettingOn ||
      config.FixHandle == formats::kSettingOn ||
      config.FixAddress == formats::kSettingOn ||
      config.FixLocation == formats::kLocationPartial ||
      config.FixLocation == formats::kLocationFull) {
    StatusLine(11, "Fixing specified strings");
    FixUserfile();
  }
  if (config.Sorting != formats::kSortingOff) {
    AllocateSortEntries();
    StatusLine(11, "Sorting userfile");
    ReadSortKeys();
    SortEntries();
    StatusLine(11, "Writing userfile");
    WriteSortedUserfile();
    FreeSortEntries();
  }
  if (config.Packing == formats::kSettingOn) {
    StatusLine(11, "Packing userfile");
    PackUserfile();
  }
}

void ReportResult() {
  runtime::InstallTerminationHandler(state.EarlierHandler);
  // First, so that a fault below still ends the process as the run did: 0
  // for a success alone, so that cron, a unit or `marno && ...` can tell;
  // a break ends it by its signal, so that a script's loop stops.
  const int16_t code = runtime::TerminationCode();
  const bool fault = runtime::FaultLocationPresent();
  if (!fault && code == kBreakCode) {
    runtime::EndByBreakSignal();
  } else {
    runtime::SetExitStatus(!fault && code == kSuccess ? 0 : 1);
  }
  screen::SetCursorShape(2);
  const Text line = ResultLine();
  StatusWindow(10, 14);
  StatusLine(12, View(line));
  if (code != kSuccess) {
    console::Sound(kToneHertz);
    Wait(kToneMs);
    console::NoSound();
    Wait(kResultWaitMs);
  }
  Wait(kResultWaitMs);
  console::SetTextAttribute(kClearedAttribute);
  console::ClearScreen();
  console::NormalColours();
  // A log of an unattended run (cron, a pipe) has no screen to read the
  // result from: it gets what the run did, when, and the result line in
  // plain text before the reminder.
  const RunCounts& counts = state.Counts;
  for (const StageCount* stage :
       {&counts.Backup, &counts.Fix, &counts.Sort, &counts.Pack}) {
    if (!stage->Finished) LogStage(*stage);
  }
  LogTime("Run ended ");
  LogLine(View(line));
  if (state.DryRun) {
    // The report stands before it; a dry run needs no reindex.
    console::WriteLine(View(line));
  } else {
    console::WriteLine(kReminder);
    console::WriteLine("");
  }
  runtime::ClearTermination();
}

namespace {

[[noreturn]] void Run(bool dryRun) {
  state = {};
  sort = {};
  state.DryRun = dryRun;
  if (dryRun) {
    console::ShowNoScreen();
    dos::WorkOnCopies();
  }
  state.Unattended = !console::StandardOutputIsTerminal();
  platform::console::Setup();
  screen::DesqviewPresent = screen::DetectDesqview();
  screen::StartupProcessor();
  files::Startup();
  // Its files hold every user's record.
  dos::KeepNewFilesPrivate();

  state.EarlierHandler = runtime::InstallTerminationHandler(ReportResult);
  screen::SetCursorShape(0);
  console::SetTextAttribute(kClearedAttribute);
  console::ClearScreen();
  // The centred title is 79 characters wide, so column 80 keeps the
  // cleared cell.
  screen::PutText(1, 1, screen::CenterText(MakeText(kTitle), 80), kBlue,
                  kYellow);
  screen::PutText(1, 24, screen::CenterText(MakeText(kCreditLine), 80),
                  kLightGrey, kBlack);
  StatusWindow(10, 14);
  StatusLine(12, "Initializing");
  LogTime("Run started ");
  formats::LoadConfiguration(state.Config, state.UserfileName,
                             state.ConfigFile);
  LogUserfile();
  Preflight();
  RunStages();
  // An operating-system failure of the backup copy that no later step took
  // must not pass for success.
  if (dos::PendingFileError() != 0) {
    dos::TakeFileError();
    EndRun(kBackupFailed);
  }
  if (state.DryRun) ReportChanges();
  EndRun(kSuccess);
}

}  // namespace

void Main() { Run(false); }

void DryRun() { Run(true); }

}  // namespace processor
