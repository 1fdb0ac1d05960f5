// MARNO.CFG: one 53-byte settings record at offset 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "formats/counted_string.h"
#include "platform/dos.h"

namespace formats {

struct ConfigRecord {
  uint8_t FixUsername;  // kSettingOn, kSettingOff
  uint8_t FixHandle;    // kSettingOn, kSettingOff
  uint8_t FixAddress;   // kSettingOn, kSettingOff
  uint8_t FixLocation;  // kLocationPartial, kLocationFull, kLocationOff
  uint8_t Backup;       // kSettingOn; any other value is Off
  uint8_t Packing;      // kSettingOn, kSettingOff
  uint8_t Sorting;      // kSortingFirstname, kSortingLastname, kSortingOff
  CountedString<45> UserfilePath;
};

// The values of the settings as the file holds them. Any other byte is not
// an error: the processor tests each field against one or two of these, so
// Packing 2 packs nothing and Sorting 3 sorts by first name.
constexpr uint8_t kSettingOn = 0;
constexpr uint8_t kSettingOff = 1;
constexpr uint8_t kLocationPartial = 0;  // normalised as it stands
constexpr uint8_t kLocationFull = 1;     // cut at its first comma first
constexpr uint8_t kLocationOff = 2;
constexpr uint8_t kSortingFirstname = 0;
constexpr uint8_t kSortingLastname = 1;
constexpr uint8_t kSortingOff = 2;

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

// Every pass on, names sorted by last name: the settings under which the
// tools and the tests make the processor do all that it can. The backup and
// the path are the caller's. Inline, so that a tool takes it without the
// loads below and the DOS layer they need.
inline ConfigRecord EveryPassOn(uint8_t backup, std::string_view userfilePath) {
  ConfigRecord config{};
  config.FixUsername = kSettingOn;
  config.FixHandle = kSettingOn;
  config.FixAddress = kSettingOn;
  config.FixLocation = kLocationFull;
  config.Backup = backup;
  config.Packing = kSettingOn;
  config.Sorting = kSortingLastname;
  Assign(config.UserfilePath, userfilePath);
  return config;
}

// The termination codes with which the two loads below end their program:
// the processor's result codes for a missing and for a corrupt file, and
// the editor's code for a file it cannot open.
constexpr int16_t kConfigNotFound = 1;
constexpr int16_t kConfigCorrupt = 2;
constexpr int16_t kEditorConfigCorrupt = 1;

// Processor: fills the settings and the userfile's full name, or ends the
// run with kConfigNotFound or kConfigCorrupt. The file stays open.
void LoadConfiguration(ConfigRecord& config, CountedString<79>& userfileName,
                       platform::dos::File& file);

// Editor: fills the copy, creating the file with defaults when it is
// missing, and leaves it open at record 0. Ends the editor with
// kEditorConfigCorrupt when an existing file cannot be opened.
void OpenConfiguration(ConfigRecord& config, platform::dos::File& file);

}  // namespace formats
