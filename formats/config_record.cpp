// MARNO.CFG as the two programs open it: the processor only reads it, the
// editor creates it when it is missing and keeps it open for the save.
#include "formats/config_record.h"

#include "files/files.h"
#include "platform/runtime.h"

namespace formats {

namespace {

namespace dos = platform::dos;
namespace checked = platform::checked;

constexpr std::string_view kUserfileBaseName = "USERS.BBS";

}  // namespace

void SetDefaults(ConfigRecord& config) {
  config.FixUsername = kSettingOn;
  config.FixHandle = kSettingOn;
  config.FixAddress = kSettingOn;
  config.FixLocation = kLocationPartial;
  // Backup is not an editor setting: it keeps whatever the copy holds.
  config.Packing = kSettingOff;
  config.Sorting = kSortingOff;
  Assign(config.UserfilePath, kDefaultUserfilePath);
}

void LoadConfiguration(ConfigRecord& config, CountedString<79>& userfileName,
                       dos::File& file) {
  // Run by root, the run does only what the user who controls the settings
  // could do; settings that two users control are nobody's.
  dos::ActForController(kConfigFileName);
  if (dos::TakeFileError() != 0) {
    platform::runtime::EndProgram(kConfigNotFound);
  }
  if (!files::FileExists(kConfigFileName)) {
    platform::runtime::EndProgram(kConfigNotFound);
  }
  dos::OpenFile(file, kConfigFileName, kConfigRecordSize);
  if (dos::TakeFileError() != 0) {
    platform::runtime::EndProgram(kConfigCorrupt);
  }
  const int32_t records = dos::FileSizeRecords(file);
  if (dos::TakeFileError() != 0 || records < 1) {
    platform::runtime::EndProgram(kConfigCorrupt);
  }
  checked::ReadRecord(file, &config);
  // View cuts a length byte above 45, so at most 54 characters arise.
  Assign(userfileName, View(config.UserfilePath));
  Append(userfileName, kUserfileBaseName);
}

void OpenConfiguration(ConfigRecord& config, dos::File& file) {
  dos::ActForController(kConfigFileName);
  if (dos::TakeFileError() != 0) {
    platform::runtime::EndProgram(kEditorConfigCorrupt);
  }
  if (files::FileExists(kConfigFileName)) {
    dos::OpenFile(file, kConfigFileName, kConfigRecordSize);
    if (dos::TakeFileError() != 0) {
      platform::runtime::EndProgram(kEditorConfigCorrupt);
    }
    checked::SeekRecord(file, 0);
    checked::ReadRecord(file, &config);
  } else {
    checked::CreateFile(file, kConfigFileName, kConfigRecordSize);
    SetDefaults(config);
    // From here on the file exists with the defaults, whatever follows.
    checked::WriteRecord(file, &config);
  }
  checked::CloseFile(file);
  checked::OpenFile(file, kConfigFileName, kConfigRecordSize);
  checked::SeekRecord(file, 0);
}

}  // namespace formats
