// Whole processor runs over arbitrary USERS.BBS bytes with arbitrary
// settings, on the test machine with its virtual clock.
//
// Input: the seven setting bytes of MARNO.CFG (FixUsername to Sorting), a
// byte that picks the userfile path from a table, a flags byte (bit 0:
// monochrome adapter, bit 1: the free disk space is the next byte in KB, 255
// for a drive that cannot tell, bit 2: the memory pool is the two bytes
// after it in units of 8 bytes, bits 3 and 4: a fault planned by the two
// bytes after those), then USERS.BBS, cut to 64 records and a partial one. The
// path comes from a table because the record names a directory of the host:
// arbitrary path bytes would send the run anywhere.
//
// Every run ends with exit status 0 and the result its files and machine
// call for. A successful one leaves exactly the userfile that its settings
// describe: every record normalised when the normalisation pass runs, in
// stable order of Priority (highest first) and name key when sorting,
// without the records that carry the removal mark when packing, and the
// partial record behind them only when no pass built a new file. USERS.BAK
// holds the userfile as it was, and MARNO.CFG is never touched. A run with
// a failed file operation, a short write or a crash at the operation the
// input names may end anyhow but leaves a whole userfile, a complete backup
// of it once it changed, and no file outside the board's.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "formats/config_record.h"
#include "formats/user_record.h"
#include "fuzz_support.h"
#include "platform/heap.h"
#include "platform/testing/backend.h"
#include "processor/processor.h"

namespace {

namespace testing = platform::testing;
using formats::ConfigRecord;
using formats::UserRecord;
using marnox_fuzz::ReadFile;

constexpr size_t kRecord = formats::kUserRecordSize;
constexpr size_t kMaxRecords = 64;

enum class Outcome { kSuccess, kNotFound, kPathInvalid };
struct PathChoice {
  std::string_view path;
  std::string_view directory;  // of USERS.BBS on the host, "" or "BBS/"
  Outcome outcome;
};
constexpr PathChoice kPaths[] = {
    {"BBS\\", "BBS/", Outcome::kSuccess},
    {"", "", Outcome::kSuccess},  // the current directory
    {"bbs/", "BBS/", Outcome::kSuccess},
    {"BBS\\SUB\\..\\", "BBS/", Outcome::kSuccess},
    {"BBS", "BBS/", Outcome::kNotFound},  // runs on into "BBSUSERS.BBS"
    {"NONE\\", "BBS/", Outcome::kPathInvalid},
};

enum class Fault { kNone, kFail, kShortWrite, kCrash };
// Errors a file operation may meet: access denied, too many open files,
// write-protected medium, drive not ready, device fault.
constexpr uint16_t kErrors[] = {5, 4, 150, 152, 162};

UserRecord RecordAt(const std::string& bytes, size_t index) {
  UserRecord record;
  std::memcpy(record.bytes, bytes.data() + index * kRecord, kRecord);
  return record;
}

// The name key of the sort: the Name cut to 35 characters, in Lastname mode
// the part of it behind the first blank.
std::string NameKey(const UserRecord& record, uint8_t sorting) {
  const formats::Text name = formats::GetText(record, formats::kName);
  const formats::CountedString<35> cut =
      formats::MakeCounted<35>(formats::View(name));
  return std::string(formats::View(sorting == formats::kSortingLastname
                                       ? processor::LastNameKey(cut)
                                       : cut));
}

// Byte by byte as unsigned values, a beginning before the longer text.
bool KeyLess(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(
      a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return static_cast<uint8_t>(x) < static_cast<uint8_t>(y);
      });
}

bool Fixing(const ConfigRecord& config) {
  return config.FixUsername == formats::kSettingOn ||
         config.FixHandle == formats::kSettingOn ||
         config.FixAddress == formats::kSettingOn ||
         config.FixLocation == formats::kLocationPartial ||
         config.FixLocation == formats::kLocationFull;
}

// The userfile after the normalisation pass and, as asked, the sort and the
// pack that the settings enable.
std::string ExpectedUserfile(const std::string& original,
                             const ConfigRecord& config, bool sortPass,
                             bool packPass) {
  const size_t count = original.size() / kRecord;
  std::vector<UserRecord> records;
  for (size_t i = 0; i < count; ++i) records.push_back(RecordAt(original, i));

  if (Fixing(config)) {
    for (UserRecord& record : records) processor::FixRecord(record, config);
  }
  const bool sorting = sortPass && config.Sorting != formats::kSortingOff;
  if (sorting) {
    std::stable_sort(records.begin(), records.end(),
                     [&](const UserRecord& a, const UserRecord& b) {
                       const uint16_t pa = formats::Priority(a);
                       const uint16_t pb = formats::Priority(b);
                       if (pa != pb) return pa > pb;
                       return KeyLess(NameKey(a, config.Sorting),
                                      NameKey(b, config.Sorting));
                     });
  }
  const bool packing = packPass && config.Packing == formats::kSettingOn;
  if (packing) {
    std::erase_if(records, [](const UserRecord& record) {
      return formats::HasRemovalMark(record);
    });
  }
  std::string expected;
  for (const UserRecord& record : records) {
    expected.append(reinterpret_cast<const char*>(record.bytes), kRecord);
  }
  if (!sorting && !packing) expected += original.substr(count * kRecord);
  return expected;
}

// After a fault or a crash the userfile is whole in one of the states a run
// passes through: as it was, with records normalised in place (the pass
// may have stopped at any record), sorted, or finished.
bool WholeUserfile(const std::string& actual, const std::string& original,
                   const ConfigRecord& config) {
  if (actual == ExpectedUserfile(original, config, true, false) ||
      actual == ExpectedUserfile(original, config, true, true)) {
    return true;
  }
  if (actual.size() != original.size()) return false;
  const size_t count = original.size() / kRecord;
  if (actual.compare(count * kRecord, std::string::npos, original,
                     count * kRecord) != 0) {
    return false;
  }
  for (size_t i = 0; i < count; ++i) {
    const UserRecord was = RecordAt(original, i);
    const UserRecord now = RecordAt(actual, i);
    UserRecord fixed = was;
    if (Fixing(config)) processor::FixRecord(fixed, config);
    if (std::memcmp(now.bytes, was.bytes, kRecord) != 0 &&
        std::memcmp(now.bytes, fixed.bytes, kRecord) != 0) {
      return false;
    }
  }
  return true;
}

// The end of the log: what follows its "Run ended" line.
std::string ResultPart() {
  const std::string log = testing::PlainOutput();
  const size_t ended = log.find("\nRun ended ");
  if (ended == std::string::npos) return log;
  return log.substr(log.find('\n', ended + 1) + 1);
}

std::string Logged(std::string_view result) {
  return std::string(result) + "\n" + std::string(processor::kReminder) +
         "\n\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  marnox_fuzz::Input input{data, size};
  ConfigRecord config{};
  config.FixUsername = input.Byte();
  config.FixHandle = input.Byte();
  config.FixAddress = input.Byte();
  config.FixLocation = input.Byte();
  config.Backup = input.Byte();
  config.Packing = input.Byte();
  config.Sorting = input.Byte();
  const PathChoice& choice = kPaths[input.Byte() % std::size(kPaths)];
  formats::Assign(config.UserfilePath, choice.path);
  const uint8_t flags = input.Byte();
  const uint8_t space = input.Byte();
  const uint8_t poolLow = input.Byte();
  const uint8_t poolHigh = input.Byte();
  const uint8_t faultAt = input.Byte();
  const uint8_t faultKind = input.Byte();
  const std::string original = input.Take(kMaxRecords * kRecord + kRecord - 1);

  marnox_fuzz::EnterEmptyWorkDirectory();
  std::filesystem::create_directories("BBS/SUB");
  const std::string cfg(reinterpret_cast<const char*>(&config), sizeof config);
  marnox_fuzz::WriteFile("MARNO.CFG", cfg);
  const std::string userfile = std::string(choice.directory) + "USERS.BBS";
  const std::string backup = std::string(choice.directory) + "USERS.BAK";
  marnox_fuzz::WriteFile(userfile, original);

  testing::Reset();
  testing::SetStandardOutputIsTerminal(false);
  if (flags & 1) testing::SetVideoMode(7);
  int64_t freeSpace = int64_t{1} << 40;
  if (flags & 2) {
    freeSpace = space == 255 ? -1 : int64_t{space} * 1024;
    testing::SetFreeSpace(freeSpace);
  }
  uint32_t pool = platform::heap::kPoolBytes;
  if (flags & 4) {
    pool = std::min<uint32_t>(8u * (poolLow | poolHigh << 8), pool);
    testing::SetPoolSize(pool);
  }
  const Fault fault = static_cast<Fault>((flags >> 3) & 3);
  const uint32_t n = 1u + faultAt;
  const bool persistent = faultKind & 0x80;
  if (fault == Fault::kFail) {
    testing::FailOperation(n, kErrors[(faultKind & 0x7F) % std::size(kErrors)],
                           persistent);
  } else if (fault == Fault::kShortWrite) {
    testing::ShortWriteAt(n, persistent);
  } else if (fault == Fault::kCrash) {
    testing::CrashAt(n);
  }
  const testing::ProgramEnd end =
      marnox_fuzz::RunInWorkDirectory(processor::Main);
  FUZZ_CHECK(ReadFile("MARNO.CFG") == cfg);

  std::vector<std::string> files = {"BBS/",   "BBS/SUB", "MARNO.CFG",
                                    userfile, backup,    "MARNO.$$$"};
  std::sort(files.begin(), files.end());
  if (fault != Fault::kNone) {
    FUZZ_CHECK(
        end.crashed ||
        (!end.faultReportPrinted &&
         end.exitStatus ==
             (ResultPart() == Logged("All operations successful") ? 0 : 1)));
    const std::string actual = ReadFile(userfile);
    FUZZ_CHECK(marnox_fuzz::Exists(userfile));
    FUZZ_CHECK(WholeUserfile(actual, original, config));
    if (actual != original) FUZZ_CHECK(ReadFile(backup) == original);
    const std::vector<std::string> left = marnox_fuzz::Listing();
    FUZZ_CHECK(
        std::includes(files.begin(), files.end(), left.begin(), left.end()));
    // A run that says it succeeded did everything.
    if (!end.crashed && ResultPart() == Logged("All operations successful")) {
      FUZZ_CHECK(actual == ExpectedUserfile(original, config, true, true));
      FUZZ_CHECK(ReadFile(backup) == original);
    }
    return 0;
  }

  FUZZ_CHECK(!end.crashed && !end.faultReportPrinted);
  FUZZ_CHECK(end.exitStatus ==
             (ResultPart() == Logged("All operations successful") ? 0 : 1));

  // The checks before any change, in their order.
  const int64_t lastIndex = int64_t(original.size() / kRecord) - 1;
  std::string_view failure;
  if (choice.outcome == Outcome::kPathInvalid) {
    failure = "Userfile path invalid";
  } else if (choice.outcome == Outcome::kNotFound) {
    failure = "Userfile not found";
  } else if (lastIndex < 0) {
    failure = "Userfile corrupt";
  } else if (lastIndex * 1024 > freeSpace) {
    failure = "Not enough disk space";
  } else if (lastIndex * 40 > pool) {
    failure = "Not enough free memory";
  }
  if (!failure.empty()) {
    FUZZ_CHECK(!end.faulted);
    FUZZ_CHECK(ResultPart() == Logged(failure));
    // Nothing changed but the empty work file.
    FUZZ_CHECK(ReadFile(userfile) == original);
    FUZZ_CHECK(!marnox_fuzz::Exists(backup));
    FUZZ_CHECK(marnox_fuzz::Exists("MARNO.$$$") &&
               ReadFile("MARNO.$$$").empty());
    return 0;
  }

  FUZZ_CHECK(ReadFile(backup) == original);
  const bool sorting = config.Sorting != formats::kSortingOff;
  if (sorting && (lastIndex + 1) * 40 > pool) {
    // The memory test leaves out one entry: the sort's last allocation finds
    // no room. The normalisation pass before it has done its work.
    FUZZ_CHECK(end.faulted && end.faultNumber == 203);
    FUZZ_CHECK(ResultPart().rfind("Runtime error #203 at ", 0) == 0);
    FUZZ_CHECK(ReadFile(userfile) ==
               ExpectedUserfile(original, config, false, false));
    return 0;
  }

  FUZZ_CHECK(!end.faulted);
  FUZZ_CHECK(ResultPart() == Logged("All operations successful"));
  const std::string expected = ExpectedUserfile(original, config, true, true);
  const std::string actual = ReadFile(userfile);
  FUZZ_CHECK(actual.size() == expected.size());
  FUZZ_CHECK(actual == expected);
  // The work file is gone once a pass has put it in the userfile's place.
  const bool replaced = sorting || config.Packing == formats::kSettingOn;
  if (replaced) std::erase(files, "MARNO.$$$");
  FUZZ_CHECK(marnox_fuzz::Listing() == files);
  return 0;
}
