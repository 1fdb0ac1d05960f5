// marnocfg needs an operator at a terminal: keys from a pipe or a file
// (standard input redirected) must not drive the form, even when its
// screen goes to a terminal.
#include <optional>
#include <string>

#include "editor_fixture.h"

namespace editor_test {
namespace {

TEST_F(EditorTest, WithoutAKeyboardTerminalItRefusesAndLeavesTheFile) {
  const Bytes start = ConfigBytes(formats::kSettingOff, formats::kSettingOn,
                                  formats::kSettingOff, formats::kLocationFull,
                                  formats::kSettingOff, formats::kSettingOn,
                                  formats::kSortingFirstname, "D:\\BOARD\\");
  for (bool fileThere : {true, false}) {
    SCOPED_TRACE(fileThere ? "with MARNO.CFG" : "without MARNO.CFG");
    RestoreConfig(fileThere ? std::optional<Bytes>(start) : std::nullopt);
    ResetMachine();
    pt::SetKeyboardIsTerminal(false);
    // Keys that would change and save the record if the form read them.
    pt::TypeKeys(kEnter + kF1);
    ::testing::internal::CaptureStderr();
    const pt::ProgramEnd end = pt::RunProgram(editor::Main);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(end.exitStatus, 1);
    EXPECT_TRUE(said.starts_with("marnocfg: no terminal")) << said;
    EXPECT_EQ(ReadConfig(),
              fileThere ? std::optional<Bytes>(start) : std::nullopt);
    EXPECT_EQ(pt::OperationCount(), 0u);
    EXPECT_EQ(pt::KeysLeft(), 3u);
  }
}

}  // namespace
}  // namespace editor_test
