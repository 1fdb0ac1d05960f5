// MARNO.CFG's record as the bytes of the file, for tests that lay the file
// out or compare what a program left in it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/config_record.h"

namespace test_support {

// The seven settings in the record's order, then the path; the path's slack
// is zero.
inline std::vector<uint8_t> ConfigBytes(uint8_t fixUsername, uint8_t fixHandle,
                                        uint8_t fixAddress, uint8_t fixLocation,
                                        uint8_t backup, uint8_t packing,
                                        uint8_t sorting,
                                        const std::string& path) {
  formats::ConfigRecord config{};
  config.FixUsername = fixUsername;
  config.FixHandle = fixHandle;
  config.FixAddress = fixAddress;
  config.FixLocation = fixLocation;
  config.Backup = backup;
  config.Packing = packing;
  config.Sorting = sorting;
  formats::Assign(config.UserfilePath, path);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&config);
  return std::vector<uint8_t>(bytes, bytes + sizeof config);
}

// The same bytes, for tests that keep files as strings.
inline std::string ConfigString(uint8_t fixUsername, uint8_t fixHandle,
                                uint8_t fixAddress, uint8_t fixLocation,
                                uint8_t backup, uint8_t packing,
                                uint8_t sorting, const std::string& path) {
  const std::vector<uint8_t> bytes =
      ConfigBytes(fixUsername, fixHandle, fixAddress, fixLocation, backup,
                  packing, sorting, path);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace test_support
