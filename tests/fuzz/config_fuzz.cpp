// Arbitrary MARNO.CFG bytes: the processor's load, the editor's open and
// save, and a whole editor run driven by arbitrary keys.
//
// Input: a flags byte (bit 0: no MARNO.CFG at all), a length byte, that
// many bytes of MARNO.CFG, then the editor's keys (PC key codes as ReadKey
// gives them). Neither program may crash or hang, and neither may touch a
// byte behind the record or read a record the file does not hold whole.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "editor/editor.h"
#include "formats/config_record.h"
#include "fuzz_support.h"
#include "platform/dos.h"
#include "platform/testing/backend.h"

namespace {

namespace testing = platform::testing;
using formats::ConfigRecord;
using marnox_fuzz::ReadFile;
using marnox_fuzz::WriteFile;

constexpr size_t kRecord = formats::kConfigRecordSize;
constexpr uint16_t kScreen = 0xB800;
// The editor's keys; more only repeat what the form can already be put
// through, at the price of a slower run.
constexpr size_t kMaxKeys = 512;

struct Run {
  ConfigRecord config;
  formats::CountedString<79> userfileName;
  platform::dos::File file;
  bool returned;
} run;

void LoadEntry() {
  formats::LoadConfiguration(run.config, run.userfileName, run.file);
  run.returned = true;
}

// The open, then a save of a changed copy as the editor's Esc makes it: the
// record is written at the position the open left and the file closed.
void OpenAndSaveEntry() {
  formats::OpenConfiguration(run.config, run.file);
  run.returned = true;
  ConfigRecord changed = run.config;
  changed.Sorting ^= 0xFF;
  platform::checked::WriteRecord(run.file, &changed);
  platform::checked::CloseFile(run.file);
}

// Runs the entry over a MARNO.CFG holding these bytes.
testing::ProgramEnd Start(void (*entry)(), const std::string& cfg) {
  marnox_fuzz::EnterEmptyWorkDirectory();
  WriteFile("MARNO.CFG", cfg);
  testing::Reset();
  run = {};
  const testing::ProgramEnd end = marnox_fuzz::RunInWorkDirectory(entry);
  FUZZ_CHECK(!end.crashed);
  return end;
}

std::string RecordBytes(const ConfigRecord& config) {
  return std::string(reinterpret_cast<const char*>(&config), sizeof config);
}

void CheckLoad(const std::string& cfg) {
  const testing::ProgramEnd end = Start(LoadEntry, cfg);
  FUZZ_CHECK(ReadFile("MARNO.CFG") == cfg);
  FUZZ_CHECK(!end.faulted);
  if (cfg.size() < kRecord) {
    // "Configuration file corrupt", before anything is read.
    FUZZ_CHECK(!run.returned && end.terminationCode == 2);
    return;
  }
  FUZZ_CHECK(run.returned && end.exitStatus == 0);
  FUZZ_CHECK(RecordBytes(run.config) == cfg.substr(0, kRecord));
  const std::string_view path = formats::View(run.config.UserfilePath);
  FUZZ_CHECK(path.size() <= 45);
  FUZZ_CHECK(formats::View(run.userfileName) ==
             std::string(path) + "USERS.BBS");
}

void CheckOpenAndSave(const std::string& cfg) {
  const testing::ProgramEnd end = Start(OpenAndSaveEntry, cfg);
  if (cfg.size() < kRecord) {
    FUZZ_CHECK(end.faulted &&
               end.faultNumber == platform::dos::error::kReadPastEnd);
    FUZZ_CHECK(ReadFile("MARNO.CFG") == cfg);
    return;
  }
  FUZZ_CHECK(run.returned && !end.faulted && end.exitStatus == 0);
  FUZZ_CHECK(RecordBytes(run.config) == cfg.substr(0, kRecord));
  std::string saved = cfg;
  saved[offsetof(ConfigRecord, Sorting)] ^= char(0xFF);
  FUZZ_CHECK(ReadFile("MARNO.CFG") == saved);
}

// A whole editor run: every end (Esc, F1, F2 and back, a break when the keys
// run out) leaves MARNO.CFG the size it was with its tail and its Backup byte
// as they were, and one closing message on row 1.
void CheckEditor(const std::string& cfg, bool missing,
                 const std::string& keys) {
  marnox_fuzz::EnterEmptyWorkDirectory();
  testing::Reset();
  if (!missing) WriteFile("MARNO.CFG", cfg);
  testing::TypeKeys(keys);
  // Arbitrary keys rarely end the form; the end they then get is the
  // terminal going away.
  testing::KeysRunningOutIsTheTerminalGone();
  const testing::ProgramEnd end = marnox_fuzz::RunInWorkDirectory(editor::Main);
  FUZZ_CHECK(!end.crashed && !end.faultReportPrinted);
  // A fault is 1, Esc and F1 are 0, keys that run out are a terminal gone.
  FUZZ_CHECK(end.faulted ? end.exitStatus == 1
                         : (end.exitStatus == 0 && end.endSignal == 0) ||
                               (end.exitStatus == -1 && end.endSignal == 1));

  const std::string after = ReadFile("MARNO.CFG");
  const std::string message = testing::TextAt(kScreen, 1, 1, 40);
  if (!missing && cfg.size() < kRecord) {
    FUZZ_CHECK(end.faulted &&
               end.faultNumber == platform::dos::error::kReadPastEnd);
    FUZZ_CHECK(after == cfg);
    FUZZ_CHECK(message.rfind("Runtime error #100 at ", 0) == 0);
    return;
  }
  FUZZ_CHECK(!end.faulted);
  FUZZ_CHECK(message.rfind(editor::kExitMessage, 0) == 0);
  if (missing) {
    FUZZ_CHECK(after.size() == kRecord);
    FUZZ_CHECK(after[offsetof(ConfigRecord, Backup)] == 0);
    return;
  }
  FUZZ_CHECK(after.size() == cfg.size());
  FUZZ_CHECK(after.compare(kRecord, std::string::npos, cfg, kRecord) == 0);
  FUZZ_CHECK(after[offsetof(ConfigRecord, Backup)] ==
             cfg[offsetof(ConfigRecord, Backup)]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  marnox_fuzz::Input input{data, size};
  const bool missing = input.Byte() & 1;
  const std::string cfg = input.Take(input.Byte());
  const std::string keys = input.Take(kMaxKeys);
  if (!missing) {
    CheckLoad(cfg);
    CheckOpenAndSave(cfg);
  }
  CheckEditor(cfg, missing, keys);
  return 0;
}
