// MARNOCFG: the one-screen settings form over MARNO.CFG, its key loop, its
// termination handler and the run of the processor.
#pragma once

#include <cstdint>
#include <string_view>

#include "formats/counted_string.h"

namespace editor {

// The texts the operator sees; the alpha is code page 437 byte E0h.
constexpr std::string_view kTitle = "Marnox Configuration 1.00\xE0";
constexpr std::string_view kExitMessage =
    "Exit from Marnox Configuration 1.00\xE0";
constexpr std::string_view kCorruptMessage =
    "Configuration file (MARNO.CFG) is corrupt!";
constexpr std::string_view kKeyHelp =
    "<Enter> - Select    <ESC> - Save    <F1> - Abort    <F2> - Run Marnox";
constexpr std::string_view kCreditLine =
    "Settings of the Marnox userfile processor, kept in MARNO.CFG";
constexpr std::string_view kNoTerminalMessage =
    "marnocfg: no terminal to draw the form on and read keys from; "
    "MARNO.CFG left as it was\n";

// The whole program: start-up, then form passes until Esc, F1, a break or a
// fault ends it through EditorExitHandler. Never returns.
void Main();

// One pass of the form, from clearing the screen to the key loop; returns
// only after F2 has run the processor, so that the caller starts a new pass.
void RunForm();

// "On " for kSettingOn, "Off" for kSettingOff at column 30 of the row;
// other values draw nothing, so the cell keeps what it had.
void ShowOnOff(uint8_t value, uint8_t row);
// On becomes Off, anything else On; the new value is shown on the selected
// row.
void ToggleOnOff(uint8_t& field);

// The DOS version as major.minor in decimal ("6.22", "5.0", "7.5").
formats::Text DosVersionText();

void EditorExitHandler();
// F2: saves the record, runs MARNO.EXE with the userfile path as its tail
// and returns once it has ended.
void RunProcessor();

}  // namespace editor
