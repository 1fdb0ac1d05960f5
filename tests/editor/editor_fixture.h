// Whole runs of marnocfg on the test back end, in a fresh directory.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "editor/editor.h"
#include "platform/console.h"
#include "platform/scan_codes.h"
#include "platform/testing/backend.h"
#include "tests/support/config_bytes.h"
#include "tests/support/files.h"
#include "tests/support/pc_keys.h"

namespace editor_test {

namespace pt = platform::testing;
using namespace std::string_literals;
using Bytes = std::vector<uint8_t>;

// PC key codes as ReadKey gives them.
using test_support::Extended;
inline const std::string kDown = Extended(platform::scan::kDown);
inline const std::string kUp = Extended(platform::scan::kUp);
inline const std::string kRight = Extended(platform::scan::kRight);
inline const std::string kLeft = Extended(platform::scan::kLeft);
inline const std::string kF1 = Extended(platform::scan::kF1);
inline const std::string kF2 = Extended(platform::scan::kF2);
inline const std::string kF3 = Extended(platform::scan::kF3);
inline const std::string kHome = Extended(platform::scan::kHome);
inline const std::string kDel = Extended(platform::scan::kDelete);
inline const std::string kAltD = Extended(platform::scan::AltLetter('d'));
inline const std::string kEnter = "\r";
inline const std::string kEsc = "\x1b";
inline const std::string kBackspace = "\b";

// The segment of colour text memory on a PC, and the one the fixture's screen readers use unless a
// test passes another.
constexpr uint16_t kScreen = 0xB800;
constexpr uint8_t kHiddenStart = 0x20;

// Whole sequences are repeated, so a key of several bytes stays intact; zero or negative times
// gives an empty string.
inline std::string Repeat(const std::string& keys, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += keys;
  return out;
}

using test_support::ConfigBytes;

inline Bytes DefaultRecord() {
  return ConfigBytes(formats::kSettingOn, formats::kSettingOn,
                     formats::kSettingOn, formats::kLocationPartial,
                     formats::kSettingOn, formats::kSettingOff,
                     formats::kSortingOff, "C:\\QZ\\MSGBASE\\");
}

// The name is relative, so the file lands in the current directory: the temporary one only once
// SetUp has changed to it.
inline void WriteConfig(const Bytes& bytes) {
  test_support::WriteFile("MARNO.CFG", bytes);
}
inline std::optional<Bytes> ReadConfig() {
  return test_support::ReadFileIfAny<Bytes>("MARNO.CFG");
}
// Puts back a state taken with ReadConfig. An empty optional stands for no file, and removing one
// that is already absent is no error.
inline void RestoreConfig(const std::optional<Bytes>& bytes) {
  if (bytes) {
    WriteConfig(*bytes);
  } else {
    std::filesystem::remove("MARNO.CFG");
  }
}

class EditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Taken before the directory changes, since TearDown needs it to get back.
    home_ = std::filesystem::current_path();
    dir_ = test_support::MakeTempDirectory();
    ASSERT_FALSE(dir_.empty());
    std::filesystem::current_path(dir_);
    ResetMachine();
  }
  void TearDown() override {
    pt::Reset();
    // The current directory belongs to the whole process, so it is left before its tree is removed
    // and the next test starts from the old one.
    std::filesystem::current_path(home_);
    test_support::RemoveTree(dir_);
  }

  // A fresh machine with this test's settings.
  void ResetMachine() {
    // The reset comes first so that it can't undo the settings made after it. SetUp has already
    // called this when a test body starts, so a test that changes the fields below must call it
    // again before Run.
    pt::Reset();
    pt::SetDosVersion(dosVersion_[0], dosVersion_[1]);
    pt::SetStartupAttribute(startupAttribute_);
    // Segment 0 means a machine without DESQview.
    if (desqviewSegment_ != 0) pt::SetDesqview(true, desqviewSegment_);
    if (child_ != nullptr) pt::SetChild(child_);
  }

  pt::ProgramEnd Run(const std::string& keys) {
    // The keys are queued before the program starts, because RunProgram returns only at its end.
    pt::TypeKeys(keys);
    return pt::RunProgram(editor::Main);
  }

  // Leaves on the screen what the form shows after the keys: the back end
  // stops the run dead where they run out, with the form as they left it
  // and no exit handler run.
  void ShowFormAfter(const std::string& keys) {
    const pt::ProgramEnd end = Run(keys);
    // Keys that let the program end by itself fail here. The assertion leaves only this function,
    // so the calling test goes on unless it checks for a fatal failure.
    ASSERT_TRUE(end.crashed);
  }

  static std::string Text(int column, int row, int length,
                          uint16_t segment = kScreen) {
    return pt::TextAt(segment, column, row, length);
  }
  static uint8_t Attr(int column, int row, uint16_t segment = kScreen) {
    return pt::AttributeAt(segment, column, row);
  }
  static uint8_t Char(int column, int row, uint16_t segment = kScreen) {
    return pt::CharAt(segment, column, row);
  }
  static pt::CursorType LastCursorType() {
    const auto types = pt::CursorTypes();
    // With no cursor type recorded, back() would be undefined, so 0xFF for both values stands for
    // none.
    return types.empty() ? pt::CursorType{0xFF, 0xFF} : types.back();
  }

  uint8_t startupAttribute_ = 0x07;
  uint16_t desqviewSegment_ = 0;
  // Major, then minor: DOS 6.22.
  uint8_t dosVersion_[2] = {6, 22};
  void (*child_)(std::string_view tail) = nullptr;

 private:
  std::filesystem::path home_;
  std::string dir_;
};

}  // namespace editor_test
