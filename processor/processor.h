// MARNO, the userfile processor: the main block with its termination
// handler, the checks before any change, and the three passes over
// USERS.BBS (normalise, sort, pack). It runs unattended and reads no key.
#pragma once

#include <cstdint>
#include <string_view>

#include "formats/config_record.h"
#include "formats/counted_string.h"
#include "formats/user_record.h"
#include "platform/dos.h"
#include "platform/runtime.h"

namespace processor {

// The title row; the alpha is code page 437 byte E0h.
constexpr std::string_view kTitle = "Marnox Userfile Processor 1.00\xE0";
constexpr std::string_view kCreditLine =
    "Cleans, sorts and packs the userfile of the board";
constexpr std::string_view kReminder =
    "Don't forget to run QZUTIL UF to reindex the userfile!";
constexpr std::string_view kInterrupted = "Run interrupted";

constexpr std::string_view kWorkFileName = "MARNO.$$$";
constexpr std::string_view kBackupBaseName = "USERS.BAK";

// The sort's table has a slot for every record a run may take.
constexpr uint16_t kMaxLastIndex = 5000;
constexpr uint16_t kSortSlots = kMaxLastIndex + 1;

// The waits, so that the operator can read each summary and the result.
constexpr uint16_t kPassWaitMs = 750;
constexpr uint16_t kResultWaitMs = 1500;
constexpr uint16_t kToneHertz = 900;
constexpr uint16_t kToneMs = 200;

// Termination codes of the processor's own checks; 255 is a break.
enum ResultCode : int16_t {
  kSuccess = 0,
  kConfigNotFound = formats::kConfigNotFound,
  kConfigCorrupt = formats::kConfigCorrupt,
  kUserfileNotFound = 3,
  kUserfileCorrupt = 4,
  kBackupFailed = 5,
  kNoMemory = 6,
  kNoDiskSpace = 7,
  kPathInvalid = 8,
  kUserfileTooLarge = 9,
  // Another process holds the userfile open for writing, or another run
  // holds the userfile's or the work file's directory.
  kUserfileInUse = 10,
};

// What a stage did, counted in every run and logged by an unattended one.
struct StageCount {
  bool Started;
  bool Finished;
  uint32_t Read;  // the users read
  // The fix: the records whose fields changed; the sort: the users that
  // moved; the pack: the users removed.
  uint32_t Changed;
};
struct RunCounts {
  StageCount Backup;
  StageCount Fix;
  StageCount Sort;
  StageCount Pack;
};

// State read by every step, set once: the settings, the userfile's full name
// and the index of its last record; and what the stages did.
struct ProgramState {
  formats::ConfigRecord Config;
  formats::CountedString<79> UserfileName;
  uint16_t LastIndex;
  platform::dos::File ConfigFile;
  platform::dos::File WorkFile;
  platform::runtime::TerminationHandler EarlierHandler;
  // Standard output is no terminal (cron, a pipe, a log file): nobody reads
  // the screen, so the waits take no time and the run is logged in lines.
  bool Unattended;
  // A dry run: every file it would change is a private copy, no screen is
  // shown and the waits take no time; it ends with the report of what the
  // run would change and the result line.
  bool DryRun;
  RunCounts Counts;
};
extern ProgramState state;

// The whole program: start-up steps, then the main block. Never returns.
[[noreturn]] void Main();
// The same run on private copies of the files it would change.
[[noreturn]] void DryRun();

// Run driver and result report.
[[noreturn]] void EndRun(int16_t code);
void StatusWindow(uint8_t top, uint8_t bottom);
void StatusLine(uint8_t row, std::string_view text);
void ProgressLine(const formats::Text& text);
formats::Text ResultLine();  // from the termination state
void RunStages();
void ReportResult();
// The wait behind a pass: a break is acted on there, and only a run that is
// watched waits.
void PassWait();
// The line of a stage in the log of an unattended run, written when the
// stage has finished, or by the result report for one cut short.
void LogStage(const StageCount& count);

// The dry run's report: the backup's copy against the userfile's, in the
// words of marnolist --changes USERS.BAK USERS.BBS after a real run.
constexpr std::string_view kUserfileShownName = "USERS.BBS";
void ReportChanges();

// Preflight checks and backup.
void Preflight();
bool MakeBackup();
// Opens the userfile for a pass. A lease that another process holds on it
// means the file is that process's for now: the run ends "Userfile in use"
// rather than waiting for the lease or faulting.
void OpenUserfile(
    platform::dos::File& userfile,
    platform::checked::Site site = platform::checked::Site::current());

// Field normalisation pass.
void FixUserfile();
formats::Text FixField(formats::Text text);
formats::Text CutAtComma(formats::Text text);
void FixRecord(formats::UserRecord& record,
               const formats::ConfigRecord& config);

// Sort pass.
struct SortEntry {
  formats::CountedString<35> Name;
  uint16_t Priority;
  uint16_t RecordIndex;
};
static_assert(sizeof(SortEntry) == 40);

// One entry's sort key, worked out once before the sort: its Priority, its
// name key (where that lies inside the entry's Name: behind the first blank
// in Lastname mode), and the slot the entry stood in before the sort, which
// keeps entries with equal keys in the order of their records.
struct SortKey {
  const uint8_t* Key;
  uint16_t Priority;
  uint16_t Slot;
  uint8_t Length;
};

struct SortState {
  SortEntry* SortTable[kSortSlots];
  SortKey Keys[kSortSlots];
};
extern SortState sort;

void AllocateSortEntries();
void ReadSortKeys();
void SortEntries();
void WriteSortedUserfile();
void FreeSortEntries();
formats::CountedString<35> LastNameKey(const formats::CountedString<35>& name);
void SwapEntries(SortEntry& a, SortEntry& b);

// Pack pass and the replace step that it shares with the sort.
void PackUserfile();
void ReplaceUserfile();

}  // namespace processor
