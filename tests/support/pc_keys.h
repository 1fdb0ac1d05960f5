// Extended PC keys as the keyboard read gives them to a program: 0, then
// the scan code.
#pragma once

#include <cstdint>
#include <string>

#include "platform/scan_codes.h"

namespace test_support {

inline std::string Extended(uint8_t scanCode) {
  return std::string(1, '\0') + static_cast<char>(scanCode);
}

}  // namespace test_support
