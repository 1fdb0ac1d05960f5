// MARNO.CFG: one 53-byte settings record at offset 0.
#pragma once

#include <cstddef>
#include <cstdint>

#include "formats/counted_string.h"
#include "platform/dos.h"

namespace formats {

struct ConfigRecord {
  uint8_t FixUsername;  // 0 On, 1 Off
  uint8_t FixHandle;    // 0 On, 1 Off
  uint8_t FixAddress;   // 0 On, 1 Off
  uint8_t FixLocation;  // 0 Partial, 1 Full, 2 Off
  uint8_t Backup;       // 0 On, any other value Off
  uint8_t Packing;      // 0 On, 1 Off
  uint8_t Sorting;      // 0 Firstname, 1 Lastname, 2 Off
  CountedString<45> UserfilePath;
};

static_assert(sizeof(ConfigRecord) == 53);
static_assert(offsetof(ConfigRecord, FixUsername) == 0);
static_assert(offsetof(ConfigRecord, FixHandle) == 1);
static_assert(offsetof(ConfigRecord, FixAddress) == 2);
static_assert(offsetof(ConfigRecord, FixLocation) == 3);
static_assert(offsetof(ConfigRecord, Backup) == 4);
static_assert(offsetof(ConfigRecord, Packing) == 5);
static_assert(offsetof(ConfigRecord, Sorting) == 6);
static_assert(offsetof(ConfigRecord, UserfilePath) == 7);

constexpr uint16_t kConfigRecordSize = sizeof(ConfigRecord);
constexpr std::string_view kConfigFileName = "MARNO.CFG";
constexpr std::string_view kDefaultUserfilePath = "C:\\QZ\\MSGBASE\\";

// The defaults a new MARNO.CFG gets. Backup and the slack of the path keep
// what the copy held.
void SetDefaults(ConfigRecord& config);

// Processor: fills the settings and the userfile's full name, or ends the
// run with code 1 (not found) or 2 (corrupt). The file stays open.
void LoadConfiguration(ConfigRecord& config, CountedString<79>& userfileName,
                       platform::dos::File& file);

// Editor: fills the copy, creating the file with defaults when it is
// missing, and leaves it open at record 0. Ends the editor with code 1 when
// an existing file cannot be opened.
void OpenConfiguration(ConfigRecord& config, platform::dos::File& file);

}  // namespace formats
