// The real marno killed (SIGKILL) right before each of its file-changing
// system calls in turn, by a preloaded library that counts them. After every
// crash the board must still have a whole userfile, in a state that some
// moment of an uninterrupted run leaves, and a backup equal to the old
// userfile once the passes may have touched it.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/support/config_bytes.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kRecord = 1016;

using e2e::ReadFile;
using e2e::WriteFile;

// Backup 0 as well, so that the second copy of the backup stage is swept.
std::string Config(bool fix, bool sort, bool pack, const std::string& path) {
  const uint8_t field = fix ? formats::kSettingOn : formats::kSettingOff;
  return test_support::ConfigString(
      field, field, field, fix ? formats::kLocationFull : formats::kLocationOff,
      formats::kSettingOn, pack ? formats::kSettingOn : formats::kSettingOff,
      sort ? formats::kSortingLastname : formats::kSortingOff, path);
}

struct Call {
  long number;
  std::string name;
  std::string path;
  // A write of bytes, whichever call the layer makes it with.
  bool IsWrite() const {
    return name == "write" || name == "pwrite" || name == "writev" ||
           name == "pwritev";
  }
};

std::vector<Call> ReadTrace(const fs::path& path) {
  std::vector<Call> calls;
  std::istringstream in(ReadFile(path));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    Call call;
    fields >> call.number >> call.name;
    std::getline(fields >> std::ws, call.path);
    calls.push_back(call);
  }
  return calls;
}

// Where an uninterrupted run can be when it is cut short, as a number that
// only grows during a run: k for the first k records normalised in place
// (0 the old userfile), then the sorted file, then the packed one.
struct Moments {
  std::string original, fixed, sorted, packed;
  size_t records;
  int64_t Sorted() const { return int64_t(records) + 1; }
  int64_t Packed() const { return int64_t(records) + 2; }
};

// The moment the userfile shows, or -1 when no moment of a run leaves it.
// With records that normalising leaves as they were, the same bytes stand
// for several moments: the latest is taken, which keeps the order.
int64_t MomentOf(const Moments& m, const std::string& file) {
  if (file == m.packed) return m.Packed();
  if (file == m.sorted) return m.Sorted();
  if (file.size() != m.original.size()) return -1;
  const size_t whole = m.records * kRecord;
  if (file.compare(whole, std::string::npos, m.original, whole) != 0) {
    return -1;
  }
  auto same = [&](const std::string& model, size_t i) {
    return file.compare(i * kRecord, kRecord, model, i * kRecord, kRecord) == 0;
  };
  size_t fixedPrefix = 0;
  while (fixedPrefix < m.records && same(m.fixed, fixedPrefix)) ++fixedPrefix;
  for (size_t i = fixedPrefix; i < m.records; ++i) {
    if (!same(m.original, i)) return -1;
  }
  return int64_t(fixedPrefix);
}

// Readable by its group too, so that a copy of the wrong mode shows.
constexpr fs::perms kUserfileMode =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;

class CrashSweep : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(e2e::BuildPath("marno")));
    ASSERT_TRUE(fs::exists(e2e::BuildPath("marnogen")));
    ASSERT_TRUE(fs::exists(MARNOX_CRASHPOINT));
    dir_ = e2e::MakeTempDirectory();
    work_ = dir_ / "run";
    users_ = work_ / "BBS";
    path_ = "BBS\\";
    aside_ = dir_ / "aside";
    fs::create_directory(aside_);
  }
  void TearDown() override { e2e::RemoveTree(dir_); }

  // A fresh board: the userfile and the settings of every pass.
  void Lay(const std::string& config) {
    fs::remove_all(work_);
    fs::remove_all(users_);
    fs::create_directories(work_);
    fs::create_directories(users_);
    WriteFile(users_ / "USERS.BBS", moments_.original);
    fs::permissions(users_ / "USERS.BBS", kUserfileMode);
    WriteFile(work_ / "MARNO.CFG", config);
    if (links_) {
      fs::create_symlink(users_ / "USERS.BBS", work_ / "MARNO.$$$");
      fs::create_hard_link(users_ / "USERS.BBS", users_ / "USERS.BAK");
    }
  }

  e2e::PlainRun Marno(std::vector<std::string> environment) {
    const std::vector<std::string> withoutWaits = e2e::WithoutWaits();
    environment.insert(environment.end(), withoutWaits.begin(),
                       withoutWaits.end());
    return e2e::RunWithoutTerminal({.program = e2e::BuildPath("marno"),
                                    .directory = work_.string(),
                                    .environment = environment},
                                   120000);
  }

  // The userfile after an uninterrupted run with only some passes on.
  std::string ResultOf(bool fix, bool sort, bool pack) {
    Lay(Config(fix, sort, pack, path_));
    const e2e::PlainRun run = Marno({});
    EXPECT_EQ(e2e::ResultLine(run.output), "All operations successful")
        << run.output << run.errors;
    return ReadFile(users_ / "USERS.BBS");
  }

  void Generate(int records, int partial, int seed) {
    ASSERT_TRUE(e2e::GenerateUserfile(
        (aside_ / "USERS.BBS").string(),
        {"-n", std::to_string(records), "-p", std::to_string(partial), "-s",
         std::to_string(seed)},
        moments_.original));
    moments_.records = size_t(records);
    moments_.fixed = ResultOf(true, false, false);
    moments_.sorted = ResultOf(true, true, false);
    moments_.packed = ResultOf(true, true, true);
    // The moments must be told apart for the sweep to mean anything.
    ASSERT_NE(moments_.fixed, moments_.original);
    ASSERT_NE(moments_.sorted, moments_.fixed.substr(0, records * kRecord));
    ASSERT_NE(moments_.packed, moments_.sorted);
  }

  // A counted run of every pass: the number of crash points and what each
  // call is.
  void Count() {
    Lay(Config(true, true, true, path_));
    const fs::path count = aside_ / "count";
    const fs::path trace = aside_ / "trace";
    fs::remove(trace);
    const e2e::PlainRun run = Marno({"CRASH_COUNT_FILE=" + count.string(),
                                     "CRASH_TRACE_FILE=" + trace.string()});
    ASSERT_EQ(e2e::ResultLine(run.output), "All operations successful")
        << run.output << run.errors;
    ASSERT_EQ(ReadFile(users_ / "USERS.BBS"), moments_.packed);
    total_ = std::atol(ReadFile(count).c_str());
    calls_ = ReadTrace(trace);
    ASSERT_EQ(long(calls_.size()), total_);
    ASSERT_GT(total_, 0);
    // Past the last write of the backup every pass may have begun.
    backupDone_ = 0;
    for (const Call& call : calls_) {
      if (call.IsWrite() && call.path == (users_ / "USERS.BAK").string()) {
        backupDone_ = call.number;
      }
    }
    ASSERT_GT(backupDone_, 0);
  }

  // One crash, and what it left. Gives the moment the userfile shows.
  int64_t CrashAt(long point, bool rerun) {
    SCOPED_TRACE("crash before call " + std::to_string(point) + " (" +
                 calls_[size_t(point - 1)].name + " " +
                 calls_[size_t(point - 1)].path + ")");
    Lay(Config(true, true, true, path_));
    const e2e::PlainRun run = Marno({"CRASH_AT=" + std::to_string(point)});
    EXPECT_EQ(run.termSignal, SIGKILL) << run.output << run.errors;

    const fs::path userfile = users_ / "USERS.BBS";
    const fs::path backup = users_ / "USERS.BAK";
    EXPECT_TRUE(fs::is_regular_file(userfile));
    const int64_t moment = MomentOf(moments_, ReadFile(userfile));
    EXPECT_GE(moment, 0) << "the userfile is no state of a run";
    if (fs::exists(backup)) {
      const std::string copy = ReadFile(backup);
      EXPECT_EQ(moments_.original.compare(0, copy.size(), copy), 0)
          << "the backup is no part of the old userfile";
      if (point > backupDone_) {
        EXPECT_EQ(copy, moments_.original);
      }
    } else {
      EXPECT_LE(point, backupDone_) << "no backup";
    }
    if (moment > 0) {
      EXPECT_GT(point, backupDone_);
    }
    EXPECT_EQ(ReadFile(work_ / "MARNO.CFG"), Config(true, true, true, path_));
    const std::set<std::string> allowed = {"MARNO.CFG", "MARNO.$$$", "BBS",
                                           "USERS.BBS", "USERS.BAK"};
    // Gathered rather than failed at once, so that the sweep goes on to
    // the checks of the userfile at the later points.
    for (const fs::path& directory : {work_, users_}) {
      for (const fs::directory_entry& entry :
           fs::recursive_directory_iterator(directory)) {
        if (!allowed.contains(entry.path().filename().string())) {
          strays_ += " " + std::to_string(point) + ":" +
                     entry.path().filename().string();
        }
      }
    }
    // A link laid there is whatever it leads to; what marno made is records.
    if (fs::is_regular_file(fs::symlink_status(work_ / "MARNO.$$$"))) {
      EXPECT_EQ(fs::file_size(work_ / "MARNO.$$$") % kRecord, 0u);
    }
    // No copy that a killed run leaves is readable by more than the
    // userfile is.
    for (const fs::path& file :
         {work_ / "MARNO.$$$", userfile, backup, users_ / "MARNO.$$$"}) {
      const fs::file_status status = fs::symlink_status(file);
      if (!fs::is_regular_file(status)) continue;
      EXPECT_EQ(status.permissions() & ~kUserfileMode, fs::perms::none)
          << file << " is more readable than the userfile";
    }
    if (rerun) {
      // The operator runs it again and gets what an uninterrupted run gives.
      const e2e::PlainRun again = Marno({});
      EXPECT_EQ(e2e::ResultLine(again.output), "All operations successful")
          << again.output;
      EXPECT_EQ(ReadFile(userfile), moments_.packed) << "after the rerun";
    }
    return moment;
  }

  // Crashes at the points in ascending order; the moments must not go back
  // and, over the sweep, show every stage of a run.
  void Sweep(const std::vector<long>& points, bool rerun) {
    int64_t last = 0;
    std::set<std::string> seen;
    for (const long point : points) {
      const int64_t moment = CrashAt(point, rerun);
      if (HasFailure()) {
        ADD_FAILURE() << "first failing crash point " << point << " of "
                      << total_;
        return;
      }
      EXPECT_GE(moment, last) << "the run went back at " << point;
      last = std::max(last, moment);
      seen.insert(moment == 0                           ? "old"
                  : moment <= int64_t(moments_.records) ? "normalised"
                  : moment == moments_.Sorted()         ? "sorted"
                                                        : "packed");
    }
    EXPECT_EQ(seen.size(), 4u) << "not every stage was cut";
    EXPECT_EQ(strays_, "") << "files left behind by a crash, at the points";
  }

  fs::path dir_, aside_;
  fs::path work_;     // the current directory, with MARNO.CFG and the work file
  fs::path users_;    // the userfile's directory
  std::string path_;  // UserfilePath, the same directory as marno names it
  Moments moments_;
  long total_ = 0;
  long backupDone_ = 0;
  std::vector<Call> calls_;
  bool links_ = false;  // each board laid with links at the created names
  std::string strays_;  // " point:name" for each file a crash left behind
};

TEST_F(CrashSweep, EveryCrashPointOfASmallUserfile) {
  ASSERT_NO_FATAL_FAILURE(Generate(20, 500, 11));
  ASSERT_NO_FATAL_FAILURE(Count());
  std::vector<long> points;
  for (long point = 1; point <= total_; ++point) points.push_back(point);
  Sweep(points, true);
  std::cout << "[ crash    ] 20 records + 500 bytes: " << points.size()
            << " of " << total_ << " crash points\n";
  RecordProperty("crash_points", int(points.size()));
}

// The work file on another file system than the userfile: the replace
// copies it beside the userfile and renames the copy over it, so the crash
// points of that copy are swept too.
TEST_F(CrashSweep, EveryCrashPointWithTheWorkFileOnAnotherFileSystem) {
  struct stat shm, tmp;
  if (stat("/dev/shm", &shm) != 0 || stat(dir_.c_str(), &tmp) != 0 ||
      shm.st_dev == tmp.st_dev) {
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  work_ = e2e::MakeTempDirectory("/dev/shm");
  if (work_.empty()) GTEST_SKIP() << "no second file system at /dev/shm";
  users_ = dir_ / "users";
  path_ = "C:";
  for (const char c : users_.string()) path_ += c == '/' ? '\\' : c;
  path_ += '\\';
  ASSERT_LE(path_.size(), 45u);
  ASSERT_NO_FATAL_FAILURE(Generate(20, 500, 13));
  ASSERT_NO_FATAL_FAILURE(Count());
  std::vector<long> points;
  for (long point = 1; point <= total_; ++point) points.push_back(point);
  Sweep(points, true);
  e2e::RemoveTree(work_.string());
  std::cout << "[ crash    ] 20 records + 500 bytes, work file on another "
               "file system: "
            << points.size() << " of " << total_ << " crash points\n";
  RecordProperty("crash_points", int(points.size()));
}

// A board where MARNO.$$$ is a symbolic link to the userfile and USERS.BAK
// a hard link to it: each name is given up before its file is made, and a
// crash between the two steps must leave the userfile whole.
TEST_F(CrashSweep, EveryCrashPointWithLinksAtTheWorkFileAndTheBackup) {
  ASSERT_NO_FATAL_FAILURE(Generate(20, 500, 14));
  links_ = true;
  ASSERT_NO_FATAL_FAILURE(Count());
  // The first change at either name gives the link up as a name.
  std::set<std::string> namesGivenUp;
  std::set<std::string> touched;
  for (const Call& call : calls_) {
    for (const fs::path& name : {work_ / "MARNO.$$$", users_ / "USERS.BAK"}) {
      if (call.path != name.string() || !touched.insert(call.path).second) {
        continue;
      }
      if (call.name == "unlink" || call.name == "unlinkat") {
        namesGivenUp.insert(call.path);
      }
    }
  }
  EXPECT_EQ(namesGivenUp.size(), 2u) << "the links were not replaced as names";
  std::vector<long> points;
  for (long point = 1; point <= total_; ++point) points.push_back(point);
  Sweep(points, true);
  std::cout << "[ crash    ] 20 records + 500 bytes, links at MARNO.$$$ and "
               "USERS.BAK: "
            << points.size() << " of " << total_ << " crash points\n";
  RecordProperty("crash_points", int(points.size()));
}

// Of the calls of a 5001-record run: every one that is not a record or
// block write, the first and last write of each stretch, and an even spread
// of the rest.
TEST_F(CrashSweep, SpreadOfCrashPointsOf5001Records) {
  ASSERT_NO_FATAL_FAILURE(Generate(5001, 300, 12));
  ASSERT_NO_FATAL_FAILURE(Count());
  std::set<long> chosen;
  for (size_t i = 0; i < calls_.size(); ++i) {
    const Call& call = calls_[i];
    const bool write = call.IsWrite();
    const bool first =
        i == 0 || !calls_[i - 1].IsWrite() || calls_[i - 1].path != call.path;
    const bool last = i + 1 == calls_.size() || !calls_[i + 1].IsWrite() ||
                      calls_[i + 1].path != call.path;
    if (!write || first || last) chosen.insert(call.number);
  }
  const long boundaries = long(chosen.size());
  constexpr long kSpread = 40;
  for (long k = 1; k <= kSpread; ++k) chosen.insert(k * total_ / (kSpread + 1));
  const std::vector<long> points(chosen.begin(), chosen.end());
  Sweep(points, false);
  std::ostringstream list;
  for (const long point : points) list << ' ' << point;
  std::cout << "[ crash    ] 5001 records + 300 bytes: " << points.size()
            << " of " << total_ << " crash points (" << boundaries
            << " at the steps between stretches of writes):" << list.str()
            << "\n";
  RecordProperty("crash_points", int(points.size()));
}

}  // namespace
