// The Debian package of this build, as a sysop gets it: made by cpack from
// this tree, its control fields and files read back with dpkg-deb, checked
// by lintian, then unpacked into a scratch directory whose programs run a
// board that the unpacked marnogen wrote.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <filesystem>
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
  std::vector<std::string> pages;
  for (const auto& folder : fs::directory_iterator(MARNOX_SOURCE_DIR)) {
    if (!folder.is_directory()) continue;
    for (const auto& file : fs::directory_iterator(folder.path())) {
      if (file.path().extension() == ".1") pages.push_back(file.path());
    }
  }
  ASSERT_GE(pages.size(), 2u);
  for (const std::string& page : pages) {
    expected["usr/share/man/man1/" + fs::path(page).filename().string() +
             ".gz"] = "-rw-r--r-- root/root";
  }
  for (const char* doc : {"README.md", "copyright", "changelog.gz"}) {
    expected[std::string("usr/share/doc/marnox/") + doc] =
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
  for (const std::string& page : pages) {
    const std::string packed = root + "/usr/share/man/man1/" +
                               fs::path(page).filename().string() + ".gz";
    EXPECT_EQ(Shell("gzip -dc " + Quote(packed)).output, e2e::ReadFile(page))
        << page;
  }
  EXPECT_EQ(e2e::ReadFile(root + "/usr/share/doc/marnox/README.md"),
            e2e::ReadFile(std::string(MARNOX_SOURCE_DIR) + "/README.md"));
}

TEST_F(PackageTest, LintianReportsNoErrorAndNoHardeningTag) {
  const Command lint =
      Shell("lintian --fail-on error --no-tag-display-limit -I --pedantic " +
            Quote(deb_));
  EXPECT_EQ(lint.status, 0) << lint.output;
  for (const std::string& line : Lines(lint.output)) {
    EXPECT_NE(line.rfind("E: ", 0), 0u) << line;
    // Fortified functions, stack protector, RELRO, immediate binding, PIE.
    EXPECT_EQ(line.find(": hardening-"), std::string::npos) << line;
  }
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
  EXPECT_EQ(run.output.rfind("All operations successful\n", 0), 0u)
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
