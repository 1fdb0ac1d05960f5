// A fresh temporary directory as the working directory of one test, with
// small helpers to lay out and read back host files in it.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/testing/backend.h"
#include "tests/support/files.h"

namespace test_support {

using Bytes = std::vector<uint8_t>;

class TempDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    original_ = std::filesystem::current_path();
    directory_ = test_support::MakeTempDirectory();
    ASSERT_FALSE(directory_.empty());
    ASSERT_EQ(chdir(directory_.c_str()), 0);
    platform::testing::Reset();
  }
  void TearDown() override {
    // Nothing a test left pending or planned reaches the next one.
    platform::dos::TakeFileError();
    platform::testing::ClearFaults();
    std::filesystem::current_path(original_);
    // Read-only directories must not stop the clean-up.
    test_support::RemoveTree(directory_.string());
  }

  static void WriteFile(const std::string& name, const Bytes& bytes) {
    test_support::WriteFile(name, bytes);
  }
  static Bytes ReadFile(const std::string& name) {
    return test_support::ReadFile<Bytes>(name);
  }
  static bool Exists(const std::string& name) {
    return std::filesystem::exists(name);
  }
  static Bytes Pattern(size_t size) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(i * 7 + i / 251);
    return bytes;
  }
  // Descriptors the process holds, to see that nothing was left open.
  static int OpenDescriptors() {
    int n = 0;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
      (void)entry;
      ++n;
    }
    return n;
  }

  std::filesystem::path original_;
  std::filesystem::path directory_;
};

}  // namespace test_support
