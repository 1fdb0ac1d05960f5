// The main block of MARNO, the stages it runs and the one termination
// handler through which every run ends.
#include "files/files.h"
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

using screen::kBlack;
using screen::kBlue;
using screen::kLightCyan;
using screen::kLightGrey;
using screen::kShade;
using screen::kShadowChar;
using screen::kWhite;
using screen::kYellow;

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

}  // namespace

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
    if (!MakeBackup()) EndRun(kBackupFailed);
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
  screen::SetCursorShape(2);
  const Text line = ResultLine();
  StatusWindow(10, 14);
  StatusLine(12, View(line));
  if (runtime::TerminationCode() != kSuccess) {
    console::Sound(kToneHertz);
    console::Delay(kToneMs);
    console::NoSound();
    console::Delay(kResultWaitMs);
  }
  console::Delay(kResultWaitMs);
  console::SetTextAttribute(kClearedAttribute);
  console::ClearScreen();
  console::NormalColours();
  // A log of an unattended run (cron, a pipe) has no screen to read the
  // result from, so it gets the line in plain text before the reminder.
  if (!console::StandardOutputIsTerminal()) console::WriteLine(View(line));
  console::WriteLine(kReminder);
  console::WriteLine("");
  runtime::ClearTermination();
}

void Main() {
  state = {};
  sort = {};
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
  formats::LoadConfiguration(state.Config, state.UserfileName,
                             state.ConfigFile);
  Preflight();
  RunStages();
  // An operating-system failure of the backup copy that no later step took
  // must not pass for success.
  if (dos::PendingFileError() != 0) {
    dos::TakeFileError();
    EndRun(kBackupFailed);
  }
  EndRun(kSuccess);
}

}  // namespace processor
