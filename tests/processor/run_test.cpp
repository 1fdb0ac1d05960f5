// Whole runs: how each run ends, what it leaves on disk, its tone and waits.
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <iterator>

#include "fixture.h"
#include "platform/console.h"

namespace marno_test {
namespace {

namespace fs = std::filesystem;

// Runs the whole program on files in a fresh directory and checks how each run ends: the userfile,
// backup and work file on disk, the result line, the exit status or signal, the tone and the
// waits. One test follows a full run down to each record byte and the screen, and a table of
// set-ups leads to the different result lines. The others deal with the backup, a break, odd
// setting bytes, how the userfile is found and a work file on another file system. Faults, limits
// and breaks are set on the test back end after its reset and before the run.
const std::vector<User> kMessyUsers = {
    {"  jOHN   SMITH\x01 ", "dallas, tx", "\xB3jj\xDB", 0x00, 10},
    {"adam smith", "  paris", "", 0x01, 10},
    {"MARY ann JONES", ",nowhere", "mj", 0xFE, 65535},
    {"zoe", "Oslo", "", 0x00, 10},
    {"bob brown", "", "", 0x03, 0},
    {"ann lee", "", "", 0x00, 10},
};

// The stages build on each other: the names are cleaned before they are sorted, and the marked
// records, sorted along with the others, are dropped last.
TEST_F(MarnoRun, FullRunCleansSortsAndPacksTheUserfile) {
  const std::string original = UserfileBytes(kMessyUsers) + "tail";
  Write(AllOn(), original);

  // Standard output stays a terminal here, unlike in RunLogged, so the waits have their real
  // lengths, the screen can be checked and the plain log stays empty.
  const testing::ProgramEnd end = Run();

  EXPECT_EQ(end.exitStatus, 0);
  EXPECT_FALSE(end.faulted);
  EXPECT_FALSE(end.faultReportPrinted);
  const std::string result = ReadFile("BBS/USERS.BBS");
  // Priority first, then the last-name key: "  Smith" (the inner blanks of
  // "John   Smith" stay) sorts before "Lee"; the marked records are gone.
  struct Expected {
    // Index into kMessyUsers. It is also the seed of the record's filler bytes, so a record that
    // got another one's bytes does not match.
    size_t from;
    std::string name, location, handle;
  };
  // Mary comes first with priority 65535; the other three share 10 and go by last name. Her flags
  // FEh have bit 0 clear, so she is kept, while users 1 and 4 (01h and 03h) are dropped. Her
  // location ",nowhere" is cut to nothing.
  const std::vector<Expected> expected = {
      {2, "Mary Ann Jones", "", "Mj"},
      {0, "John   Smith", "Dallas", "Jj"},
      {5, "Ann Lee", "", ""},
      {3, "Zoe", "Oslo", ""},
  };
  // Exactly four records: the pack pass also drops the "tail" behind the last whole record.
  ASSERT_EQ(result.size(), expected.size() * formats::kUserRecordSize);
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    UserRecord want = MakeRecord(kMessyUsers[expected[i].from],
                                 static_cast<uint32_t>(expected[i].from));
    formats::StoreText(want, formats::kName,
                       formats::MakeText(expected[i].name));
    formats::StoreText(want, formats::kLocation,
                       formats::MakeText(expected[i].location));
    formats::StoreText(want, formats::kHandle,
                       formats::MakeText(expected[i].handle));
    EXPECT_EQ(RecordBytes(RecordAt(result, i)), RecordBytes(want));
  }
  // The copy is made before the first pass, so it holds the messy names, the marked records and
  // the tail.
  EXPECT_EQ(ReadFile("BBS/USERS.BAK"), original);
  EXPECT_FALSE(Exists("MARNO.$$$"));

  // One wait of 750 belongs to the normalisation, two to the sort and one to the pack; the 1500 is
  // the result screen.
  EXPECT_EQ(testing::Waits(),
            (std::vector<uint16_t>{750, 750, 750, 750, 1500}));
  EXPECT_TRUE(testing::Tones().empty());
  const std::vector<testing::CursorType> cursor = testing::CursorTypes();
  // With a single entry, front and back would be the same cursor change.
  ASSERT_GE(cursor.size(), 2u);
  EXPECT_EQ(cursor.front().start, 0x20);  // hidden from the start
  EXPECT_EQ(cursor.back().start, 6);      // the underline for the result
  EXPECT_EQ(cursor.back().end, 7);

  // The console after the run: the reminder alone on row 1, the cursor on
  // row 3, the rest cleared.
  EXPECT_EQ(Row(1), std::string(processor::kReminder) +
                        std::string(80 - processor::kReminder.size(), ' '));
  EXPECT_EQ(Row(12), std::string(80, ' '));
  EXPECT_EQ(platform::console::CursorColumn(), 1);
  EXPECT_EQ(platform::console::CursorRow(), 3);
  EXPECT_TRUE(testing::PlainOutput().empty());
}

// The attribute's high digit is the background and the low one the text: 1Eh is yellow on blue.
// Column 70 of row 1 lies behind the reminder, which is 54 characters long, so it shows the colour
// of the clearing and not of the text.
TEST_F(MarnoRun, ConsoleColoursAreTheStartUpOnesAfterTheRun) {
  testing::SetStartupAttribute(0x1E);
  Write(AllOff(), UserfileBytes({{"a"}}));
  Run();
  // Cleared in light grey on black, the reminder in the start-up colours.
  EXPECT_EQ(testing::AttributeAt(kScreen, 1, 1), 0x1E);
  EXPECT_EQ(testing::AttributeAt(kScreen, 70, 1), 0x07);
  EXPECT_EQ(testing::AttributeAt(kScreen, 1, 25), 0x07);
  EXPECT_EQ(platform::console::TextAttribute(), 0x1E);
}

// One way to end a run. The set-up runs after the default files are written and the back end is
// reset, so it only has to change what its case is about.
struct ResultCase {
  const char* what;
  std::function<void()> setup;
  std::string line;
  // A run that fails on its configuration or on the lock of the current directory ends before
  // MARNO.$$$ is made. Later failures, and a success with no pass on, leave it empty.
  enum { kNoWorkFile, kEmptyWorkFile } workFile;
};

// Every pass is off, so these runs only check and copy, and the userfile must come out unchanged
// whatever the result.
TEST_F(MarnoRun, EveryResultCodeWithWhatIsLeftOnDisk) {
  const std::string three = UserfileBytes({{"c"}, {"b"}, {"a"}});
  // Starts again from AllOff and replaces the MARNO.CFG that the loop wrote, so a change holds for
  // its own case only.
  const auto config = [](auto change) {
    formats::ConfigRecord c = AllOff();
    change(c);
    WriteFile("MARNO.CFG", ConfigBytes(c));
  };
  // The content does not matter, as no pass reads it; only the size counts. With 65537 records, a
  // count kept in 16 bits would come out as 1 and let the file through.
  const auto records = [](size_t n) {
    return std::string(n * formats::kUserRecordSize, 'x');
  };
  const std::vector<ResultCase> cases = {
      {"success", [] {}, "All operations successful",
       ResultCase::kEmptyWorkFile},
      {"no MARNO.CFG", [] { fs::remove("MARNO.CFG"); },
       "Configuration file not found", ResultCase::kNoWorkFile},
      {"read-only MARNO.CFG",
       [] { fs::permissions("MARNO.CFG", fs::perms::owner_read); },
       "Configuration file not found", ResultCase::kNoWorkFile},
      {"52-byte MARNO.CFG",
       [] { WriteFile("MARNO.CFG", ReadFile("MARNO.CFG").substr(0, 52)); },
       "Configuration file corrupt", ResultCase::kNoWorkFile},
      {"path missing",
       [&] {
         config([](auto& c) { formats::Assign(c.UserfilePath, "NONE\\"); });
       },
       "Userfile path invalid", ResultCase::kEmptyWorkFile},
      {"path missing wins over a missing userfile",
       [&] {
         // Two faults at once; the expected line shows that the path is checked before the
         // userfile.
         fs::remove("BBS/USERS.BBS");
         config([](auto& c) { formats::Assign(c.UserfilePath, "NONE\\"); });
       },
       "Userfile path invalid", ResultCase::kEmptyWorkFile},
      {"no USERS.BBS", [] { fs::remove("BBS/USERS.BBS"); },
       "Userfile not found", ResultCase::kEmptyWorkFile},
      {"read-only USERS.BBS",
       [] { fs::permissions("BBS/USERS.BBS", fs::perms::owner_read); },
       "Userfile not found", ResultCase::kEmptyWorkFile},
      {"1015-byte USERS.BBS",
       [] { WriteFile("BBS/USERS.BBS", std::string(1015, 'x')); },
       "Userfile corrupt", ResultCase::kEmptyWorkFile},
      {"empty USERS.BBS", [] { WriteFile("BBS/USERS.BBS", ""); },
       "Userfile corrupt", ResultCase::kEmptyWorkFile},
      {"read-only USERS.BAK",
       [] {
         WriteFile("BBS/USERS.BAK", "old");
         fs::permissions("BBS/USERS.BAK", fs::perms::owner_read);
       },
       "Error during backup copy", ResultCase::kEmptyWorkFile},
      {"backup written short", [] { testing::ShortWriteAt(1, true); },
       "Error during backup copy", ResultCase::kEmptyWorkFile},
      // Three records need 2 x 1024 bytes of disk and 2 x 40 of memory.
      {"disk one byte short", [] { testing::SetFreeSpace(2047); },
       "Not enough disk space", ResultCase::kEmptyWorkFile},
      {"disk exactly enough", [] { testing::SetFreeSpace(2048); },
       "All operations successful", ResultCase::kEmptyWorkFile},
      {"free space unknown", [] { testing::SetFreeSpace(-1); },
       "Not enough disk space", ResultCase::kEmptyWorkFile},
      {"memory one byte short", [] { testing::SetPoolSize(79); },
       "Not enough free memory", ResultCase::kEmptyWorkFile},
      {"memory exactly enough", [] { testing::SetPoolSize(80); },
       "All operations successful", ResultCase::kEmptyWorkFile},
      {"5001 records", [&] { WriteFile("BBS/USERS.BBS", records(5001)); },
       "All operations successful", ResultCase::kEmptyWorkFile},
      {"5002 records", [&] { WriteFile("BBS/USERS.BBS", records(5002)); },
       "Userfile too large", ResultCase::kEmptyWorkFile},
      {"too large on a full disk",
       [&] {
         // 6000 records are over the limit and also need more than the 1000000 bytes free. The
         // expected line shows that disk space is checked before the record limit.
         WriteFile("BBS/USERS.BBS", records(6000));
         testing::SetFreeSpace(1000000);
       },
       "Not enough disk space", ResultCase::kEmptyWorkFile},
      {"a huge count is not taken modulo 65536",
       [&] { WriteFile("BBS/USERS.BBS", records(65537)); },
       "Userfile too large", ResultCase::kEmptyWorkFile},
      // As the back end reports another run's lock and another process
      // writing the userfile.
      {"another run in the current directory",
       [] { testing::FailNext(testing::Operation::kLock, 32); },
       "Userfile in use", ResultCase::kNoWorkFile},
      {"USERS.BBS written elsewhere",
       [] { testing::FailNext(testing::Operation::kShareTest, 32); },
       "Userfile in use", ResultCase::kEmptyWorkFile},
  };
  for (const ResultCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Cases leave read-only files, old backups and files of many megabytes behind. All four names
    // are removed, so that the next case starts only from what Write makes.
    for (const char* f :
         {"MARNO.CFG", "MARNO.$$$", "BBS/USERS.BBS", "BBS/USERS.BAK"}) {
      if (Exists(f)) fs::permissions(f, fs::perms::owner_all);
      fs::remove(f);
    }
    testing::Reset();
    Write(AllOff(), three);
    c.setup();
    // Taken after the set-up, which may have replaced or removed the userfile. The text "(none)"
    // stands for a missing file.
    const std::string before = Exists("BBS/USERS.BBS")
                                   ? ReadFile("BBS/USERS.BBS")
                                   : std::string("(none)");
    const std::string backupBefore = Exists("BBS/USERS.BAK")
                                         ? ReadFile("BBS/USERS.BAK")
                                         : std::string("(none)");

    EXPECT_EQ(RunLogged(), Logged(c.line));
    EXPECT_EQ(end_.exitStatus, c.line == "All operations successful" ? 0 : 1);
    EXPECT_FALSE(end_.faulted);

    const bool success = c.line == "All operations successful";
    if (c.workFile == ResultCase::kNoWorkFile) {
      EXPECT_FALSE(Exists("MARNO.$$$"));
    } else {
      ASSERT_TRUE(Exists("MARNO.$$$"));
      EXPECT_EQ(fs::file_size("MARNO.$$$"), 0u);
    }
    if (Exists("BBS/USERS.BBS")) {
      EXPECT_EQ(ReadFile("BBS/USERS.BBS"), before);
    }
    if (success) {
      // The backup is made although the Backup setting is off; that setting only adds a second
      // copy.
      EXPECT_EQ(ReadFile("BBS/USERS.BAK"), before);
      EXPECT_TRUE(testing::Tones().empty());
      EXPECT_EQ(testing::Waits(), Unwatched({1500}));
    } else {
      // A copy that fails halfway may leave a changed USERS.BAK. After any other failure the
      // backup must be as it was, or still be missing.
      if (c.line != "Error during backup copy") {
        EXPECT_EQ(Exists("BBS/USERS.BAK") ? ReadFile("BBS/USERS.BAK")
                                          : std::string("(none)"),
                  backupBefore);
      }
      const std::vector<testing::Tone> tones = testing::Tones();
      ASSERT_EQ(tones.size(), 1u);
      EXPECT_EQ(tones[0].hertz, 900);
      EXPECT_EQ(tones[0].lengthMs, 0u);
      // A failure has waits of 200 and 1500 ahead of the 1500 that a success has. Unwatched, they
      // are all zero, so this compares how many there are.
      EXPECT_EQ(testing::Waits(), Unwatched({200, 1500, 1500}));
    }
  }
}

// The table above does not compare the backup's content for this result line, so the read-only
// case is checked here.
TEST_F(MarnoRun, ReadOnlyBackupIsLeftAsItWas) {
  Write(AllOff(), UserfileBytes({{"a"}}));
  WriteFile("BBS/USERS.BAK", "old copy");
  fs::permissions("BBS/USERS.BAK", fs::perms::owner_read);
  EXPECT_EQ(RunLogged(), Logged("Error during backup copy"));
  EXPECT_EQ(ReadFile("BBS/USERS.BAK"), "old copy");
}

TEST_F(MarnoRun, BackupStageCopiesASecondTimeAndPartialRecordsAreKept) {
  formats::ConfigRecord config = AllOff();
  const std::string original =
      UserfileBytes({{"a"}, {"b"}, {"c"}}) + std::string(500, '\x7F');
  // Both copies write the same bytes, so the files cannot show whether the second one took place.
  // The number of file operations can.
  const uint32_t once = OperationsOf(config, original);
  config.Backup = formats::kSettingOn;
  // OperationsOf writes the files afresh after its counting run, so the run below starts from the
  // original userfile with the backup stage still on.
  const uint32_t twice = OperationsOf(config, original);
  EXPECT_EQ(RunLogged(), Logged("All operations successful"));
  EXPECT_EQ(ReadFile("BBS/USERS.BAK"), original);
  // No pass is on, so nothing rewrites the userfile and the 500 bytes behind the third record
  // stay.
  EXPECT_EQ(ReadFile("BBS/USERS.BBS"), original);
  EXPECT_GT(twice, once);
}

// A failure of the operating system while the first copy reads the userfile
// stays pending: a later copy or pass takes it, and when none follows, the
// run still does not pass for a success.
TEST_F(MarnoRun, PendingBackupFailureNeverEndsAsSuccess) {
  const std::string one = UserfileBytes({{"a"}});
  struct Case {
    const char* what;
    formats::ConfigRecord config;
    std::string line;
  };
  formats::ConfigRecord withBackup = AllOff();
  withBackup.Backup = formats::kSettingOn;
  formats::ConfigRecord withPass = AllOff();
  withPass.Packing = formats::kSettingOn;
  // The copy's first read of USERS.BBS (the checks only open it and take
  // its size), which then moves nothing and so ends the copy as if the file
  // had ended.
  const testing::Aim firstRead{testing::Operation::kRead, "USERS.BBS", 1};
  // The failure is met in three places: by the check at the end of the run, by the second copy,
  // and by the pack pass, which turns it into a runtime error.
  for (const Case& c :
       {Case{"no later step", AllOff(), "Error during backup copy"},
        Case{"backup stage", withBackup, "Error during backup copy"},
        Case{"a pass", withPass, "Runtime error #5 at "}}) {
    SCOPED_TRACE(c.what);
    testing::Reset();
    Write(c.config, one);
    testing::FailAt(firstRead, 5);
    const std::string log = RunLogged();
    // Only the start is compared, because the runtime error line goes on behind "at " with text
    // that the test does not fix. The 5 in it is the code handed to FailAt above.
    EXPECT_EQ(log.substr(0, c.line.size()), c.line);
    EXPECT_EQ(end_.exitStatus, 1);
    EXPECT_EQ(ReadFile("BBS/USERS.BBS"), one);
    EXPECT_EQ(testing::Tones().size(), 1u);
  }
}

// A first run with normalisation alone gives the userfile to expect. The second run has packing on
// as well and meets the break between the two.
TEST_F(MarnoRun, BreakEndsTheRunAtTheNextWaitAfterAWholePass) {
  formats::ConfigRecord config = AllOn();
  config.Sorting = formats::kSortingOff;
  config.Packing = formats::kSettingOff;
  const std::string original = UserfileBytes(kMessyUsers);
  const std::string fixed = [&] {
    Write(config, original);
    Run();
    return ReadFile("BBS/USERS.BBS");
  }();
  // If normalisation changed nothing, the comparison below could not tell whether the pass had
  // run.
  ASSERT_NE(fixed, original);

  testing::Reset();
  // Two of the users are marked, so a pack pass that ran after all would shorten the file.
  config.Packing = formats::kSettingOn;
  Write(config, original);
  testing::TypeBreak();
  EXPECT_EQ(RunLogged(), Logged(processor::kInterrupted));
  // Ended by the break's signal, so that a shell's loop stops.
  EXPECT_EQ(end_.endSignal, SIGINT);
  // A run ended by a signal has no exit status of its own, which the back end reports as -1.
  EXPECT_EQ(end_.exitStatus, -1);
  EXPECT_LE(processor::kInterrupted.size(), 39u);
  // The break is taken at the wait behind the normalisation pass: that pass
  // is whole, the pack pass never started.
  EXPECT_EQ(ReadFile("BBS/USERS.BBS"), fixed);
  // The 750 behind the normalisation is not in the list: the break is taken in its place, and only
  // the waits of a failed run follow.
  EXPECT_EQ(testing::Waits(), Unwatched({200, 1500, 1500}));
  ASSERT_EQ(testing::Tones().size(), 1u);
  EXPECT_EQ(testing::Tones()[0].hertz, 900);
}

TEST_F(MarnoRun, SettingBytesAreTestedExactlyForAnyValue) {
  // Only 0 turns a field, the backup stage or packing on; FixLocation 0 and
  // 1 both run the pass; every Sorting but 2 sorts, only 1 by last name.
  const std::string original = UserfileBytes({{"b zed", "", "", 1, 0},
                                              {"A ann", "", "", 0, 0},
                                              {"c bob", "", "", 0, 0}});
  struct Case {
    // The fix value goes to name, handle and address alike. Mind the order when adding rows:
    // packing stands before sorting.
    uint8_t fix, location, backup, packing, sorting;
    std::vector<std::string> names;
    // Normalisation and packing add one 750 each and a sort adds two, so sorting and packing
    // together give three. Location 0 or 1 alone changes no name here, and only the extra 750
    // shows that the pass ran.
    std::vector<uint16_t> waits;
  };
  // The file holds b zed, A ann, c bob. By first name the order is A, b, c; by last name it is
  // ann, bob, zed. The three orders differ, so the names tell which sort ran, and a missing "b
  // zed", the marked user, tells that packing did.
  const std::vector<Case> cases = {
      {1, 2, 2, 2, 2, {"b zed", "A ann", "c bob"}, {1500}},
      {2, 2, 1, 1, 3, {"A ann", "b zed", "c bob"}, {750, 750, 1500}},
      {1, 2, 1, 1, 0, {"A ann", "b zed", "c bob"}, {750, 750, 1500}},
      {1, 2, 1, 1, 1, {"A ann", "c bob", "b zed"}, {750, 750, 1500}},
      {1, 2, 1, 0, 255, {"A ann", "c bob"}, {750, 750, 750, 1500}},
      {0, 3, 1, 1, 2, {"B Zed", "A Ann", "C Bob"}, {750, 1500}},
      {1, 0, 1, 1, 2, {"b zed", "A ann", "c bob"}, {750, 1500}},
      {1, 1, 1, 1, 2, {"b zed", "A ann", "c bob"}, {750, 1500}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "fix " << int(c.fix) << " location " << int(c.location)
                 << " packing " << int(c.packing) << " sorting "
                 << int(c.sorting));
    formats::ConfigRecord config = AllOff();
    config.FixUsername = config.FixHandle = config.FixAddress = c.fix;
    config.FixLocation = c.location;
    config.Backup = c.backup;
    config.Packing = c.packing;
    config.Sorting = c.sorting;
    // Watched: the waits let the operator read each summary.
    testing::Reset();
    Write(config, original);
    EXPECT_EQ(Run().exitStatus, 0);
    EXPECT_EQ(Names(ReadFile("BBS/USERS.BBS")), c.names);
    EXPECT_EQ(testing::Waits(), c.waits);
    // Unwatched: the same run, its breaks at the same points, no time.
    testing::Reset();
    // The first run may have sorted, cleaned or packed the userfile, so the second needs the
    // original again.
    Write(config, original);
    EXPECT_EQ(RunLogged(), Logged("All operations successful"));
    EXPECT_EQ(Names(ReadFile("BBS/USERS.BBS")), c.names);
    EXPECT_EQ(testing::Waits(), Unwatched(c.waits));
  }
}

TEST_F(MarnoRun, EmptyPathMeansTheCurrentDirectory) {
  formats::ConfigRecord config = AllOn();
  formats::Assign(config.UserfilePath, "");
  WriteFile("MARNO.CFG", ConfigBytes(config));
  // Written without the fixture's Write, which would put the userfile into BBS. The backup, too,
  // must then appear in the current directory.
  WriteFile("USERS.BBS", UserfileBytes({{"b"}, {"a"}}));
  EXPECT_EQ(RunLogged(), Logged("All operations successful"));
  EXPECT_EQ(Names(ReadFile("USERS.BBS")), (std::vector<std::string>{"A", "B"}));
  EXPECT_TRUE(Exists("USERS.BAK"));
}

TEST_F(MarnoRun, NamesAreFoundWhateverTheirCase) {
  formats::ConfigRecord config = AllOn();
  formats::Assign(config.UserfilePath, "bbs\\");
  WriteFile("MARNO.CFG", ConfigBytes(config));
  WriteFile("BBS/users.bbs", UserfileBytes({{"b"}, {"a"}}));
  EXPECT_EQ(RunLogged(), Logged("All operations successful"));
  EXPECT_EQ(Names(ReadFile("BBS/users.bbs")),
            (std::vector<std::string>{"A", "B"}));
  // The run puts a new file in the userfile's place. It must take the name found on disk, or a
  // second userfile in capitals would stand beside the old one.
  EXPECT_FALSE(Exists("BBS/USERS.BBS"));
}

}  // namespace
}  // namespace marno_test

namespace marno_test {
namespace {

// The work file is made in the current directory and the userfile lives
// elsewhere: on another file system a rename cannot move it, yet the run
// must end with its new userfile and never without one.
TEST_F(MarnoRun, WorkFileOnAnotherFileSystemStillReplacesTheUserfile) {
  const std::string other = test_support::MakeTempDirectory("/dev/shm");
  // An empty name means that no directory could be made there.
  if (other.empty()) GTEST_SKIP() << "no /dev/shm";
  struct stat here, there;
  ::stat(dir_.c_str(), &here);
  ::stat(other.c_str(), &there);
  // On one file system a plain rename would do and the test would prove nothing.
  if (here.st_dev == there.st_dev) {
    // The fixture removes only its own directory, and the skip leaves the test at once, so this
    // one has to go first.
    test_support::RemoveTree(other);
    GTEST_SKIP() << "/dev/shm is not another file system";
  }
  // The userfile stays in the fixture's directory, named by its full path;
  // marno runs in the other file system.
  formats::ConfigRecord config = AllOff();
  config.Sorting = formats::kSortingFirstname;
  config.Packing = formats::kSettingOn;
  // Turns the host path into the form the configuration holds: /tmp/x becomes C:\tmp\x\BBS\. The
  // separator at the end is needed because the file name is put straight behind it.
  std::string path = "C:" + dir_ + "/BBS/";
  std::replace(path.begin(), path.end(), '/', '\\');
  // Too long a temporary directory name shows here, before the path is stored.
  ASSERT_LE(path.size(), 45u);
  formats::Assign(config.UserfilePath, path);
  const std::string original = UserfileBytes(
      {{"b", "", "", 0x00, 0}, {"c", "", "", 0x01, 0}, {"a", "", "", 0x00, 0}});
  WriteFile("BBS/USERS.BBS", original);
  fs::current_path(other);
  WriteFile("MARNO.CFG", ConfigBytes(config));
  testing::SetStandardOutputIsTerminal(false);
  // Not the fixture's Run, which would go back to the first directory before the work file could
  // be looked for in this one.
  const testing::ProgramEnd end = testing::RunProgram(processor::Main);
  const std::string log = testing::PlainOutput();
  // Has to be looked up before the directory changes, as the name is relative.
  const bool workLeft = Exists("MARNO.$$$");
  // Back first, so that the process does not stand in a directory being removed and the relative
  // names below mean the fixture's files again.
  fs::current_path(dir_);
  test_support::RemoveTree(other);

  EXPECT_EQ(ResultPart(log), Logged("All operations successful"));
  EXPECT_EQ(end.exitStatus, 0);
  EXPECT_EQ(Names(ReadFile("BBS/USERS.BBS")),
            (std::vector<std::string>{"a", "b"}));
  // This backup and the new userfile are the two entries that the count at the end allows.
  EXPECT_EQ(ReadFile("BBS/USERS.BAK"), original);
  EXPECT_FALSE(workLeft);
  // No temporary copy is left beside the userfile.
  EXPECT_EQ(
      std::distance(fs::directory_iterator("BBS"), fs::directory_iterator{}),
      2);
}

}  // namespace
}  // namespace marno_test
