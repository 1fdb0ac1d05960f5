// Every file operation of a full run failed in turn: for each N, the Nth
// operation fails once, and separately from then on, with an I/O error, a
// full disk, access denied and a write-protected disk. Whatever fails, the
// run must say what went wrong, end with status 0 and the reminder, leave a
// whole userfile in one of the states a run can leave, keep USERS.BAK as it
// was once a pass has begun, and touch no other file of the board.
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>

#include "fixture.h"

namespace marno_test {
namespace {

namespace fs = std::filesystem;
using formats::kUserRecordSize;

// A user as the board holds it, and the same fields as the normalisation
// leaves them.
struct Sample {
  User messy;
  std::string address1, address2, address3;
  std::string name, location, handle, clean1, clean2, clean3;
};

const std::vector<Sample> kSamples = {
    {{"mary ANN jones", "  boston , ma", "\x01mj\x02", 0x00, 5},
     "12 elm st.",
     "",
     "apt\t4",
     "Mary Ann Jones",
     "Boston",
     "Mj",
     "12 Elm St.",
     "",
     "Apt4"},
    {{"  zed\xB1 ALPHA ", "rome", "Z", 0x01, 5},
     "",
     "",
     "",
     "Zed Alpha",
     "Rome",
     "Z",
     "",
     "",
     ""},
    {{"bob smith", "x,y", "", 0x02, 9},
     "PO BOX 7",
     "",
     "",
     "Bob Smith",
     "X",
     "",
     "Po Box 7",
     "",
     ""},
    {{"AL\xDB  brown", ",lead", "al.b", 0x03, 0},
     "",
     "",
     "",
     "Al  Brown",
     "",
     "Al.B",
     "",
     "",
     ""},
    {{"eve", "paris, fr", "EVE", 0x00, 9},
     "",
     "\xC4\xC4line two",
     "",
     "Eve",
     "Paris",
     "Eve",
     "",
     "Line Two",
     ""},
};

// Every pass on, last-name sort; the backup stage on or off.
formats::ConfigRecord SweepConfig(bool backupStage) {
  formats::ConfigRecord config = AllOn();
  config.Backup = backupStage ? formats::kSettingOn : formats::kSettingOff;
  return config;
}

void Store(UserRecord& record, formats::TextField field,
           const std::string& text) {
  formats::StoreText(record, field, formats::MakeText(text));
}

// The records of the board before the run and after the normalisation, and
// the orders the sort and the pack give them.
struct Board {
  std::vector<std::string> original, normalised;
  std::string partial;  // the bytes behind the last whole record
  std::vector<size_t> sortedOrder;
  std::vector<bool> marked;

  size_t Count() const { return original.size(); }
  std::string Userfile() const { return InPlace(0); }
  // The first k records normalised, the rest as they were.
  std::string InPlace(size_t k) const {
    std::string bytes;
    for (size_t i = 0; i < Count(); ++i) {
      bytes += i < k ? normalised[i] : original[i];
    }
    return bytes + partial;
  }
  std::string Sorted() const {
    std::string bytes;
    for (size_t i : sortedOrder) bytes += normalised[i];
    return bytes;
  }
  std::string Packed() const {
    std::string bytes;
    for (size_t i : sortedOrder) {
      if (!marked[i]) bytes += normalised[i];
    }
    return bytes;
  }
};

// The key of the last-name sort: the name behind its first blank.
std::string LastNameKey(std::string name) {
  const size_t blank = name.find(' ');
  return blank == std::string::npos ? name : name.substr(blank + 1);
}

Board MakeBoard() {
  Board board;
  for (size_t i = 0; i < kSamples.size(); ++i) {
    const Sample& s = kSamples[i];
    UserRecord record = MakeRecord(s.messy, static_cast<uint32_t>(i));
    Store(record, formats::kAddress1, s.address1);
    Store(record, formats::kAddress2, s.address2);
    Store(record, formats::kAddress3, s.address3);
    board.original.push_back(RecordBytes(record));
    Store(record, formats::kName, s.name);
    Store(record, formats::kLocation, s.location);
    Store(record, formats::kHandle, s.handle);
    Store(record, formats::kAddress1, s.clean1);
    Store(record, formats::kAddress2, s.clean2);
    Store(record, formats::kAddress3, s.clean3);
    board.normalised.push_back(RecordBytes(record));
    board.marked.push_back(
        formats::IsBitSet(formats::kRemovalBit, s.messy.flags));
    board.sortedOrder.push_back(i);
  }
  // Highest priority first, then the key; equal keys keep their order.
  std::stable_sort(board.sortedOrder.begin(), board.sortedOrder.end(),
                   [](size_t a, size_t b) {
                     const Sample& x = kSamples[a];
                     const Sample& y = kSamples[b];
                     if (x.messy.priority != y.messy.priority) {
                       return x.messy.priority > y.messy.priority;
                     }
                     return LastNameKey(x.name) < LastNameKey(y.name);
                   });
  for (int i = 0; i < 300; ++i) {
    board.partial += static_cast<char>(0x40 + i % 50);
  }
  return board;
}

// What USERS.BBS holds: the records in their own order with the first
// `fixed` of them normalised in place, the sorted file, or the packed one.
struct UserfileState {
  enum Kind { kInPlace, kSorted, kPacked } kind = kInPlace;
  size_t fixed = 0;
  bool operator==(const UserfileState&) const = default;
};

std::string Describe(const UserfileState& s) {
  switch (s.kind) {
    case UserfileState::kInPlace:
      return "original order, first " + std::to_string(s.fixed) +
             " records normalised";
    case UserfileState::kSorted:
      return "sorted";
    case UserfileState::kPacked:
      return "packed";
  }
  return "?";
}

// Which of the states a run can leave the bytes are, if any.
std::optional<UserfileState> Classify(const Board& board,
                                      const std::string& bytes) {
  for (size_t k = 0; k <= board.Count(); ++k) {
    if (bytes == board.InPlace(k)) {
      return UserfileState{UserfileState::kInPlace, k};
    }
  }
  if (bytes == board.Sorted()) return UserfileState{UserfileState::kSorted, 0};
  if (bytes == board.Packed()) return UserfileState{UserfileState::kPacked, 0};
  return std::nullopt;
}

// Says record by record what a userfile that fits no state holds.
std::string Anatomy(const Board& board, const std::string& bytes) {
  std::ostringstream out;
  out << bytes.size() << " bytes:";
  for (size_t at = 0; at < bytes.size(); at += kUserRecordSize) {
    const std::string record = bytes.substr(at, kUserRecordSize);
    std::string what = "unknown";
    for (size_t j = 0; j < board.Count(); ++j) {
      if (record == board.original[j]) what = "original " + std::to_string(j);
      if (record == board.normalised[j]) {
        what = "normalised " + std::to_string(j);
      }
    }
    if (record == board.partial) what = "the partial tail";
    if (record.size() < kUserRecordSize && what == "unknown") {
      what = "a partial record";
    }
    out << " [" << what << "]";
  }
  return out.str();
}

// The file operations of a run that meets no failure, in their order, as
// the steps of each stage make them. The replace step is the open test of
// the old userfile, its close, and the one-step replace of the layer.
enum class Stage {
  kConfiguration,
  kChecks,
  kFirstCopy,
  kBackupStage,
  kFix,
  kSortKeys,
  kSortWrite,
  kSortReplace,
  kPack,
  kPackReplace,
  kPackCheck,
};
enum class Role {
  kProbeOpen,  // the open of an existence test (FileExists, the copy's
               // source, the replace step's test)
  kProbeClose,
  kOpen,
  kCreate,
  kClose,
  kSize,
  kRead,
  kWrite,
  kSeek,
  kDirectoryIn,
  kDirectoryBack,
  kReplace,
  kLock,       // the lock of a directory against a second run
  kShareTest,  // the test for a writer of the userfile elsewhere
  kAccess,     // the copy given the permissions of what it copies
  kCommit,     // the copy put on disk
};

struct Op {
  Stage stage;
  Role role;
  size_t record = 0;  // the record a pass is at
  size_t bytes = 0;   // what a write moves
};

std::string Describe(const Op& op) {
  static const char* const kStages[] = {
      "configuration", "checks",       "first copy",   "backup stage",
      "normalisation", "sort keys",    "sorted write", "sort replace",
      "pack",          "pack replace", "pack check"};
  static const char* const kRoles[] = {
      "probe open", "probe close", "open",           "create",
      "close",      "size",        "read",           "write",
      "seek",       "directory",   "directory back", "replace",
      "lock",       "share test",  "access",         "commit"};
  return std::string(kStages[static_cast<int>(op.stage)]) + " " +
         kRoles[static_cast<int>(op.role)] + " (record " +
         std::to_string(op.record) + ", " + std::to_string(op.bytes) +
         " bytes)";
}

std::vector<Op> Operations(const Board& board, bool backupStage) {
  std::vector<Op> ops;
  auto add = [&ops](Stage stage, Role role, size_t record = 0,
                    size_t bytes = 0) {
    ops.push_back({stage, role, record, bytes});
  };
  const size_t n = board.Count();
  using enum Role;

  add(Stage::kConfiguration, kProbeOpen);
  add(Stage::kConfiguration, kProbeClose);
  add(Stage::kConfiguration, kOpen);
  add(Stage::kConfiguration, kSize);
  add(Stage::kConfiguration, kRead);

  // The current directory and the userfile's, locked before any change.
  add(Stage::kChecks, kLock);
  add(Stage::kChecks, kLock);
  add(Stage::kChecks, kCreate);
  add(Stage::kChecks, kDirectoryIn);
  add(Stage::kChecks, kDirectoryBack);
  add(Stage::kChecks, kShareTest);
  add(Stage::kChecks, kProbeOpen);
  add(Stage::kChecks, kProbeClose);
  add(Stage::kChecks, kOpen);
  add(Stage::kChecks, kSize);
  add(Stage::kChecks, kClose);

  // The copy reads and writes blocks of 2048 bytes until a read gives none.
  for (Stage copy : {Stage::kFirstCopy, Stage::kBackupStage}) {
    if (copy == Stage::kBackupStage && !backupStage) break;
    add(copy, kProbeOpen);
    add(copy, kCreate);
    size_t left = board.Userfile().size();
    for (;;) {
      const size_t block = std::min<size_t>(left, 2048);
      add(copy, kRead, 0, block);
      add(copy, kWrite, 0, block);
      if (block == 0) break;
      left -= block;
    }
    add(copy, kAccess);
    add(copy, kCommit);
    add(copy, kClose);
    add(copy, kClose);
  }

  add(Stage::kFix, kOpen);
  add(Stage::kFix, kSeek);
  for (size_t i = 0; i < n; ++i) {
    add(Stage::kFix, kRead, i);
    add(Stage::kFix, kSeek, i);
    add(Stage::kFix, kWrite, i, kUserRecordSize);
  }
  add(Stage::kFix, kClose, n);

  add(Stage::kSortKeys, kOpen);
  for (size_t i = 0; i < n; ++i) {
    add(Stage::kSortKeys, kSeek, i);
    add(Stage::kSortKeys, kRead, i);
  }
  add(Stage::kSortKeys, kClose);
  add(Stage::kSortWrite, kCreate);
  add(Stage::kSortWrite, kOpen);
  for (size_t i = 0; i < n; ++i) {
    add(Stage::kSortWrite, kSeek, i);
    add(Stage::kSortWrite, kRead, i);
    add(Stage::kSortWrite, kSeek, i);
    add(Stage::kSortWrite, kWrite, i, kUserRecordSize);
  }
  add(Stage::kSortWrite, kClose);
  add(Stage::kSortWrite, kClose);
  add(Stage::kSortReplace, kProbeOpen);
  add(Stage::kSortReplace, kProbeClose);
  add(Stage::kSortReplace, kReplace);

  add(Stage::kPack, kOpen);
  add(Stage::kPack, kCreate);
  for (size_t i = 0; i < n; ++i) {
    add(Stage::kPack, kSeek, i);
    add(Stage::kPack, kRead, i);
    if (!board.marked[board.sortedOrder[i]]) {
      add(Stage::kPack, kWrite, i, kUserRecordSize);
    }
  }
  add(Stage::kPack, kClose);
  add(Stage::kPack, kClose);
  add(Stage::kPackReplace, kProbeOpen);
  add(Stage::kPackReplace, kProbeClose);
  add(Stage::kPackReplace, kReplace);
  add(Stage::kPackCheck, kOpen);
  add(Stage::kPackCheck, kClose);
  return ops;
}

// How a run must end and what it must leave.
struct Outcome {
  bool fault = false;   // a runtime fault, else a result code
  uint16_t number = 0;  // the fault number or the result code
  UserfileState userfile;
  bool passBegan = false;  // an operation of the first pass was carried out
  // MARNO.$$$: whatever a pass left in it, gone once it became the
  // userfile, or every record of the new file when the replace failed.
  enum Work { kAnyWork, kNoWork, kSortedWork, kPackedWork } work = kAnyWork;
};

// 1-based number of the normalisation pass's open, the first operation of
// any pass.
uint32_t FirstPassOperation(const std::vector<Op>& ops) {
  for (size_t i = 0; i < ops.size(); ++i) {
    if (ops[i].stage == Stage::kFix) return static_cast<uint32_t>(i + 1);
  }
  return 0;
}

Outcome Success() {
  return {false, 0, {UserfileState::kPacked, 0}, true, Outcome::kNoWork};
}

bool HasBackupStage(const std::vector<Op>& ops) {
  return std::any_of(ops.begin(), ops.end(), [](const Op& op) {
    return op.stage == Stage::kBackupStage;
  });
}

// The first failing operation is the nth; `error` is its DOS error.
Outcome ForError(const std::vector<Op>& ops, uint32_t n, uint16_t error,
                 bool persistent, size_t count) {
  const Op& op = ops[n - 1];
  Outcome out;
  out.passBegan = n > FirstPassOperation(ops);
  auto code = [&out](uint16_t c) {
    out.fault = false;
    out.number = c;
  };
  auto fault = [&out](uint16_t number) {
    out.fault = true;
    out.number = number;
  };
  using enum Role;
  // An existence test leaves no pending error behind, so a close of it that
  // fails once changes nothing; failing from then on, the open behind it
  // fails too.
  if (op.role == kProbeClose &&
      (op.stage == Stage::kConfiguration || op.stage == Stage::kChecks)) {
    if (!persistent) return Success();
    code(op.stage == Stage::kConfiguration ? 2 : 4);
    return out;
  }
  // Only a sharing violation of the lock or the share test ends the run; a
  // failure once is dropped, and one from then on meets the next step: the
  // work file's create after the locks, the userfile's existence test
  // after the share test.
  if (op.role == kLock || op.role == kShareTest) {
    if (!persistent) return Success();
    if (op.role == kLock) {
      fault(error);
    } else {
      code(3);
    }
    return out;
  }
  switch (op.stage) {
    case Stage::kConfiguration:
      if (op.role == kProbeOpen) {
        code(1);
      } else if (op.role == kRead) {
        fault(error);  // the read of the record is checked
      } else {
        code(2);
      }
      break;
    case Stage::kChecks:
      switch (op.role) {
        case kCreate:
        case kClose:
          fault(error);
          break;
        case kDirectoryIn:
          code(8);
          break;
        // The failed return to the directory stays pending, and the
        // userfile's existence test takes it as its own failure.
        case kDirectoryBack:
        case kProbeOpen:
          code(3);
          break;
        default:  // open, size
          code(4);
          break;
      }
      break;
    case Stage::kFirstCopy:
      // Whatever the copy's result, a failure left pending makes the
      // backup stage's copy fail at its first open.
      if (HasBackupStage(ops)) {
        code(5);
        break;
      }
      [[fallthrough]];
    case Stage::kBackupStage:
      // The last copy's own result covers the opens, the create and a
      // block written short; a failed read, an empty last write or a close
      // stays pending for the normalisation pass's open.
      if (op.role == kProbeOpen || op.role == kCreate ||
          (op.role == kWrite && op.bytes > 0)) {
        code(5);
      } else {
        fault(error);
      }
      break;
    case Stage::kFix:
      fault(error);
      out.userfile = {UserfileState::kInPlace, op.record};
      break;
    case Stage::kSortKeys:
    case Stage::kSortWrite:
      fault(error);
      out.userfile = {UserfileState::kInPlace, count};
      break;
    case Stage::kSortReplace:
    case Stage::kPackReplace:
      // When the old userfile cannot be opened, the plain rename onto it is
      // refused because the target exists, unless that fails too.
      fault(op.role == kProbeOpen && !persistent
                ? platform::dos::error::kAccessDenied
                : error);
      if (op.stage == Stage::kSortReplace) {
        out.userfile = {UserfileState::kInPlace, count};
        out.work = Outcome::kSortedWork;
      } else {
        out.userfile = {UserfileState::kSorted, 0};
        out.work = Outcome::kPackedWork;
      }
      break;
    case Stage::kPack:
      fault(error);
      out.userfile = {UserfileState::kSorted, 0};
      break;
    case Stage::kPackCheck:
      fault(error);
      out.userfile = {UserfileState::kPacked, 0};
      out.work = Outcome::kNoWork;
      break;
  }
  return out;
}

// A short write hits only writes; an empty one moves nothing and so cannot
// come back short. Gives the 1-based number of the write that fails, or 0.
uint32_t ShortWriteVictim(const std::vector<Op>& ops, uint32_t n,
                          bool persistent) {
  for (uint32_t m = n; m <= ops.size(); ++m) {
    const Op& op = ops[m - 1];
    if (op.role == Role::kWrite && op.bytes > 0) return m;
    if (!persistent) break;
  }
  return 0;
}

Outcome ForShortWrite(const Board& board, const std::vector<Op>& ops,
                      uint32_t n, bool persistent) {
  const uint32_t m = ShortWriteVictim(ops, n, persistent);
  if (m == 0) return Success();
  const Op& op = ops[m - 1];
  Outcome out;
  out.passBegan = m > FirstPassOperation(ops);
  out.fault = true;
  out.number = platform::dos::error::kDiskWriteError;
  switch (op.stage) {
    case Stage::kFirstCopy:
    case Stage::kBackupStage:
      out.fault = false;
      out.number = 5;
      break;
    case Stage::kFix:
      // The record's text fields all lie in the half that was written.
      out.userfile = {UserfileState::kInPlace, op.record + 1};
      break;
    case Stage::kSortWrite:
      out.userfile = {UserfileState::kInPlace, board.Count()};
      break;
    default:  // the pack's writes
      out.userfile = {UserfileState::kSorted, 0};
      break;
  }
  return out;
}

const char* const kResultLines[] = {
    "All operations successful",  "Configuration file not found",
    "Configuration file corrupt", "Userfile not found",
    "Userfile corrupt",           "Error during backup copy",
    "Not enough free memory",     "Not enough disk space",
    "Userfile path invalid",      "Userfile too large",
};

struct Mode {
  const char* name;
  uint16_t error;  // 0: a short write (full disk)
};
const Mode kModes[] = {
    {"I/O error", platform::dos::error::kDeviceFault},
    {"disk full", 0},
    {"access denied", platform::dos::error::kAccessDenied},
    {"write-protected", platform::dos::error::kWriteProtected},
};

// Every file of the board's tree but the three a run may change.
std::map<std::string, std::string> Bystanders() {
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& entry :
       fs::recursive_directory_iterator(".")) {
    const std::string path = entry.path().lexically_normal().string();
    if (path == "BBS/USERS.BBS" || path == "BBS/USERS.BAK" ||
        path == "MARNO.$$$") {
      continue;
    }
    files[path] = entry.is_regular_file() ? ReadFile(path) : "<directory>";
  }
  return files;
}

int Failures() {
  const ::testing::TestResult* result =
      ::testing::UnitTest::GetInstance()->current_test_info()->result();
  int failed = 0;
  for (int i = 0; i < result->total_part_count(); ++i) {
    failed += result->GetTestPartResult(i).failed() ? 1 : 0;
  }
  return failed;
}

class FaultSweep : public MarnoRun {
 protected:
  // The board as a sysop leaves it: a stale USERS.BAK, a work file from a
  // run that died, the board's index and an older userfile kept aside.
  void Prepare() {
    testing::Reset();
    WriteFile("MARNO.CFG", ConfigBytes(SweepConfig(backupStage_)) + "rest");
    WriteFile("BBS/USERS.BBS", board_.Userfile());
    WriteFile("BBS/USERS.BAK", kStaleBackup);
    WriteFile("BBS/USERS.IDX", "index of the userfile");
    fs::create_directories("BBS/OLD");
    WriteFile("BBS/OLD/USERS.BBS", board_.original[2]);
    WriteFile("MARNO.$$$", "left by a run that died");
  }

  // The checks of every run; false when one failed.
  bool Check(const Outcome& want, const std::string& log) {
    const int failuresBefore = Failures();
    // 0 after success alone, 1 after any other line or a fault.
    EXPECT_EQ(end_.exitStatus, want.fault || want.number != 0 ? 1 : 0);
    EXPECT_FALSE(end_.faultReportPrinted);
    std::string line;
    if (want.fault) {
      EXPECT_TRUE(end_.faulted);
      EXPECT_EQ(end_.faultNumber, want.number);
      EXPECT_NE(end_.faultLocation, 0);
      line = "Runtime error #" + std::to_string(want.number) + " at " +
             std::to_string(end_.faultLocation);
    } else {
      EXPECT_FALSE(end_.faulted);
      line = kResultLines[want.number];
    }
    // The line drawn in the result window, then the reminder.
    EXPECT_EQ(log, Logged(line));
    const std::vector<testing::Tone> tones = testing::Tones();
    if (want.number == 0) {
      EXPECT_TRUE(tones.empty());
    } else {
      EXPECT_EQ(tones.size(), 1u);
      EXPECT_TRUE(!tones.empty() && tones[0].hertz == 900);
    }

    const std::string userfile = ReadFile("BBS/USERS.BBS");
    const std::optional<UserfileState> state = Classify(board_, userfile);
    if (!Exists("BBS/USERS.BBS")) {
      ADD_FAILURE() << "USERS.BBS is gone";
    } else if (!state) {
      ADD_FAILURE() << "USERS.BBS is not whole: " << Anatomy(board_, userfile);
    } else {
      EXPECT_EQ(Describe(*state), Describe(want.userfile));
    }

    const std::string backup = ReadFile("BBS/USERS.BAK");
    const std::string original = board_.Userfile();
    if (want.passBegan) {
      EXPECT_TRUE(backup == original) << "USERS.BAK is not the original";
    } else {
      // Before the passes it is the old copy, or the new one as far as it
      // got.
      EXPECT_TRUE(backup == kStaleBackup ||
                  original.compare(0, backup.size(), backup) == 0)
          << "USERS.BAK holds " << backup.size() << " unknown bytes";
    }
    switch (want.work) {
      case Outcome::kAnyWork:
        break;
      case Outcome::kNoWork:
        EXPECT_FALSE(Exists("MARNO.$$$"));
        break;
      case Outcome::kSortedWork:
        EXPECT_TRUE(ReadFile("MARNO.$$$") == board_.Sorted())
            << "MARNO.$$$ is not the sorted userfile";
        break;
      case Outcome::kPackedWork:
        EXPECT_TRUE(ReadFile("MARNO.$$$") == board_.Packed())
            << "MARNO.$$$ is not the packed userfile";
        break;
    }
    EXPECT_EQ(Bystanders(), bystanders_);
    return Failures() == failuresBefore;
  }

  // Fails every operation of the run in turn, in every mode, and says how
  // many faults reached an operation in how many runs.
  void Sweep(bool backupStage) {
    backupStage_ = backupStage;
    const std::vector<Op> ops = Operations(board_, backupStage);
    // The sweep needs states that differ from each other.
    ASSERT_NE(board_.InPlace(board_.Count()), board_.Sorted());
    ASSERT_NE(board_.Sorted(), board_.Packed());

    // The run without a fault makes exactly the operations above.
    Prepare();
    bystanders_ = Bystanders();
    const std::string cleanLog = RunLogged();
    ASSERT_EQ(testing::OperationCount(), ops.size());
    ASSERT_TRUE(Check(Success(), cleanLog));

    uint32_t runs = 1;
    uint32_t injected = 0;
    for (const Mode& mode : kModes) {
      for (const bool persistent : {false, true}) {
        int failedRuns = 0;
        for (uint32_t n = 1;; ++n) {
          Prepare();
          if (mode.error == 0) {
            testing::ShortWriteAt(n, persistent);
          } else {
            testing::FailOperation(n, mode.error, persistent);
          }
          const std::string log = RunLogged();
          ++runs;
          const bool reached = testing::OperationCount() >= n;
          SCOPED_TRACE(::testing::Message()
                       << mode.name << (persistent ? " from" : " at")
                       << " operation " << n << ": "
                       << (reached && n <= ops.size() ? Describe(ops[n - 1])
                                                      : "beyond the run"));
          if (!reached) {
            // The run ended before the nth operation: the sweep is through.
            EXPECT_TRUE(Check(Success(), log));
            break;
          }
          ASSERT_LE(n, ops.size());
          Outcome want;
          if (mode.error == 0) {
            want = ForShortWrite(board_, ops, n, persistent);
            const bool hits = std::any_of(
                ops.begin() + (n - 1), persistent ? ops.end() : ops.begin() + n,
                [](const Op& op) { return op.role == Role::kWrite; });
            injected += hits ? 1 : 0;
          } else {
            want = ForError(ops, n, mode.error, persistent, board_.Count());
            ++injected;
          }
          // A few failed runs are enough to show a fault of this kind.
          if (!Check(want, log) && ++failedRuns == kFailedRunsShown) break;
        }
      }
    }
    std::cout << "fault sweep (backup stage " << (backupStage ? "on" : "off")
              << "): " << injected << " faults injected in " << runs
              << " runs over " << ops.size() << " file operations\n";
    RecordProperty("faults_injected", static_cast<int>(injected));
    RecordProperty("runs", static_cast<int>(runs));
  }

  static constexpr int kFailedRunsShown = 3;
  static constexpr std::string_view kStaleBackup = "a backup of last week";
  bool backupStage_ = true;
  Board board_ = MakeBoard();
  std::map<std::string, std::string> bystanders_;
};

// With the backup stage the userfile is copied twice, and a failure of the
// first copy that stays pending ends the second one.
TEST_F(FaultSweep, EveryFileOperationFailsInTurnWithTheBackupStage) {
  Sweep(true);
}

// Without it, a failure of the only copy that stays pending is taken by the
// first pass, which must then end before it changes the userfile.
TEST_F(FaultSweep, EveryFileOperationFailsInTurnWithoutTheBackupStage) {
  Sweep(false);
}

}  // namespace
}  // namespace marno_test
