// The real marno and marnocfg on a board that a Linux host shares: links at
// the names they write, links that another user plants while root runs
// them, other processes that hold the userfile, and two runs at once.
// After each case: the userfile is the old one or the run's proper result,
// whatever a link led to is byte for byte as it was with its mode and
// owner, and the result line says what happened.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/support/config_bytes.h"

namespace {

namespace fs = std::filesystem;

using e2e::ReadFile;
using e2e::WriteFile;

constexpr char kSuccess[] = "All operations successful";
constexpr char kInUse[] = "Userfile in use";

// Every pass on when fixing, else sorting (Lastname) and packing only, so
// that a run stopped before its replace leaves the old userfile.
std::string Config(bool fix, const std::string& path = "BBS\\") {
  const uint8_t field = fix ? formats::kSettingOn : formats::kSettingOff;
  return test_support::ConfigString(
      field, field, field, fix ? formats::kLocationFull : formats::kLocationOff,
      formats::kSettingOff, formats::kSettingOn, formats::kSortingLastname,
      path);
}

// What a file is: its bytes, its kind, mode and owner, for "unchanged".
struct Snapshot {
  std::string bytes;
  mode_t mode = 0;
  uid_t owner = 0;
  gid_t group = 0;
  bool operator==(const Snapshot&) const = default;
};
Snapshot Snap(const fs::path& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return {"(none)"};
  return {ReadFile(path), info.st_mode, info.st_uid, info.st_gid};
}

// A plain file with one name: what marno leaves at the names it writes.
bool PlainFile(const fs::path& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         info.st_nlink == 1;
}

// The result line of the log.
std::string FirstLine(const std::string& text) { return e2e::ResultLine(text); }

// The temporary directory, the current one and the userfile's.
struct Board {
  fs::path dir, run, users;
};

// Another process holding a file open: started, then told to let go.
struct Holder {
  pid_t pid = -1;
  int release = -1;
};
Holder HoldOpen(const fs::path& path, int flags) {
  int ready[2], release[2];
  if (pipe(ready) != 0 || pipe(release) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    close(release[1]);
    const int fd = open(path.c_str(), flags);
    const char answer = fd >= 0 ? 'y' : 'n';
    if (write(ready[1], &answer, 1) != 1) _exit(1);
    char c;
    while (read(release[0], &c, 1) > 0) {
    }
    _exit(0);
  }
  close(ready[1]);
  close(release[0]);
  char answer = 'n';
  if (read(ready[0], &answer, 1) != 1 || answer != 'y') {
    ADD_FAILURE() << "the holder could not open " << path;
  }
  close(ready[0]);
  return {pid, release[1]};
}
void Release(Holder& holder) {
  if (holder.pid < 0) return;
  close(holder.release);
  waitpid(holder.pid, nullptr, 0);
  holder = {};
}

class SharedHost : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(e2e::BuildPath("marno")));
    dir_ = e2e::MakeTempDirectory();
    ASSERT_FALSE(dir_.empty());
    run_ = dir_ / "run";
    users_ = run_ / "BBS";
    const e2e::PlainRun made = e2e::RunWithoutTerminal(
        {.program = e2e::BuildPath("marnogen"),
         .arguments = {"-n", "40", "-p", "300", "-s", "17", "-o",
                       (dir_ / "USERS.BBS").string()}});
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    original_ = ReadFile(dir_ / "USERS.BBS");
    for (const bool fix : {false, true}) {
      Lay(Config(fix));
      ASSERT_EQ(FirstLine(Marno().output), kSuccess);
      result_[fix] = ReadFile(users_ / "USERS.BBS");
      ASSERT_NE(result_[fix], original_);
    }
  }
  void TearDown() override {
    e2e::Finish(t_);
    e2e::RemoveTree(dir_.string());
  }

  // A fresh board: the settings and the old userfile, nothing else.
  void Lay(const std::string& config) {
    fs::remove_all(run_);
    fs::create_directories(users_);
    WriteFile(users_ / "USERS.BBS", original_);
    WriteFile(run_ / "MARNO.CFG", config);
  }

  // A run without its pauses for the operator's eye, which change no file.
  e2e::PlainRun Marno(const fs::path& directory = {}) const {
    const char* found = std::getenv("ASAN_OPTIONS");
    const std::string asan = found != nullptr ? std::string(found) + ":" : "";
    return e2e::RunWithoutTerminal(
        {.program = e2e::BuildPath("marno"),
         .directory = (directory.empty() ? run_ : directory).string(),
         .environment = {std::string("LD_PRELOAD=") + MARNOX_CRASHPOINT,
                         "CRASH_NO_WAITS=1",
                         "ASAN_OPTIONS=" + asan + "verify_asan_link_order=0"}},
        60000);
  }

  // marno in a terminal, up to the sort's wait after reading the keys.
  void StartToTheSort() {
    ASSERT_TRUE(e2e::Start(
        t_, {.program = e2e::BuildPath("marno"), .directory = run_.string()}));
    ASSERT_TRUE(e2e::WaitForText(t_, "users sorted")) << e2e::ScreenDump(t_);
  }

  fs::path dir_, run_, users_;
  std::string original_;
  std::string result_[2];  // the proper result, without and with fixing
  e2e::Terminal t_;
};

// Links at each name marno writes or reads, of every kind: the created
// names are replaced as names, the userfile's link is followed.
TEST_F(SharedHost, LinksAtTheNamesMarnoWrites) {
  struct Case {
    const char* what;
    std::function<void(const Board&)> lay;
    const char* victim;  // relative to the temporary directory; "" none
  };
  const Case cases[] = {
      {"MARNO.$$$ a symbolic link to USERS.BBS",
       [](const Board& b) {
         fs::create_symlink("BBS/USERS.BBS", b.run / "MARNO.$$$");
       },
       ""},
      {"MARNO.$$$ a hard link to USERS.BBS",
       [](const Board& b) {
         fs::create_hard_link(b.users / "USERS.BBS", b.run / "MARNO.$$$");
       },
       ""},
      {"USERS.BAK a symbolic link to USERS.BBS",
       [](const Board& b) {
         fs::create_symlink("USERS.BBS", b.users / "USERS.BAK");
       },
       ""},
      {"USERS.BAK a hard link to USERS.BBS",
       [](const Board& b) {
         fs::create_hard_link(b.users / "USERS.BBS", b.users / "USERS.BAK");
       },
       ""},
      {"USERS.BAK a symbolic link to another file",
       [](const Board& b) {
         fs::create_symlink(b.dir / "victim", b.users / "USERS.BAK");
       },
       "victim"},
      {"MARNO.$$$ a hard link to another file",
       [](const Board& b) {
         fs::create_hard_link(b.dir / "victim", b.run / "MARNO.$$$");
       },
       "victim"},
      {"MARNO.$$$ a symbolic link to a missing file",
       [](const Board& b) {
         fs::create_symlink(b.dir / "missing", b.run / "MARNO.$$$");
       },
       "missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Lay(Config(true));
    WriteFile(dir_ / "victim", "a file of somebody else's");
    chmod((dir_ / "victim").c_str(), 0640);
    c.lay({dir_, run_, users_});
    const Snapshot victim =
        *c.victim != '\0' ? Snap(dir_ / c.victim) : Snapshot{};

    const e2e::PlainRun run = Marno();
    EXPECT_EQ(FirstLine(run.output), kSuccess) << run.output << run.errors;
    EXPECT_TRUE(ReadFile(users_ / "USERS.BBS") == result_[true])
        << "USERS.BBS differs";
    EXPECT_TRUE(PlainFile(users_ / "USERS.BBS"));
    EXPECT_TRUE(PlainFile(users_ / "USERS.BAK"));
    EXPECT_TRUE(ReadFile(users_ / "USERS.BAK") == original_)
        << "USERS.BAK differs";
    EXPECT_FALSE(fs::exists(fs::symlink_status(run_ / "MARNO.$$$")));
    if (*c.victim != '\0') {
      EXPECT_EQ(Snap(dir_ / c.victim), victim);
    }
  }
}

// The documented set-up: USERS.BBS a symbolic link to the board's file
// elsewhere. The file is replaced and the link keeps pointing at it.
TEST_F(SharedHost, ASymbolicUserfileIsFollowed) {
  Lay(Config(true));
  fs::create_directory(dir_ / "board");
  fs::rename(users_ / "USERS.BBS", dir_ / "board" / "USERS.BBS");
  fs::create_symlink(dir_ / "board" / "USERS.BBS", users_ / "USERS.BBS");
  EXPECT_EQ(FirstLine(Marno().output), kSuccess);
  EXPECT_TRUE(fs::is_symlink(users_ / "USERS.BBS"));
  EXPECT_TRUE(ReadFile(dir_ / "board" / "USERS.BBS") == result_[true])
      << "the board's USERS.BBS differs";
  EXPECT_TRUE(ReadFile(users_ / "USERS.BAK") == original_)
      << "USERS.BAK differs";
}

// Other processes and other runs. A writer stops the run, before any
// change or at the replace; a reader does not; a second run finds the
// first's lock at once, and a killed run leaves none behind.
TEST_F(SharedHost, OtherProcessesAndOtherRuns) {
  struct Case {
    const char* what;
    int holderFlags;       // a process holding USERS.BBS from the start; -1
    bool writerAtSort;     // a writer that opens it during the sort's wait
    bool secondRun;        // another marno started then, on the same board
    bool secondElsewhere;  // ... from another current directory
    bool killFirst;        // the first run killed then, a second started
    const char* result;    // of the run the case looks at
    bool changed;          // USERS.BBS is the result, else the old file
  };
  const Case cases[] = {
      {"a writer", O_WRONLY | O_APPEND, false, false, false, false, kInUse,
       false},
      {"a reader", O_RDONLY, false, false, false, false, kSuccess, true},
      {"a writer during the sort", -1, true, false, false, false, kInUse,
       false},
      {"a second run in the same directory", -1, false, true, false, false,
       kInUse, true},
      {"a second run sharing the userfile's directory", -1, false, true, true,
       false, kInUse, true},
      {"a second run after the first was killed", -1, false, true, false, true,
       kSuccess, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    e2e::Finish(t_);
    Lay(Config(false));
    fs::remove_all(dir_ / "other");
    Holder holder;
    if (c.holderFlags >= 0)
      holder = HoldOpen(users_ / "USERS.BBS", c.holderFlags);

    if (c.holderFlags >= 0) {
      const e2e::PlainRun run = Marno();
      Release(holder);
      EXPECT_EQ(FirstLine(run.output), c.result) << run.output;
      if (!c.changed) {
        EXPECT_FALSE(fs::exists(users_ / "USERS.BAK"));
        EXPECT_TRUE(fs::exists(run_ / "MARNO.$$$"));
        EXPECT_EQ(ReadFile(run_ / "MARNO.$$$"), "");
      }
    } else {
      ASSERT_NO_FATAL_FAILURE(StartToTheSort());
      if (c.writerAtSort) holder = HoldOpen(users_ / "USERS.BBS", O_RDWR);
      if (c.killFirst) {
        e2e::Signal(t_, SIGKILL);
        EXPECT_TRUE(e2e::WaitForExit(t_));
        EXPECT_EQ(t_.termSignal, SIGKILL);
      }
      e2e::PlainRun second;
      if (c.secondRun) {
        fs::path from = run_;
        if (c.secondElsewhere) {
          from = dir_ / "other";
          fs::create_directory(from);
          std::string path = "C:";
          for (const char ch : users_.string()) path += ch == '/' ? '\\' : ch;
          WriteFile(from / "MARNO.CFG", Config(false, path + "\\"));
        }
        second = Marno(from);
        EXPECT_EQ(FirstLine(second.output), c.result) << second.output;
        if (c.secondElsewhere) {
          EXPECT_FALSE(fs::exists(from / "MARNO.$$$"));
        }
      }
      if (!c.killFirst) {
        // The first run's own result.
        const char* first = c.writerAtSort ? kInUse : kSuccess;
        EXPECT_TRUE(e2e::WaitForText(t_, first)) << e2e::ScreenDump(t_);
        EXPECT_TRUE(e2e::WaitForExit(t_));
        EXPECT_EQ(t_.exitCode, c.writerAtSort ? 1 : 0);
      }
      Release(holder);
    }
    EXPECT_TRUE(ReadFile(users_ / "USERS.BBS") ==
                (c.changed ? result_[false] : original_))
        << "USERS.BBS differs";
    if (c.writerAtSort) {
      // The backup was made; the sorted file waits in MARNO.$$$.
      EXPECT_TRUE(ReadFile(users_ / "USERS.BAK") == original_)
          << "USERS.BAK differs";
      EXPECT_TRUE(fs::exists(run_ / "MARNO.$$$"));
    }
  }
}

// Root running marno or marnocfg in a board directory that belongs to the
// board's own unprivileged user, who plants symbolic links there.
class PlantedLinks : public SharedHost {
 protected:
  void SetUp() override {
    if (geteuid() != 0) {
      GTEST_SKIP() << "needs root: root's runs among another user's links";
    }
    SharedHost::SetUp();
    user_ = "marnox-t" + std::to_string(getpid());
    ASSERT_EQ(std::system(("useradd --system --no-create-home --shell "
                           "/usr/sbin/nologin " +
                           user_ + " >/dev/null 2>&1")
                              .c_str()),
              0);
    const passwd* entry = getpwnam(user_.c_str());
    ASSERT_NE(entry, nullptr);
    uid_ = entry->pw_uid;
    gid_ = entry->pw_gid;
    // The board user must reach the board below the temporary directory.
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    WriteFile(dir_ / "secret", "root's own, mode 0600");
    ASSERT_EQ(chmod((dir_ / "secret").c_str(), 0600), 0);
  }
  void TearDown() override {
    if (!user_.empty()) {
      EXPECT_EQ(std::system(("userdel " + user_).c_str()), 0);
    }
    SharedHost::TearDown();
  }

  // The board as its user keeps it: every file and directory his.
  void GiveBoard() {
    for (const fs::path& p :
         {run_, users_, run_ / "MARNO.CFG", users_ / "USERS.BBS"}) {
      if (fs::exists(fs::symlink_status(p))) {
        ASSERT_EQ(lchown(p.c_str(), uid_, gid_), 0) << p;
      }
    }
  }

  // The board's user plants a link, in a process of his own.
  void Plant(const fs::path& target, const fs::path& name) const {
    const pid_t pid = fork();
    if (pid == 0) {
      if (setgroups(0, nullptr) != 0 || setgid(gid_) != 0 ||
          setuid(uid_) != 0) {
        _exit(2);
      }
      std::error_code failed;
      fs::remove(name, failed);
      _exit(symlink(target.c_str(), name.c_str()) == 0 ? 0 : 1);
    }
    int status = -1;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "planting " << name << ": " << status;
    struct stat info {};
    ASSERT_EQ(lstat(name.c_str(), &info), 0);
    ASSERT_EQ(info.st_uid, uid_);
  }

  std::string user_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

TEST_F(PlantedLinks, RootNeverWritesThroughThem) {
  struct Case {
    const char* name;  // where the link stands, relative to the board
    bool hisOwnFile;   // the link leads to a file of the board user's
    const char* result;
  };
  const Case cases[] = {
      {"BBS/USERS.BAK", false, kSuccess},
      {"MARNO.$$$", false, kSuccess},
      {"BBS/USERS.BBS", false, "Userfile not found"},
      {"MARNO.CFG", false, "Configuration file not found"},
      {"BBS/USERS.BBS", true, kSuccess},  // his own: followed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + std::string(c.hisOwnFile ? " to his file" : ""));
    Lay(Config(true));
    const fs::path his = dir_ / "his" / "USERS.BBS";
    fs::create_directories(his.parent_path());
    WriteFile(his, original_);
    ASSERT_EQ(chown(his.c_str(), uid_, gid_), 0);
    ASSERT_NO_FATAL_FAILURE(GiveBoard());
    ASSERT_NO_FATAL_FAILURE(
        Plant(c.hisOwnFile ? his : dir_ / "secret", run_ / c.name));
    const Snapshot secret = Snap(dir_ / "secret");

    const e2e::PlainRun run = Marno();
    EXPECT_EQ(FirstLine(run.output), c.result) << run.output << run.errors;
    EXPECT_EQ(Snap(dir_ / "secret"), secret);
    if (c.hisOwnFile) {
      EXPECT_TRUE(ReadFile(his) == result_[true]) << "his USERS.BBS differs";
      EXPECT_EQ(Snap(his).owner, uid_);
    } else if (std::string(c.result) == kSuccess) {
      EXPECT_TRUE(ReadFile(users_ / "USERS.BBS") == result_[true])
          << "USERS.BBS differs";
      EXPECT_TRUE(PlainFile(users_ / "USERS.BBS"));
      EXPECT_EQ(Snap(users_ / "USERS.BBS").owner, uid_);
      EXPECT_TRUE(ReadFile(users_ / "USERS.BAK") == original_)
          << "USERS.BAK differs";
    } else {
      EXPECT_FALSE(fs::exists(users_ / "USERS.BAK"));
    }
  }
}

// marnocfg as root over a planted MARNO.CFG: it neither shows the root-only
// file as its settings nor saves into it; the saved form is a new file.
TEST_F(PlantedLinks, MarnocfgNeitherReadsNorWritesThroughThem) {
  ASSERT_TRUE(fs::exists(e2e::BuildPath("marnocfg")));
  Lay(Config(true));
  ASSERT_NO_FATAL_FAILURE(GiveBoard());
  ASSERT_NO_FATAL_FAILURE(Plant(dir_ / "secret", run_ / "MARNO.CFG"));
  const Snapshot secret = Snap(dir_ / "secret");
  ASSERT_TRUE(e2e::Start(
      t_, {.program = e2e::BuildPath("marnocfg"), .directory = run_.string()}));
  // The values are drawn after the labels: the defaults' path.
  ASSERT_TRUE(e2e::WaitForTextAt(t_, 30, 18, "C:\\QZ\\MSGBASE\\"))
      << e2e::ScreenDump(t_);
  EXPECT_FALSE(e2e::ScreenContains(t_, "root's own"));
  e2e::Send(t_, e2e::keys::kEscape);
  ASSERT_TRUE(e2e::WaitForExit(t_));
  EXPECT_EQ(Snap(dir_ / "secret"), secret);
  EXPECT_TRUE(PlainFile(run_ / "MARNO.CFG"));
  EXPECT_EQ(ReadFile(run_ / "MARNO.CFG").size(), 53u);
}

}  // namespace
