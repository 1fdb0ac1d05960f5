// The Debian package of this build, as a sysop gets it: made by cpack from
// this tree, its control fields and files read back with dpkg-deb, checked
// by lintian, then unpacked into a scratch directory whose programs run a
// board that the unpacked marnogen wrote.
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace {

namespace fs = std::filesystem;

struct Command {
  int status = -1;
  std::string output;  // standard output and error together
};

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

Command Shell(const std::string& command) {
  Command r;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return r;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) {
    r.output.append(buffer, n);
  }
  const int status = pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

const std::vector<std::string> kPrograms = {"marno", "marnocfg", "marnogen",
                                            "marnolist"};

class PackageTest : public ::testing::Test {
 protected:
  // One package for all the tests: cpack installs the whole tree to pack it.
  static void SetUpTestSuite() {
    scratch_ = e2e::MakeTempDirectory();
    const Command made =
        Shell(Quote(MARNOX_CPACK) + " -G DEB --config " +
              Quote(std::string(MARNOX_BUILD_DIR) + "/CPackConfig.cmake") +
              " -B " + Quote(scratch_ + "/out"));
    cpackOutput_ = made.output;
    for (const auto& entry : fs::directory_iterator(scratch_ + "/out")) {
      if (entry.path().extension() == ".deb") deb_ = entry.path().string();
    }
  }
  static void TearDownTestSuite() { e2e::RemoveTree(scratch_); }

  void SetUp() override {
    ASSERT_FALSE(deb_.empty()) << "cpack made no package:\n" << cpackOutput_;
  }

  static std::string Field(const std::string& name) {
    return Trimmed(Shell("dpkg-deb -f " + Quote(deb_) + " " + name).output);
  }

  static std::string scratch_, deb_, cpackOutput_;
};

std::string PackageTest::scratch_, PackageTest::deb_, PackageTest::cpackOutput_;

TEST_F(PackageTest, ControlFieldsNameTheVersionAndTheLibrariesUsed) {
  EXPECT_EQ(fs::path(deb_).filename().string().rfind("marnox_1.00_", 0), 0u)
      << deb_;
  EXPECT_EQ(Field("Package"), "marnox");
  EXPECT_EQ(Field("Version"), "1.00");
  EXPECT_EQ(Field("Architecture"),
            Trimmed(Shell("dpkg --print-architecture").output));
  EXPECT_NE(Field("Maintainer").find('<'), std::string::npos);
  EXPECT_FALSE(Field("Description").empty());

  // Every shared library a program is linked with belongs to a package
  // that Depends names with a version.
  const std::string depends = ", " + Field("Depends") + ",";
  std::set<std::string> needed;
  for (const std::string& program : kPrograms) {
    const std::string built = std::string(MARNOX_BUILD_DIR) + "/" + program;
    for (const std::string& line : Lines(Shell("ldd " + Quote(built)).output)) {
      const size_t arrow = line.find("=> /");
      if (arrow == std::string::npos) continue;
      const std::string path =
          line.substr(arrow + 3, line.find(" (") - arrow - 3);
      std::string owner;
      for (const std::string& candidate :
           {path, "/usr" + path, fs::canonical(path).string()}) {
        const Command found = Shell("dpkg -S " + Quote(candidate));
        if (found.status == 0) {
          owner = found.output.substr(0, found.output.find_first_of(":"));
          break;
        }
      }
      EXPECT_FALSE(owner.empty()) << path;
      needed.insert(owner);
    }
  }
  EXPECT_TRUE(needed.count("libc6")) << depends;
  for (const std::string& package : needed) {
    EXPECT_NE(depends.find(", " + package + " (>= "), std::string::npos)
        << package << " in " << depends;
  }
}

TEST_F(PackageTest, FilesAreTheProgramsManualPagesAndDocuments) {
  // Path to the mode and owner that dpkg-deb -c shows.
  std::map<std::string, std::string> expected;
  for (const std::string& program : kPrograms) {
    expected["usr/bin/" + program] = "-rwxr-xr-x root/root";
  }
  // Each manual page of the tree, in the section its suffix names: the
  // programs' in 1, MARNO.CFG's in 5.
  std::map<std::string, std::string> pages;  // source to installed path
  for (const auto& folder : fs::directory_iterator(MARNOX_SOURCE_DIR)) {
    if (!folder.is_directory()) continue;
    for (const auto& file : fs::directory_iterator(folder.path())) {
      const std::string suffix = file.path().extension().string();
      if (suffix != ".1" && suffix != ".5") continue;
      pages[file.path()] = "usr/share/man/man" + suffix.substr(1) + "/" +
                           file.path().filename().string() + ".gz";
    }
  }
  ASSERT_GE(pages.size(), 5u);
  EXPECT_TRUE(pages.count(std::string(MARNOX_SOURCE_DIR) +
                          "/formats/marno.cfg.5"));
  for (const auto& [page, installed] : pages) {
    expected[installed] = "-rw-r--r-- root/root";
  }
  for (const char* doc :
       {"README.md", "copyright", "changelog.gz", "examples/crontab"}) {
    expected[std::string("usr/share/doc/marnox/") + doc] =
        "-rw-r--r-- root/root";
  }
  for (const char* unit : {"marno@.service", "marno@.timer"}) {
    expected[std::string("usr/lib/systemd/system/") + unit] =
        "-rw-r--r-- root/root";
  }

  std::map<std::string, std::string> listed;
  for (const std::string& line :
       Lines(Shell("dpkg-deb -c " + Quote(deb_)).output)) {
    std::istringstream in(line);
    std::string mode, owner, size, date, time, path;
    in >> mode >> owner >> size >> date >> time >> path;
    if (mode.empty() || mode[0] == 'd') {
      EXPECT_EQ(mode + " " + owner, "drwxr-xr-x root/root") << line;
      continue;
    }
    listed[path.substr(path.rfind("./", 0) == 0 ? 2 : 0)] = mode + " " + owner;
  }
  EXPECT_EQ(listed, expected);

  // The pages and the documents are the ones in the source tree.
  const std::string root = scratch_ + "/files";
  ASSERT_EQ(Shell("dpkg-deb -x " + Quote(deb_) + " " + Quote(root)).status, 0);
  for (const auto& [page, installed] : pages) {
    const std::string packed = root + "/" + installed;
    EXPECT_EQ(Shell("gzip -dc " + Quote(packed)).output, e2e::ReadFile(page))
        << page;
    // Valid pages: man reads each without a warning.
    const Command checked =
        Shell("(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l " +
              Quote(packed) + " 2>&1 >/dev/null)");
    EXPECT_EQ(checked.output, "") << page;
  }
  EXPECT_EQ(e2e::ReadFile(root + "/usr/share/doc/marnox/README.md"),
            e2e::ReadFile(std::string(MARNOX_SOURCE_DIR) + "/README.md"));
  EXPECT_EQ(
      e2e::ReadFile(root + "/usr/share/doc/marnox/examples/crontab"),
      e2e::ReadFile(std::string(MARNOX_SOURCE_DIR) + "/packaging/crontab"));
}

TEST_F(PackageTest, LintianReportsNoError) {
  const Command lint =
      Shell("lintian --fail-on error --no-tag-display-limit " + Quote(deb_));
  EXPECT_EQ(lint.status, 0) << lint.output;
  for (const std::string& line : Lines(lint.output)) {
    EXPECT_NE(line.rfind("E: ", 0), 0u) << line;
  }
}

// The package that make package builds, from the Release build with
// Debian's hardening flags (this test's own build is a test build and
// keeps its flags as they are).
TEST(ReleasePackageTest, LintianFindsEveryHardeningFeature) {
  std::string deb;
  if (fs::is_directory(MARNOX_RELEASE_DIR)) {
    for (const auto& entry : fs::directory_iterator(MARNOX_RELEASE_DIR)) {
      if (entry.path().extension() == ".deb") deb = entry.path().string();
    }
  }
  if (deb.empty()) {
    GTEST_SKIP() << "no package in " MARNOX_RELEASE_DIR
                    " yet: make package (and make test) build it";
  }
  const Command lint =
      Shell("lintian --no-tag-display-limit -I --pedantic " + Quote(deb));
  EXPECT_EQ(lint.status, 0) << lint.output;
  for (const std::string& line : Lines(lint.output)) {
    // Fortified functions, stack protector, RELRO, immediate binding, PIE.
    EXPECT_EQ(line.find(": hardening-"), std::string::npos) << line;
  }
  // And the programs are the ones with those features, as the ELF shows.
  const std::string root = e2e::MakeTempDirectory();
  ASSERT_EQ(Shell("dpkg-deb -x " + Quote(deb) + " " + Quote(root)).status, 0);
  for (const std::string& program : kPrograms) {
    const std::string elf =
        Shell("readelf -d --dyn-syms -W " + Quote(root + "/usr/bin/" + program))
            .output;
    EXPECT_NE(elf.find("BIND_NOW"), std::string::npos) << program;
    EXPECT_NE(elf.find("Flags: NOW PIE"), std::string::npos) << program;
    EXPECT_NE(elf.find("__stack_chk_fail"), std::string::npos) << program;
    EXPECT_NE(elf.find("_chk@"), std::string::npos)
        << program << " calls no fortified function";
  }
  e2e::RemoveTree(root);
}

// The settings of a unit file: each key's values in their order.
std::map<std::string, std::vector<std::string>> UnitSettings(
    const std::string& path) {
  std::map<std::string, std::vector<std::string>> settings;
  for (const std::string& line : Lines(e2e::ReadFile(path))) {
    if (line.empty() || line[0] == '#' || line[0] == '[') continue;
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    settings[line.substr(0, equals)].push_back(line.substr(equals + 1));
  }
  return settings;
}

// A command line of a unit as systemd splits it into words: blanks apart,
// quotes removed, $$ for $ and the specifiers of an instance.
std::vector<std::string> UnitWords(const std::string& line,
                                   const std::string& instance,
                                   const std::string& unit) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  char quote = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quote == 0 && (c == ' ' || c == '\t')) {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
      continue;
    }
    inWord = true;
    if (quote == 0 && (c == '\'' || c == '"')) {
      quote = c;
    } else if (c == quote) {
      quote = 0;
    } else if (c == '$' && i + 1 < line.size() && line[i + 1] == '$') {
      word += '$';
      ++i;
    } else if (c == '%' && i + 1 < line.size()) {
      const char s = line[++i];
      word += s == 'i' ? instance : s == 'n' ? unit : std::string(1, s);
    } else {
      word += c;
    }
  }
  if (inWord) words.push_back(word);
  return words;
}

TEST_F(PackageTest, SystemdUnitsVerifyAgainstThePackage) {
  const std::string root = scratch_ + "/verify";
  ASSERT_EQ(Shell("dpkg-deb -x " + Quote(deb_) + " " + Quote(root)).status, 0);
  // What systemd-analyze looks for beyond the package: the shell that the
  // service's check runs, and the targets every unit is ordered against.
  fs::create_symlink("usr/bin", root + "/bin");
  fs::copy_file(fs::canonical("/bin/sh"), root + "/usr/bin/sh");
  fs::create_directories(root + "/etc/systemd/system");
  for (const auto& entry : fs::directory_iterator("/lib/systemd/system")) {
    if (entry.path().extension() == ".target") {
      fs::copy(entry.path(), root + "/etc/systemd/system/");
    }
  }
  // The manual page that the units name is the package's.
  const Command verified =
      Shell("MANPATH=" + Quote(root + "/usr/share/man") +
            " systemd-analyze verify --root=" + Quote(root) +
            " marno@bbs.service marno@bbs.timer");
  EXPECT_EQ(verified.status, 0) << verified.output;
  EXPECT_EQ(verified.output, "");

  // The run is the board user's and sandboxed; the timer is off until the
  // sysop enables it, and the service is only started by it.
  const std::string units = root + "/usr/lib/systemd/system/";
  const auto service = UnitSettings(units + "marno@.service");
  const std::pair<const char*, const char*> sandbox[] = {
      {"User", "%i"},
      {"Type", "oneshot"},
      {"ExecStart", "/usr/bin/marno"},
      {"NoNewPrivileges", "yes"},
      {"CapabilityBoundingSet", "CAP_LEASE"},
      {"ProtectSystem", "strict"},
      {"ProtectHome", "read-only"},
      {"PrivateTmp", "yes"},
      {"SystemCallFilter", "@system-service"},
      {"SystemCallErrorNumber", "EPERM"},
  };
  for (const auto& [key, value] : sandbox) {
    EXPECT_EQ(service.count(key) ? service.at(key) : std::vector<std::string>{},
              std::vector<std::string>{value})
        << key;
  }
  EXPECT_EQ(service.count("AmbientCapabilities"), 0u);
  EXPECT_EQ(service.count("WantedBy"), 0u) << "started by the timer alone";
  const auto timer = UnitSettings(units + "marno@.timer");
  EXPECT_EQ(timer.at("WantedBy"), std::vector<std::string>{"timers.target"});
  EXPECT_EQ(timer.at("OnCalendar").size(), 1u);
}

// The service's command lines, as the unit gives them, run on a board that
// belongs to a user the test makes, with that user's identity and no way
// to gain privileges; systemd's sandbox around them needs systemd as PID 1,
// which a test cannot count on, and is left to systemd-analyze's check.
TEST_F(PackageTest, ServiceCommandLinesRunABoardAsItsUserAndRefuseRoot) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root: the service runs as a board user that the "
                    "test makes";
  }
  const std::string user = "marnox-s" + std::to_string(getpid());
  ASSERT_EQ(Shell("useradd --system --no-create-home --shell "
                  "/usr/sbin/nologin " +
                  user)
                .status,
            0);
  struct Remover {
    std::string user;
    ~Remover() { Shell("userdel " + user); }
  } remover{user};
  const passwd* entry = getpwnam(user.c_str());
  ASSERT_NE(entry, nullptr);
  const uid_t uid = entry->pw_uid;

  const std::string root = scratch_ + "/service";
  ASSERT_EQ(Shell("dpkg-deb -x " + Quote(deb_) + " " + Quote(root)).status, 0);
  ASSERT_EQ(chmod(scratch_.c_str(), 0755), 0);
  const std::string board = scratch_ + "/service-board";
  ASSERT_EQ(Shell(Quote(root + "/usr/bin/marnogen") + " -n 60 --config -C " +
                  Quote(board))
                .status,
            0);
  ASSERT_EQ(Shell("chown -R " + user + ": " + Quote(board)).status, 0);
  const std::string original = e2e::ReadFile(board + "/USERS.BBS");

  const std::string unit = "marno@" + user + ".service";
  const auto service =
      UnitSettings(root + "/usr/lib/systemd/system/marno@.service");
  const std::string umask =
      service.count("UMask") ? service.at("UMask").back() : "0022";
  // Each command as systemd starts it: in the working directory, with the
  // user's identity and only the environment systemd gives a service; the
  // package's programs in place of the installed ones.
  const auto run = [&](const std::string& line, const std::string& directory,
                       bool asUser) {
    std::string command = "cd " + Quote(directory) + " && umask " + umask +
                          " && env -i PATH=/usr/bin:/bin";
    if (asUser) {
      command += " HOME=/ USER=" + user + " LOGNAME=" + user +
                 " setpriv --reuid=" + user + " --regid=" + user +
                 " --clear-groups --no-new-privs --";
    }
    for (std::string word : UnitWords(line, user, unit)) {
      if (word == "/usr/bin/marno") word = root + word;
      command += " " + Quote(word);
    }
    return Shell(command);
  };
  ASSERT_EQ(service.at("ExecStartPre").size(), 1u);
  const std::string check = service.at("ExecStartPre").front();
  const std::string start = service.at("ExecStart").front();

  const Command checked = run(check, board, true);
  EXPECT_EQ(checked.status, 0) << checked.output;
  const Command ran = run(start, board, true);
  EXPECT_EQ(ran.status, 0) << ran.output;
  EXPECT_NE(ran.output.find("All operations successful\n"), std::string::npos)
      << ran.output;
  EXPECT_EQ(e2e::ReadFile(board + "/USERS.BAK"), original);
  EXPECT_LT(e2e::ReadFile(board + "/USERS.BBS").size(), original.size());
  for (const char* name : {"USERS.BBS", "USERS.BAK"}) {
    struct stat st {};
    ASSERT_EQ(stat((board + "/" + name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_uid, uid) << name;
  }

  // The check refuses root as the board's user, and a unit whose board
  // directory was never set (systemd then starts it in /).
  const Command asRoot = run(check, board, false);
  EXPECT_EQ(asRoot.status, 1);
  EXPECT_NE(
      asRoot.output.find(unit + ": runs as the board user, never as root"),
      std::string::npos)
      << asRoot.output;
  const Command noBoard = run(check, "/", true);
  EXPECT_EQ(noBoard.status, 1);
  EXPECT_NE(noBoard.output.find(unit + ": no board directory"),
            std::string::npos)
      << noBoard.output;
}

TEST_F(PackageTest, UnpackedProgramsRunAGeneratedBoard) {
  const std::string root = scratch_ + "/root";
  ASSERT_EQ(Shell("dpkg-deb -x " + Quote(deb_) + " " + Quote(root)).status, 0);
  const std::string bin = root + "/usr/bin/";

  const e2e::PlainRun version =
      e2e::RunWithoutTerminal({.program = bin + "marno",
                               .arguments = {"--version"},
                               .directory = scratch_});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.output, "marno 1.00\n");

  // A board of 60 messy users with every pass on, the userfile beside
  // MARNO.CFG.
  const std::string board = scratch_ + "/board";
  const e2e::PlainRun generated = e2e::RunWithoutTerminal(
      {.program = bin + "marnogen",
       .arguments = {"-n", "60", "--config", "-C", board},
       .directory = scratch_});
  ASSERT_EQ(generated.exitCode, 0) << generated.errors;
  const std::string original = e2e::ReadFile(board + "/USERS.BBS");
  ASSERT_EQ(original.size(), 60u * 1016);

  const e2e::PlainRun run = e2e::RunWithoutTerminal(
      {.program = bin + "marno", .directory = board}, 30000);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(e2e::ResultLine(run.output), "All operations successful")
      << run.output;
  EXPECT_EQ(e2e::ReadFile(board + "/USERS.BAK"), original);
  const std::string processed = e2e::ReadFile(board + "/USERS.BBS");
  EXPECT_EQ(processed.size() % 1016, 0u);
  EXPECT_LT(processed.size(), original.size()) << "no user packed out";

  const e2e::PlainRun listed =
      e2e::RunWithoutTerminal({.program = bin + "marnolist",
                               .arguments = {"USERS.BBS"},
                               .directory = board});
  EXPECT_EQ(listed.exitCode, 0) << listed.errors;
  EXPECT_NE(
      listed.output.find(std::to_string(processed.size() / 1016) + " users"),
      std::string::npos)
      << listed.output;

  // The unpacked form runs the unpacked marno beside it with F2.
  e2e::Terminal t;
  ASSERT_TRUE(e2e::Start(t, {.program = bin + "marnocfg", .directory = board}));
  ASSERT_TRUE(e2e::WaitForText(t, "<F2> - Run Marnox")) << e2e::ScreenDump(t);
  e2e::Send(t, e2e::keys::kF2);
  EXPECT_TRUE(e2e::WaitForText(t, "All operations successful", 30000))
      << e2e::ScreenDump(t);
  EXPECT_TRUE(e2e::WaitForText(t, "<F2> - Run Marnox")) << e2e::ScreenDump(t);
  e2e::Send(t, e2e::keys::kF1);
  EXPECT_TRUE(e2e::WaitForExit(t));
  EXPECT_EQ(t.exitCode, 0);
  e2e::Finish(t);
  EXPECT_EQ(e2e::ReadFile(board + "/USERS.BAK"), processed);
}

}  // namespace
