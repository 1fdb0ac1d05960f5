// The terminal's key strings from its terminfo entry.
#include "platform/host/terminal_keys.h"

#include <cstdint>

#include "platform/host/capabilities.h"
#include "platform/scan_codes.h"

namespace platform::host {

// Looks up a fixed list of terminfo names and passes each string found, with its key's scan code,
// to AddTerminalKey, which filters them into the table the decoder matches pending bytes against.
void LoadTerminalKeys(keys::TerminalKeys& table) {
  // AddTerminalKey only appends, so strings from an earlier load would otherwise stay and win over
  // equal new ones.
  table = {};
  if (!TerminalCapabilities().terminfo) return;
  struct Named {
    const char* name;
    uint8_t scanCode;
  };
  // Order matters: if two names give the same string, the earlier row's scan code stays.
  static constexpr Named kKeys[] = {
      {"kcuu1", scan::kUp},     {"kcud1", scan::kDown},
      {"kcub1", scan::kLeft},   {"kcuf1", scan::kRight},
      {"khome", scan::kHome},   {"kend", scan::kEnd},
      {"kpp", scan::kPageUp},   {"knp", scan::kPageDown},
      {"kich1", scan::kInsert}, {"kdch1", scan::kDelete},
      {"kf1", scan::kF1},       {"kf2", scan::kF2},
      {"kf3", scan::kF3},       {"kf4", scan::kF4},
      {"kf5", scan::kF5},       {"kf6", scan::kF6},
      {"kf7", scan::kF7},       {"kf8", scan::kF8},
      {"kf9", scan::kF9},       {"kf10", scan::kF10},
      {"kf11", scan::kF11},     {"kf12", scan::kF12},
  };
  for (const Named& key : kKeys) {
    const char* value = Capability(key.name);
    // The null check must come first: a string_view cannot be built from a null pointer.
    if (value != nullptr) keys::AddTerminalKey(table, value, key.scanCode);
  }
}

}  // namespace platform::host
