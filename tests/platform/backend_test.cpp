// The controls of the test back end that the program tests rely on: the
// virtual clock and tone log, the file-operation fault plan, children, the
// machine facts, and Reset.
#include "platform/testing/backend.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include <string>

#include "platform/backend.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/heap.h"
#include "platform/keys.h"
#include "platform/runtime.h"
#include "platform/video.h"
#include "tests/support/pc_keys.h"

namespace {

namespace backend = platform::backend;
namespace console = platform::console;
namespace testing = platform::testing;
namespace video = platform::video;
using backend::FileOp;
using test_support::Extended;

// Drives the simulated machine and compares what it logged or answered with exact expected values.
// A test first sets a plan or a machine fact, then acts through RunProgram or by calling the
// platform functions directly, and last reads the logs back. The state lives in the back end, not
// in the fixture, so SetUp has to reset it or a lasting fault from one test would strike the next.
// The program bodies are lambdas without captures, so what they share with their test is static
// and is cleared first, which keeps repeated runs in one process independent.
class BackendTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::Reset(); }
};

// The errors the next operations would get, "." for none, "s" for a short
// write.
struct Step {
  FileOp op;
  // Stays empty when the plan under test goes by number or kind alone and needs no file.
  backend::FileOpTarget target = {};
};
// Each step is announced to the back end but not carried out, so no file has to exist. Every
// outcome ends in a blank, the last one too, which is why the expected strings end in one.
std::string OutcomesOn(std::initializer_list<Step> steps) {
  std::string out;
  for (const Step& step : steps) {
    // Starts out true so that a "." also proves that BeforeFileOp wrote false; a call that left
    // the flag alone would show as "s".
    bool shortWrite = true;
    const uint16_t error =
        backend::BeforeFileOp(step.op, step.target, shortWrite);
    // An error hides a short write: the flag shows only when the error is 0.
    out += error != 0 ? std::to_string(error) : shortWrite ? "s" : ".";
    out += ' ';
  }
  return out;
}
std::string Outcomes(std::initializer_list<FileOp> ops) {
  std::string out;
  // The inner braces build a Step with an empty target. Going one operation at a time still
  // numbers them in sequence, since the back end keeps the count.
  for (FileOp op : ops) out += OutcomesOn({{op}});
  return out;
}

TEST_F(BackendTest, VirtualClockRecordsWaitsAndTones) {
  testing::RunProgram([] {
    console::Setup();
    console::Delay(750);
    console::Sound(900);
    console::Delay(200);
    console::NoSound();
    console::Sound(440);
    console::Sound(880);  // a new tone ends the one before
    console::Delay(50);
    console::NoSound();
    console::Delay(1500);
    console::NoSound();  // silence twice is one silence
  });
  // The clock moves only by the delays: 750 + 200 + 50 + 1500 = 2500.
  EXPECT_EQ(testing::NowMilliseconds(), 2500u);
  EXPECT_EQ(testing::Waits(), (std::vector<uint16_t>{750, 200, 50, 1500}));
  const std::vector<testing::Tone> tones = testing::Tones();
  ASSERT_EQ(tones.size(), 3u);
  EXPECT_EQ((std::vector<uint64_t>{tones[0].hertz, tones[0].startMs,
                                   tones[0].lengthMs}),
            (std::vector<uint64_t>{900, 750, 200}));
  // The 440 Hz tone is replaced before any delay, so it is logged with length 0 rather than
  // dropped.
  EXPECT_EQ((std::vector<uint64_t>{tones[1].hertz, tones[1].lengthMs}),
            (std::vector<uint64_t>{440, 0}));
  // Starts at 750 + 200 = 950, the moment the 440 Hz tone ended, and lasts for the one delay of
  // 50.
  EXPECT_EQ((std::vector<uint64_t>{tones[2].hertz, tones[2].startMs,
                                   tones[2].lengthMs}),
            (std::vector<uint64_t>{880, 950, 50}));
}

TEST_F(BackendTest, FaultPlanCountsEveryOperationOnce) {
  using O = FileOp;
  testing::FailOperation(2, 5);
  testing::ShortWriteAt(4);
  // The read at operation 2 already fails with 5 by number and does not use this up, so the 100
  // waits for the next read, operation 5. The read after that passes.
  testing::FailNext(testing::Operation::kRead, 100);
  EXPECT_EQ(
      Outcomes({O::kOpen, O::kRead, O::kWrite, O::kWrite, O::kRead, O::kRead}),
      ". 5 . s 100 . ");
  EXPECT_EQ(testing::OperationCount(), 6u);

  // Clearing the plan also sets the count back to 0, so the numbers below start again from 1.
  testing::ClearFaults();
  EXPECT_EQ(testing::OperationCount(), 0u);
  // With true the fault holds from operation 3 on, whatever the kind. The lasting short write
  // below covers operation 4 too, but the error comes first there: 152, not "s".
  testing::FailOperation(3, 152, true);
  testing::ShortWriteAt(2, true);
  EXPECT_EQ(Outcomes({O::kWrite, O::kWrite, O::kOpen, O::kWrite, O::kClose}),
            ". s 152 152 152 ");

  testing::ClearFaults();
  testing::FailNext(testing::Operation::kAny, 3);
  // The short write is tied to number 1 and does not move on to the write at number 2, which
  // therefore passes.
  testing::ShortWriteAt(1);  // the first operation is not a write
  EXPECT_EQ(Outcomes({O::kChangeDirectory, O::kWrite, O::kReplace}), "3 . . ");
}

// A fault aimed at the nth operation of a kind on a file hits it however
// many other operations come before, by either name of a rename and by the
// host name of an open file.
TEST_F(BackendTest, AimedFaultsHitTheNthOperationOfAKindOnTheNamedFile) {
  using O = FileOp;
  // A writable array, because mkdtemp puts the real name in place of the X's.
  char directory[] = "/tmp/backend_test_XXXXXX";
  ASSERT_NE(mkdtemp(directory), nullptr);
  const std::string work = std::string(directory) + "/MARNO.$$$";
  // The file must really be open: workFile carries only the handle, and the aim has to find the
  // name from it.
  const int fd = open(work.c_str(), O_CREAT | O_RDWR, 0600);
  ASSERT_GE(fd, 0);
  const backend::FileOpTarget workFile{.handle = fd};
  const backend::FileOpTarget settings{"C:\\BBS\\marno.cfg"};
  const backend::FileOpTarget users{"USERS.BBS"};

  // The aim is a bare name in capitals, the target a full path in small letters; they match
  // because directory and case do not count.
  testing::FailAt({O::kOpen, "MARNO.CFG", 2}, 5);
  testing::ShortWriteAt({O::kWrite, "marno.$$$", 2});
  testing::FailAt({O::kRename, "USERS.BBS"}, 17);
  // The users file moves neither count, so the second write to the work file is step 5 and the
  // second open of the settings is step 6. The third open passes, as an aim without true strikes
  // once. The rename is hit through its second name.
  EXPECT_EQ(OutcomesOn({{O::kOpen, settings},
                      {O::kWrite, workFile},
                      {O::kOpen, users},
                      {O::kWrite, users},
                      {O::kWrite, workFile},
                      {O::kOpen, settings},
                      {O::kOpen, settings},
                      {O::kRename, {"MARNO.$$$", "USERS.BBS"}}}),
            ". . . . s 5 . 17 ");

  // From the aimed operation on, every operation fails.
  testing::ClearFaults();
  // The close of the settings file does not match and passes. Once the close of the users file has
  // set it off, the fault no longer looks at kind or name.
  testing::FailAt({O::kClose, "USERS.BBS"}, 152, true);
  EXPECT_EQ(OutcomesOn({{O::kClose, settings},
                      {O::kClose, users},
                      {O::kOpen, settings},
                      {O::kWrite, workFile}}),
            ". 152 152 152 ");

  // Aims count per run, as operation numbers do; a crash aimed at an
  // operation stops the run right before it.
  testing::ClearFaults();
  testing::CrashAt({O::kWrite, "MARNO.$$$", 2});
  static std::string log;
  log.clear();
  static backend::FileOpTarget target;
  // Assigned apart from the declaration, because a static's initializer runs only once while fd is
  // new each time the test is repeated.
  target = workFile;
  const testing::ProgramEnd end = testing::RunProgram([] {
    for (int i = 1; i <= 3; ++i) {
      log += OutcomesOn({{FileOp::kRead, target}});
      log += OutcomesOn({{FileOp::kWrite, target}});
    }
  });
  EXPECT_TRUE(end.crashed);
  // Read, write, read; the second write never returns, so it adds nothing.
  EXPECT_EQ(log, ". . . ");
  close(fd);
  // The file has to go first, since rmdir removes only an empty directory.
  unlink(work.c_str());
  rmdir(directory);
}

TEST_F(BackendTest, OperationsAreNumberedPerRunAndAChildContinuesItsParents) {
  static std::string outcomes;
  outcomes.clear();
  testing::RunProgram([] {
    outcomes += Outcomes({FileOp::kOpen, FileOp::kRead});
  });
  EXPECT_EQ(testing::OperationCount(), 2u);
  // Aimed at the child's read: the parent's open is 1, the child's open 2 and its read 3. If the
  // child began again at 1, its read would be 2 and pass.
  testing::FailOperation(3, 5);
  testing::RunProgram([] {
    outcomes += Outcomes({FileOp::kOpen});
    testing::RunProgram([] {
      outcomes += Outcomes({FileOp::kOpen, FileOp::kRead});
    });
  });
  EXPECT_EQ(outcomes, ". . . . 5 ");
  EXPECT_EQ(testing::OperationCount(), 3u);
}

TEST_F(BackendTest, CrashStopsDeadBeforeTheOperationWithoutHandlers) {
  testing::CrashAt(3);
  static std::string log;
  log.clear();
  const testing::ProgramEnd end = testing::RunProgram([] {
    platform::runtime::InstallTerminationHandler([] { log += "handler"; });
    for (int i = 1; i <= 5; ++i) {
      bool shortWrite;
      backend::BeforeFileOp(FileOp::kWrite, {}, shortWrite);
      log += std::to_string(i);
    }
  });
  EXPECT_TRUE(end.crashed);
  EXPECT_FALSE(end.faulted);
  // The third call does not come back, so neither "3" nor the handler's text is added.
  EXPECT_EQ(log, "12");
  // The operation the crash prevented is counted all the same.
  EXPECT_EQ(testing::OperationCount(), 3u);
  // The crash point is spent: the next run goes through.
  EXPECT_FALSE(testing::RunProgram([] {
                 bool shortWrite;
                 backend::BeforeFileOp(FileOp::kOpen, {}, shortWrite);
               }).crashed);
}

TEST_F(BackendTest, ChildrenAreLoggedAndRunThroughTheHook) {
  static std::string childSaw;
  childSaw.clear();
  // The hook assigns instead of appending, so the lone ";" expected below comes from the second
  // child, the one with the empty tail.
  testing::SetChild(
      [](std::string_view tail) { childSaw = std::string(tail) + ";"; });
  testing::RunProgram([] {
    backend::Execute("MARNO.EXE", "C:\\QZ\\MSGBASE\\");
    backend::Execute("MARNO.EXE", "");
  });
  const std::vector<testing::Execution> runs = testing::Executions();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].program, "MARNO.EXE");
  EXPECT_EQ(runs[0].tail, "C:\\QZ\\MSGBASE\\");
  EXPECT_EQ(runs[1].tail, "");
  EXPECT_EQ(childSaw, ";");
}

TEST_F(BackendTest, DesqviewWindowBufferIsItsOwn) {
  EXPECT_EQ(video::DesqviewVideoBuffer(0xB800, 0), 0xB800);
  // Before DESQview is set, 2000h is like any unknown segment and leads to the colour buffer.
  EXPECT_EQ(video::SegmentMemory(0x2000), video::SegmentMemory(0xB800));
  testing::SetDesqview(true, 0x2000);
  EXPECT_TRUE(backend::DesqviewPresent());
  EXPECT_EQ(video::DesqviewVideoBuffer(0xB800, 0), 0x2000);
  uint8_t* window = video::SegmentMemory(0x2000);
  EXPECT_NE(window, video::SegmentMemory(0xB800));
  EXPECT_NE(window, video::SegmentMemory(0xB000));
  window[video::kSegmentBytes - 1] = 1;  // the whole buffer is there
  EXPECT_EQ(testing::ScreenMemory(0x2000), window);
  // Any other segment is the colour buffer, so a stray write stays inside one.
  EXPECT_EQ(video::SegmentMemory(0x1234), video::SegmentMemory(0xB800));
}

TEST_F(BackendTest, CursorTypesAreLogged) {
  video::SetCursorType(0x20, 0);
  video::SetCursorType(6, 7);
  const std::vector<testing::CursorType> types = testing::CursorTypes();
  ASSERT_EQ(types.size(), 2u);
  EXPECT_EQ(types[0].start, 0x20);
  EXPECT_EQ(types[1].start, 6);
  EXPECT_EQ(types[1].end, 7);
}

TEST_F(BackendTest, MachineFactsCanBeSet) {
  // The major version is in the low byte and the minor in the high one: 1606h is 6.22, as 16h is
  // 22. Setting 3.30 below gives 1E03h.
  EXPECT_EQ(backend::DosVersion(), 0x1606);
  EXPECT_EQ(backend::FreeSpace(), int64_t{1} << 40);
  testing::SetDosVersion(3, 30);
  testing::SetFreeSpace(-1);
  testing::SetPoolSize(4000);
  EXPECT_EQ(backend::DosVersion(), 0x1E03);
  EXPECT_EQ(backend::FreeSpace(), -1);
  EXPECT_EQ(platform::heap::FreeMemory(), 4000u);
}

// After a run that left everything changed, Reset gives the machine the
// test header promises.
TEST_F(BackendTest, ResetGivesAFreshMachine) {
  testing::SetVideoMode(7);
  testing::SetStartupAttribute(0x1F);
  // Sends WriteLine's text to the plain output while Write still goes to the screen, so the run
  // leaves something in both for Reset to clear.
  testing::SetStandardOutputIsTerminal(false);
  testing::SetDesqview(true, 0x2000);
  testing::SetPoolSize(100);
  testing::FailOperation(1, 5, true);
  testing::CrashAt(9);
  // The run never reads these keys, so they are still waiting when Reset comes.
  testing::TypeKeys("xyz");
  testing::RunProgram([] {
    console::Setup();
    console::WriteLine("out");
    console::Write("screen");
    // No NoSound follows, so the tone is still sounding when the run ends.
    console::Sound(100);
    console::Delay(10);
    platform::heap::Allocate(50);
    video::SetCursorType(0x20, 0);
    platform::runtime::InstallTerminationHandler([] {});
    backend::Execute("MARNO.EXE", "");
    bool shortWrite;
    backend::BeforeFileOp(FileOp::kOpen, {}, shortWrite);
    platform::dos::EraseFile("NEVER.XYZ");  // fails by plan
    EXPECT_EQ(platform::dos::PendingFileError(), 5);
    // Ends the run with a fault, so that there is a termination code and a fault location to
    // forget.
    platform::runtime::RuntimeFault(5, 1);
  });

  testing::Reset();
  EXPECT_EQ(video::BiosVideoMode(), 3);
  EXPECT_EQ(console::StartupAttribute(), 0x07);
  EXPECT_EQ(console::TextAttribute(), 0x07);
  EXPECT_EQ(console::CursorColumn(), 1);
  EXPECT_EQ(console::CursorRow(), 1);
  for (uint16_t segment : {video::kColourSegment, video::kMonoSegment}) {
    const uint8_t* memory = testing::ScreenMemory(segment);
    // Looks at the whole of both buffers, not just the visible 80 by 25 cells. A reset screen
    // holds zero bytes; the blanks come only with console::Setup.
    EXPECT_EQ(std::count(memory, memory + video::kSegmentBytes, 0),
              video::kSegmentBytes);
  }
  EXPECT_TRUE(backend::StandardOutputIsTerminal());
  EXPECT_EQ(testing::PlainOutput(), "");
  EXPECT_FALSE(backend::DesqviewPresent());
  EXPECT_EQ(platform::heap::FreeMemory(), platform::heap::kPoolBytes);
  EXPECT_EQ(testing::KeysLeft(), 0u);
  EXPECT_FALSE(backend::BreakPending());
  EXPECT_EQ(testing::NowMilliseconds(), 0u);
  EXPECT_TRUE(testing::Waits().empty());
  EXPECT_TRUE(testing::Tones().empty());
  EXPECT_TRUE(testing::CursorTypes().empty());
  EXPECT_TRUE(testing::Executions().empty());
  EXPECT_EQ(testing::OperationCount(), 0u);
  EXPECT_EQ(platform::dos::PendingFileError(), 0);
  // The lasting fault from operation 1 would give "5 5 " here. This has to follow the check of the
  // count, because it performs two operations itself.
  EXPECT_EQ(Outcomes({FileOp::kOpen, FileOp::kOpen}), ". . ");
  EXPECT_EQ(platform::runtime::TerminationCode(), 0);
  EXPECT_FALSE(platform::runtime::FaultLocationPresent());
  // Installing returns the handler that was there before, so a null shows that the one from the
  // run is gone.
  EXPECT_EQ(platform::runtime::InstallTerminationHandler(nullptr), nullptr);
}

TEST_F(BackendTest, TerminalBytesAreDecodedIntoKeys) {
  testing::TypeTerminalBytes("\x1b[A\x1bOPq\x7f");
  testing::TypeTerminalBytes("\x1b");  // alone, then quiet: Esc
  testing::TypeTerminalBytes("\x03");  // Ctrl+C: a break
  static std::string keys;
  keys.clear();
  const testing::ProgramEnd end = testing::RunProgram([] {
    // The loop has no exit of its own: the break, met once the keys before it are read, ends the
    // program with 255.
    for (;;) keys += static_cast<char>(console::ReadKey());
  });
  EXPECT_EQ(keys, Extended(platform::scan::kUp) +
                      Extended(platform::scan::kF1) + "q\b\x1b");
  EXPECT_EQ(end.exitStatus, 255);
}

TEST_F(BackendTest, ResetForgetsTheTerminalsOwnKeys) {
  testing::AddTerminalKey("\x1b[99~", platform::scan::kF1);
  testing::TypeTerminalBytes("\x1b[99~");
  // An extended key is read as two characters and counts as two. The bytes are decoded as they are
  // typed, so the sequence must be registered before them.
  EXPECT_EQ(testing::KeysLeft(), 2u);
  testing::Reset();
  testing::TypeTerminalBytes("\x1b[99~");  // unknown now: swallowed
  EXPECT_EQ(testing::KeysLeft(), 0u);
}

}  // namespace
