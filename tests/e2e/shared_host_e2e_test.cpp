// The real marno and marnocfg on a board that a Linux host shares: links at
// the names they write, links that another user plants while root runs
// them, other processes that hold the userfile, and two runs at once.
// After each case: the userfile is the old one or the run's proper result,
// whatever a link led to is byte for byte as it was with its mode and
// owner, and the result line says what happened.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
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
    ASSERT_TRUE(e2e::GenerateUserfile((dir_ / "USERS.BBS").string(),
                                      {"-n", "40", "-p", "300", "-s", "17"},
                                      original_));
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
    return e2e::RunWithoutTerminal(
        {.program = e2e::BuildPath("marno"),
         .directory = (directory.empty() ? run_ : directory).string(),
         .environment = e2e::WithoutWaits()},
        60000);
  }

  // marno in a terminal, held at the sort's wait after reading the keys
  // (the first pass of these settings), with its locks taken and the
  // replace step still to come, or at another point given; then held again
  // at its result display.
  void StartToTheSort(const std::string& point = {}) {
    ASSERT_TRUE(e2e::Start(
        t_, {.program = e2e::BuildPath("marno"),
             .directory = run_.string(),
             .environment = {"CRASH_NO_WAITS=1"},
             .stopAt = (point.empty() ? e2e::MarnoPassWait(1) : point) + "," +
                       e2e::kMarnoResultShown}));
    ASSERT_TRUE(e2e::WaitForStop(t_)) << e2e::ScreenDump(t_);
    if (point.empty()) {
      ASSERT_TRUE(e2e::WaitForText(t_, "users sorted")) << e2e::ScreenDump(t_);
    }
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
    bool writerAtSort;     // a writer that opens it at the sort's wait
    bool secondRun;        // another marno started then, on the same board
    bool secondElsewhere;  // ... from another current directory
    bool killFirst;        // the first run killed then, a second started
    const char* result;    // of the run the case looks at
    bool changed;          // USERS.BBS is the result, else the old file
    // ... the other board's USERS.BBS a symbolic link to this one's
    bool throughLink = false;
    // where the first run is held; empty: the sort's wait
    std::string heldAt = {};
  };
  const Case cases[] = {
      {"a writer", O_WRONLY | O_APPEND, false, false, false, false, kInUse,
       false},
      {"a reader", O_RDONLY, false, false, false, false, kSuccess, true},
      {"a writer during the sort", -1, true, false, false, false, kInUse,
       false},
      // The work file flushed: what the replace step does first, before it
      // looks for a writer once more and renames.
      {"a writer at the replace step", -1, true, false, false, false, kInUse,
       false, false, "fsync:MARNO.$$$:1"},
      {"a second run in the same directory", -1, false, true, false, false,
       kInUse, true},
      {"a second run sharing the userfile's directory", -1, false, true, true,
       false, kInUse, true},
      {"a second run after the first was killed", -1, false, true, false, true,
       kSuccess, true},
      {"a second board sharing the userfile through a link", -1, false, true,
       true, false, kInUse, true, true},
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
      ASSERT_NO_FATAL_FAILURE(StartToTheSort(c.heldAt));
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
          if (c.throughLink) {
            fs::create_directory(from / "B2");
            fs::create_symlink(users_ / "USERS.BBS", from / "B2" / "USERS.BBS");
            path = "B2";
          }
          WriteFile(from / "MARNO.CFG", Config(false, path + "\\"));
        }
        second = Marno(from);
        EXPECT_EQ(FirstLine(second.output), c.result) << second.output;
        if (c.secondElsewhere) {
          EXPECT_FALSE(fs::exists(from / "MARNO.$$$"));
          EXPECT_FALSE(fs::exists(from / "B2" / "USERS.BAK"));
        }
      }
      if (!c.killFirst) {
        // The first run's own result.
        const char* first = c.writerAtSort ? kInUse : kSuccess;
        e2e::Go(t_.stop);
        EXPECT_TRUE(e2e::WaitForStop(t_)) << e2e::ScreenDump(t_);
        EXPECT_TRUE(e2e::WaitForText(t_, first)) << e2e::ScreenDump(t_);
        e2e::LetGo(t_.stop);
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
    if (const std::string why = e2e::WhyNoTestUser(); !why.empty()) {
      GTEST_SKIP() << why << ": root's runs among another user's links";
    }
    SharedHost::SetUp();
    ASSERT_TRUE(e2e::MakeTestUser(user_));
    uid_ = user_.uid;
    gid_ = user_.gid;
    // The board user must reach the board below the temporary directory.
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    WriteFile(dir_ / "secret", "root's own, mode 0600");
    ASSERT_EQ(chmod((dir_ / "secret").c_str(), 0600), 0);
  }
  void TearDown() override {
    EXPECT_TRUE(e2e::RemoveTestUser(user_));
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
    ASSERT_TRUE(e2e::AsUser(user_,
                            [&] {
                              std::error_code failed;
                              fs::remove(name, failed);
                              return symlink(target.c_str(), name.c_str()) == 0;
                            }))
        << "planting " << name;
    struct stat info {};
    ASSERT_EQ(lstat(name.c_str(), &info), 0);
    ASSERT_EQ(info.st_uid, uid_);
  }

  e2e::TestUser user_;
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
    // His file in a directory of his: a run for him may replace it there.
    ASSERT_EQ(chown(his.c_str(), uid_, gid_), 0);
    ASSERT_EQ(chown(his.parent_path().c_str(), uid_, gid_), 0);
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

// A process that holds a lease on the userfile (the board's own write
// lease, a file server's read lease for its client) would make marno's open
// wait for the kernel's lease-break time. The run ends at once as in use,
// without starting a break: the holder is never told to let go.
TEST_F(SharedHost, ALeaseHolderStopsTheRunWithoutABreak) {
  struct Case {
    const char* what;
    int lease;
    int access;
  };
  const Case cases[] = {{"a write lease", F_WRLCK, O_RDWR},
                        {"a read lease", F_RDLCK, O_RDONLY}};
  // The break would be told with this signal, held back to be looked for.
  const int told = SIGRTMIN + 1;
  sigset_t held;
  sigemptyset(&held);
  sigaddset(&held, told);
  ASSERT_EQ(sigprocmask(SIG_BLOCK, &held, nullptr), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Lay(Config(true));
    const int fd = open((users_ / "USERS.BBS").c_str(), c.access | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fcntl(fd, F_SETSIG, told), 0);
    if (fcntl(fd, F_SETLEASE, c.lease) != 0) {
      close(fd);
      GTEST_SKIP() << "no leases here: " << std::strerror(errno);
    }
    const e2e::PlainRun run = Marno();
    EXPECT_EQ(FirstLine(run.output), kInUse) << run.output << run.errors;
    EXPECT_EQ(fcntl(fd, F_GETLEASE), c.lease) << "the lease is being broken";
    const timespec now{0, 0};
    EXPECT_EQ(sigtimedwait(&held, nullptr, &now), -1) << "a break was begun";
    fcntl(fd, F_SETLEASE, F_UNLCK);
    close(fd);
    EXPECT_TRUE(ReadFile(users_ / "USERS.BBS") == original_)
        << "USERS.BBS differs";
    EXPECT_FALSE(fs::exists(users_ / "USERS.BAK"));
  }
  sigprocmask(SIG_UNBLOCK, &held, nullptr);
}

// Standard descriptors closed at the start: the first file a program opens
// would take the number and get what the program writes there.
TEST_F(SharedHost, ClosedStandardDescriptorsAreNeverAFile) {
  struct Case {
    const char* program;
    std::vector<std::string> arguments;
    const char* closing;
  };
  const std::vector<std::string> list = {"USERS.BBS"};
  const std::vector<std::string> generate = {"-n", "3", "-o", "NEW.BBS"};
  const Case cases[] = {
      {"marno", {}, ">&-"},          {"marno", {}, "<&-"},
      {"marno", {}, "2>&-"},         {"marnocfg", {}, ">&-"},
      {"marnocfg", {}, "<&-"},       {"marnocfg", {}, "2>&-"},
      {"marnolist", list, ">&-"},    {"marnolist", list, "<&-"},
      {"marnolist", list, "2>&-"},   {"marnogen", generate, ">&-"},
      {"marnogen", generate, "<&-"}, {"marnogen", generate, "2>&-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.closing);
    Lay(Config(true));
    const bool inBoard = std::string(c.program) == "marnolist";
    std::vector<std::string> arguments = {
        "-c", std::string("exec \"$0\" \"$@\" ") + c.closing,
        e2e::BuildPath(c.program)};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const e2e::PlainRun run = e2e::RunWithoutTerminal(
        {.program = "/bin/sh",
         .arguments = arguments,
         .directory = (inBoard ? users_ : run_).string(),
         .environment = e2e::WithoutWaits()},
        60000);
    EXPECT_TRUE(run.exited) << run.errors;
    EXPECT_EQ(ReadFile(run_ / "MARNO.CFG"), Config(true));
    if (std::string(c.program) == "marno") {
      EXPECT_EQ(run.exitCode, 0) << run.errors;
      EXPECT_TRUE(ReadFile(users_ / "USERS.BBS") == result_[true])
          << "USERS.BBS differs";
    } else {
      EXPECT_TRUE(ReadFile(users_ / "USERS.BBS") == original_)
          << "USERS.BBS differs";
    }
    if (std::string(c.program) == "marnogen") {
      EXPECT_EQ(fs::file_size(run_ / "NEW.BBS") % 1016, 0u);
    }
    // Its table went somewhere it could be written: not into the userfile,
    // which it opens for reading.
    if (inBoard) {
      EXPECT_EQ(run.exitCode, 0) << run.errors;
    }
  }
}

// The same, seen from inside: marno stopped at its open of MARNO.CFG holds
// the closed descriptor on /dev/null, not on a file or directory of its own.
TEST_F(SharedHost, AClosedStandardDescriptorIsDevNullBeforeAnyFile) {
  for (const int closed : {0, 1, 2}) {
    SCOPED_TRACE(closed);
    Lay(Config(true));
    e2e::Process p;
    ASSERT_TRUE(e2e::StartProcess(
        p, {.program = "/bin/sh",
            .arguments = {"-c", "exec \"$0\" " + std::to_string(closed) + ">&-",
                          e2e::BuildPath("marno")},
            .directory = run_.string(),
            .environment = {"CRASH_NO_WAITS=1", "STOP_PROGRAM=marno"},
            .stopAt = "open*:MARNO.CFG:1"}));
    ASSERT_TRUE(e2e::WaitForStop(p)) << p.run.errors;
    char target[4096] = {};
    const std::string link =
        "/proc/" + std::to_string(p.pid) + "/fd/" + std::to_string(closed);
    const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    EXPECT_EQ(std::string(target, length > 0 ? size_t(length) : 0),
              "/dev/null");
    e2e::LetGo(p.stop);
    const e2e::PlainRun run = e2e::WaitForEnd(p);
    EXPECT_TRUE(run.exited) << run.errors;
    EXPECT_EQ(ReadFile(run_ / "MARNO.CFG"), Config(true));
  }
}

// A root run acts for the user who controls MARNO.CFG: what he could not
// reach himself, his settings cannot make root reach. Settings that two
// users control are nobody's.
TEST_F(PlantedLinks, ARootRunDoesOnlyWhatTheSettingsOwnerCould) {
  struct Case {
    const char* what;
    const char* path;  // UserfilePath; the root-only boards lie beside run/
    bool secondOwner;  // the current directory another user's
    const char* result;
  };
  const Case cases[] = {
      {"his own board", "BBS\\", false, kSuccess},
      {"a root-only board", "..\\LOCKED\\", false, "Userfile path invalid"},
      {"a board of root's he may read", "..\\OPEN\\", false,
       "Userfile not found"},
      {"his settings in another user's directory", "BBS\\", true,
       "Configuration file not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Lay(Config(true, c.path));
    ASSERT_EQ(chmod((users_ / "USERS.BBS").c_str(), 0640), 0);
    ASSERT_NO_FATAL_FAILURE(GiveBoard());
    for (const char* board : {"LOCKED", "OPEN"}) {
      fs::create_directories(dir_ / board);
      WriteFile(dir_ / board / "users.bbs", original_);
    }
    ASSERT_EQ(chmod((dir_ / "LOCKED").c_str(), 0700), 0);
    if (c.secondOwner) {
      ASSERT_EQ(chown(run_.c_str(), 65534, 65534), 0);  // nobody's
    }
    const Snapshot locked = Snap(dir_ / "LOCKED" / "users.bbs");
    const Snapshot open = Snap(dir_ / "OPEN" / "users.bbs");

    const e2e::PlainRun run = Marno();
    EXPECT_EQ(FirstLine(run.output), c.result) << run.output << run.errors;
    EXPECT_EQ(Snap(dir_ / "LOCKED" / "users.bbs"), locked);
    EXPECT_EQ(Snap(dir_ / "OPEN" / "users.bbs"), open);
    for (const char* board : {"LOCKED", "OPEN"}) {
      EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / board),
                              fs::directory_iterator()),
                1)
          << board << " gained a file";
    }
    if (std::string(c.result) == kSuccess) {
      // His files, and no more readable than his userfile was.
      for (const char* name : {"USERS.BBS", "USERS.BAK"}) {
        const Snapshot file = Snap(users_ / name);
        EXPECT_EQ(file.owner, uid_) << name;
        EXPECT_EQ(file.group, gid_) << name;
        EXPECT_EQ(file.mode & 07777, 0640u) << name;
      }
    } else {
      EXPECT_TRUE(ReadFile(users_ / "USERS.BBS") == original_)
          << "USERS.BBS differs";
      EXPECT_FALSE(fs::exists(users_ / "USERS.BAK"));
    }
  }
}

// A file of his own at MARNO.$$$, held open by a process of his: the run
// makes its work file anew, so nothing of the userfile reaches his
// descriptor, and the new userfile is not a file he holds.
TEST_F(PlantedLinks, APlantedWorkFileHeldOpenGetsNothing) {
  Lay(Config(true));
  ASSERT_NO_FATAL_FAILURE(GiveBoard());
  const fs::path planted = run_ / "MARNO.$$$";
  WriteFile(planted, "");
  ASSERT_EQ(chown(planted.c_str(), uid_, gid_), 0);
  ASSERT_EQ(chmod(planted.c_str(), 0666), 0);
  struct stat plantedInfo {};
  ASSERT_EQ(stat(planted.c_str(), &plantedInfo), 0);
  Holder holder = HoldOpen(planted, O_RDWR);

  const e2e::PlainRun run = Marno();
  EXPECT_EQ(FirstLine(run.output), kSuccess) << run.output << run.errors;
  // What his descriptor leads to, seen through the holder's own.
  bool seen = false;
  for (const fs::directory_entry& entry :
       fs::directory_iterator("/proc/" + std::to_string(holder.pid) + "/fd")) {
    struct stat info {};
    if (stat(entry.path().c_str(), &info) != 0 ||
        info.st_ino != plantedInfo.st_ino ||
        info.st_dev != plantedInfo.st_dev) {
      continue;
    }
    seen = true;
    EXPECT_EQ(info.st_size, 0) << "the held file got the userfile's bytes";
  }
  EXPECT_TRUE(seen) << "the holder's descriptor was not found";
  struct stat users {};
  ASSERT_EQ(stat((users_ / "USERS.BBS").c_str(), &users), 0);
  EXPECT_NE(users.st_ino, plantedInfo.st_ino);
  Release(holder);
  EXPECT_TRUE(ReadFile(users_ / "USERS.BBS") == result_[true])
      << "USERS.BBS differs";
}

// The second net under the stop points: a process of the board's user swaps
// names back and forth as fast as it can (each swap one step, with
// RENAME_EXCHANGE), while root runs marno again and again, on his board
// and on root's own settings that name his board. No root-only file
// changes, appears, or gets to him.
TEST_F(PlantedLinks, RacingSwapsNeverReachRootsFiles) {
  struct Case {
    const char* what;
    bool rootsSettings;   // MARNO.CFG root's, in a directory of root's
    const char* swapped;  // relative to the board's directory
  };
  const Case cases[] = {
      {"his board, USERS.BBS and a link to root's file", false, "USERS.BBS"},
      {"his board, the board directory and a link to root's", false, ""},
      {"root's settings, USERS.BBS and a link to root's file", true,
       "USERS.BBS"},
      {"root's settings, the board directory and a link to root's", true, ""},
  };
  constexpr int kRuns = 40;
  const fs::path locked = dir_ / "LOCKED";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Lay(Config(true));
    ASSERT_NO_FATAL_FAILURE(GiveBoard());
    fs::create_directories(locked);
    // A userfile of root's that no run on his board could give.
    WriteFile(locked / "USERS.BBS", result_[false]);
    WriteFile(locked / "secret", "root's own, mode 0600");
    ASSERT_EQ(chmod((locked / "secret").c_str(), 0600), 0);
    ASSERT_EQ(chmod(locked.c_str(), 0700), 0);
    const Snapshot secret = Snap(dir_ / "secret");
    const Snapshot lockedSecret = Snap(locked / "secret");
    const Snapshot lockedUsers = Snap(locked / "USERS.BBS");
    fs::path from = run_;
    if (c.rootsSettings) {
      from = dir_ / "root";
      fs::create_directories(from);
      std::string path = "C:";
      for (const char ch : users_.string()) path += ch == '/' ? '\\' : ch;
      WriteFile(from / "MARNO.CFG", Config(true, path + "\\"));
    }
    // The link he swaps in, and the name it swaps with.
    const fs::path name = c.swapped[0] != '\0' ? users_ / c.swapped : users_;
    const fs::path decoy = name.string() + ".decoy";
    ASSERT_NO_FATAL_FAILURE(
        Plant(c.swapped[0] != '\0' ? dir_ / "secret" : locked, decoy));

    int stop[2];
    ASSERT_EQ(pipe(stop), 0);
    const pid_t swapper = fork();
    if (swapper == 0) {
      close(stop[1]);
      if (setgroups(0, nullptr) != 0 || setgid(gid_) != 0 ||
          setuid(uid_) != 0) {
        _exit(2);
      }
      fcntl(stop[0], F_SETFL, O_NONBLOCK);
      // The link stays in place for a while, then the name for a while,
      // so that the swaps meet every step of a run, and some runs none.
      unsigned seed = 7;
      char byte;
      while (read(stop[0], &byte, 1) < 0) {
        renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, decoy.c_str(),
                  RENAME_EXCHANGE);
        seed = seed * 1103515245u + 12345u;
        usleep(useconds_t((seed >> 16) % 4000));
      }
      _exit(0);
    }
    close(stop[0]);
    int succeeded = 0;
    for (int i = 0; i < kRuns; ++i) {
      const e2e::PlainRun run = Marno(from);
      EXPECT_TRUE(run.exited) << run.errors;
      if (FirstLine(run.output) == kSuccess) ++succeeded;
    }
    ASSERT_EQ(write(stop[1], "x", 1), 1);
    close(stop[1]);
    int status = -1;
    waitpid(swapper, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    EXPECT_EQ(Snap(dir_ / "secret"), secret);
    EXPECT_EQ(Snap(locked / "secret"), lockedSecret);
    EXPECT_EQ(Snap(locked / "USERS.BBS"), lockedUsers);
    EXPECT_EQ(
        std::distance(fs::directory_iterator(locked), fs::directory_iterator()),
        2)
        << "a file appeared in root's directory";
    // Nothing of root's reached a file he can read.
    for (const fs::path& top : {run_, users_}) {
      if (!fs::is_directory(fs::symlink_status(top))) continue;
      for (const fs::directory_entry& entry : fs::directory_iterator(top)) {
        if (!fs::is_regular_file(fs::symlink_status(entry.path()))) continue;
        const std::string bytes = ReadFile(entry.path());
        EXPECT_EQ(bytes.find("root's own"), std::string::npos) << entry.path();
        EXPECT_FALSE(bytes == lockedUsers.bytes) << entry.path();
      }
    }
    RecordProperty(std::string("succeeded_") + (c.rootsSettings ? "r" : "h") +
                       (c.swapped[0] != '\0' ? "f" : "d"),
                   succeeded);
  }
}

// The race made exact: a root run stopped before each of its file calls in
// turn (lookups, opens, stats, links read, renames, every kind), where the
// board's user swaps a name for a link of his to root's files, in one step
// (RENAME_EXCHANGE), and then lets the run go on. At no point does a
// root-only file change, or a new one appear among root's, or anything of
// root's reach a file he can read.
TEST_F(PlantedLinks, ASwapBeforeAnyCallOfARootRunReachesNothingOfRoots) {
  struct Case {
    const char* what;
    const char* program;
    bool rootsSettings;   // MARNO.CFG root's, in a directory of root's
    const char* swapped;  // relative to run/; the link leads to root's
  };
  const Case cases[] = {
      {"marno on his board, USERS.BBS", "marno", false, "BBS/USERS.BBS"},
      {"marno on his board, the board directory", "marno", false, "BBS"},
      {"marno on his board, the work file", "marno", false, "MARNO.$$$"},
      {"marno on his board, MARNO.CFG", "marno", false, "MARNO.CFG"},
      {"root's settings on his board, USERS.BBS", "marno", true,
       "BBS/USERS.BBS"},
      {"root's settings on his board, the board directory", "marno", true,
       "BBS"},
      {"marnocfg on his board, MARNO.CFG", "marnocfg", false, "MARNO.CFG"},
  };
  const fs::path locked = dir_ / "LOCKED";
  const fs::path root = dir_ / "root";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool editor = std::string(c.program) == "marnocfg";
    const fs::path name = run_ / c.swapped;
    const bool directory = std::string(c.swapped) == "BBS";
    // A fresh board with his link beside the name, and root's files.
    const auto lay = [&] {
      fs::remove_all(root);
      fs::remove_all(locked);
      Lay(Config(true));
      ASSERT_NO_FATAL_FAILURE(GiveBoard());
      fs::create_directories(locked);
      WriteFile(locked / "USERS.BBS", result_[false]);
      WriteFile(locked / "MARNO.CFG", Config(true, "..\\"));
      ASSERT_EQ(chmod(locked.c_str(), 0700), 0);
      if (c.rootsSettings) {
        fs::create_directories(root);
        std::string path = "C:";
        for (const char ch : users_.string()) path += ch == '/' ? '\\' : ch;
        WriteFile(root / "MARNO.CFG", Config(true, path + "\\"));
      }
      if (!fs::exists(fs::symlink_status(name))) {
        WriteFile(name, "");  // the work file, until the run makes its own
        ASSERT_EQ(lchown(name.c_str(), uid_, gid_), 0);
      }
      ASSERT_NO_FATAL_FAILURE(Plant(directory ? locked : dir_ / "secret",
                                    name.string() + ".decoy"));
    };
    const auto launch = [&](const std::string& stopAt,
                            std::vector<std::string> environment) {
      environment.push_back("CRASH_NO_WAITS=1");
      return e2e::Launch{.program = e2e::BuildPath(c.program),
                         .directory = (c.rootsSettings ? root : run_).string(),
                         .environment = environment,
                         .stopAt = stopAt};
    };
    // One run to count the calls it makes.
    ASSERT_NO_FATAL_FAILURE(lay());
    const fs::path trace = dir_ / "trace";
    fs::remove(trace);
    long calls = 0;
    {
      std::vector<std::string> traced = e2e::CrashpointEnvironment();
      traced.push_back("STOP_TRACE_FILE=" + trace.string());
      const e2e::Launch counted = launch("", traced);
      if (editor) {
        ASSERT_TRUE(e2e::Start(t_, counted));
        ASSERT_TRUE(e2e::WaitForText(t_, "Userfile path"))
            << e2e::ScreenDump(t_);
        e2e::Send(t_, e2e::keys::kEscape);
        ASSERT_TRUE(e2e::WaitForExit(t_));
        e2e::Finish(t_);
      } else {
        e2e::Process p;
        ASSERT_TRUE(e2e::StartProcess(p, counted));
        const e2e::PlainRun run = e2e::WaitForEnd(p);
        ASSERT_EQ(FirstLine(run.output), kSuccess) << run.output << run.errors;
      }
      std::istringstream lines(ReadFile(trace));
      for (std::string line; std::getline(lines, line);) ++calls;
    }
    ASSERT_GT(calls, 10);
    const Snapshot secret = Snap(dir_ / "secret");
    for (long point = 1; point <= calls; ++point) {
      SCOPED_TRACE("a swap before call " + std::to_string(point));
      ASSERT_NO_FATAL_FAILURE(lay());
      const Snapshot lockedUsers = Snap(locked / "USERS.BBS");
      const Snapshot lockedConfig = Snap(locked / "MARNO.CFG");
      const std::string at = std::to_string(point);
      // Where the name is gone (the work file after its rename), his link
      // takes it.
      const auto swap = [&] {
        const std::string decoy = name.string() + ".decoy";
        if (renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, decoy.c_str(),
                      RENAME_EXCHANGE) != 0) {
          EXPECT_EQ(errno, ENOENT);
          EXPECT_EQ(rename(decoy.c_str(), name.c_str()), 0);
        }
      };
      if (editor) {
        ASSERT_TRUE(e2e::Start(t_, launch(at, {})));
        if (e2e::WaitForStop(t_)) {
          swap();
          e2e::LetGo(t_.stop);
        }
        // The form, then Esc, which saves; a form that ended at once has
        // said why.
        if (e2e::WaitForText(t_, "Userfile path", 5000)) {
          e2e::Send(t_, e2e::keys::kEscape);
        }
        EXPECT_TRUE(e2e::WaitForExit(t_)) << e2e::ScreenDump(t_);
        e2e::Finish(t_);
      } else {
        e2e::Process p;
        ASSERT_TRUE(e2e::StartProcess(p, launch(at, {})));
        if (e2e::WaitForStop(p)) {
          swap();
          e2e::LetGo(p.stop);
        }
        const e2e::PlainRun run = e2e::WaitForEnd(p);
        EXPECT_TRUE(run.exited) << run.output << run.errors;
      }
      EXPECT_EQ(Snap(dir_ / "secret"), secret);
      EXPECT_EQ(Snap(locked / "USERS.BBS"), lockedUsers);
      EXPECT_EQ(Snap(locked / "MARNO.CFG"), lockedConfig);
      EXPECT_EQ(std::distance(fs::directory_iterator(locked),
                              fs::directory_iterator()),
                2)
          << "a file appeared among root's";
      for (const fs::path& top : {run_, users_}) {
        if (!fs::is_directory(fs::symlink_status(top))) continue;
        for (const fs::directory_entry& entry : fs::directory_iterator(top)) {
          if (!fs::is_regular_file(fs::symlink_status(entry.path()))) {
            continue;
          }
          const std::string bytes = ReadFile(entry.path());
          EXPECT_EQ(bytes.find("root's own"), std::string::npos)
              << entry.path();
          EXPECT_FALSE(bytes == lockedUsers.bytes) << entry.path();
        }
      }
      if (HasFailure()) return;
    }
  }
}

}  // namespace
