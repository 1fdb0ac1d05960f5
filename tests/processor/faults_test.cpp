// File failures inside the passes, a crash before every file operation of a
// full run, and the screen as each phase leaves it.
#include <algorithm>
#include <filesystem>

#include "fixture.h"

namespace marno_test {
namespace {

namespace fs = std::filesystem;

const std::vector<User> kUsers = {
    {"dORA west", "rome, it", "", 0x00, 1},
    {"carl EAST", "", "", 0x01, 1},
    {"bea north", "", "", 0x00, 7},
    {"al  south", "x,y", "", 0x02, 1},
};

// The userfile after each stage of a full run, each from a run that stops
// behind that stage.
struct Stages {
  std::string original, fixed, sorted, packed;
  uint32_t checks, fixOps, sortOps, allOps;
};

class MarnoPasses : public MarnoRun {
 protected:
  Stages Measure() {
    Stages s;
    s.original = UserfileBytes(kUsers);
    formats::ConfigRecord config = AllOff();
    s.checks = OperationsOf(config, s.original);
    config.FixUsername = formats::kSettingOn;
    config.FixLocation = formats::kLocationFull;
    s.fixOps = OperationsOf(config, s.original);
    Run();
    s.fixed = ReadFile("BBS/USERS.BBS");
    config.Sorting = formats::kSortingLastname;
    s.sortOps = OperationsOf(config, s.original);
    Run();
    s.sorted = ReadFile("BBS/USERS.BBS");
    config.Packing = formats::kSettingOn;
    s.allOps = OperationsOf(config, s.original);
    Run();
    s.packed = ReadFile("BBS/USERS.BBS");
    testing::Reset();
    Write(config, s.original);
    return s;
  }
};

TEST_F(MarnoPasses, StagesDifferSoThatTheChecksBelowCanTellThemApart) {
  const Stages s = Measure();
  EXPECT_NE(s.original, s.fixed);
  EXPECT_NE(s.fixed, s.sorted);
  EXPECT_NE(s.sorted, s.packed);
  EXPECT_EQ(Names(s.packed),
            (std::vector<std::string>{"Bea North", "Al  South", "Dora West"}));
}

TEST_F(MarnoPasses,
       AFileFailureInAnyPassIsARuntimeFaultWithTheFilesAsTheyWere) {
  const Stages s = Measure();
  const std::string fixedFirst = s.fixed.substr(0, formats::kUserRecordSize) +
                                 s.original.substr(formats::kUserRecordSize);
  const std::string sortedWork = s.sorted;
  // USERS.BBS is opened by the two locks' checks, the backup, and each pass
  // (the pack's replace is followed by the open of the new file); the
  // backup reads it in three blocks, the fix and the sort (in two rounds)
  // record by record.
  using O = testing::Operation;
  struct Case {
    const char* what;
    testing::Aim aim;
    uint16_t error;
    std::string userfile;
    std::string work;  // "-" when MARNO.$$$ must be gone
  };
  const std::vector<Case> cases = {
      {"fix open", {O::kOpen, "USERS.BBS", 4}, 5, s.original, ""},
      // Record 0 is written, then record 1.
      {"fix write of record 1",
       {O::kWrite, "USERS.BBS", 2},
       101,
       fixedFirst,
       ""},
      {"sort read", {O::kRead, "USERS.BBS", 3 + 4 + 1}, 100, s.fixed, ""},
      {"sort replace", {O::kReplace, "USERS.BBS", 1}, 5, s.fixed, sortedWork},
      {"pack read",
       {O::kRead, "USERS.BBS", 3 + 4 + 4 + 4 + 1},
       100,
       s.sorted,
       ""},
      {"pack replace", {O::kReplace, "USERS.BBS", 2}, 5, s.sorted, s.packed},
      {"new userfile cannot be opened",
       {O::kOpen, "USERS.BBS", 10},
       2,
       s.packed,
       "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::Reset();
    formats::ConfigRecord config = AllOn();
    config.FixHandle = config.FixAddress = formats::kSettingOff;
    Write(config, s.original);
    fs::remove("MARNO.$$$");
    testing::FailAt(c.aim, c.error);
    const std::string log = RunLogged();
    ASSERT_TRUE(end_.faulted);
    EXPECT_EQ(end_.faultNumber, c.error);
    EXPECT_NE(end_.faultLocation, 0);
    EXPECT_EQ(log, Logged("Runtime error #" + std::to_string(c.error) + " at " +
                          std::to_string(end_.faultLocation)));
    EXPECT_EQ(end_.exitStatus, 1);
    EXPECT_FALSE(end_.faultReportPrinted);
    EXPECT_EQ(ReadFile("BBS/USERS.BBS"), c.userfile);
    EXPECT_EQ(ReadFile("BBS/USERS.BAK"), s.original);
    if (c.work == "-") {
      EXPECT_FALSE(Exists("MARNO.$$$"));
    } else if (!c.work.empty()) {
      EXPECT_EQ(ReadFile("MARNO.$$$"), c.work);
    }
    ASSERT_EQ(testing::Tones().size(), 1u);
    EXPECT_EQ(testing::Tones()[0].hertz, 900);
    const std::vector<uint16_t> waits = testing::Waits();
    ASSERT_GE(waits.size(), 3u);
    EXPECT_EQ(std::vector<uint16_t>(waits.end() - 3, waits.end()),
              Unwatched({200, 1500, 1500}));
  }
}

// The open test in front of the replace fails (a read-only userfile): the
// rename onto the existing file is refused, the userfile stays as it was and
// MARNO.$$$ holds every kept record.
TEST_F(MarnoPasses, UserfileThatCannotBeOpenedAtTheReplaceIsLeftAlone) {
  const Stages s = Measure();
  // The open after the pack pass's last close of it.
  testing::FailAt({testing::Operation::kOpen, "USERS.BBS", 9}, 5);
  const std::string log = RunLogged();
  EXPECT_EQ(log.substr(0, 20), "Runtime error #5 at ");
  EXPECT_EQ(ReadFile("BBS/USERS.BBS"), s.sorted);
  EXPECT_EQ(ReadFile("MARNO.$$$"), s.packed);
}

TEST_F(MarnoPasses, UserfileIsWholeAfterACrashBeforeAnyFileOperation) {
  const Stages s = Measure();
  // During the normalisation pass the records are rewritten one by one in
  // place; any prefix of rewritten records is a whole userfile.
  std::vector<std::string> whole;
  for (size_t k = 0; k <= kUsers.size(); ++k) {
    whole.push_back(s.fixed.substr(0, k * formats::kUserRecordSize) +
                    s.original.substr(k * formats::kUserRecordSize));
  }
  whole.push_back(s.sorted);
  whole.push_back(s.packed);
  const formats::ConfigRecord config = [] {
    formats::ConfigRecord c = AllOn();
    c.FixHandle = c.FixAddress = formats::kSettingOff;
    return c;
  }();
  for (uint32_t n = 1; n <= s.allOps; ++n) {
    SCOPED_TRACE(n);
    testing::Reset();
    Write(config, s.original);
    testing::CrashAt(n);
    const testing::ProgramEnd end = Run();
    ASSERT_TRUE(end.crashed);
    ASSERT_TRUE(Exists("BBS/USERS.BBS"));
    const std::string now = ReadFile("BBS/USERS.BBS");
    EXPECT_NE(std::find(whole.begin(), whole.end(), now), whole.end());
  }
  // And a run that is not stopped ends with the packed file.
  testing::Reset();
  Write(config, s.original);
  testing::CrashAt(s.allOps + 1);
  EXPECT_FALSE(Run().crashed);
  EXPECT_EQ(ReadFile("BBS/USERS.BBS"), s.packed);
}

std::string Centred(std::string_view text, int width) {
  const int pad = (width - static_cast<int>(text.size())) / 2;
  return std::string(pad, ' ') + std::string(text) + std::string(pad, ' ');
}

// The window from column 20 to 60 between the given rows, its shadow, and
// the shade around it.
void ExpectWindow(int top, int bottom) {
  for (int row = 2; row <= 23; ++row) {
    for (int column = 1; column <= 80; ++column) {
      const uint8_t c = testing::CharAt(kScreen, column, row);
      const uint8_t a = testing::AttributeAt(kScreen, column, row);
      const bool frame =
          ((row == top || row == bottom) && column >= 20 && column <= 60) ||
          ((column == 20 || column == 60) && row >= top && row <= bottom);
      const bool inside =
          column > 20 && column < 60 && row > top && row < bottom;
      const bool shadow =
          ((column == 61 || column == 62) && row > top && row <= bottom) ||
          (row == bottom + 1 && column >= 22 && column <= 62);
      SCOPED_TRACE(::testing::Message() << column << "," << row);
      if (frame) {
        ASSERT_EQ(a, 0x1F);
      } else if (inside) {
        ASSERT_TRUE(a == 0x01 || a == 0x1B || a == 0x17);
        if (a == 0x01) {
          ASSERT_EQ(c, 0xDB);
        }
      } else if (shadow) {
        ASSERT_EQ(c, 0xB1);
        ASSERT_EQ(a, 0x07);
      } else {
        ASSERT_EQ(c, 0xB0);
        ASSERT_EQ(a, 0x70);
      }
    }
  }
  EXPECT_EQ(testing::CharAt(kScreen, 20, top), 0xDA);
  EXPECT_EQ(testing::CharAt(kScreen, 60, bottom), 0xD9);
}

void ExpectStatus(int row, std::string_view text, uint8_t attribute) {
  const std::string centred = Centred(text, 39);
  EXPECT_EQ(testing::TextAt(kScreen, 21, row, static_cast<int>(centred.size())),
            centred);
  for (int i = 0; i < static_cast<int>(centred.size()); ++i) {
    EXPECT_EQ(testing::AttributeAt(kScreen, 21 + i, row), attribute);
  }
}

TEST_F(MarnoPasses, ScreenOfEachPhase) {
  const Stages s = Measure();
  formats::ConfigRecord config = AllOn();
  config.FixHandle = config.FixAddress = formats::kSettingOff;
  config.Backup = formats::kSettingOn;

  // Start-up: the first file operation looks for MARNO.CFG.
  Write(config, s.original);
  testing::CrashAt(1);
  Run();
  const std::string title = Centred(processor::kTitle, 80);
  ASSERT_EQ(title.size(), 79u);
  EXPECT_EQ(testing::TextAt(kScreen, 1, 1, 79), title);
  for (int column = 1; column <= 79; ++column) {
    EXPECT_EQ(testing::AttributeAt(kScreen, column, 1), 0x1E);
  }
  EXPECT_EQ(testing::CharAt(kScreen, 80, 1), ' ');
  EXPECT_EQ(testing::AttributeAt(kScreen, 80, 1), 0x07);
  EXPECT_EQ(Row(24).substr(0, 79),
            Centred(processor::kCreditLine, 80).substr(0, 79));
  EXPECT_EQ(testing::AttributeAt(kScreen, 1, 24), 0x70);
  EXPECT_EQ(Row(25), std::string(80, ' '));
  EXPECT_EQ(testing::AttributeAt(kScreen, 40, 25), 0x07);
  ExpectWindow(10, 14);
  ExpectStatus(12, "Initializing", 0x1B);
  EXPECT_EQ(testing::CursorTypes().back().start, 0x20);

  // The backup stage: the second copy begins with the open of USERS.BBS
  // after the checks' three.
  using O = testing::Operation;
  testing::Reset();
  Write(config, s.original);
  testing::CrashAt({O::kOpen, "USERS.BBS", 4});
  Run();
  ExpectWindow(10, 14);
  ExpectStatus(12, "Creating backups", 0x1B);

  // A pass: the tall window, the title on row 11, the running number on
  // row 13. Each copy reads USERS.BBS in three blocks; then the fix reads
  // record 0, writes it, and reads record 1: crash there.
  testing::Reset();
  Write(config, s.original);
  testing::CrashAt({O::kRead, "USERS.BBS", 3 + 3 + 2});
  Run();
  ExpectWindow(9, 15);
  ExpectStatus(11, "Fixing specified strings", 0x1B);
  ExpectStatus(13, "1", 0x17);
  EXPECT_EQ(Row(10).substr(20, 39), std::string(39, '\xDB'));

  // The last operation of the run, the close of the packed userfile (the
  // eleventh of USERS.BBS): the pack pass's count of removed records stays
  // up.
  testing::Reset();
  Write(config, s.original);
  testing::CrashAt({O::kClose, "USERS.BBS", 11});
  Run();
  ExpectWindow(9, 15);
  ExpectStatus(11, "Packing userfile", 0x1B);
  ExpectStatus(13, "1 users removed", 0x17);
}

}  // namespace
}  // namespace marno_test
