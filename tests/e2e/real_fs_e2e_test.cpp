// The real marno on real file systems that fail it: a small tmpfs that
// fills up, one mounted read-only, and files without write bits. Mounting
// needs a mount namespace of its own (root, as in CI); where that is not
// allowed those tests are skipped and say why.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "tests/e2e/harness.h"
#include "tests/support/config_bytes.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kRecord = 1016;
const std::string kReminder =
    "Don't forget to run QZUTIL UF to reindex the userfile!\n\n";

using e2e::ReadFile;
using e2e::WriteFile;

// Sorting and packing on, the normalisation and the backup stage off: the
// passes before the work file change nothing, so a failed run must leave the
// userfile exactly as it was.
std::string Config(const std::string& userfilePath) {
  return test_support::ConfigString(formats::kSettingOff, formats::kSettingOff,
                                    formats::kSettingOff, formats::kLocationOff,
                                    formats::kSettingOff, formats::kSettingOn,
                                    formats::kSortingFirstname, userfilePath);
}

// A host directory as the programs name it: drive C: is the root.
std::string DosPath(const fs::path& directory) {
  std::string dos = "C:";
  for (const char c : directory.string()) dos += c == '/' ? '\\' : c;
  return dos + "\\";
}

std::string Users(int records, int partial, int seed) {
  std::string file;
  for (int i = 0; i < records; ++i) {
    std::string r(kRecord, '\0');
    for (size_t b = 0; b < kRecord; ++b) r[b] = char((b * 7 + i * 31 + seed));
    const std::string name = "user " + std::to_string(records - i);
    r[0] = char(name.size());
    r.replace(1, name.size(), name);
    for (size_t offset : {36, 113, 164, 215, 266}) r[offset] = 0;
    r[434] = char(i % 5 == 0);  // some marked for removal
    r[450] = char(i % 3);
    r[451] = 0;
    file += r;
  }
  return file + std::string(size_t(partial), 'p');
}

// The result line of a run whose standard output is no terminal.
std::string ResultLine(const e2e::PlainRun& run) {
  return e2e::ResultLine(run.output);
}

// Checks gathered in a child process, where the test's own assertions would
// be lost: each failed one adds a line.
struct Report {
  std::string failures;
  void Expect(bool holds, const std::string& what) {
    if (!holds) failures += what + "\n";
  }
};

constexpr char kSkip[] = "SKIP ";

// Runs the body in a child with a mount namespace of its own, whose mounts
// vanish with it. Gives the child's report: empty when every check held,
// kSkip and the reason when it may not mount.
std::string InMountNamespace(const std::function<std::string()>& body) {
  int channel[2];
  if (pipe(channel) != 0) return std::string("pipe: ") + strerror(errno);
  const pid_t child = fork();
  if (child < 0) return std::string("fork: ") + strerror(errno);
  if (child == 0) {
    close(channel[0]);
    std::string report;
    if (unshare(CLONE_NEWNS) != 0 ||
        mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      report = std::string(kSkip) + "may not make a mount namespace (" +
               strerror(errno) + ")";
    } else {
      report = body();
    }
    for (size_t done = 0; done < report.size();) {
      const ssize_t put =
          write(channel[1], report.data() + done, report.size() - done);
      if (put <= 0) break;
      done += size_t(put);
    }
    _exit(0);
  }
  close(channel[1]);
  std::string report;
  char buffer[4096];
  ssize_t got;
  while ((got = read(channel[0], buffer, sizeof buffer)) > 0) {
    report.append(buffer, size_t(got));
  }
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    report += "the child ended with status " + std::to_string(status) + "\n";
  }
  return report;
}

#define EXPECT_IN_NAMESPACE(body)                                    \
  do {                                                               \
    const std::string report = InMountNamespace(body);               \
    if (report.starts_with(kSkip)) GTEST_SKIP() << report.substr(5); \
    EXPECT_EQ(report, "");                                           \
  } while (0)

int64_t FreeBytes(const fs::path& directory) {
  struct statvfs fs {};
  if (statvfs(directory.c_str(), &fs) != 0) return -1;
  return int64_t(fs.f_bavail) * int64_t(fs.f_frsize);
}

class RealFileSystems : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(e2e::BuildPath("marno")));
    dir_ = e2e::MakeTempDirectory();
    ASSERT_FALSE(dir_.empty());
    fs::create_directory(dir_ / "disk");
    fs::create_directory(dir_ / "bbs");
  }
  void TearDown() override { e2e::RemoveTree(dir_); }

  e2e::PlainRun Marno(const fs::path& directory) const {
    return e2e::RunWithoutTerminal(
        {.program = e2e::BuildPath("marno"), .directory = directory.string()},
        60000);
  }

  fs::path dir_;
};

// The current drive is a small tmpfs holding only MARNO.CFG; the userfile
// lies elsewhere. Disk space is checked as the record count less one times
// 1024 bytes, while the work file needs the count times 1016: a userfile
// just big enough passes the check and then fills the disk in its last
// records.
std::string FullDiskRun(const fs::path& disk, const fs::path& bbs,
                        int extraRecords, const std::string& wantedResult,
                        bool workFileFilled) {
  Report r;
  if (mount("small", disk.c_str(), "tmpfs", 0, "size=100k") != 0) {
    return std::string(kSkip) + "may not mount a tmpfs (" + strerror(errno) +
           ")";
  }
  const std::string config = Config(DosPath(bbs));
  WriteFile(disk / "MARNO.CFG", config);
  const int64_t free = FreeBytes(disk);
  const int records = int(free / 1024) + 1 + extraRecords;
  r.Expect(
      free > 0 && int64_t(records - extraRecords) * int64_t(kRecord) > free,
      "the tmpfs is too large: " + std::to_string(free));
  const std::string users = Users(records, 100, 3);
  WriteFile(bbs / "USERS.BBS", users);

  const e2e::PlainRun run = e2e::RunWithoutTerminal(
      {.program = e2e::BuildPath("marno"), .directory = disk.string()}, 60000);
  r.Expect(run.exitCode == 1, "exit status " + std::to_string(run.exitCode));
  r.Expect(ResultLine(run).starts_with(wantedResult),
           "result line: " + run.output);
  r.Expect(run.output.ends_with(kReminder), "no reminder: " + run.output);
  r.Expect(ReadFile(bbs / "USERS.BBS") == users, "the userfile changed");
  r.Expect(ReadFile(disk / "MARNO.CFG") == config, "MARNO.CFG changed");
  const uintmax_t work = fs::file_size(disk / "MARNO.$$$");
  if (workFileFilled) {
    r.Expect(ReadFile(bbs / "USERS.BAK") == users, "USERS.BAK differs");
    r.Expect(work >= uintmax_t(free) - 4096 && work < users.size(),
             "work file of " + std::to_string(work) + " bytes");
  } else {
    r.Expect(!fs::exists(bbs / "USERS.BAK"), "USERS.BAK made");
    r.Expect(work == 0, "work file not empty");
  }
  return r.failures;
}

TEST_F(RealFileSystems, DiskFullInTheWorkFileIsFault101) {
  EXPECT_IN_NAMESPACE(([this] {
    return FullDiskRun(dir_ / "disk", dir_ / "bbs", 0, "Runtime error #101 at ",
                       true);
  }));
}

TEST_F(RealFileSystems, OneRecordMoreFailsTheDiskSpaceTest) {
  EXPECT_IN_NAMESPACE(([this] {
    return FullDiskRun(dir_ / "disk", dir_ / "bbs", 1, "Not enough disk space",
                       false);
  }));
}

// The backup is written beside the userfile, on a drive the disk space test
// does not look at: a full one there ends the run at the copy.
TEST_F(RealFileSystems, FullDiskUnderTheBackupIsABackupError) {
  EXPECT_IN_NAMESPACE(([this] {
    Report r;
    const fs::path bbs = dir_ / "disk";
    if (mount("small", bbs.c_str(), "tmpfs", 0, "size=100k") != 0) {
      return std::string(kSkip) + "may not mount a tmpfs";
    }
    const std::string users = Users(60, 0, 4);  // more than half the disk
    WriteFile(bbs / "USERS.BBS", users);
    const std::string config = Config(DosPath(bbs));
    WriteFile(dir_ / "bbs" / "MARNO.CFG", config);
    const e2e::PlainRun run = Marno(dir_ / "bbs");
    r.Expect(ResultLine(run) == "Error during backup copy",
             "result line: " + run.output);
    r.Expect(run.output.ends_with(kReminder), "no reminder");
    r.Expect(ReadFile(bbs / "USERS.BBS") == users, "the userfile changed");
    const std::string backup = ReadFile(bbs / "USERS.BAK");
    r.Expect(backup.size() < users.size() &&
                 users.compare(0, backup.size(), backup) == 0,
             "USERS.BAK is no partial copy");
    r.Expect(fs::file_size(dir_ / "bbs" / "MARNO.$$$") == 0,
             "work file not empty");
    return r.failures;
  }));
}

// A write-protected disk: the current drive and the userfile's directory on
// a tmpfs mounted read-only.
TEST_F(RealFileSystems, ReadOnlyMountIsFault150AndNothingChanges) {
  EXPECT_IN_NAMESPACE(([this] {
    Report r;
    const fs::path disk = dir_ / "disk";
    if (mount("floppy", disk.c_str(), "tmpfs", 0, nullptr) != 0) {
      return std::string(kSkip) + "may not mount a tmpfs";
    }
    fs::create_directory(disk / "BBS");
    const std::string users = Users(12, 300, 5);
    const std::string config = Config("BBS\\");
    WriteFile(disk / "BBS" / "USERS.BBS", users);
    WriteFile(disk / "MARNO.CFG", config);
    if (mount("floppy", disk.c_str(), nullptr, MS_REMOUNT | MS_RDONLY,
              nullptr) != 0) {
      return std::string(kSkip) + "may not remount read-only";
    }
    const e2e::PlainRun run = Marno(disk);
    r.Expect(run.exitCode == 1, "exit status " + std::to_string(run.exitCode));
    r.Expect(ResultLine(run).starts_with("Runtime error #150 at "),
             "result line: " + run.output);
    r.Expect(run.output.ends_with(kReminder), "no reminder");
    r.Expect(ReadFile(disk / "BBS" / "USERS.BBS") == users,
             "the userfile changed");
    r.Expect(ReadFile(disk / "MARNO.CFG") == config, "MARNO.CFG changed");
    size_t entries = 0;
    for (const auto& entry : fs::recursive_directory_iterator(disk)) {
      (void)entry;
      ++entries;
    }
    r.Expect(entries == 3, "files were made: " + std::to_string(entries));
    return r.failures;
  }));
}

// Without a write bit a file is read-only, for root as well: the userfile
// then cannot be opened for reading and writing, and the backup cannot be
// created over.
TEST_F(RealFileSystems, FilesWithoutWriteBits) {
  struct Case {
    const char* name;
    const char* readOnly;
    const char* result;
  };
  const Case cases[] = {
      {"userfile", "USERS.BBS", "Userfile not found"},
      {"backup", "USERS.BAK", "Error during backup copy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path bbs = dir_ / "bbs";
    fs::remove_all(bbs);
    fs::create_directory(bbs);
    const std::string users = Users(7, 40, 6);
    const std::string oldBackup = "an old backup";
    const std::string config = Config("BBS\\");
    WriteFile(bbs / "USERS.BBS", users);
    WriteFile(bbs / "USERS.BAK", oldBackup);
    WriteFile(dir_ / "MARNO.CFG", config);
    ASSERT_EQ(chmod((bbs / c.readOnly).c_str(), 0444), 0);

    const e2e::PlainRun run = Marno(dir_);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(ResultLine(run), c.result);
    EXPECT_TRUE(run.output.ends_with(c.result + ("\n" + kReminder)))
        << run.output;
    EXPECT_EQ(ReadFile(bbs / "USERS.BBS"), users);
    EXPECT_EQ(ReadFile(bbs / "USERS.BAK"), oldBackup);
    EXPECT_EQ(fs::status(bbs / c.readOnly).permissions(), fs::perms(0444));
    EXPECT_EQ(ReadFile(dir_ / "MARNO.$$$"), "");
    EXPECT_EQ(ReadFile(dir_ / "MARNO.CFG"), config);
  }
}

}  // namespace
