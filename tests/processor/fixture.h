// Whole runs of marno on the test back end, in a fresh directory: the files
// a test writes, the run, and what the run left on disk and on the screen.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "formats/config_record.h"
#include "formats/user_record.h"
#include "platform/testing/backend.h"
#include "processor/processor.h"
#include "tests/support/files.h"

namespace marno_test {

namespace testing = platform::testing;
using formats::UserRecord;

constexpr uint16_t kScreen = 0xB800;

using test_support::ReadFile;
using test_support::WriteFile;

inline bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Every pass on, Lastname sort, userfile in BBS\ below the current directory.
inline formats::ConfigRecord AllOn() {
  return formats::EveryPassOn(formats::kSettingOff, "BBS\\");
}

inline formats::ConfigRecord AllOff() {
  formats::ConfigRecord config = AllOn();
  config.FixUsername = config.FixHandle = config.FixAddress =
      formats::kSettingOff;
  config.FixLocation = formats::kLocationOff;
  config.Sorting = formats::kSortingOff;
  config.Packing = formats::kSettingOff;
  return config;
}

inline std::string ConfigBytes(const formats::ConfigRecord& config) {
  return std::string(reinterpret_cast<const char*>(&config), sizeof config);
}

struct User {
  std::string name;
  std::string location = "";
  std::string handle = "";
  uint8_t flags = 0;
  uint16_t priority = 0;
};

// A record whose uninterpreted bytes differ from record to record, so that
// any byte a pass must carry and does not, or any record mixed up with
// another, shows in a byte comparison.
inline UserRecord MakeRecord(const User& user, uint32_t seed) {
  UserRecord record;
  for (size_t i = 0; i < sizeof record.bytes; ++i) {
    record.bytes[i] = static_cast<uint8_t>((i * 7 + seed * 131 + 3) & 0xFF);
  }
  formats::StoreText(record, formats::kName, formats::MakeText(user.name));
  formats::StoreText(record, formats::kLocation,
                     formats::MakeText(user.location));
  formats::StoreText(record, formats::kHandle, formats::MakeText(user.handle));
  formats::StoreText(record, formats::kAddress1, formats::MakeText(""));
  formats::StoreText(record, formats::kAddress2, formats::MakeText(""));
  formats::StoreText(record, formats::kAddress3, formats::MakeText(""));
  record.bytes[formats::kFlagsOffset] = user.flags;
  formats::SetPriority(record, user.priority);
  return record;
}

inline std::string RecordBytes(const UserRecord& record) {
  return std::string(reinterpret_cast<const char*>(record.bytes),
                     sizeof record.bytes);
}

inline std::string UserfileBytes(const std::vector<User>& users) {
  std::string bytes;
  for (size_t i = 0; i < users.size(); ++i) {
    bytes += RecordBytes(MakeRecord(users[i], static_cast<uint32_t>(i)));
  }
  return bytes;
}

inline UserRecord RecordAt(const std::string& file, size_t index) {
  UserRecord record;
  std::memcpy(record.bytes, file.data() + index * sizeof record.bytes,
              sizeof record.bytes);
  return record;
}

inline std::string NameAt(const std::string& file, size_t index) {
  return std::string(
      formats::View(formats::GetText(RecordAt(file, index), formats::kName)));
}

inline std::vector<std::string> Names(const std::string& file) {
  std::vector<std::string> names;
  for (size_t i = 0; i < file.size() / formats::kUserRecordSize; ++i) {
    names.push_back(NameAt(file, i));
  }
  return names;
}

inline std::string Row(int row) { return testing::TextAt(kScreen, 1, row, 80); }

// What a log holds behind its "Run ended" line, or all of it when it has
// none.
inline std::string ResultPart(const std::string& log) {
  const size_t ended = log.find("Run ended ");
  if (ended == std::string::npos || (ended != 0 && log[ended - 1] != '\n')) {
    return log;
  }
  const size_t next = log.find('\n', ended);
  return next == std::string::npos ? log : log.substr(next + 1);
}

// The waits of a run that nobody watches (standard output no terminal):
// each wait of a watched run, at the same point, of no time.
inline std::vector<uint16_t> Unwatched(const std::vector<uint16_t>& waits) {
  return std::vector<uint16_t>(waits.size(), 0);
}

class MarnoRun : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_support::MakeTempDirectory();
    ASSERT_FALSE(dir_.empty());
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    std::filesystem::create_directory("BBS");
    testing::Reset();
  }
  void TearDown() override {
    std::filesystem::current_path(old_);
    test_support::RemoveTree(dir_);
  }

  void Write(const formats::ConfigRecord& config, const std::string& userfile) {
    WriteFile("MARNO.CFG", ConfigBytes(config));
    WriteFile("BBS/USERS.BBS", userfile);
  }

  // A run stopped dead may leave the working directory where the directory
  // test had moved it; a real process takes that with it when it dies.
  testing::ProgramEnd Run() {
    const testing::ProgramEnd end = testing::RunProgram(processor::Main);
    std::filesystem::current_path(dir_);
    return end;
  }

  // Runs with standard output not a terminal and gives the end of its
  // log: the result line, the reminder and the empty line (the whole log
  // is PlainOutput).
  std::string RunLogged() {
    testing::SetStandardOutputIsTerminal(false);
    end_ = Run();
    return ResultPart(testing::PlainOutput());
  }

  // The number of file operations of a run with these files, to aim a fault
  // or a crash at one of them.
  uint32_t OperationsOf(const formats::ConfigRecord& config,
                        const std::string& userfile) {
    Write(config, userfile);
    testing::Reset();
    Run();
    const uint32_t n = testing::OperationCount();
    testing::Reset();
    Write(config, userfile);
    return n;
  }

  std::string dir_;
  std::filesystem::path old_;
  testing::ProgramEnd end_;
};

inline std::string Logged(std::string_view result) {
  return std::string(result) + "\n" + std::string(processor::kReminder) +
         "\n\n";
}

}  // namespace marno_test
