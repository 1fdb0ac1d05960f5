#include "editor/editor.h"

#include <cstdio>

#include "files/files.h"
#include "formats/config_record.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/runtime.h"
#include "platform/scan_codes.h"
#include "screen/read_line.h"
#include "screen/screen.h"
#include "screen/text.h"

namespace editor {
namespace {

namespace console = platform::console;
namespace checked = platform::checked;
namespace dos = platform::dos;
namespace runtime = platform::runtime;
using formats::MakeText;
using formats::Text;

using namespace screen::palette;

constexpr uint8_t kMarkerColumn = 12;
constexpr uint8_t kLabelColumn = 14;
constexpr uint8_t kValueColumn = 30;
constexpr uint8_t kFirstRow = 6;
constexpr uint8_t kLastRow = 18;

constexpr uint8_t kLocationRow = 12;
constexpr uint8_t kSortingRow = 16;
constexpr uint8_t kPathRow = 18;

// The input field is narrower than the path may be: the ten characters
// beyond 35 only ever come from the file, and AddBackslash is cut to what
// the record holds.
constexpr uint8_t kPathFieldWidth = 35;
constexpr uint8_t kCaseUpper = 1;

constexpr std::string_view kLabels[] = {
    "Fix username  :", "Fix handle    :", "Fix address   :", "Fix location  :",
    "Packing       :", "Sorting       :", "Userfile path :"};
// Each setting's texts, indexed by its values.
constexpr std::string_view kOnOffTexts[] = {"On ", "Off"};
constexpr std::string_view kLocationTexts[] = {"Partial", "Full   ", "Off    "};
constexpr std::string_view kSortingTexts[] = {"Firstname", "Lastname ",
                                              "Off      "};
static_assert(formats::kSettingOn == 0 && formats::kSettingOff == 1);
static_assert(formats::kLocationPartial == 0 && formats::kLocationFull == 1 &&
              formats::kLocationOff == 2);
static_assert(formats::kSortingFirstname == 0 &&
              formats::kSortingLastname == 1 && formats::kSortingOff == 2);

// Key codes: one byte, the character or the scan code behind a leading 0.
constexpr uint8_t kKeyRight = platform::scan::kRight;
constexpr uint8_t kKeyDown = platform::scan::kDown;
constexpr uint8_t kKeyUp = platform::scan::kUp;
constexpr uint8_t kKeyLeft = platform::scan::kLeft;
constexpr uint8_t kKeyEnter = 0x0D;
constexpr uint8_t kKeySpace = 0x20;
constexpr uint8_t kKeyEsc = 0x1B;
constexpr uint8_t kKeyF1 = platform::scan::kF1;
constexpr uint8_t kKeyF2 = platform::scan::kF2;

constexpr int16_t kCodeCorrupt = formats::kEditorConfigCorrupt;
constexpr int16_t kCodeSave = 2;
constexpr int16_t kCodeAbort = 3;
constexpr int16_t kCodeBreak = 255;

struct State {
  formats::ConfigRecord ConfigRecord;
  dos::File ConfigFile;
  uint8_t SelectedRow;
  uint8_t KeyCode;
  runtime::TerminationHandler EarlierHandler;
};
State state;

// Without a terminal there is nothing to draw on and no keys to read, and a
// form that waits for keys that never come would hang a cron job. No handler
// is installed yet, so the end goes straight to the exit with status 1.
// TODO(platform): a layer call for a line on standard error; these two
// functions are the only place that would change.
bool TerminalAtHand() {
  return console::StandardOutputIsTerminal() && console::KeyboardIsTerminal();
}

[[noreturn]] void RefuseWithoutTerminal() {
  std::fputs(kNoTerminalMessage.data(), stderr);
  std::fflush(stderr);
  runtime::EndProgram(1);
}

template <size_t N>
void ShowChoice(const std::string_view (&texts)[N], uint8_t value,
                uint8_t row) {
  if (value < N) {
    screen::PutText(kValueColumn, row, MakeText(texts[value]), kBlue,
                    kLightGrey);
  }
}

// Both three-valued settings cycle through their values in order, and a
// value outside them starts again at the first.
uint8_t NextInCycle(uint8_t value) {
  static_assert(formats::kLocationOff == formats::kSortingOff);
  if (value == formats::kLocationPartial) return formats::kLocationFull;
  if (value == formats::kLocationFull) return formats::kLocationOff;
  return formats::kLocationPartial;
}

Text PathText() {
  return MakeText(formats::View(state.ConfigRecord.UserfilePath));
}

void DrawForm() {
  console::SetForeground(kLightGrey);
  console::SetBackground(kBlack);
  console::ClearScreen();
  screen::FillArea(1, 2, 80, 25, kLightGrey, kBlack, kShade);
  screen::PutText(1, 1, screen::CenterText(MakeText(kTitle), 80), kBlue,
                  kYellow);
  screen::PutText(1, 25, screen::CenterText(MakeText(kCreditLine), 80),
                  kLightGrey, kBlack);
  screen::PutText(6, 23, MakeText(kKeyHelp), kLightGrey, kBlack);
  screen::DrawWindow(10, 5, 71, 19, kBlue, kWhite, kLightGrey, kBlack,
                     kShadowChar);
  uint8_t row = kFirstRow;
  for (std::string_view label : kLabels) {
    screen::PutText(kLabelColumn, row, MakeText(label), kBlue, kLightCyan);
    row += 2;
  }
  Text environment;
  if (screen::DesqviewPresent) {
    environment = MakeText("DESQview");
  } else {
    environment = MakeText("DOS ");
    formats::Append(environment, formats::View(DosVersionText()));
  }
  screen::PutText(72, 1, environment, kBlue, kLightGrey);
}

void ShowValues() {
  const formats::ConfigRecord& c = state.ConfigRecord;
  ShowOnOff(c.FixUsername, 6);
  ShowOnOff(c.FixHandle, 8);
  ShowOnOff(c.FixAddress, 10);
  ShowChoice(kLocationTexts, c.FixLocation, kLocationRow);
  ShowOnOff(c.Packing, 14);
  ShowChoice(kSortingTexts, c.Sorting, kSortingRow);
  screen::PutText(kValueColumn, kPathRow, PathText(), kBlue, kLightGrey);
}

void MoveMarker(bool down) {
  screen::PutText(kMarkerColumn, state.SelectedRow, MakeText(" "), kBlue,
                  kBlack);
  if (down) {
    state.SelectedRow =
        state.SelectedRow >= kLastRow ? kFirstRow : state.SelectedRow + 2;
  } else {
    state.SelectedRow =
        state.SelectedRow <= kFirstRow ? kLastRow : state.SelectedRow - 2;
  }
  screen::PutText(kMarkerColumn, state.SelectedRow, MakeText(">"), kBlue,
                  kYellow);
}

void Click() {
  console::Sound(200);
  console::Delay(5);
  console::NoSound();
}

void EditPath() {
  formats::CountedString<45>& path = state.ConfigRecord.UserfilePath;
  screen::SetCursorShape(4);
  screen::ReadLine(kValueColumn, kPathRow, path, kLightGrey, kBlack, kCaseUpper,
                   kPathFieldWidth, ' ', kShade);
  screen::SetCursorShape(0);
  // A 45-character path has no room for the backslash: it is dropped.
  const formats::CountedString<79> completed =
      files::AddBackslash(formats::View(path));
  formats::Assign(path, formats::View(completed));
  // One more than the field, so no fill character of the field is left.
  screen::PutText(kValueColumn, kPathRow,
                  screen::PadRight(PathText(), kPathFieldWidth + 1), kBlue,
                  kLightGrey);
}

void ChangeSelectedField() {
  formats::ConfigRecord& c = state.ConfigRecord;
  switch (state.SelectedRow) {
    case 6:
      ToggleOnOff(c.FixUsername);
      break;
    case 8:
      ToggleOnOff(c.FixHandle);
      break;
    case 10:
      ToggleOnOff(c.FixAddress);
      break;
    case 14:
      ToggleOnOff(c.Packing);
      break;
    case kLocationRow:
      c.FixLocation = NextInCycle(c.FixLocation);
      ShowChoice(kLocationTexts, c.FixLocation, kLocationRow);
      break;
    case kSortingRow:
      c.Sorting = NextInCycle(c.Sorting);
      ShowChoice(kSortingTexts, c.Sorting, kSortingRow);
      break;
    case kPathRow:
      EditPath();
      break;
  }
}

// Polls rather than waits: the layer's key test itself sleeps until a key
// or a break comes.
uint8_t NextKeyCode() {
  while (!console::KeyPressed()) {
  }
  uint8_t code = console::ReadKey();
  if (code == 0) code = console::ReadKey();
  return code;
}

void KeyLoop() {
  for (;;) {
    state.KeyCode = NextKeyCode();
    switch (state.KeyCode) {
      case kKeyRight:
      case kKeyDown:
        MoveMarker(true);
        break;
      case kKeyUp:
      case kKeyLeft:
        MoveMarker(false);
        break;
      case kKeyEnter:
      case kKeySpace:
        Click();
        ChangeSelectedField();
        break;
      case kKeyEsc:
        runtime::EndProgram(kCodeSave);
      case kKeyF1:
        runtime::EndProgram(kCodeAbort);
      case kKeyF2:
        RunProcessor();
        return;
      default:
        break;
    }
  }
}

}  // namespace

void ShowOnOff(uint8_t value, uint8_t row) {
  ShowChoice(kOnOffTexts, value, row);
}

void ToggleOnOff(uint8_t& field) {
  field =
      field == formats::kSettingOn ? formats::kSettingOff : formats::kSettingOn;
  ShowOnOff(field, state.SelectedRow);
}

Text DosVersionText() {
  const uint16_t version = dos::DosVersion();
  Text text;
  formats::Append(text, formats::View(screen::NumberText(version & 0xFF)));
  formats::Append(text, ".");
  formats::Append(text, formats::View(screen::NumberText(version >> 8)));
  return text;
}

void RunForm() {
  DrawForm();
  formats::OpenConfiguration(state.ConfigRecord, state.ConfigFile);
  // A length byte beyond the path's capacity shows as the capacity's worth
  // of characters, and Esc saves what the form shows.
  formats::CountedString<45>& path = state.ConfigRecord.UserfilePath;
  formats::Assign(path, formats::View(path));
  ShowValues();
  state.SelectedRow = kFirstRow;
  screen::PutText(kMarkerColumn, kFirstRow, MakeText(">"), kBlue, kYellow);
  KeyLoop();
}

void EditorExitHandler() {
  // Put back first, so that a fault below ends the program without coming
  // here a second time.
  runtime::InstallTerminationHandler(state.EarlierHandler);
  // How the process ends, set before anything below can fault: 0 for Esc
  // and F1 alone, a break by its signal, 1 for everything else.
  const int16_t code = runtime::TerminationCode();
  if (runtime::FaultLocationPresent()) {
    runtime::SetExitStatus(1);
  } else if (code == kCodeBreak) {
    runtime::EndByBreakSignal();
  } else {
    runtime::SetExitStatus(code == kCodeSave || code == kCodeAbort ? 0 : 1);
  }
  Text message = MakeText(kExitMessage);
  if (runtime::FaultLocationPresent()) {
    // The file is left to the process end: a fault may have come from it.
    message = screen::RuntimeErrorLine(
        static_cast<uint16_t>(runtime::TerminationCode()),
        runtime::FaultLocation());
  } else {
    switch (runtime::TerminationCode()) {
      case kCodeCorrupt:
        message = MakeText(kCorruptMessage);
        break;
      case kCodeSave:
        checked::WriteRecord(state.ConfigFile, &state.ConfigRecord);
        checked::CloseFile(state.ConfigFile);
        break;
      case kCodeAbort:
        checked::CloseFile(state.ConfigFile);
        break;
      default:
        break;
    }
  }
  screen::SetCursorShape(2);
  console::NormalColours();
  console::ClearScreen();
  screen::PutText(1, 1, message, kBlack, kLightGrey);
  console::PlaceCursor(1, 3);
  runtime::ClearTermination();
}

void RunProcessor() {
  // OpenConfiguration left the file at record 0 and nothing has moved it.
  checked::WriteRecord(state.ConfigFile, &state.ConfigRecord);
  checked::CloseFile(state.ConfigFile);
  console::Delay(500);
  // In whatever colours are current: a path edit leaves those of its field.
  console::ClearScreen();
  dos::SwapVectors();
  // Neither a failed start nor the child's status is looked at: the form
  // comes back either way and shows what the file holds.
  dos::Execute("MARNO.EXE", formats::View(state.ConfigRecord.UserfilePath));
  dos::SwapVectors();
  screen::SetCursorShape(0);
}

void Main() {
  state = {};
  if (!TerminalAtHand()) RefuseWithoutTerminal();
  console::Setup();
  screen::DesqviewPresent = screen::DetectDesqview();
  screen::StartupEditor();
  files::Startup();
  state.EarlierHandler = runtime::InstallTerminationHandler(EditorExitHandler);
  screen::SetCursorShape(0);
  // Each pass replaces the finished one, so any number of F2 presses costs
  // no more than one.
  for (;;) RunForm();
}

}  // namespace editor
