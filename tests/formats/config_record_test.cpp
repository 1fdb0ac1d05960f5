// MARNO.CFG: the defaults, and how each program opens the file, run as
// programs on the test machine so that their ends can be seen.
#include "formats/config_record.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "platform/dos.h"
#include "platform/testing/backend.h"
#include "tests/support/temp_directory.h"

namespace {

namespace pt = platform::testing;
using formats::ConfigRecord;
using test_support::Bytes;

Bytes Record(std::initializer_list<uint8_t> settings, const std::string& path,
             uint8_t slack = 0) {
  Bytes bytes(settings);
  bytes.push_back(uint8_t(path.size()));
  bytes.insert(bytes.end(), path.begin(), path.end());
  bytes.resize(53, slack);
  return bytes;
}

Bytes DefaultBytes() {
  Bytes bytes = {0, 0, 0, 0, 0, 1, 2, 14};
  const std::string path = "C:\\QZ\\MSGBASE\\";
  bytes.insert(bytes.end(), path.begin(), path.end());
  bytes.resize(53, 0);
  return bytes;
}

Bytes BytesOf(const ConfigRecord& config) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&config);
  return Bytes(p, p + sizeof config);
}

// What a program run left behind.
struct Run {
  ConfigRecord config;
  formats::CountedString<79> userfileName;
  platform::dos::File file;
  bool returned;
  bool fileOpen;
} run;

void ProcessorEntry() {
  formats::LoadConfiguration(run.config, run.userfileName, run.file);
  run.returned = true;
  run.fileOpen = run.file.handle >= 0;
}

// After the open the editor writes a changed copy as record 0, as its save
// does, which shows the file open for writing at its start.
void EditorEntry() {
  formats::OpenConfiguration(run.config, run.file);
  run.returned = true;
  ConfigRecord changed = run.config;
  changed.Sorting = 0x55;
  platform::checked::WriteRecord(run.file, &changed);
  platform::checked::CloseFile(run.file);
}

class ConfigTest : public test_support::TempDirectoryTest {
 protected:
  pt::ProgramEnd Start(void (*entry)(), const ConfigRecord& copy = {}) {
    run = {};
    run.config = copy;
    return pt::RunProgram(entry);
  }

  // MARNO.CFG as a case leaves it (none, or these bytes, maybe read-only),
  // and a run of the entry on it with the one operation failing with 5.
  pt::ProgramEnd StartOn(void (*entry)(), const Bytes* file, bool readOnly,
                         const pt::Aim& failing) {
    chmod("MARNO.CFG", 0644);
    std::filesystem::remove("MARNO.CFG");
    if (file != nullptr) WriteFile("MARNO.CFG", *file);
    if (readOnly) chmod("MARNO.CFG", 0444);
    pt::Reset();
    if (failing.kind != pt::Operation::kAny) pt::FailAt(failing, 5);
    return Start(entry);
  }
};

// The existence test opens MARNO.CFG and closes it; then the open of the
// load, or of the editor (which creates the file when it is missing).
using O = pt::Operation;
const pt::Aim kNone{};
const pt::Aim kLoadOpen{O::kOpen, "MARNO.CFG", 2};

TEST_F(ConfigTest, SetDefaultsKeepsBackupAndThePathSlack) {
  ConfigRecord config;
  uint8_t* raw = reinterpret_cast<uint8_t*>(&config);
  std::fill(raw, raw + sizeof config, uint8_t{0xEE});
  formats::SetDefaults(config);
  Bytes expected = DefaultBytes();
  expected[4] = 0xEE;
  std::fill(expected.begin() + 22, expected.end(), 0xEE);
  EXPECT_EQ(BytesOf(config), expected);

  ConfigRecord zero = {};
  formats::SetDefaults(zero);
  EXPECT_EQ(BytesOf(zero), DefaultBytes());
}

TEST_F(ConfigTest, LoadReadsTheRecordAndFormsTheUserfileName) {
  struct Case {
    const char* name;
    Bytes file;
    std::string userfileName;
  };
  const std::string path45(45, 'p');
  Bytes overlong = Record({0, 1, 0, 2, 1, 0, 1}, path45);
  overlong[7] = 50;  // a length byte above the capacity
  Bytes longer = Record({1, 0, 1, 1, 0, 1, 0}, "D:\\BBS\\", 0x33);
  longer.insert(longer.end(), {9, 9, 9});
  const Case cases[] = {
      {"defaults", DefaultBytes(), "C:\\QZ\\MSGBASE\\USERS.BBS"},
      {"longer file: first 53 bytes", longer, "D:\\BBS\\USERS.BBS"},
      {"empty path", Record({0, 0, 0, 0, 0, 0, 0}, ""), "USERS.BBS"},
      {"path length byte 50 is cut to 45", overlong, path45 + "USERS.BBS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile("MARNO.CFG", c.file);
    pt::Reset();
    const pt::ProgramEnd end = Start(ProcessorEntry);
    EXPECT_EQ(end.terminationCode, 0);
    EXPECT_FALSE(end.faulted);
    ASSERT_TRUE(run.returned);
    EXPECT_TRUE(run.fileOpen);
    EXPECT_EQ(BytesOf(run.config), Bytes(c.file.begin(), c.file.begin() + 53));
    EXPECT_EQ(formats::View(run.userfileName), c.userfileName);
    EXPECT_EQ(ReadFile("MARNO.CFG"), c.file);  // never written
  }
}

TEST_F(ConfigTest, LoadEndsTheRunOnAMissingOrCorruptFile) {
  struct Case {
    const char* name;
    const Bytes* file;  // none: no file
    bool readOnly;
    pt::Aim failing;  // kNone: nothing fails
    int16_t code;
  };
  const Bytes short52(52, 0);
  const Bytes empty;
  const Bytes good = DefaultBytes();
  const Case cases[] = {
      {"missing", nullptr, false, kNone, 1},
      {"read-only", &good, true, kNone, 1},
      {"52 bytes", &short52, false, kNone, 2},
      {"empty", &empty, false, kNone, 2},
      {"open fails after the existence test", &good, false, kLoadOpen, 2},
      {"size fails", &good, false, {O::kSize, "MARNO.CFG", 1}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const pt::ProgramEnd end =
        StartOn(ProcessorEntry, c.file, c.readOnly, c.failing);
    EXPECT_FALSE(run.returned);
    EXPECT_FALSE(end.faulted);
    EXPECT_EQ(end.terminationCode, c.code);
    EXPECT_EQ(Exists("MARNO.CFG"), c.file != nullptr);
  }
}

TEST_F(ConfigTest, LoadReadIsChecked) {
  WriteFile("MARNO.CFG", DefaultBytes());
  pt::FailNext(pt::Operation::kRead, 162);
  const pt::ProgramEnd end = Start(ProcessorEntry);
  EXPECT_TRUE(end.faulted);
  EXPECT_EQ(end.faultNumber, 162);
  EXPECT_FALSE(run.returned);
}

TEST_F(ConfigTest, EditorCreatesAMissingFileWithTheDefaults) {
  ConfigRecord copy = {};
  copy.Backup = 7;  // not an editor setting: the copy's value goes to disk
  const pt::ProgramEnd end = Start(EditorEntry, copy);
  EXPECT_EQ(end.terminationCode, 0);
  ASSERT_TRUE(run.returned);
  Bytes expected = DefaultBytes();
  expected[4] = 7;
  EXPECT_EQ(BytesOf(run.config), expected);
  expected[6] = 0x55;  // the entry's own write at record 0
  EXPECT_EQ(ReadFile("MARNO.CFG"), expected);
}

TEST_F(ConfigTest, EditorCreatesTheFileBeforeAnythingElseCanFail) {
  // The run dies right after the create and write, at the reopening close.
  pt::FailNext(pt::Operation::kClose, 162);
  const pt::ProgramEnd end = Start(EditorEntry);
  EXPECT_TRUE(end.faulted);
  EXPECT_EQ(end.faultNumber, 162);
  EXPECT_EQ(ReadFile("MARNO.CFG"), DefaultBytes());
}

TEST_F(ConfigTest, EditorReadsAnExistingFileAndKeepsItsTail) {
  Bytes file = Record({1, 1, 0, 1, 1, 0, 1}, "E:\\X\\", 0x44);
  file.insert(file.end(), {5, 6, 7, 8});
  WriteFile("MARNO.CFG", file);
  const pt::ProgramEnd end = Start(EditorEntry);
  EXPECT_EQ(end.terminationCode, 0);
  ASSERT_TRUE(run.returned);
  EXPECT_EQ(BytesOf(run.config), Bytes(file.begin(), file.begin() + 53));
  file[6] = 0x55;
  EXPECT_EQ(ReadFile("MARNO.CFG"), file);
}

TEST_F(ConfigTest, EditorFailures) {
  struct Case {
    const char* name;
    const Bytes* file;
    bool readOnly;
    pt::Aim failing;  // kNone: nothing fails
    int16_t code;     // termination code when not a fault
    uint16_t fault;   // runtime fault number, 0 for none
  };
  const Bytes short52(52, 1);
  const Bytes good = DefaultBytes();
  const Case cases[] = {
      {"open fails after the existence test", &good, false, kLoadOpen, 1, 0},
      {"52 bytes: the read comes back short", &short52, false, kNone, 0, 100},
      {"read-only: taken for missing, the create is refused", &good, true,
       kNone, 0, 5},
      {"the create fails", nullptr, false, {O::kCreate, "MARNO.CFG", 1}, 0, 5},
      {"the seek fails", &good, false, {O::kSeek, "MARNO.CFG", 1}, 0, 5},
      {"the seek after opening again fails",
       &good,
       false,
       {O::kSeek, "MARNO.CFG", 2},
       0,
       5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const pt::ProgramEnd end =
        StartOn(EditorEntry, c.file, c.readOnly, c.failing);
    EXPECT_FALSE(run.returned);
    EXPECT_EQ(end.faulted, c.fault != 0);
    if (c.fault != 0) {
      EXPECT_EQ(end.faultNumber, c.fault);
    } else {
      EXPECT_EQ(end.terminationCode, c.code);
    }
    if (c.file != nullptr) {
      chmod("MARNO.CFG", 0644);
      EXPECT_EQ(ReadFile("MARNO.CFG"), *c.file);
    }
  }
}

}  // namespace
