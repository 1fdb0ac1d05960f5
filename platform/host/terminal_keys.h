// The key strings of the terminal's own terminfo entry, for the key decoder.
#pragma once

#include "platform/keys.h"

namespace platform::host {

// Fills the table with the entry's strings of the cursor, editing and
// function keys; without an entry it stays empty and only the built-in
// forms are known.
void LoadTerminalKeys(keys::TerminalKeys& table);

}  // namespace platform::host
